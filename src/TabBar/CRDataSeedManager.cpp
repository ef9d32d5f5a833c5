#include "TabBar/CRDataSeedManager.h"

#include <algorithm>
#include <filesystem>

#include "base/Data.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "log/Log.h"
#include "news/model/CRNews.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "weblinks/model/CRWeblinkImport.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {

namespace {

constexpr const char* kDomain = "CRDataSeedManager";
// The seed files nest a few levels; deeper text is damaged.
constexpr std::size_t kMaxDepth = 32;
constexpr const char* kFirstNewsText = "Your Electronic Flight Bag";
constexpr const char* kLaterNewsText =
    "To start using Corvane just sign in with your credentials and tap Synchronize button. If you do not have an "
    "account yet, please contact your EFB administrator.";

base::Error seedError(long code, std::string what) {
    return base::Error(kDomain, code, "The welcome content could not be loaded", std::move(what));
}

struct SeedFile {
    std::string kind;
    std::string text;
};

// Whether the store already holds records of a kind whose seed import would
// replace them: a synchronisation that ran before the seed (a first start
// with --synchronize) brought the crew's own, which the welcome content must
// neither delete (the weblinks import drops what its list lacks) nor
// overwrite. The folders' seed import adds without deleting.
bool storeHoldsRecordsOf(const std::string& kind, store::ManagedObjectContext& context) {
    const char* entity = kind == "weblinks" ? LinkListItem::kEntityName
                         : kind == "news"   ? CRNews::kEntityName
                                            : nullptr;
    if (!entity) return false;
    store::FetchRequest request(entity);
    request.setFetchLimit(1);
    auto count = context.countForFetchRequest(request);
    // Unreadable: the seed keeps off, as nothing may be lost for it.
    return !count || *count > 0;
}

} // namespace

base::Result<void> CRDataSeedManager::Services::verify() const {
    base::RequiredMembers required("CRDataSeedManager", "The seed was made without");
    required.require(mainContext, "mainContext");
    required.requireThat(!resourcesPath.empty(), "resourcesPath");
    required.requireThat(!paths.empty(), "paths");
    for (const char* kind : kSeedKinds) {
        auto importer = importers.find(kind);
        required.requireThat(importer != importers.end() && importer->second, std::string("importers[") + kind + "]");
    }
    return required.result();
}

base::Result<CRDataSeedManager> CRDataSeedManager::create(CRPreferences& preferences, Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return CRDataSeedManager(preferences, std::move(services));
}

CRDataSeedManager::CRDataSeedManager(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)) {}

void CRDataSeedManager::load() {
    m_sequence.check();
    // The manager may be gone by the next turn: the turn takes what it needs.
    auto self = std::shared_ptr<CRDataSeedManager>(new CRDataSeedManager(m_preferences, m_services));
    base::DispatchQueue::main().async([self] {
        if (auto done = self->loadNow(); !done) LOG_ERROR("%@", done.error().failureReason());
    });
}

base::Result<void> CRDataSeedManager::loadNow() {
    m_sequence.check();
    if (m_preferences.boolForKey(kSeedLoadedKey)) return {};
    auto context = m_services.mainContext();
    if (!context) return seedError(1, "There is no store to load the welcome content into.");

    // Every file is read and checked before anything is written.
    const std::string& folder = m_services.resourcesPath;
    std::vector<SeedFile> files;
    for (const char* kind : kSeedKinds) {
        std::string path = folder + "/" + kind + "_firstAppLaunch.json";
        if (!base::FileManager::fileExists(path)) continue;
        auto size = base::FileManager::fileSize(path);
        if (!size.ok() || size.value() > kMaxSeedFileBytes)
            return seedError(2, std::string("The seed file \"") + kind + "_firstAppLaunch.json\" is too large or unreadable.");
        auto data = base::FileManager::readFile(path);
        if (!data.ok()) return seedError(2, std::string("The seed file \"") + kind + "_firstAppLaunch.json\" is unreadable.");
        std::string text = base::stringFromData(data.value());
        if (!base::parseJSON(text, kMaxDepth)) return seedError(3, std::string("The seed file \"") + kind + "_firstAppLaunch.json\" is damaged.");
        files.push_back({kind, std::move(text)});
    }

    bool foldersImported = false;
    for (const auto& file : files) {
        if (storeHoldsRecordsOf(file.kind, *context)) {
            LOG_INFO("CRDataSeedManager: the store holds %@ already; their seed is left out", file.kind);
            continue;
        }
        // Every kind has its importer (`verify`).
        if (auto imported = m_services.importers.at(file.kind)(file.text, *context); !imported) {
            context->rollback();
            return seedError(4, std::string("The seed of ") + file.kind + " could not be imported: " +
                                    imported.error().localizedDescription());
        }
        if (file.kind == "folders") foldersImported = true;
    }
    // Only once every import went well are the shipped files put in place,
    // so a refused seed leaves no stray copies behind.
    if (foldersImported) {
        if (m_services.markShippedDocumentsDownloaded) m_services.markShippedDocumentsDownloaded(*context);
        else markShippedDocumentsDownloaded(*context, folder, m_services.paths);
    }

    // The welcome texts go into the seeded news (only those), in their sort order.
    {
        std::vector<CRNews*> items;
        for (auto* object : context->insertedObjects())
            if (auto* news = dynamic_cast<CRNews*>(object)) items.push_back(news);
        std::stable_sort(items.begin(), items.end(),
                         [](CRNews* a, CRNews* b) { return a->sortOrder().value_or(0) < b->sortOrder().value_or(0); });
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i]->setContent(base::localized(i == 0 ? kFirstNewsText : kLaterNewsText));
    }

    if (context->hasChanges()) {
        if (auto saved = context->save(); !saved) {
            context->rollback();
            return seedError(5, "The welcome content could not be saved: " + saved.error().localizedDescription());
        }
    }
    m_preferences.setBoolForKey(true, kSeedLoadedKey);
    return {};
}

