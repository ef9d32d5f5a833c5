#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizer.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPersistency;
class CRPreferences;
class CRServerStatus;

// One link of a classic GetWebLinks reply, before it is stored.
struct XMLWebLinkItem {
    std::optional<std::string> tdisplayName, tlinkEntry, tlinkCategory, tlinkEntryID, tlinkComment, topenIn,
        tHomeTabURL;
    bool tHomeTab = false;
    bool tAutoLogon = false;
    bool tAutoSynch = false;
};

// Brings the operator's weblinks onto the device, on either back end.
//
// Second generation: the change check asks "changes/check" on the
// "identity" host with "since" = the release kept under
// "recentWeblinksReleaseID"; a run GETs "weblinks" of the "weblink" service
// ("state" = "prod", or "test|prod" in testing mode), keeps the reply as
// "weblink.json" in the private folder and imports it (CRWeblinkImport).
// Classic: the SOAP function GetWebLinks, whose "//Weblinks/*" elements
// become the stored links; the first "Sync Links" link is then opened.
//
// Both imports match a stored link by its id and delete what the reply no
// longer lists, in one child context saved once, then the main context: a
// process killed on the way leaves the old list or the new one, never a mix.
// A reply that fails, is not what it should be (no JSON, no "weblinks"
// list, no GetWebLinks result) changes nothing and is the run's error; a
// classic result without a "Weblinks" element changes nothing either (a
// server without links answers so) but fails nothing. The
// release marker moves on only after a good import and both saves.
//
// Threads: `synchronize` and `stop` are called on the main thread; replies
// arrive on the transfer layer's queue, imports run on the child context's
// queue, the finish step runs on the main thread. Each completion carries
// its run's id, so that a late one of an earlier run changes nothing.
class CRWeblinkSynchronizer : public CRSynchronizer {
public:
    static constexpr const char* kClassName = "CRWeblinkSynchronizer";
    static constexpr const char* kReleaseIDKey = "recentWeblinksReleaseID";
    static constexpr const char* kServiceName = "weblink";
    static constexpr const char* kErrorDomain = "Corvane";
    // The classic reply is read within these bounds.
    static constexpr std::size_t kMaxClassicReplyBytes = 16u * 1024u * 1024u;
    static constexpr std::size_t kMaxClassicLinks = 20000;

    // What the synchroniser reaches outside itself; `verify` names a missing
    // required member.
    struct Services {
        CRPreferences* preferences = nullptr;
        // The container the last list read is kept in.
        CRContainerPaths paths;
        CRPersistency* persistency = nullptr;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;
        // Optional: clears the weblinks' new-content flag of the latest
        // server status at the end of a run.
        std::function<void()> resetNewContentWebLinks;
        // Optional: opens an app URL ("corvane://weblinks/viewer?..."), on the main thread.
        std::function<void(const std::string& url)> openAppURL;
        // Optional: names the weblinks tab after a classic reply, on the main thread.
        std::function<void(const std::string& title)> setTabTitle;

        base::Result<void> verify() const;
    };

    // What the classic reply holds.
    struct ClassicReply {
        // False for a result without a "Weblinks" element, which says
        // nothing of the links: the stored ones stay as they are.
        bool hasList = true;
        std::vector<XMLWebLinkItem> links;
        // The tab title the last link with a "HomeTab" element asks for; none
        // when no link has one.
        std::optional<std::string> tabTitle;
    };

    // What an import did.
    struct Summary {
        std::size_t links = 0;
        std::size_t deleted = 0;
    };

    static base::Result<std::shared_ptr<CRWeblinkSynchronizer>> create(Services services);
    ~CRWeblinkSynchronizer() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return kReleaseIDKey; }

    void synchronize() override;
    void stop() override;

    // The second-generation fetch: request, keep, import, save; `completion`
    // once with the error that stopped it.
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;

    // "true" sets the weblinks' new-content flag, "false" clears it, no body
    // clears it; anything else leaves it.
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    // "<service>weblinks?state=..." with `token` as bearer; none without a server.
    std::optional<net::URLRequest> metadataRequest(const std::string& token) const;
    // Private folder, "weblink.json".
    static std::string metadataFileURL(const CRContainerPaths& paths);

    // The classic reply's links; an error for a reply that is not XML, too
    // large, a SOAP fault, or neither a "Weblinks" element nor a
    // "GetWebLinksResult" (a failed request). A result without the list
    // answers hasList false.
    static base::Result<ClassicReply> parseClassicReply(const base::Data& data);
    // Writes the classic links into `context` (on its queue), matching by
    // id, and deletes the stored links with an id the reply does not list.
    // Does not save.
    static base::Result<Summary> importClassicLinks(const std::vector<XMLWebLinkItem>& links,
                                                    store::ManagedObjectContext& context);
    // "corvane://weblinks/viewer?linkEntryID=<id>&openModule=false", the id
    // encoded as a query value.
    static std::string syncLinkURL(const std::string& linkEntryID);
    // Deletes every weblink and every deployment item of `context` (on its
    // queue), without saving: what a user leaves behind at logout.
    static base::Result<std::size_t> deleteAllWeblinksAndApps(store::ManagedObjectContext& context);

    // The run's error texts.
    static base::Error notAllowedError();

    // What the module that owns the synchroniser hands it once it exists
    // (the Services members of the same names); main thread, before a run.
    void setOpenAppURL(std::function<void(const std::string& url)> open);
    void setSetTabTitle(std::function<void(const std::string& title)> set);

private:
    explicit CRWeblinkSynchronizer(Services services);

    bool isCurrent(std::uint64_t run) const { return m_runId.load() == run; }
    void fetch(std::uint64_t run, CRSynchronizerCompletionHandler completion);
    void fetchWithToken(std::uint64_t run, const std::string& token, CRSynchronizerCompletionHandler completion);
    void synchronizeClassic(std::uint64_t run);
    void openFirstSyncLink();
    void finish(std::uint64_t run, std::optional<base::Error> error);

    Services m_services;
    std::atomic<std::uint64_t> m_runId{0};
    base::SequenceChecker m_sequence{"CRWeblinkSynchronizer"};
};

} // namespace corvane
