/*
 * Builds the weblinks tab on demand: the returned function fills a services struct with callbacks,
 * checks the list's part and makes the split view from it. The callbacks join the list to the
 * settings, search, web views, browser, sign-in and synchronisation engine, and most look up their
 * source when called, so later changes are seen. The engine, run tracker, server and
 * authentication controller are held weakly, and each callback has an answer for when its object
 * is gone.
 */
#include "WeblinksAssembly.h"

#include "BrightnessPopover.h"

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/URL.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/index/CRIndexDatabase.h"
#include "eforms/web/CRPassportWebFormViewController.h"
#include "eforms/web/CRWebLinkWebFormViewController.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "server/CRCurrentServer.h"
#include "signin/screens/CRLoginViewController.h"
#include "signin/services/CRAuthenticationController.h"
#include "ui/Application.h"
#include "weblinks/model/CRWebLinkAddress.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/model/WebLinkQueries.h"
#include "sync/engine/CRSynchronization.h"
#include "weblinks/module/CRCrewRunTracker.h"
#include "weblinks/module/CRModuleWebInterface.h"
#include "weblinks/module/CRWebLinkSearch.h"
#include "weblinks/screens/WebLinkSplitViewController.h"

namespace corvane {

// The builder can be called again: its captures stay unchanged, and each call makes fresh services
// from copies of them. The persistency must not be null, and the preferences, held by reference,
// must outlive the builder and its screens. A null result means there was no main context or the
// list's services were incomplete.
std::function<std::shared_ptr<ui::ViewController>()> makeWeblinksRootScreenBuilder(
    CRPreferences& preferences, std::shared_ptr<CRPersistency> persistency, CRContainerPaths paths,
    std::function<CRWebFormServices()> web,
    std::function<std::shared_ptr<CRIndexDatabase>()> indexDatabase, std::weak_ptr<CRSynchronization> engine,
    std::weak_ptr<CRCrewRunTracker> crewRuns, CRSignInScreenContext signIn, CRCustomSplitViewController::Services bar) {
    return [&preferences, persistency = std::move(persistency), paths = std::move(paths), web = std::move(web), indexDatabase = std::move(indexDatabase), engine = std::move(engine),
            crewRuns = std::move(crewRuns), signIn = std::move(signIn),
            bar = std::move(bar)]() -> std::shared_ptr<ui::ViewController> {
        auto context = persistency->managedObjectContext();
        if (!context) return nullptr;
        WebLinkSplitViewController::Services services;
        services.themeManager = signIn.themes();
        // A reference into services, so what is set through list travels with the move at the end.
        auto& list = services.list;
        list.mainContext = context;
        list.preferences = &preferences;
        list.themeManager = signIn.themes();
        // The index is asked for at each search: the modules make it after
        // the screens are registered, and a sign-out replaces its database.
        list.search = [indexDatabase, context](const std::string& text) {
            return CRWebLinkSearch::linksMatching(text, *context, indexDatabase ? indexDatabase() : nullptr);
        };
        // The environment is made anew for each address, so placeholders are filled from the
        // settings of that moment. The list's links and the home link share this step and so
        // resolve alike.
        auto prepare = [&preferences, paths](const std::string& address) {
            CREnvironmentVars environment(preferences, paths);
            return CRWebLinkAddress::prepareURLString(address, CRWebLinkAddress::environmentLookup(environment));
        };
        list.prepareURL = [prepare](const LinkListItem& link) { return prepare(link.linkEntry().value_or("")); };
        // web() is asked once per root screen; the ordinary and the passport views are made from
        // this one bundle, which their callbacks keep alive.
        auto webServices = std::make_shared<CRWebFormServices>(web());
        list.makeWebView = [webServices](const std::string& url, const std::string& title,
                                         bool popup) -> std::shared_ptr<ui::ViewController> {
            auto view = std::make_shared<CRWebLinkWebFormViewController>(*webServices);
            view->setUrl(url);
            view->setTitle(title);
            view->setPopupMode(popup);
            return view;
        };
        list.makePassportView = [webServices, &preferences](const std::string& url,
                                                            const std::string& title) -> std::shared_ptr<ui::ViewController> {
            // The credential is a callback, not a value, so service settings changed after the
            // view is made still count. Defaults that are not set are passed as empty strings.
            auto view = std::make_shared<CRPassportWebFormViewController>(
                *webServices, [&preferences]() -> std::optional<web::URLCredential> {
                    return CRPassportWebFormViewController::serviceCredential(
                        preferences.serviceUser(), preferences.servicePassword(),
                        preferences.passportDefaultServiceUser().value_or(""),
                        preferences.passportDefaultServicePassword().value_or(""));
                });
            view->setUrl(url);
            view->setTitle(title);
            // The passport form is opened as a popup in each case; for ordinary links the caller
            // decides.
            view->setPopupMode(true);
            return view;
        };
        // The address the user chose, as the current server's owner keeps it.
        list.serverHost = [server = std::weak_ptr<const CRCurrentServer>(signIn.authentication().currentServer())] {
            auto current = server.lock();
            // An empty host stands for a server object that has gone, so the list must not take it
            // for a real address.
            return current ? hostOfURL(current->chosenServerURL()) : std::string();
        };
        // A new browser tab of the page, or the desktop's opener: the app's URL opening decides.
        list.openInBrowser = [](const std::string& link) {
            // Text that does not parse as a URL is dropped without a message.
            if (auto url = base::URL::fromString(link)) ui::Application::shared().openURL(*url);
        };
        // Copies the function just set, so it must stay below that assignment.
        list.openAppURL = list.openInBrowser;
        // A pull on the list is the crew asking for the weblinks' run.
        list.synchronize = [engine, crewRuns] {
            auto start = [engine] {
                if (auto e = engine.lock()) e->synchronizeSynchronizeModulesByName({CRModuleWebInterface::kSynchronizerClassName});
            };
            // The tracker is given the start function to run as the crew's own request. Without a
            // tracker the run still starts, only untracked; without an engine, start does nothing.
            if (auto tracker = crewRuns.lock()) tracker->runForCrew(start);
            else start();
        };
        list.hasCredentials = [auth = std::weak_ptr<CRAuthenticationController>(signIn.authenticationPointer())] {
            auto a = auth.lock();
            return a && a->hasCredentials();
        };
        list.displayLogin = [signIn](std::function<void(bool)> done) {
            CRLoginViewController::displayLogin(signIn, [done = std::move(done)](bool signedIn, bool) {
                // The sign-in's second flag is not passed on, and the caller may give an empty
                // done.
                if (done) done(signedIn);
            });
        };
        list.canSynchronizeState = [engine] {
            auto e = engine.lock();
            return e ? e->canSynchronizeState() : std::int64_t(1);
        };
        list.syncState = [engine] {
            auto e = engine.lock();
            return e ? e->syncState() : std::int64_t(0);
        };
        // Told on the main queue: the engine may change its state inside a
        // table callback of the list.
        list.observeSyncState = [engine](std::function<void(std::int64_t, std::int64_t)> observer) {
            auto e = engine.lock();
            // With no engine there is nothing to watch, and the list gets an empty token.
            if (!e) return base::ObserverToken();
            // The list's token owns the observer, while the engine's callback and the queued block
            // hold it weakly. If a change from 0 to 1 is queued and the list drops its token
            // before the main queue gets there, the lock fails and the observer is not called.
            auto shared = std::make_shared<std::function<void(std::int64_t, std::int64_t)>>(std::move(observer));
            std::weak_ptr<std::function<void(std::int64_t, std::int64_t)>> weakObserver = shared;
            auto token = e->observeSyncState([weakObserver](std::int64_t oldValue, std::int64_t newValue) {
                base::DispatchQueue::main().async([weakObserver, oldValue, newValue] {
                    if (auto o = weakObserver.lock()) (*o)(oldValue, newValue);
                });
            });
            // The observer lives as long as the list's token.
            return base::ObserverToken([shared, token = std::make_shared<base::ObserverToken>(std::move(token))]() mutable {
                // The engine's registration ends first, then the observer goes, so no new change
                // is queued for an observer already released.
                token.reset();
                shared.reset();
            });
        };
        services.homeLinkURL = [context, prepare]() -> std::optional<std::string> {
            // Looked up at each call, so a home link that arrives with a later synchronisation is
            // found; with none, the caller gets nullopt, not an empty address.
            auto* home = coredata::WebLinkQueries::homeTabLinkItemInContext(*context);
            if (!home) return std::nullopt;
            return prepare(home->linkEntry().value_or(""));
        };
        // Must come after the last callback set on list, since it judges the list as filled so
        // far. The split view's own services are added afterwards and are not covered by it.
        if (auto complete = list.verify(); !complete) return nullptr;
        // Copied, not moved, because the next call of the builder needs bar again.
        services.split = bar;
        return std::make_shared<WebLinkSplitViewController>(std::move(services));
    };
}

} // namespace corvane
