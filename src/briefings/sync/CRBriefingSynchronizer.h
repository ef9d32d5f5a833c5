#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Error.h"
#include "base/Result.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizer.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class BriefingDescription;
class CRPreferences;
class CRServerStatus;
class CRServiceRequests;

// The briefing synchroniser of the second-generation back end.
//
// The exchange with the "briefing" service (bearer token in the header):
//  - the change check: "changes/check" on the "identity" host with "since" =
//    the release id kept under "recentBriefingsReleaseID" (none kept: the
//    module counts as changed);
//  - the metadata run: "definitions" (state, includeVersions), then
//    "briefings" (state, status, includeMasterUser, includeVersions), merged
//    into the store: one chosen version per definition, one description per
//    briefing with one record per server version;
//  - the download confirmations: one JSON POST per downloaded version to
//    "Briefings/confirmations"; any JSON reply body counts as accepted.
//
// The release id is the time the run started, stored only after both
// imports and their saves succeeded (a run that fails or is cancelled leaves
// the old one, so the next check sees what changed meanwhile). Ids from the
// server go into request paths percent-encoded as one segment each; a
// package hash that is not 32 hex digits refuses its record (the local
// record of that id stays as it was).
class CRBriefingSynchronizer : public CRSynchronizer {
public:
    static constexpr const char* kClassName = "CRBriefingSynchronizer";
    static constexpr const char* kReleaseIDKey = "recentBriefingsReleaseID";
    static constexpr const char* kServiceName = "briefing";
    // Nesting and size limits of the metadata replies.
    static constexpr std::size_t kMaxJsonDepth = 64;
    static constexpr std::size_t kMaxJsonBytes = 64u * 1024u * 1024u;

    // What the synchroniser reaches outside itself; all required
    // (`verify` names those missing).
    struct Services {
        CRPreferences* preferences = nullptr;
        std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;

        base::Result<void> verify() const;
    };
    using Completion = base::OnceCallback<void(std::optional<base::Error>)>;

    // What the definition import did.
    struct DefinitionSummary {
        std::size_t created = 0, kept = 0, replaced = 0, deleted = 0;
        std::vector<std::string> refused;
    };
    // What the briefing merge did.
    struct BriefingSummary {
        std::size_t descriptions = 0, versions = 0, deleted = 0;
        std::vector<std::string> refused;
        // "No briefing versions" and the like: recorded, the merge goes on.
        std::optional<base::Error> error;
    };

    static base::Result<std::shared_ptr<CRBriefingSynchronizer>> create(Services services);
    ~CRBriefingSynchronizer() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return kReleaseIDKey; }

    std::int64_t checkServerStatusNewBriefingCount() const { return m_newBriefingCount.load(); }
    void setCheckServerStatusNewBriefingCount(std::int64_t count) { m_newBriefingCount = count; }

    // The metadata run: definitions, then briefings; `completion` once.
    void readBriefingMetaDataWithCompletionHandler(Completion completion);
    // Posts a confirmation for every downloaded, unconfirmed version of the
    // store; `completion` once, with an error when there were versions to
    // confirm but none could be asked for. Reply errors go to `error`.
    void confirmDownloadsWithCompletionHandler(Completion completion);
    // The server-status checker's fetch: counts the server's briefing
    // versions the store does not hold into checkServerStatusNewBriefingCount.
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;
    void stop() override;

    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    // The requests, with `token` as bearer; none without a server, or for an
    // id that cannot be one path segment (a confirmation also none without
    // a token).
    std::optional<net::URLRequest> definitionsRequest(const std::string& token) const;
    std::optional<net::URLRequest> briefingsRequest(const std::string& token) const;
    std::optional<net::URLRequest> downloadConfirmationRequest(const std::string& crID, const std::string& guid,
                                                               base::Date downloaded, const std::string& token) const;

    // The imports, on `context`'s queue (the caller is inside it). A reply
    // that is not JSON, too large or too deep, or lacks its list changes
    // nothing. `cancelled` is asked before each record.
    static base::Result<DefinitionSummary> importDefinitions(const base::Data& reply,
                                                             store::ManagedObjectContext& context, bool isTesting,
                                                             const std::function<bool()>& cancelled = nullptr);
    static base::Result<BriefingSummary> importBriefings(const base::Data& reply, store::ManagedObjectContext& context,
                                                         const std::string& signedInUser,
                                                         const std::function<bool()>& cancelled = nullptr);
    // The server's versions missing from the store; an error for a reply
    // that is not a briefings list.
    static base::Result<std::int64_t> countNewBriefingVersions(const base::Data& reply,
                                                               store::ManagedObjectContext& context);

    // Deletes a description with all its versions (the store only nullifies
    // the versions' link, which would leave them behind, unlisted).
    static void deleteDescriptionWithVersions(BriefingDescription& description, store::ManagedObjectContext& context);

    // The request path segment of an id from outside: percent-encoded so
    // that it stays one segment ("/" included); none for "", ".", ".." and an
    // id holding NUL.
    static std::optional<std::string> pathSegment(const std::string& id);

private:
    // A downloaded version to confirm, and its request once it has one.
    struct PendingConfirmation {
        store::ObjectID id;
        std::string crID, guid, name;
        base::Date downloaded;
        std::optional<net::URLRequest> request;
    };

    explicit CRBriefingSynchronizer(Services services);
    std::shared_ptr<store::ManagedObjectContext> makeContext() const;
    bool cancelled() const;
    void countNewBriefings(const std::string& token, CRSynchronizerProgressHandler progress,
                           CRSynchronizerCompletionHandler completion);
    void requestDefinitions(std::string releaseID, std::string token, Completion completion);
    void requestBriefings(std::string releaseID, const std::string& token, std::optional<base::Error> carried,
                          Completion completion);
    void sendConfirmations(std::vector<PendingConfirmation> asked, std::shared_ptr<store::ManagedObjectContext> context,
                           Completion completion);
    // Lets go of the confirmation manager when it is still `manager`.
    void releaseConfirmationManager(const std::weak_ptr<CRDataTransferManager>& manager);

    Services m_services;
    std::atomic<std::int64_t> m_newBriefingCount{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::shared_ptr<CRDataTransferManager> m_confirmationManager;
};

} // namespace corvane
