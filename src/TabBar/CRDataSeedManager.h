#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPreferences;

// Fills the library of a first start with welcome content from the app's
// resources ("news_firstAppLaunch", "folders_firstAppLaunch",
// "weblinks_firstAppLaunch", each JSON in its server format) through the
// importers of the module synchronisers. The seed is all or nothing: every
// file present is read and checked before anything is written, an import
// that fails rolls the main context back, and the store is saved once at the
// end. It loads once: a persisted mark, set after the save, keeps a later
// start that again counts as first from seeding on top of what is there.
class CRDataSeedManager {
public:
    static constexpr const char* kSeedLoadedKey = "firstLaunchSeedLoaded";
    static constexpr std::size_t kMaxSeedFileBytes = 8 * 1024 * 1024;

    // Imports one seed file's JSON text into the context; the synchronisers
    // of the modules hand these in.
    using Importer = std::function<base::Result<void>(const std::string& json, store::ManagedObjectContext& context)>;

    static constexpr const char* kSeedKinds[] = {"news", "folders", "weblinks"};

    // What the seed reaches outside itself; the context and an importer of
    // each kind are required (`verify` names those missing).
    struct Services {
        std::function<std::shared_ptr<store::ManagedObjectContext>()> mainContext;
        // One of each of `kSeedKinds`.
        std::map<std::string, Importer> importers;
        // Optional: after a good import of the folders, marks the documents
        // whose files ship with the app as downloaded (none: the files in the
        // resources folder, by markShippedDocumentsDownloaded).
        std::function<void(store::ManagedObjectContext&)> markShippedDocumentsDownloaded;
        // Required: the folder of the seed files (the app's resources).
        std::string resourcesPath;
        // Required: the container's folders, where the shipped documents' files go.
        CRContainerPaths paths;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<CRDataSeedManager> create(CRPreferences& preferences, Services services);

    // Seeds on a later turn of the main queue.
    void load();
    // Seeds now; an error when a file is damaged or an import failed (the
    // store is then as it was).
    base::Result<void> loadNow();

    // The news importer of the news service's format (top-level "news").
    static base::Result<void> importNews(const std::string& json, store::ManagedObjectContext& context);
    // The weblinks importer of the weblinks service's format (top-level "weblinks").
    static base::Result<void> importWeblinks(const std::string& json, store::ManagedObjectContext& context);
    // Marks each document the context has newly inserted (the seed's) whose
    // last version's file ships in `resourcesPath`
    // (named by the version's hash, type "pdf") downloaded, and copies the
    // file to the version's place. A document without such a file stays not
    // downloaded.
    static void markShippedDocumentsDownloaded(store::ManagedObjectContext& context, const std::string& resourcesPath,
                                               const CRContainerPaths& paths);

private:
    CRDataSeedManager(CRPreferences& preferences, Services services);

    CRPreferences& m_preferences;
    Services m_services;
    base::SequenceChecker m_sequence{"CRDataSeedManager"};
};

} // namespace corvane
