#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "eforms/sync/CREFormsSyncServices.h"
#include "net/URLRequest.h"
#include "server/CRSynchronizer.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
} // namespace store

namespace corvane {

class CRServerStatus;

// The eForms synchroniser of the second-generation back end.
//
// The exchange with the "eform" service (bearer token in the header), chosen
// here and in the sample server's EFormService:
//  - GET  "eforms": {"eforms":[{"id","displayName","fileHash","fileGuid",
//    "sourceFileName","fileSize","createdAt","lastVersionId"}]};
//  - GET  "eforms/<id>/files/<fileGuid>/download": the definition archive;
//  - POST "eforms/<id>/submissions": the filled form's archive as the body,
//    its upload name in the header "FileName"; the reply {"fileHash":"<md5>"}
//    must name the archive's MD5 (letter case aside).
//
// The metadata run merges the list into the templates (matched by id and
// "createdAt"; templates the list no longer names are deleted with their
// files) and stores the release id only after the import was saved. An entry
// whose fileHash is not 32 hex digits, or whose id is missing, is refused.
// transferEForms then sends every "2 submitted" form (accepted ones become
// "3 sent") and fetches the missing definition archives, each checked
// against its hash before it is put in place; the download delegate hears
// each item and, once, didFinishDownload.
class CREFormsSynchronizer : public CRSynchronizer {
public:
    static constexpr const char* kClassName = "CREFormsSynchronizer";
    static constexpr const char* kReleaseIDKey = "recentEFormsReleaseID";
    static constexpr const char* kServiceName = "eform";
    static constexpr std::size_t kMaxJsonDepth = 16;
    static constexpr std::size_t kMaxJsonBytes = 16u * 1024u * 1024u;

    static base::Result<std::shared_ptr<CREFormsSynchronizer>> create(CREFormsSyncServices services);
    ~CREFormsSynchronizer() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return kReleaseIDKey; }

    void setDownloadDelegate(std::weak_ptr<CRTempSynchronizerDownloadDelegate> delegate);

    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;
    // Uploads the outbox, then downloads the missing archives.
    void transferEForms();
    void stop() override;

    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    struct Summary {
        std::size_t created = 0, updated = 0, deleted = 0;
        std::vector<std::string> refused;
    };
    // The list merged into `context` (on its queue; the caller is inside it).
    // A reply that is not the list, too large or too deep changes nothing.
    static base::Result<Summary> importMetadata(const CRContainerPaths& paths, const base::Data& reply,
                                               store::ManagedObjectContext& context);

    // The requests, with `token` as bearer.
    std::optional<net::URLRequest> listRequest(const std::string& token) const;
    std::optional<net::URLRequest> downloadRequest(const std::string& id, const std::string& fileGuid,
                                                   const std::string& token) const;
    std::optional<net::URLRequest> uploadRequest(const std::string& id, const std::string& uploadFileName,
                                                 const std::string& token) const;

private:
    struct Transfer;
    explicit CREFormsSynchronizer(CREFormsSyncServices services);
    std::shared_ptr<store::ManagedObjectContext> makeContext() const;
    void fetchList(const std::string& token, CRSynchronizerProgressHandler progress,
                   CRSynchronizerCompletionHandler completion);
    void uploadNext(std::shared_ptr<Transfer> transfer);
    void downloadMissing(std::shared_ptr<Transfer> transfer);
    void reportItem(const std::any& item, std::optional<base::Error> error);
    void finishTransfer();

    CREFormsSyncServices m_services;
    mutable std::mutex m_mutex;
    std::weak_ptr<CRTempSynchronizerDownloadDelegate> m_downloadDelegate;
    std::atomic<bool> m_stopping{false};
    std::shared_ptr<CRDataTransferManager> m_downloads;
};

} // namespace corvane
