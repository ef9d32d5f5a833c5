#include "news/screens/CRNewsViewController.h"

#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Locale.h"
#include "base/NotificationCenter.h"
#include "base/RequiredMembers.h"
#include "base/RunLoop.h"
#include "log/Log.h"
#include "news/model/CRNews.h"
#include "news/model/NewsQueries.h"
#include "news/screens/CRNewsPageData.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "ui/WebFrameView.h"
#include "ui/View.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

} // namespace

base::Result<void> CRNewsViewController::Services::verify() const {
    return base::RequiredMembers("CRNewsViewController", "The news ticker was made without")
        .require(mainContext, "mainContext")
        .require(notificationCenter, "notificationCenter")
        .require(web.makeWebView, "web.makeWebView")
        .requireThat(!tickerFolder.empty(), "tickerFolder")
        .result();
}

base::Result<std::shared_ptr<CRNewsViewController>> CRNewsViewController::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRNewsViewController>(new CRNewsViewController(std::move(services)));
}

CRNewsViewController::CRNewsViewController(Services services)
    : CRWebFormViewController(services.web), m_newsServices(std::move(services)),
      m_tickerFolder(m_newsServices.tickerFolder) {}

CRNewsViewController::~CRNewsViewController() = default;

std::string CRNewsViewController::pageLanguage(const std::string& languageCode) {
    return languageCode.find("de") != std::string::npos ? "de" : "en";
}

void CRNewsViewController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("newsTicker");
    setUrl("file://" + (fs::path(m_tickerFolder) / kPageFileName).string());
    buildNewsPage();
    std::weak_ptr<CRNewsViewController> weak = std::static_pointer_cast<CRNewsViewController>(shared_from_this());
    observeSynchronizer();
    // News the app writes into the main context itself (the first start's
    // welcome news) show at once: one rebuild per turn of the main queue.
    m_contextObservation = m_newsServices.mainContext->observeObjectsDidChange(
        [weak](const store::ObjectsDidChangeNotification& change) {
            auto touchesNews = [](const std::vector<store::ManagedObject*>& objects) {
                for (const auto* object : objects)
                    if (dynamic_cast<const CRNews*>(object)) return true;
                return false;
            };
            if (!touchesNews(change.inserted) && !touchesNews(change.updated) && !touchesNews(change.deleted)) return;
            auto self = weak.lock();
            if (!self || self->m_rebuildPending) return;
            self->m_rebuildPending = true;
            base::DispatchQueue::main().async([weak] {
                if (auto s = weak.lock()) {
                    s->m_rebuildPending = false;
                    s->buildNewsPage();
                }
            });
        });
    auto& center = *m_newsServices.notificationCenter;
    m_logoutObservation = center.addObserver(kUserDidLogoutNotification, nullptr, nullptr, [weak] {
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->load();
        });
    });
    m_loginObservation = center.addObserver(kUserDidLoginNotification, nullptr, nullptr, [weak] {
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->clearNewsAfterLogin();
        });
    });
}

void CRNewsViewController::observeSynchronizer() {
    // The home module hands its synchroniser to the engine once the modules
    // are set up, which may be after this screen loaded: asked again later.
    if (m_synchronizer || !m_newsServices.newsSynchronizer) return;
    m_synchronizer = m_newsServices.newsSynchronizer();
    if (!m_synchronizer) return;
    std::weak_ptr<CRNewsViewController> weak = std::static_pointer_cast<CRNewsViewController>(shared_from_this());
    // Once per run, when it stops running: finished, failed or cancelled.
    m_syncObservation = m_synchronizer->observeSyncState([weak](std::int64_t before, std::int64_t after) {
        if (before != CRSyncStateRunning || after == CRSyncStateRunning) return;
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->buildNewsPage();
        });
    });
}

void CRNewsViewController::viewWillAppear(bool animated) {
    CRWebFormViewController::viewWillAppear(animated);
    const bool wasObserving = m_synchronizer != nullptr;
    observeSynchronizer();
    // A run may have ended before the observation began.
    if (!wasObserving && m_synchronizer) buildNewsPage();
}

