/*
 * Routes a URL given to the app to whatever can act on it and reports failures through one alert.
 * The parsed link's kind picks the path: files and app resources are offered to the modules in
 * turn, favourites go to a service callback, environment links to CREnvironmentVars, and
 * configuration links become a proposed change of settings. The scene of the current call sits in
 * m_scene while the link is handled, so that module routing can use that scene's screens and tab
 * switcher. A configuration change waits for the user's confirmation, which may come after the
 * handler is gone.
 */
#include "app/modules/CRAppURLHandler.h"

#include <cctype>
#include <set>

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "base/URL.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPreferences.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/Favorite.h"
#include "log/Log.h"
#include "ui/ViewController.h"

namespace corvane {

namespace {

constexpr const char* kErrorDomain = "CRAppURLHandler";

// The text ends in a colon because showError puts the URL after the error's reason.
base::Error notFoundError() {
    return base::Error(kErrorDomain, -1, base::localized("Error"), base::localized("Could not find resource:"));
}

} // namespace

// Collects all the missing names before failing, so services without modules and paths are
// reported as "modules, paths" in one error. confirmConfigurationChange is not required here;
// without it a configuration link changes nothing.
base::Result<void> CRAppURLHandler::Services::verify() const {
    std::string missing;
    auto check = [&missing](bool set, const char* name) {
        if (set) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    check(static_cast<bool>(modules), "modules");
    check(static_cast<bool>(switchToModuleTab), "switchToModuleTab");
    check(static_cast<bool>(openFavorite), "openFavorite");
    check(static_cast<bool>(showAlert), "showAlert");
    check(!paths.empty(), "paths");
    if (missing.empty()) return {};
    return base::Error("CRAppURLHandler", 1, "The link router was made without: " + missing);
}

base::Result<std::unique_ptr<CRAppURLHandler>> CRAppURLHandler::create(CRPreferences& preferences, Services services) {
    // The check comes before construction, so the caller gets either a handler with its required
    // services or the error.
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::unique_ptr<CRAppURLHandler>(new CRAppURLHandler(preferences, std::move(services)));
}

// The handler holds the anchor strongly, while a pending confirmation holds it only weakly. A late
// answer can thus tell whether the handler still exists before it touches the settings.
CRAppURLHandler::CRAppURLHandler(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)),
      m_anchor(std::make_shared<Anchor>(Anchor{preferences})) {}

// The service is asked again for each link, so a changed set of modules counts from the next link
// on.
std::vector<std::shared_ptr<CRModuleBase>> CRAppURLHandler::modules() const {
    return m_services.modules ? m_services.modules() : std::vector<std::shared_ptr<CRModuleBase>>{};
}

void CRAppURLHandler::showError(const base::Error& error, const std::string& url) const {
    auto message = error.failureReason() + " \n " + url;
    LOG_WARN("CRAppURLHandler: %@", message);
    if (m_services.showAlert) m_services.showAlert(base::localized("Error"), message);
}

bool CRAppURLHandler::openURLWithOptions(const std::string& url, const CRURLOptions& options) {
    m_sequence.check();
    // The null scene also covers up the scene of an outer call until this one returns, so a link
    // opened this way uses the app-wide callbacks.
    return openURLWithOptionsInScene(url, options, nullptr);
}

bool CRAppURLHandler::openURLWithOptionsInScene(const std::string& url, const CRURLOptions& options,
                                                const LinkScene* scene) {
    m_sequence.check();
    // A module's handler may open another link from inside this one: each
    // acts in its own scene, and the outer one's comes back after.
    struct Restore {
        // slot refers to m_scene itself and saved holds its earlier value, so the destructor
        // restores it on every way out, an exception included. With a link in scene B opened from
        // inside one in scene A, m_scene goes from null to A, B, A and back to null. The guard
        // must be built before m_scene is assigned, or it would save the new value.
        const LinkScene*& slot;
        const LinkScene* saved;
        ~Restore() { slot = saved; }
    } restore{m_scene, m_scene};
    m_scene = scene;
    return openURL(url, options);
}

// The result says whether the link was taken, and toShow whether the user sees an alert; the two
// are separate. A handler that takes a link but sets an error gives true with an alert, a link
// that no one takes gives false with the not-found alert, and a foreign scheme gives false without
// one.
bool CRAppURLHandler::openURL(const std::string& url, const CRURLOptions& options) {
    auto link = CRAppLinkParser::parse(url);
    std::optional<base::Error> toShow;
    bool result = false;
    switch (link.kind) {
    case CRAppLink::Kind::Other: return false;
    case CRAppLink::Kind::Invalid:
        // Text that is no URL, or a resource with a bad escape: no one can take it.
        toShow = notFoundError();
        break;
    case CRAppLink::Kind::File: {
        std::optional<base::Error> error;
        result = makeModulesOpenFileURLWithOptions(url, options, error);
        toShow = result ? error : std::optional<base::Error>(notFoundError());
        break;
    }
    case CRAppLink::Kind::AppScheme: {
        // The parser has already put the resource in lower case, so the plain comparison also
        // matches a link written with "Favorites".
        m_resourceString = link.resource;
        if (m_resourceString == "favorites") {
            // Query keys arrive in lower case but values keep their letters: crUUID=AbC is found
            // under "cruuid" with the value AbC.
            auto it = link.query.find("cruuid");
            if (it == link.query.end() || it->second.empty())
                LOG_INFO("CRAppURLHandler: a favourites link without a crUUID opens nothing");
            else if (m_services.openFavorite)
                m_services.openFavorite(it->second, m_scene);
            // A favourites link counts as taken even if it opens nothing, so no not-found alert
            // follows.
            return true;
        }
        // Environment and configuration resources are tested before the modules are asked, so no
        // module can claim them.
        if (CRAppLinkParser::isEnvironmentResource(m_resourceString)) {
            CREnvironmentVars(m_preferences, m_services.paths)
                .openResourceWithQueryDictionary(m_resourceString, link.query);
            return true;
        }
        std::optional<base::Error> error;
        if (CRAppLinkParser::isConfigurationResource(m_resourceString))
            result = configureURLWithDeeplinkResourceWithQueryDictionary(m_resourceString, link.query, error);
        else
            result = makeModulesOpenResourceWithQueryDictionary(m_resourceString, link.query, error);
        // A configuration link without any known key returns false and ends in the not-found
        // alert. One with refused values returns true with an error, so its own message is shown.
        toShow = result ? error : std::optional<base::Error>(notFoundError());
        break;
    }
    }
    if (toShow) showError(*toShow, url);
    return result;
}

// The first module whose handler accepts the resource gets it and the search ends there. True
// means that a handler was given the link, even if it then set an error.
bool CRAppURLHandler::makeModulesOpenResourceWithQueryDictionary(const std::string& resource,
                                                                 const CRQueryDictionary& query,
                                                                 std::optional<base::Error>& error) {
    for (const auto& module : modules()) {
        auto handler = module ? module->moduleAppURLHandler() : nullptr;
        std::shared_ptr<ui::ViewController> sceneRoot;
        // Without a scene, or if the scene has no screen for this module, sceneRoot stays empty
        // and the handler opens the link in the screen it is wired to.
        if (handler && m_scene && m_scene->moduleRootController) sceneRoot = m_scene->moduleRootController(module);
        // A module whose root screen takes its links itself: the screen of
        // the link's scene takes this one.
        const bool rootIsHandler =
            sceneRoot && handler &&
            std::dynamic_pointer_cast<CRModuleURLHandler>(module->moduleRootController()) == handler;
        // Here the scene's screen replaces the handler, so there is nothing to rewire, and
        // clearing sceneRoot skips the swap below. If that screen does not handle links, the
        // module's own handler stays in charge. The swap comes before canOpenResource, so the
        // screen that would open the link is the one asked.
        if (rootIsHandler) {
            if (auto own = std::dynamic_pointer_cast<CRModuleURLHandler>(sceneRoot)) handler = own;
            sceneRoot.reset();
        }
        if (!handler || !handler->canOpenResource(resource)) continue;
        auto openModule = query.find("openmodule");
        // Only the value "false", in any letter case, keeps the current tab; without the key, or
        // with "0" or "no", the tab is switched.
        bool stayInPlace = openModule != query.end() && base::asciiEqualsIgnoringCase(openModule->second, "false");
        if (!stayInPlace) {
            // The scene's own switcher goes first, so that the tab changes where the link was
            // opened; the app-wide one is the fallback.
            if (m_scene && m_scene->switchToModuleTab)
                m_scene->switchToModuleTab(module);
            else if (m_services.switchToModuleTab)
                m_services.switchToModuleTab(module);
        }
        // Otherwise the module's handler opens the link in the scene's root
        // screen, and goes back to the one it is wired to.
        struct Rewire {
            // handler stays null unless a swap was made, and then the destructor does nothing.
            // After a swap it puts the old screen back once the handler returns or throws, so
            // later links without a scene find the usual wiring.
            std::shared_ptr<CRModuleURLHandler> handler;
            std::shared_ptr<ui::ViewController> wired;
            ~Rewire() {
                if (handler) handler->setModuleRootController(wired);
            }
        } rewire;
        if (sceneRoot) {
            rewire.handler = handler;
            // The old screen has to be read before the new one is set, or there would be nothing
            // to go back to.
            rewire.wired = handler->moduleRootController();
            handler->setModuleRootController(sceneRoot);
        }
        handler->openResourceWithQueryDictionary(resource, query, error);
        return true;
    }
    return false;
}

bool CRAppURLHandler::makeModulesOpenFileURLWithOptions(const std::string& url, const CRURLOptions& options,
                                                        std::optional<base::Error>& error) {
    auto fileURL = base::URL::fromString(url);
    // Text that does not parse as a URL is reported as not taken, so openURL shows the not-found
    // alert.
    if (!fileURL) return false;
    for (const auto& module : modules()) {
        auto handler = module ? module->moduleAppURLHandler() : nullptr;
        if (!handler || !handler->canOpenFileURL(*fileURL)) continue;
        handler->openFileURLWithOptions(*fileURL, options, error);
        return true;
    }
    return false;
}

bool CRAppURLHandler::configureURLWithDeeplinkResourceWithQueryDictionary(const std::string&,
                                                                          const CRQueryDictionary& query,
                                                                          std::optional<base::Error>& error) {
    // This is the one case that returns false. From here on the link counts as taken, even if
    // nothing is changed in the end.
    if (!CRAppLinkParser::hasConfigurationKeys(query)) return false;
    std::set<std::string> managedKeys;
    // Only the key names are collected, as a managed key blocks the link whatever its value.
    // Without a managed configuration the set stays empty.
    if (auto managed = m_preferences.mdmDictionary())
        for (const auto& entry : *managed) managedKeys.insert(entry.first);
    auto change = CRAppLinkParser::configurationChange(query, managedKeys);
    if (!change.refusedKeys.empty()) {
        std::string keys;
        for (const auto& key : change.refusedKeys) keys += (keys.empty() ? "" : ", ") + key;
        LOG_WARN("CRAppURLHandler: configuration link values refused: %@", keys);
        error =
            base::Error(kErrorDomain, -2, base::localized("Error"),
                        base::localized("The link asks for server settings that cannot be changed here:") + " " + keys);
    }
    // Refused values do not stop the others: a link with a refused tenant and an accepted client
    // ID sets the error for the first and still asks the user about the second. If nothing is left
    // to ask, the error alone goes back.
    if (change.isEmpty()) return true;
    if (!m_services.confirmConfigurationChange) {
        LOG_WARN("CRAppURLHandler: no one to confirm a configuration link; nothing changed");
        return true;
    }
    // The user may answer long after this call, when the handler and the
    // settings it was given are gone.
    std::weak_ptr<Anchor> anchor = m_anchor;
    // The change is captured by copy, since the local one ends with this call while the answer may
    // come later.
    m_services.confirmConfigurationChange(change, [anchor, change](bool apply) {
        if (!apply) {
            LOG_INFO("CRAppURLHandler: configuration link declined");
            return;
        }
        auto alive = anchor.lock();
        if (!alive) {
            LOG_WARN("CRAppURLHandler: a configuration link confirmed after its handler was gone changes nothing");
            return;
        }
        // The settings come from the anchor and not from the handler, so the callback needs no
        // pointer to the handler.
        applyConfigurationChange(alive->preferences, change);
    });
    return true;
}

// Works only with its arguments and reports a missing favourite or handler through the log and a
// false result, without an alert.
bool CRAppURLHandler::openFavoriteWithCrUUIDInContext(
    const std::string& crUUID, store::ManagedObjectContext& context, const CRAppModuleManager& modules,
    const std::function<void(const std::shared_ptr<CRModuleBase>&)>& switchToModuleTab,
    const std::function<std::shared_ptr<ui::ViewController>(const std::shared_ptr<CRModuleBase>&)>&
        moduleRootController) {
    auto* favorite = coredata::DocumentQueries::favoriteWithCrUUIDInContext(crUUID, context);
    if (!favorite) {
        LOG_INFO("CRAppURLHandler: no favourite %@", crUUID);
        return false;
    }
    auto module = modules.moduleForFavorite(*favorite);
    auto handler = module ? module->moduleFavoritesHandler() : nullptr;
    if (!handler) {
        LOG_INFO("CRAppURLHandler: no module opens the favourite %@", crUUID);
        return false;
    }
    // The tab is switched before the root screen is asked for. Both callbacks are optional;
    // without the second the handler receives a null screen.
    if (switchToModuleTab) switchToModuleTab(module);
    handler->openFavoriteInRoot(*favorite, moduleRootController ? moduleRootController(module) : nullptr);
    return true;
}

// A setter runs only for a field the link filled, so a link with just a tenant calls setTenant and
// leaves the other settings alone.
void CRAppURLHandler::applyConfigurationChange(CRPreferences& preferences, const CRConfigurationChange& change) {
    if (change.keycloakBaseURL) preferences.setKeycloakBaseURL(*change.keycloakBaseURL);
    if (change.isTesting) preferences.setIsTesting(*change.isTesting);
    if (change.oAuthClientID) preferences.setOAuthClientID(*change.oAuthClientID);
    if (change.isOAuthEnabled) preferences.setIsOAuthEnabled(*change.isOAuthEnabled);
    if (change.tenant) preferences.setTenant(*change.tenant);
    if (change.defaultServerUrl) preferences.setDefaultServerUrl(*change.defaultServerUrl);
    LOG_INFO("CRAppURLHandler: configuration link applied: %@", change.summary());
}

} // namespace corvane
