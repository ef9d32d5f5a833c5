#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/OnceCallback.h"
#include "base/Result.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPreferences;
class CRServiceRequests;

// Sends finalised briefings to the second-generation briefing service and
// activates versions there. One upload is a chain of three requests: the
// package as a file ("file-upload"), a new version of the briefing linked to
// that file ("briefings/<crID>/versions/linked-file"), and its finalisation
// ("briefings/<crID>/finalize"). A chain that succeeds leaves the briefing
// archived ("7").
//
// Sound where the chain can break:
//  - a link reply without "guid" is an error and the briefing stays "5";
//  - the linked version's guid is stored at once and the briefing marked
//    "Linked" (its serverStatus), so a retry resumes at the finalisation and
//    the server never gets a second version of the same package;
//  - a finalisation refused with "[110209]" as its first bracketed code (the
//    version is finalised already) counts as done;
//  - every call ends in exactly one completion, with the errors of all its
//    briefings collected (an unreadable package and a missing definition
//    version included).
class CRBriefingSynchronizerUpload : public std::enable_shared_from_this<CRBriefingSynchronizerUpload> {
public:
    static constexpr const char* kServerStatusLinked = "Linked";
    static constexpr const char* kAlreadyFinalizedCode = "[110209]";

    struct Services {
        CRPreferences* preferences = nullptr;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;
        // Whether the network path can carry a request now (activation only).
        std::function<bool()> isNetworkSatisfied;

        base::Result<void> verify() const;
    };
    // One briefing to upload: its record and its packed package.
    struct Item {
        store::ObjectID briefingID;
        std::string filePath;
        std::string fileName;
    };
    using Progress = std::function<void(const store::ObjectID& briefing, std::int64_t sent, std::int64_t totalSent,
                                        std::int64_t totalExpected)>;
    using Completion = base::OnceCallback<void(std::optional<base::Error>)>;

    static base::Result<std::shared_ptr<CRBriefingSynchronizerUpload>> create(Services services);

    // Uploads the briefings one after another, in order, working on their
    // records in `context` (on its queue). `completion` once, with none when
    // every chain succeeded.
    void uploadBriefings(std::vector<Item> items, std::shared_ptr<store::ManagedObjectContext> context,
                         Progress progress, Completion completion);
    // Activates the briefing's version on the server (a merged briefing's
    // last merged version); `completion` once.
    void activateBriefing(const store::ObjectID& briefing, std::shared_ptr<store::ManagedObjectContext> context,
                          Completion completion);
    // Ends the transfer under way; its chain reports the cancellation.
    void cancel();

    // True when the error's failure reason names "[110209]" as its first
    // bracketed code.
    static bool isAlreadyFinalized(const base::Error& error);

    // The requests, with `token` as bearer (none without a server or for an
    // id that is no segment).
    std::optional<std::string> serviceURL(const std::vector<std::string>& path) const;
    std::optional<net::URLRequest> linkRequest(const std::string& crID, bool isUpdate, const std::string& revision,
                                               const std::string& comment, const std::string& fileGuid,
                                               const std::string& token) const;
    std::optional<net::URLRequest> finalizeRequest(const std::string& crID, const std::string& definitionVersionGuid,
                                                   const std::string& briefingVersionGuid,
                                                   const std::optional<std::string>& revision,
                                                   const std::string& token) const;
    std::optional<net::URLRequest> activateRequest(const std::string& crID, const std::string& definitionVersionGuid,
                                                   const std::string& briefingVersionGuid,
                                                   const std::string& token) const;

private:
    explicit CRBriefingSynchronizerUpload(Services services);
    struct Run;
    // The service requests over the settings, the server of the moment and `token`.
    CRServiceRequests requests(const std::string& token) const;
    void next(std::shared_ptr<Run> run);
    void uploadFile(std::shared_ptr<Run> run);
    void link(std::shared_ptr<Run> run, std::string fileGuid);
    void finalize(std::shared_ptr<Run> run);
    void endItem(std::shared_ptr<Run> run, std::optional<base::Error> error);
    void send(const net::URLRequest& request, base::OnceCallback<void(std::shared_ptr<CRResponse>)> done);
    // Keeps `manager` for cancel(), until its transfer has answered.
    void keepManager(const std::shared_ptr<CRDataTransferManager>& manager);
    void sendFile(std::shared_ptr<Run> run, std::shared_ptr<CRDataTransferManager> manager, net::URLRequest request);
    void releaseManager(const std::weak_ptr<CRDataTransferManager>& manager);

    Services m_services;
    std::mutex m_mutex;
    std::shared_ptr<CRDataTransferManager> m_dataTransferManager;
};

} // namespace corvane
