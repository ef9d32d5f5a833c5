#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "eforms/sync/CREFormsSyncServices.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObject.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObject;
class ManagedObjectContext;
} // namespace store

namespace corvane {

class CREFormsDownloadManager;
class CRDownloadResult;

// The classic download of eForm definitions: GetDefinitionsAndReportsXML,
// its "//Definitions/Definition" list merged into the templates ("0
// definition"; forms in other states are never touched), withdrawn
// templates deleted with their files, then the archive of every listed
// template that is missing fetched from GetReportDefinitions and checked
// against its FileHash before it is put in place. Each download is recorded
// in the synchronisation log.
//
// A definition whose FileHash is not 32 hex digits is refused: it makes no
// new template, and an existing one stays as it was. Every run ends with one
// delegate call: state 6 when the list request failed, else 5 with the last
// error of the run.
class CRSynchronizeEReportsDownload : public CRSynchronizeModule {
public:
    static constexpr const char* kClassName = "CRSynchronizeEReportsDownload";
    // A definitions list larger than this is not parsed.
    static constexpr std::size_t kMaxReplyBytes = 16u * 1024u * 1024u;

    static base::Result<std::shared_ptr<CRSynchronizeEReportsDownload>> create(CREFormsSyncServices services);
    ~CRSynchronizeEReportsDownload() override;

    std::string className() const override { return kClassName; }
    void synchronize() override;
    void stop() override;

    // What an import did, for the run and for tests.
    struct Summary {
        std::vector<store::ObjectID> handled;
        std::size_t created = 0, updated = 0, deleted = 0;
        std::vector<std::string> refused;
    };
    // The list merged into `context` (on its queue; the caller is inside it).
    static base::Result<Summary> importDefinitions(const CRContainerPaths& paths, const base::Data& reply,
                                                  store::ManagedObjectContext& context);

    static base::Error downloadErrorObject();

private:
    explicit CRSynchronizeEReportsDownload(CREFormsSyncServices services);
    std::shared_ptr<store::ManagedObjectContext> makeContext() const;
    void handleReply(std::uint64_t run, const base::Data& data);
    void startDownloads(std::uint64_t run, const std::vector<store::ObjectID>& handled);
    void fileDidLoad(std::uint64_t run, const store::ObjectID& report, const std::string& localURL,
                     const CRDownloadResult& result);
    void markEReportAsDownloaded(store::ManagedObject& report, std::optional<base::Date> start,
                                 std::optional<base::Date> end);
    void downloadsEnded(std::uint64_t run);
    void finalizeSynchronization(std::uint64_t run);

    CREFormsSyncServices m_services;
    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_run{0};
    std::atomic<bool> m_finalized{true};
    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::shared_ptr<CREFormsDownloadManager> m_downloads;
    std::optional<base::Date> m_lastStart, m_lastEnd;
};

} // namespace corvane
