#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "SynchronizationWiring.h"
#include "app/core/CRIndexingControl.h"
#include "app/core/CRModuleServices.h"
#include "app/core/CRSynchronizationControl.h"
#include "app/core/CRURLOpener.h"
#include "app/modules/CRAppURLHandler.h"
#include "base/Result.h"
#include "signin/screens/CRSignInScreenContext.h"

namespace ui {
class WindowScene;
}

namespace corvane {

class CRAppModuleManager;
class CRClassicStatusMessageIntake;
class CRCoreServices;
class CRDocumentTypes;
class CRIndexManager;
class CRModuleBase;
class CRPreferences;
class CRSynchronizationManager;
class CRTabManager;

// The first page's tab manager, where the modules' links switch tabs. The
// screens make it after the modules and set it here; until then (the modules
// load before the first page's scene starts) a link switches no tab.
class FirstPageTabs {
public:
    void set(const std::shared_ptr<CRTabManager>& tabs) { m_tabs = tabs; }
    std::shared_ptr<CRTabManager> get() const { return m_tabs.lock(); }
    void switchToModuleTab(const std::shared_ptr<CRModuleBase>& module) const;

private:
    std::weak_ptr<CRTabManager> m_tabs;
};

// What the module framework is made from; every member is required.
struct ModulesInputs {
    CRPreferences& preferences;
    CRCoreServices& services;
    std::shared_ptr<CRSynchronizationManager> synchronizationState;
    CRSignInScreenContext signIn;
    std::shared_ptr<FirstPageTabs> firstPageTabs;
    // The Wi-Fi network's name for the synchronisation screen; none when not known.
    std::function<std::optional<std::string>()> currentSSID;
};

// The module framework with what it brings: the synchronisation engine (the
// modules decide which synchronisers take part), the full-text index and the
// app's link router. The manager, the index and the router are made when the
// core's start-up first loads the modules, after the store is open; the
// engine at once, before the core is configured. It is what the core reaches
// as its module services, synchronisation control, indexing and URL opener.
// Main thread only.
class AppModules : public CRModuleServices,
                   public CRSynchronizationControl,
                   public CRIndexingControl,
                   public CRURLOpener,
                   public std::enable_shared_from_this<AppModules> {
public:
    // An error names what the engine could not be made without.
    static base::Result<std::shared_ptr<AppModules>> assemble(ModulesInputs inputs);

    // CRModuleServices
    void reloadModules() override;
    void switchModulesOnOrOffViaPermissions() override;
    std::optional<std::string> checkModuleDataBeforeSignOut() const override;
    // CRSynchronizationControl
    bool canSynchronize() const override;
    void synchronizeEnvironmentIfNeeded() override;
    // CRIndexingControl
    void startIndexing() override;
    void stopIndexing() override;
    // Before the process ends: no index operation may still run while the
    // statics it reads are destroyed.
    void endIndexWork();
    std::int64_t indexState() const override;
    // CRURLOpener: where the modules are wired (the first page's tabs).
    void openURL(const std::string& url) override;

    // An app link handed over by `scene`, acting in `target` (a further
    // page's tabs); its alerts show over that scene. False before the modules loaded.
    bool openURLInScene(const std::string& url, const std::shared_ptr<ui::WindowScene>& scene,
                        const CRAppURLHandler::LinkScene& target);

    // None until the modules loaded.
    const std::shared_ptr<CRAppModuleManager>& manager() const { return m_manager; }
    const std::shared_ptr<CRIndexManager>& index() const { return m_index; }
    bool hasLinks() const { return m_links != nullptr; }
    // The document types the app's bundle declares, for what shows type icons.
    const std::shared_ptr<const CRDocumentTypes>& documentTypes() const { return m_documentTypes; }
    CRAppSynchronization& synchronization() const { return *m_synchronization; }
    const std::shared_ptr<CRAppSynchronization>& synchronizationShared() const { return m_synchronization; }

private:
    explicit AppModules(ModulesInputs inputs);
    // The first load: the index, the modules' classes and the manager, and the router.
    // An error naming what a module's services lack.
    base::Result<void> makeModules();
    void showAlertOfLink(const std::string& title, const std::string& message) const;

    CRPreferences& m_preferences;
    CRCoreServices& m_services;
    std::shared_ptr<CRSynchronizationManager> m_synchronizationState;
    CRSignInScreenContext m_signIn;
    std::shared_ptr<FirstPageTabs> m_firstPageTabs;
    const std::shared_ptr<const CRDocumentTypes> m_documentTypes;
    std::shared_ptr<CRAppSynchronization> m_synchronization;
    std::shared_ptr<CRAppModuleManager> m_manager;
    std::shared_ptr<CRIndexManager> m_index;
    std::unique_ptr<CRAppURLHandler> m_links;
    // The status document's messages into the store, on the classic back end.
    std::shared_ptr<CRClassicStatusMessageIntake> m_statusMessageIntake;
    // The scene of the link being handled, while it is: its alerts show there.
    std::weak_ptr<ui::WindowScene> m_linkScene;
};

} // namespace corvane
