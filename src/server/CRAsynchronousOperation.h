#pragma once

#include <mutex>
#include <optional>

#include "base/Date.h"
#include "base/Error.h"
#include "base/Operation.h"

namespace corvane {

// Base of work that ends later than the call that starts it: the operation
// stays executing after `main` returns until `finish` runs. Keeps the error
// that ended the work and its start and end times.
class CRAsynchronousOperation : public base::Operation {
public:
    bool isAsynchronous() const override { return true; }

    std::optional<base::Error> error() const;
    void setError(std::optional<base::Error> error);
    std::optional<base::Date> startTime() const;
    void setStartTime(std::optional<base::Date> date);
    std::optional<base::Date> endTime() const;
    void setEndTime(std::optional<base::Date> date);

    // Ends the operation once: executing becomes false, then finished true.
    // Asked before the operation is executing (its work ended, say a task
    // cancelled, while the operation was being started), it ends the
    // operation as soon as `main` has returned; on one never started it
    // does nothing.
    virtual void finish();

    void start() override;

protected:
    void main() override = 0;

private:
    mutable std::mutex m_fieldsMutex;
    // Orders a finish asked too early against the end of `start`.
    std::mutex m_finishMutex;
    bool m_finishPending = false;
    std::optional<base::Error> m_error;
    std::optional<base::Date> m_startTime;
    std::optional<base::Date> m_endTime;
};

} // namespace corvane