void CRNewsViewController::load() {
    if (url()) loadWithUrl(*url());
}

void CRNewsViewController::buildNewsPage() {
    // Read from the store itself: the synchronisers write through contexts
    // of their own, and what the main context still holds of records they
    // deleted must not come back onto the page.
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_newsServices.mainContext->persistentStoreCoordinator());
    std::string page;
    bool any = false;
    context->performAndWait([&] {
        auto news = coredata::NewsQueries::allNewsInManagedObjectContext(*context);
        if (!news || news->empty()) return;
        any = true;
        page = CRNewsPageData::pageJSON(std::vector<const CRNews*>(news->begin(), news->end()));
    });
    // Without stored news the file keeps what it has (a classic reply, or nothing).
    if (any) {
        std::error_code ec;
        fs::create_directories(m_tickerFolder, ec);
        if (auto written = base::FileManager::writeAtomicallyPrivate((fs::path(m_tickerFolder) / kDataFileName).string(), page);
            !written)
            LOG_WARN("[NewsTicker] the news page could not be written: %@", written.error().localizedDescription());
    }
    // The page loads again only for other news: a run, a status check or a
    // layout pass that changed nothing leaves it, and the item the crew
    // member has open, as it is.
    std::string shown;
    if (auto data = base::FileManager::readText((fs::path(m_tickerFolder) / kDataFileName).string()); data)
        shown = std::move(*data);
    if (m_pageLoaded && shown == m_loadedData) return;
    m_pageLoaded = true;
    m_loadedData = std::move(shown);
    load();
}

void CRNewsViewController::clearNewsAfterLogin() {
    // The next user's news come with their first synchronisation.
    std::error_code ec;
    fs::remove(fs::path(m_tickerFolder) / kDataFileName, ec);
    auto context = m_newsServices.mainContext;
    context->performAndWait([&] {
        auto news = context->fetchObjectsForEntityNameWithPredicate(CRNews::kEntityName);
        if (!news.ok()) return;
        for (auto* object : *news) (void)context->deleteObject(object);
        if (context->hasChanges())
            if (auto saved = context->save(); !saved.ok())
                LOG_ERROR("[NewsTicker] the news of the last user could not be removed: %@",
                          saved.error().localizedDescription());
    });
    buildNewsPage();
}

void CRNewsViewController::didFinishNavigation() {
    CRWebFormViewController::didFinishNavigation();
    setPageLanguage();
    applyTheme();
}

void CRNewsViewController::setPageLanguage() {
    const std::string code =
        m_newsServices.languageCode ? m_newsServices.languageCode() : base::Locale::current().identifier();
    auto script = web::ScriptCall::make("setLanguage", {base::Value(pageLanguage(code))});
    if (script) evaluate(*script);
}

void CRNewsViewController::applyTheme() {
    CRWebFormViewController::applyTheme();
    if (!isViewLoaded()) return;
    if (auto theme = currentTheme()) {
        auto color = theme->colorForName("newsTickerBackgroundColor");
        view()->setBackgroundColor(color);
        if (frameView()) frameView()->setBackgroundColor(color);
    }
}

web::NavigationActionPolicy CRNewsViewController::decidePolicyForNavigationAction(const web::NavigationAction& action) {
    auto policy = CRWebFormViewController::decidePolicyForNavigationAction(action);
    if (policy != web::NavigationActionPolicy::Allow) return policy;
    if (action.url.empty()) return policy;
    const std::string scheme = schemeOf(action.url);
    if (scheme == "file" || scheme == "about" || scheme == "data") return policy;
    // A page inside the news loads in place; the ticker itself never leaves its page.
    if (!action.isMainFrame && !action.targetsNewWindow) return policy;
    return web::NavigationActionPolicy::HandOff;
}

} // namespace corvane
