#pragma once

#include <optional>
#include <string>

#include "base/Date.h"
#include "base/Error.h"

namespace corvane {

// The record of one finished download, handed to its completion block.
class CRDownloadResult {
public:
    const std::optional<base::Error>& error() const { return m_error; }
    void setError(std::optional<base::Error> error) { m_error = std::move(error); }
    // Where the file was to be placed.
    const std::optional<std::string>& fileUrl() const { return m_fileUrl; }
    void setFileUrl(std::optional<std::string> url) { m_fileUrl = std::move(url); }
    const std::optional<base::Date>& startTime() const { return m_startTime; }
    void setStartTime(std::optional<base::Date> date) { m_startTime = date; }
    const std::optional<base::Date>& endTime() const { return m_endTime; }
    void setEndTime(std::optional<base::Date> date) { m_endTime = date; }

private:
    std::optional<base::Error> m_error;
    std::optional<std::string> m_fileUrl;
    std::optional<base::Date> m_startTime;
    std::optional<base::Date> m_endTime;
};

} // namespace corvane
