#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eforms/sync/CREFormsSyncServices.h"
#include "server/CRSynchronizeModule.h"
#include "server/CRUploadOperation.h"
#include "store/ObjectID.h"

namespace base {
class OperationQueue;
}

namespace store {
class ManagedObjectContext;
} // namespace store

namespace corvane {

// The classic upload of submitted eForms: every form in "2 submitted" is put
// to PutData (put type "EReport", the classic upload name), two at a time.
// A form becomes "3 sent" only when its put succeeded and the server's reply
// is either short (10 characters or fewer) or the archive's MD5; a refusal
// (an HTTP error, the 901 to 908 codes among them) leaves it "2 submitted"
// to be sent again next run. Each upload is recorded in the synchronisation
// log. The run's error is that of the upload that ended last, and the run
// ends with exactly one delegate call.
class CRSynchronizeEReportsUpload : public CRSynchronizeModule, public CRUploadOperationObserverDelegate {
public:
    static constexpr const char* kClassName = "CRSynchronizeEReportsUpload";
    static constexpr int kMaxConcurrentUploads = 2;

    static base::Result<std::shared_ptr<CRSynchronizeEReportsUpload>> create(CREFormsSyncServices services);
    ~CRSynchronizeEReportsUpload() override;

    std::string className() const override { return kClassName; }
    void synchronize() override;

    static base::Error uploadErrorObject();
    // The submitted forms of a context, in fetch order (on its queue).
    static std::vector<store::ObjectID> eReportsToSend(store::ManagedObjectContext& context);

    void didFinishOperationWithError(CRUploadOperation& operation, const std::optional<base::Error>& error) override;
    void didFinishLastOperation() override;

private:
    explicit CRSynchronizeEReportsUpload(CREFormsSyncServices services);
    void finalizeSynchronization(std::uint64_t run);

    CREFormsSyncServices m_services;
    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_run{0};
    std::atomic<bool> m_finalized{true};
    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::unique_ptr<base::OperationQueue> m_uploadQueue;
    std::unique_ptr<CRUploadOperationObserver> m_uploadObserver;
    std::vector<std::shared_ptr<CRUploadOperation>> m_operations;
};

} // namespace corvane
