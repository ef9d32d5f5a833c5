/*
 * Runs the home module: its news-ticker folder, its tab badge and the clearing of news at
 * sign-out. The constructor chooses widget and synchroniser from the settings; the set-up then
 * titles the tab, fills the folder, computes the badge and starts listening for server status
 * changes. The tab badge comes from the last server status and is recomputed on status changes, on
 * sync progress and when a sync stops running. The number from calculateBadgeNumber is counted in
 * the database instead, so the two can differ.
 */
#include "app/modules/CRModuleHome.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/modules/CRConstants.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRResourceHelper.h"
#include "core/services/CoreDataQueries.h"
#include "log/Log.h"
#include "news/model/CRNews.h"
#include "news/model/Message.h"
#include "news/model/NewsQueries.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "ui/TabBarItem.h"
#include "ui/ViewController.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The extension comes without its dot: "news" and "json" give "news.json".
std::string fileName(const std::string& name, const std::string& extension) { return name + "." + extension; }

} // namespace

CRModuleHome::CRModuleHome(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                           base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_persistency(persistency), m_paths(std::move(paths)) {
    // Decided once: a later change of these settings counts from the next start.
    if (m_preferences.checkServerStatusEnabled()) setWidgetViewController(CRHomeWidgetRegistry::make(kWidgetClassName));
    if (m_preferences.newsticker20Enabled())
        setSynchronizeModule(CRSynchronizeModuleRegistry::make(kNewsSynchronizerClassName));
}

CRModuleHome::~CRModuleHome() = default;

void CRModuleHome::registerClass(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                                 base::NotificationCenter& center) {
    // The factory keeps references to the preferences and the center and a plain pointer to the
    // persistency, so all three must outlive it and the modules it makes. The paths are held by
    // value and copied into each module.
    CRModuleRegistry::registerFactory(kClassName, [&preferences, persistency, paths = std::move(paths), &center] {
        return std::make_shared<CRModuleHome>(preferences, persistency, paths, center);
    });
}

void CRModuleHome::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    configureTabTitle();
    setupNewstickerFolder(appUpdateState);
    // Computed before the observer is registered, so the badge shows the last known status without
    // waiting for a change.
    updateBadge();
    setupObserver();
}

void CRModuleHome::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    // The home module titles its tab in its set-up, not here.
    CRModuleBase::setTabItem(std::move(item));
}

void CRModuleHome::configureTabTitle() {
    // Without a tab item nothing happens, so the item has to be set before the set-up.
    if (auto item = tabItem()) item->setTitle(base::localized("Home"));
}

// Matches whole names: news.json, news_local.json and news_readed.json survive the clearing of the
// folder, while a name such as news.json.bak does not.
bool CRModuleHome::isKeptNewsFile(const std::string& name) {
    return name == fileName(CRConstants::newsJsonFileName(), CRConstants::newsJsonFileExtension()) ||
           name == fileName(CRConstants::newsLocalJsonFileName(), CRConstants::newsLocalJsonFileExtension()) ||
           name == fileName(CRConstants::newsReadedLocalJsonFileName(), CRConstants::newsLocalJsonFileExtension());
}

void CRModuleHome::setupNewstickerFolder(std::uint64_t appUpdateState) {
    const std::string folder = m_paths.corvaneNewstickerFolderPath();
    std::error_code ec;
    std::vector<fs::path> items;
    bool listed = false;
    {
        // The entries are collected before any is removed, because it is unspecified whether a
        // directory_iterator notices removals during its walk.
        fs::directory_iterator it(folder, ec);
        listed = !ec;
        for (; listed && it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            items.push_back(it->path());
        }
    }
    // A folder that cannot be listed, for instance because it does not exist yet, skips the
    // clearing and is filled whatever the update state.
    if (listed) {
        // State 0 with at least one entry leaves the folder as it is. State 3 with news.json and
        // another file keeps the first, removes the second and copies the resources again.
        if (appUpdateState == 0 && !items.empty()) return;
        for (const auto& item : items) {
            auto name = item.filename().string();
            if (isKeptNewsFile(name)) continue;
            std::error_code removeError;
            fs::remove_all(item, removeError);
            if (removeError) {
                LOG_WARN("CRModuleHome: could not remove %@ from the news-ticker folder: %@", name,
                         removeError.message());
                // The first failure ends the clearing, but the copying below still takes place.
                break;
            }
        }
    }
    fs::create_directories(folder, ec);
    copyNewstickerConfig(folder);
    if (!CRResourceHelper::copyResourceFolderToFolder(m_paths, "Newsticker20", folder))
        LOG_INFO("CRModuleHome: no news-ticker page among the resources");
    auto scripts = fs::path(folder) / "lib" / "corvane";
    fs::create_directories(scripts, ec);
    if (!CRResourceHelper::copyCorvaneJSToFolder(m_paths, scripts.string()))
        LOG_WARN("CRModuleHome: could not copy the bridge script to %@", scripts.string());
}