base::Result<void> CRDataSeedManager::importNews(const std::string& text, store::ManagedObjectContext& context) {
    auto json = base::parseJSON(text, kMaxDepth);
    if (!json || !json->is_object() || !json->contains("news") || !(*json)["news"].is_array())
        return base::Error(kDomain, 3, "The news have no \"news\" list");
    for (const auto& entry : (*json)["news"]) {
        if (!entry.is_object()) return base::Error(kDomain, 3, "A news entry is not a record");
        auto* news = context.insertNewObject<CRNews>(CRNews::kEntityName);
        if (!news) return base::Error(kDomain, 4, "The store has no news");
        if (auto id = entry.find("id"); id != entry.end() && (id->is_string() || id->is_number_integer()))
            news->setNewsEntryID(id->is_string() ? id->get<std::string>() : std::to_string(id->get<long long>()));
        if (auto title = entry.find("title"); title != entry.end() && title->is_string())
            news->setTitle(title->get<std::string>());
        if (auto order = entry.find("sortOrder"); order != entry.end() && order->is_number_integer())
            news->setSortOrder(static_cast<std::int32_t>(std::clamp<long long>(order->get<long long>(), INT32_MIN, INT32_MAX)));
    }
    return {};
}

base::Result<void> CRDataSeedManager::importWeblinks(const std::string& text, store::ManagedObjectContext& context) {
    auto imported = CRWeblinkImport::handleJSONData(text, context);
    if (!imported) return imported.error();
    for (const auto& refused : imported->refused) LOG_WARN("CRDataSeedManager: a seeded weblink was left out: %@", refused);
    return {};
}

void CRDataSeedManager::markShippedDocumentsDownloaded(store::ManagedObjectContext& context,
                                                       const std::string& resourcesPath,
                                                       const CRContainerPaths& paths) {
    // Only what the seed brought: a library that is not empty keeps its own
    // documents as they are, and is not read through.
    for (auto* object : context.insertedObjects()) {
        auto* document = dynamic_cast<Document*>(object);
        auto* version = document ? document->lastVersion() : nullptr;
        if (!version) continue;
        auto hash = version->fileHash();
        auto destination = version->filePath(paths);
        // The hash names a file in the resources folder: it must stay a plain name.
        if (!hash || !destination || !CRPathSafety::isValidFileHash(*hash)) continue;
        std::string shipped = resourcesPath + "/" + *hash + ".pdf";
        if (!base::FileManager::fileExists(shipped)) continue;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(*destination).parent_path(), ec);
        if (!CRUtilities::copyFileToDestinationOverwrite(shipped, *destination, true)) {
            LOG_WARN("CRDataSeedManager: the shipped file of %@ could not be put in place", document->displayName().value_or(""));
            continue;
        }
        document->setVersionDownloaded(true);
        document->setDownloadedAt(base::Date::now());
        version->setIsDownloaded(true);
        version->didDownload(paths);
        document->triggerChanges();
    }
}

} // namespace corvane
