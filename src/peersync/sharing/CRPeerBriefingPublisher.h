#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/DispatchQueue.h"
#include "core/services/CRContainerPaths.h"
#include "docstore/Queries.h"
#include "store/ObjectID.h"

namespace corvane {

class Briefing;
class CRPersistency;

// Writes a briefing version's values to its document of "CorvaneBriefings"
// after the version changed on this device, with the briefing package as an
// attachment for the version worked on (downloaded, state "2" or "3"), and
// keeps the briefing documents of "CorvaneBriefingDocuments" in step when a
// version moves to another server path or goes away.
//
// Publishing runs one version at a time on the publisher's serial queue; the
// version is read again in a child context of its own there. While a
// version's package is being written and attached, a further publish of it
// is kept pending and runs when that write has ended, so the newest values
// always reach the store. The package is written outside the version's
// working folder (which it packs) under a fixed name.
class CRPeerBriefingPublisher : public std::enable_shared_from_this<CRPeerBriefingPublisher> {
public:
    static constexpr const char* kPackageFileName = "briefing.zip";
    static constexpr const char* kNoUser = "No User found";

    struct Services {
        std::optional<docstore::Queries> queries;
        std::shared_ptr<CRPersistency> persistency;
        // A copy: work on a queue of its own may outlive whoever made it.
        std::optional<CRContainerPaths> paths;
        // Where packages are written for peers: outside every working folder.
        std::filesystem::path packagesFolder;
        std::function<std::optional<std::string>()> signedInUser;
    };

    static std::shared_ptr<CRPeerBriefingPublisher> create(Services services);

    // Publishes the version (read again by its identity) to its document.
    void publish(const store::ObjectID& briefing);
    // Moves the briefing documents of one version from one server path to
    // another; an empty path or document id moves nothing.
    void renameBriefingDocuments(const std::string& documentId, const std::string& oldServerPath,
                                 const std::string& newServerPath);
    // Deletes the version's document and its briefing documents (those of
    // its server path that name its document id); an empty server path
    // deletes no briefing document.
    void remove(const std::string& documentId, const std::string& serverPath);
    // A version inserted on this device takes the state its document already
    // has, or its document is inserted when there is none.
    void handleInsertedBriefing(const std::string& documentId, const store::ObjectID& briefing);
    // A version deleted on this device: when the store still calls it the
    // current one while it is archived here, its documents go. `archived` is
    // what the version's state was when it was deleted (the record itself
    // may be gone by now).
    void handleDeletedBriefing(const std::string& documentId, bool archived);

    // Runs `done` on the main queue once everything queued so far ran (tests).
    void whenIdle(std::function<void()> done);

    // The package path of a version with a usable package hash (tests).
    std::optional<std::filesystem::path> packagePathFor(const Briefing& briefing) const;

    struct Snapshot;

private:
    explicit CRPeerBriefingPublisher(Services services);
    void publishOperation(Briefing& briefing);
    void writeValues(std::shared_ptr<Snapshot> snapshot);
    void updateDocument(std::shared_ptr<Snapshot> snapshot, docstore::Value::Map stored);
    void updateArchivedNonCurrent(const std::string& documentId, std::optional<std::string> stateChangeDate);
    void finished(const Snapshot& snapshot);

    Services m_services;
    docstore::Queries m_queries;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::mutex m_lock; // guards the two below
    std::set<std::string> m_packagesInProgress;
    std::map<std::string, store::ObjectID> m_pending;
};

} // namespace corvane
