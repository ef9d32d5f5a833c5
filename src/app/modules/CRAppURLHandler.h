#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/CRAppLinkParser.h"
#include "app/modules/CRModuleProtocols.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class ViewController;
}

namespace corvane {

class CRAppModuleManager;
class CRModuleBase;
class CRPreferences;

// Receives every URL handed to the app or opened by it: links of the app's
// scheme ("corvane://...") and files from other apps. A link goes to the
// favourites, the temporary environment values, the server-configuration
// link or the first module whose link handler accepts its resource; a file
// goes to the first module that accepts files. What no one takes ends in an
// alert. Main thread only.
//
// The configuration link can point the app at another server, so it is
// applied only after the user has confirmed the hosts it names, and never
// over a setting that the managed configuration holds.
class CRAppURLHandler {
public:
    using ConfirmationDecision = std::function<void(bool apply)>;
    // The scheme the app declares as its own: its links come back to it.
    static constexpr const char* kAppURLScheme = "corvane";

    struct LinkScene;

    // What the handler reaches outside itself; all required but
    // `confirmConfigurationChange` (`verify` names those missing).
    struct Services {
        // The registered modules, in the order their links are offered to them.
        std::function<std::vector<std::shared_ptr<CRModuleBase>>()> modules;
        // Brings the module's tab to the front.
        std::function<void(const std::shared_ptr<CRModuleBase>&)> switchToModuleTab;
        // Opens the favourite of that id ("corvane://favorites/?crUUID=..."),
        // in the link's scene when it came from another one (none: where the
        // modules are wired).
        std::function<void(const std::string& crUUID, const LinkScene* scene)> openFavorite;
        std::function<void(const std::string& title, const std::string& message)> showAlert;
        // Asks the user whether to apply a configuration link; none: every
        // configuration link is refused, as nobody could confirm it. The
        // decision is made on the main queue; one made after the handler is
        // gone changes nothing.
        std::function<void(const CRConfigurationChange& change, ConfirmationDecision decision)>
            confirmConfigurationChange;
        // The container, whose stored environment an environment link extends.
        CRContainerPaths paths;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // Where a link acts when it came from a scene other than the one the
    // modules' screens are wired to (a further page of the app): that
    // scene's tabs, and each module's root screen there. Either may be left
    // empty, or answer none, to act where the modules are wired.
    struct LinkScene {
        std::function<void(const std::shared_ptr<CRModuleBase>&)> switchToModuleTab;
        std::function<std::shared_ptr<ui::ViewController>(const std::shared_ptr<CRModuleBase>&)> moduleRootController;
    };

    // An error when `services` lack a required one.
    static base::Result<std::unique_ptr<CRAppURLHandler>> create(CRPreferences& preferences, Services services);

    // True when the URL was taken; shows an alert when it was not (links of
    // other schemes excepted) or when a module reported an error.
    bool openURLWithOptions(const std::string& url, const CRURLOptions& options = {});
    // The same, acting in `scene` (none: where the modules are wired).
    bool openURLWithOptionsInScene(const std::string& url, const CRURLOptions& options, const LinkScene* scene);

    bool makeModulesOpenResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                                    std::optional<base::Error>& error);
    // False only when the link carries none of its five keys. Refused keys
    // (managed, or no server address) are reported through `error`.
    bool configureURLWithDeeplinkResourceWithQueryDictionary(const std::string& resource,
                                                             const CRQueryDictionary& query,
                                                             std::optional<base::Error>& error);
    bool makeModulesOpenFileURLWithOptions(const std::string& url, const CRURLOptions& options,
                                           std::optional<base::Error>& error);
    static CRQueryDictionary parseQueryString(const std::string& query) {
        return CRAppLinkParser::parseQueryString(query);
    }

    const std::string& resourceString() const { return m_resourceString; }
    void setResourceString(std::string resource) { m_resourceString = std::move(resource); }

    // What a favourites link does (the widget sends it): finds the favourite
    // of that id in `context`, the module whose favourites handler takes it,
    // brings that module's tab to the front and lets the handler open it, in
    // the module's root screen that `moduleRootController` answers when it
    // answers one (another scene's), else where the module is wired.
    // False when the favourite or a module for it is missing.
    static bool openFavoriteWithCrUUIDInContext(
        const std::string& crUUID, store::ManagedObjectContext& context, const CRAppModuleManager& modules,
        const std::function<void(const std::shared_ptr<CRModuleBase>&)>& switchToModuleTab,
        const std::function<std::shared_ptr<ui::ViewController>(const std::shared_ptr<CRModuleBase>&)>&
            moduleRootController = {});

    // Writes a confirmed configuration change into the settings.
    static void applyConfigurationChange(CRPreferences& preferences, const CRConfigurationChange& change);

private:
    CRAppURLHandler(CRPreferences& preferences, Services services);
    std::vector<std::shared_ptr<CRModuleBase>> modules() const;
    void showError(const base::Error& error, const std::string& url) const;
    bool openURL(const std::string& url, const CRURLOptions& options);

    // What a confirmation that comes after this handler is gone must not
    // reach: the decision holds it weakly.
    struct Anchor {
        CRPreferences& preferences;
    };

    CRPreferences& m_preferences;
    Services m_services;
    std::string m_resourceString;
    std::shared_ptr<Anchor> m_anchor;
    // The scene of the link being handled, for the length of the call.
    const LinkScene* m_scene = nullptr;
    base::SequenceChecker m_sequence{"CRAppURLHandler"};
};

} // namespace corvane
