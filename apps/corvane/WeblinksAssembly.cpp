#include "WeblinksAssembly.h"

#include "base/AsciiCase.h"
#include "base/URL.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/index/CRIndexManager.h"
#include "eforms/web/CRPassportWebFormViewController.h"
#include "eforms/web/CRWebLinkWebFormViewController.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "ui/Application.h"
#include "weblinks/model/CRWebLinkAddress.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/model/WebLinkQueries.h"
#include "weblinks/module/CRWebLinkSearch.h"
#include "weblinks/screens/WebLinkSplitViewController.h"

namespace corvane {

std::function<std::shared_ptr<ui::ViewController>()> makeWeblinksRootScreenBuilder(
    CRPreferences& preferences, std::function<CRWebFormServices()> web, std::weak_ptr<CRIndexManager> index,
    std::function<void()> synchronize) {
    return [&preferences, web = std::move(web), index = std::move(index),
            synchronize = std::move(synchronize)]() -> std::shared_ptr<ui::ViewController> {
        auto context = CRPersistency::sharedPersistency().managedObjectContext();
        if (!context) return nullptr;
        WebLinkSplitViewController::Services services;
        auto& list = services.list;
        list.mainContext = context;
        list.preferences = &preferences;
        list.search = [index, context](const std::string& text) {
            auto manager = index.lock();
            return CRWebLinkSearch::linksMatching(text, *context, manager ? manager->indexDatabaseQueue() : nullptr);
        };
        auto prepare = [&preferences](const std::string& address) {
            CREnvironmentVars environment(preferences);
            return CRWebLinkAddress::prepareURLString(address, CRWebLinkAddress::environmentLookup(environment));
        };
        list.prepareURL = [prepare](const LinkListItem& link) { return prepare(link.linkEntry().value_or("")); };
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
            auto view = std::make_shared<CRPassportWebFormViewController>(
                *webServices, [&preferences]() -> std::optional<web::URLCredential> {
                    return CRPassportWebFormViewController::serviceCredential(
                        preferences.serviceUser(), preferences.servicePassword(),
                        preferences.passportDefaultServiceUser().value_or(""),
                        preferences.passportDefaultServicePassword().value_or(""));
                });
            view->setUrl(url);
            view->setTitle(title);
            view->setPopupMode(true);
            return view;
        };
        list.serverHost = [&preferences] { return hostOfURL(preferences.defaultServerUrl().value_or("")); };
        // A new browser tab of the page, or the desktop's opener: the app's URL opening decides.
        list.openInBrowser = [](const std::string& link) {
            if (auto url = base::URL::fromString(link)) ui::Application::shared().openURL(*url);
        };
        list.openAppURL = list.openInBrowser;
        list.synchronize = synchronize;
        services.homeLinkURL = [context, prepare]() -> std::optional<std::string> {
            auto* home = coredata::WebLinkQueries::homeTabLinkItemInContext(*context);
            if (!home) return std::nullopt;
            return prepare(home->linkEntry().value_or(""));
        };
        if (auto complete = list.verify(); !complete) return nullptr;
        return std::make_shared<WebLinkSplitViewController>(std::move(services));
    };
}

} // namespace corvane