void CRModuleHome::copyNewstickerConfig(const std::string& folder) {
    // The configuration is optional: its absence is passed over silently, and only a failed copy
    // is logged.
    if (!m_paths.pathForResource("newstickerConfig", "json")) return;
    if (!CRResourceHelper::copyResourceOfTypeToFolder(m_paths, "newstickerConfig", "json", folder))
        LOG_WARN("CRModuleHome: Could not copy json: newstickerConfig.json to %@", folder);
}

void CRModuleHome::setupObserver() {
    // The last condition keeps a repeated set-up from registering twice. The enabled flag and the
    // setting are read at this moment, so enabling the module later takes another set-up to start
    // listening.
    if (!isEnabled() || !m_preferences.checkServerStatusEnabled() || m_serverStatusObservation) return;
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    m_serverStatusObservation = notificationCenter().addObserver(kServerStatusChangedNotification, nullptr, nullptr,
                                                                 [weak] {
                                                                     if (auto self = weak.lock()) self->updateBadge();
                                                                 });
}

void CRModuleHome::updateBadge() {
    // setBadgeValue belongs to the main queue, so a call from another thread is repeated there as
    // a whole. The weak pointer lets the module go in the meantime.
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRModuleBase> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
        return;
    }
    // A disabled module keeps the badge it has, whereas a missing status below removes it.
    if (!isEnabled()) return;
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    if (!status) {
        setBadgeValue(std::nullopt);
        return;
    }
    // Negative counts are taken as 0. With 2 news and 3 status messages the badge reads "5" when
    // isCorvane20 holds and "2" otherwise; a total of 0 removes it.
    std::int64_t count = status->newContentNewsTicker > 0 ? status->newContentNewsTicker : 0;
    if (m_preferences.isCorvane20() && status->newContentStatusMessages > 0) count += status->newContentStatusMessages;
    setBadgeValue(count < 1 ? std::nullopt : std::optional<std::string>(std::to_string(count)));
}

std::int64_t CRModuleHome::calculateBadgeNumber() {
    auto context = m_persistency ? m_persistency->managedObjectContext() : nullptr;
    if (!context) return 0;
    auto count = coredata::NewsQueries::countNewsMissing(*context);
    // A failed count reads as 0, just like a missing context.
    return count.ok() ? static_cast<std::int64_t>(count.value()) : 0;
}

void CRModuleHome::userWillLogoutNotification(const std::optional<std::string>&) {
    std::error_code ec;
    // Done before the context is looked up, so the file goes even without a database. A file that
    // is not there is no error, and other failures are ignored.
    fs::remove(fs::path(m_paths.corvaneNewstickerFolderPath()) /
                   fileName(CRConstants::newsJsonFileName(), CRConstants::newsJsonFileExtension()),
               ec);
    auto context = m_persistency ? m_persistency->managedObjectContext() : nullptr;
    if (!context) return;
    coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(CRNews::kEntityName, *context);
    coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(Message::kEntityName, *context);
    // One save follows both deletions; m_persistency is set here, since the context came from it.
    m_persistency->saveContext();
}

void CRModuleHome::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    // Only leaving the running state counts; a start, or a change between two other states, leaves
    // the badge alone.
    if (oldValue == CRSynchronizationManager::Running && newValue != CRSynchronizationManager::Running) updateBadge();
}

void CRModuleHome::syncProgressDidChange() { updateBadge(); }

} // namespace corvane
