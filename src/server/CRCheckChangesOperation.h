/*
 * Wraps a synchroniser's asynchronous check in an operation that ends when the answer arrives,
 * when it is cancelled, or at once when there is nothing to run.
 */
#pragma once

#include <atomic>
#include <memory>

#include "server/CRAsynchronousOperation.h"
#include "server/CRSynchronizer.h"

namespace corvane {

// Runs a synchroniser's change check and keeps its answer; cancelling it also
// stops the synchroniser.
class CRCheckChangesOperation : public CRAsynchronousOperation {
public:
    static std::shared_ptr<CRCheckChangesOperation> create(std::shared_ptr<CRSynchronizer> synchronizer) {
        return std::shared_ptr<CRCheckChangesOperation>(new CRCheckChangesOperation(std::move(synchronizer)));
    }
    // False also stands for "no answer yet", as after a cancel or without a synchroniser.
    bool hasChanges() const { return m_hasChanges; }
    const std::shared_ptr<CRSynchronizer>& synchronizer() const { return m_synchronizer; }

    void cancel() override {
        CRAsynchronousOperation::cancel();
        if (m_synchronizer) m_synchronizer->stop();
        // A stopped synchroniser need not answer any more.
        finish();
    }

protected:
    void main() override {
        if (isCancelled() || !m_synchronizer) {
            finish();
            return;
        }
        // The callback may outlive the operation, so `this` is touched only after the weak pointer
        // has been locked, and the lock then holds the object through finish().
        std::weak_ptr<base::Operation> weakSelf = weak_from_this();
        m_synchronizer->checkChanges([this, weakSelf](bool changes) {
            auto self = weakSelf.lock();
            if (!self) return;
            // Stored before finish(), so that whoever acts on the end of the operation reads the
            // answer.
            m_hasChanges = changes;
            finish();
        });
    }

private:
    explicit CRCheckChangesOperation(std::shared_ptr<CRSynchronizer> synchronizer)
        : m_synchronizer(std::move(synchronizer)) {}

    std::shared_ptr<CRSynchronizer> m_synchronizer;
    std::atomic<bool> m_hasChanges{false};
};

} // namespace corvane
