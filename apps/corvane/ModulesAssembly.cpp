/*
 * Registers the app's modules with what they need and runs them together with the synchronisation
 * engine, the index and the link handler. Control goes in two stages: assemble makes the engine,
 * then the first reloadModules calls makeModules, which registers the module classes, creates the
 * manager and lastly the link handler. Engine and modules need each other, so the callbacks
 * between them hold weak references and look the manager up when called, giving a neutral answer
 * while it is absent. The preferences and services are shared by reference in many of these
 * callbacks and must outlive them.
 */
#include "ModulesAssembly.h"

#include <string_view>

#include "BriefingsAssembly.h"
#include "MessagesAssembly.h"
#include "StartUpReport.h"
#include "TabBar/CRHomeWidgetLiveSources.h"
#include "TabBar/CRHomeWidgetViewController.h"
#include "TabBar/CRTabManager.h"
#include "app/core/CRCoreServices.h"
#include "app/core/CRCorvaneAppCore.h"
#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleHome.h"
#include "app/modules/CRPermissionManager.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "browser/links/CRDocumentFavoriteHandler.h"
#include "browser/links/CRDocumentModuleURLHandler.h"
#include "browser/links/CRFolderModuleFavoriteHandler.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/index/CRIndexManager.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/module/CRIndexCollaboratorRegistry.h"
#include "documents/module/CRLibraryFolderModules.h"
#include "documents/screens/CRFolderModuleWidgetViewController.h"
#include "documents/module/CRLibraryWidgets.h"
#include "documents/module/CRModuleConfirmation.h"
#include "documents/module/CRModuleDocumentation.h"
#include "eforms/module/CRModuleEForms.h"
#include "weblinks/module/CRCrewRunTracker.h"
#include "weblinks/module/CRModuleApplications.h"
#include "weblinks/module/CRModuleWebInterface.h"
#include "log/Log.h"
#include "server/CRServerStatusManager.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"
#include "transfer/module/CRModuleTransfer.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/TabBarItem.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {

namespace {

// What the app's links report shows in the page that handed the link over:
// over the key window of the link's scene (a further page's), or of the app;
// a page draws only its own window, not a window of its own made for the alert.
void showLinkAlert(const std::string& title, const std::string& message, const std::shared_ptr<ui::WindowScene>& scene) {
    // The window is chosen in steps: the scene's key window if there is one, else the app's key
    // window, and CRUtilitiesUI::show when neither leads to a presented alert.
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel));
    auto window = scene ? scene->keyWindow() : nullptr;
    if (!window) window = ui::Application::shared().keyWindow();
    if (window && window->rootViewController()) {
        // Follows the chain of presented controllers to its end, so the alert goes above whatever
        // the page already shows. With a root that presents A, which presents B, the alert is
        // presented from B.
        ui::ViewController* top = window->rootViewController().get();
        while (top->presentedViewController()) top = top->presentedViewController();
        top->presentViewController(alert, true);
        // A presenting controller on the alert is the sign that the presentation took hold.
        // Without this test the alert would be shown a second time below.
        if (alert->presentingViewController()) return;
    }
    CRUtilitiesUI::show(alert);
}

// The document modules' links and favourites, made when the documentation
// module asks for them.
// The notices and crew memo modules' links and favourites, by the names the
// modules ask the registries for.
base::Result<void> registerFolderModuleLinks(const CRDocumentModuleURLHandler::Services& links,
                                             const CRDocumentFavoriteHandler::Services& favorites,
                                             std::function<std::shared_ptr<CRAppModuleManager>()> modules) {
    // Handlers are found by name as text, so a difference between the module's name and the
    // handler's would only appear at run time as a handler not found. These checks stop the build
    // instead.
    static_assert(std::string_view(CRModuleNotices::kFavoritesHandlerClassName) ==
                  CRFolderModuleFavoriteHandler::kNoticesClassName);
    static_assert(std::string_view(CRModuleMemo::kFavoritesHandlerClassName) ==
                  CRFolderModuleFavoriteHandler::kCrewMemoClassName);
    // One row holds all that differs between the two modules: the favourite handler's kind, the
    // module name for the tab title, the resource for the link handler and the name its factory is
    // registered under.
    const struct {
        CRFolderModuleFavoriteHandler::Kind kind;
        const char* moduleName;
        const char* resource;
        const char* urlHandler;
    } rows[] = {
        {CRFolderModuleFavoriteHandler::Kind::Notices, "moduleNotices", "notices", CRModuleNotices::kURLHandlerClassName},
        {CRFolderModuleFavoriteHandler::Kind::CrewMemo, "moduleMemo", "memos", CRModuleMemo::kURLHandlerClassName},
    };
    for (const auto& row : rows) {
        // The title is asked for late because the manager does not exist yet when this is
        // registered. A missing manager, module or tab item gives an empty title.
        auto tabTitle = [modules, name = std::string(row.moduleName)] {
            auto manager = modules();
            auto module = manager ? manager->moduleByName(name) : nullptr;
            auto item = module ? module->tabItem() : nullptr;
            return item ? item->title() : std::string();
        };
        if (auto registered = CRFolderModuleFavoriteHandler::registerClass(row.kind, favorites, tabTitle); !registered)
            return registered.error();
        // The handler made here is thrown away: it is a trial whose error can still be returned to
        // the caller. The factory below can only answer null.
        if (auto probe = CRDocumentModuleURLHandler::create(row.resource, links); !probe) return probe.error();
        // The factory keeps its own copies of the services and the resource name, since it is
        // called after this function has returned.
        base::FactoryRegistry<CRModuleURLHandler>::registerFactory(
            row.urlHandler, [links, resource = std::string(row.resource)]() -> std::shared_ptr<CRModuleURLHandler> {
                auto made = CRDocumentModuleURLHandler::create(resource, links);
                return made ? *made : nullptr;
            });
    }
    return {};
}

// Registers the document links, then the favourites, then the notices and memo handlers, which
// reuse both service sets. The first error ends the sequence, and what was registered before it
// stays registered.
base::Result<void> registerDocumentLinks(CRPreferences& preferences, std::shared_ptr<CRPersistency> persistency,
                                         std::function<std::shared_ptr<CRAppModuleManager>()> modules,
                                         std::function<void(const std::string&, const std::string&)> showAlert,
                                         std::shared_ptr<const CRDocumentTypes> documentTypes,
                                         std::shared_ptr<const CRThemeManager> themeManager) {
    CRDocumentModuleURLHandler::Services links;
    links.mainContext = [persistency] { return persistency->managedObjectContext(); };
    links.showAlert = std::move(showAlert);
    // The services are passed without being moved because registerFolderModuleLinks needs them
    // again at the end.
    if (auto registered = CRDocumentModuleURLHandler::registerClass(links); !registered) return registered.error();
    CRDocumentFavoriteHandler::Services favorites;
    favorites.documentationTabTitle = [modules] {
        auto manager = modules();
        auto module = manager ? manager->moduleByName("moduleDocumentation") : nullptr;
        auto item = module ? module->tabItem() : nullptr;
        return item ? item->title() : std::string();
    };
    favorites.memoFolderName = [&preferences] { return preferences.memoFolderName(); };
    // Favourites use the general alert, not the one passed in for links, so their messages do not
    // follow the scene a link came from.
    favorites.showAlert = &CRUtilitiesUI::showAlertWithTitleMessage;
    favorites.iconImageWithName = CRUtilitiesUI::iconLookup(themeManager);
    favorites.documentTypes = std::move(documentTypes);
    if (auto registered = CRDocumentFavoriteHandler::registerClass(favorites); !registered) return registered.error();
    return registerFolderModuleLinks(links, favorites, modules);
}

// The library modules follow the engine's run state; the overdue alert of
// the confirmations module is shown over the current window.
void configureLibraryModulesSynchronization(CRModuleDocumentation::Services& documentation,
                                            CRModuleConfirmation::Services& confirmation,
                                            const CRAppSynchronization& synchronization) {
    documentation.synchronization = synchronization.engine->stateFace();
    // At a sign-out the documents synchroniser forgets its counts and errors.
    documentation.resetSynchronize = [weakEngine = std::weak_ptr(synchronization.engine)] {
        // The weak reference keeps this callback from prolonging the engine's life. The lookup by
        // name returns the general synchroniser type, hence the cast; when the engine is gone or
        // the type differs, nothing is reset.
        auto engine = weakEngine.lock();
        auto documents = engine ? std::dynamic_pointer_cast<CRSynchronizeDocuments>(
                                      engine->synchronizeModuleByName(kCRSynchronizeDocuments))
                                : nullptr;
        if (documents) documents->resetSynchronize();
    };
    confirmation.synchronization = synchronization.engine->stateFace();
    confirmation.showAlert = [](const std::string& title, const std::string& message,
                                std::vector<CRModuleConfirmation::AlertAction> actions, std::function<void()> dismissed) {
        std::vector<std::shared_ptr<ui::AlertAction>> buttons;
        // An alert without actions still needs a way out, so it gets one OK button, and only that
        // button reports the dismissal. With two actions passed in there are two buttons, each
        // running its own handler, and dismissed is not called from here.
        if (actions.empty())
            buttons.push_back(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel,
                                                    [dismissed](ui::AlertAction&) {
                                                        if (dismissed) dismissed();
                                                    }));
        for (auto& action : actions)
            buttons.push_back(ui::AlertAction::make(action.title, ui::AlertActionStyle::Default,
                                                    [handler = action.handler](ui::AlertAction&) {
                                                        if (handler) handler();
                                                    }));
        CRUtilitiesUI::showAlertWithTitleMessageActions(title, message, buttons);
    };
}

} // namespace

// Asks for the first page's tabs at each call, and does nothing when there are none or the module
// is null.
void FirstPageTabs::switchToModuleTab(const std::shared_ptr<CRModuleBase>& module) const {
    if (auto tabs = get(); tabs && module) tabs->switchToTabWithModuleName(module->name());
}

// The document types are read through m_services, so that member must stay declared before
// m_documentTypes: members are initialised in the order of declaration, not of this list. The
// engine, index, manager and links are left for assemble and makeModules.
AppModules::AppModules(ModulesInputs inputs)
    : m_preferences(inputs.preferences),
      m_services(inputs.services),
      m_synchronizationState(std::move(inputs.synchronizationState)),
      m_signIn(std::move(inputs.signIn)),
      m_firstPageTabs(std::move(inputs.firstPageTabs)),
      m_documentTypes(CRDocumentTypes::fromBundle(m_services.containerPaths())) {}

// Makes the object and its engine but no modules yet. The synchronisation state and the first
// page's tabs are required, since later code uses both without checking; when both are missing,
// the error names only the state.
base::Result<std::shared_ptr<AppModules>> AppModules::assemble(ModulesInputs inputs) {
    if (!inputs.synchronizationState || !inputs.firstPageTabs)
        return base::Error("AppModules", 1,
                           std::string("The module framework was made without ") +
                               (!inputs.synchronizationState ? "the synchronisation state" : "the first page's tabs"));
    // Copied out first, because inputs is moved from in the next statement.
    auto currentSSID = inputs.currentSSID;
    std::shared_ptr<AppModules> modules(new AppModules(std::move(inputs)));
    // The engine asks the modules, made later, which synchronisers take part.
    std::weak_ptr<AppModules> weak = modules;
    // The object holds the synchronisation that receives these lookups, so they capture it weakly;
    // strong captures could make the two keep each other alive.
    CRAppSynchronizationModules lookups;
    lookups.includeInFullSync = [weak](const CRSynchronizeModule& module) {
        auto self = weak.lock();
        // Until the manager exists there is nobody to exclude a synchroniser, so each one takes
        // part in a full run.
        return !self || !self->m_manager || self->m_manager->shouldIncludeSynchronizeModuleInFullSync(module);
    };
    lookups.synchronizerClassNameOfModule = [weak](const std::string& name) -> std::string {
        auto self = weak.lock();
        auto module = self && self->m_manager ? self->m_manager->moduleByName(name) : nullptr;
        auto synchronizer = module ? module->synchronizeModule() : nullptr;
        // An empty name stands for an unknown module, a module without a synchroniser and a
        // manager not made yet alike.
        return synchronizer ? synchronizer->className() : std::string();
    };
    lookups.switchModulesOnOrOffViaPermissions = [weak] {
        if (auto self = weak.lock()) self->switchModulesOnOrOffViaPermissions();
    };
    lookups.currentSSID = std::move(currentSSID);
    auto synchronization =
        makeAppSynchronization(modules->m_services, modules->m_signIn, std::move(lookups), modules->m_synchronizationState);
    if (!synchronization) return synchronization.error();
    // From here on the engine can be used without a check: an object without it is never returned.
    modules->m_synchronization = *synchronization;
    return modules;
}

// The scene is set only while openURLInScene runs. At other times the lock gives null and the
// alert goes to the app's key window.
void AppModules::showAlertOfLink(const std::string& title, const std::string& message) const {
    showLinkAlert(title, message, m_linkScene.lock());
}

// Runs from reloadModules while there is no manager. The order matters: service sets are filled
// before the class that takes them is registered, the index is made before the modules that use
// it, and the link handler comes last. An error ends it at once and leaves the later steps undone.
// It needs the object to be owned by a shared pointer, as assemble provides, or the weak
// references would be empty.
base::Result<void> AppModules::makeModules() {
    std::weak_ptr<AppModules> weak = weak_from_this();
    // Reads m_manager at the time of the call, because it is assigned only near the end of this
    // method. Callbacks that run earlier get null and must cope with it.
    auto manager = [weak]() -> std::shared_ptr<CRAppModuleManager> {
        auto self = weak.lock();
        return self ? self->m_manager : nullptr;
    };
    auto showAlertOfLink = [weak](const std::string& title, const std::string& message) {
        if (auto self = weak.lock()) self->showAlertOfLink(title, message);
    };
    CRPreferences& preferences = m_preferences;
    auto homeWidget = makeHomeWidgetLiveSources(
        preferences, m_services.authenticationController(), m_services.serverStatusManager(), manager,
        [&preferences] { return CRCorvaneAppCore::isAppUpdateAvailable(preferences); });
    homeWidget.themeManager = m_services.themeManager();
    if (auto registered = CRHomeWidgetViewController::registerClass(std::move(homeWidget)); !registered)
        return registered.error();
    CRPersistency& persistency = m_services.persistency();
    const CRContainerPaths& paths = m_services.containerPaths();
    m_index = CRIndexManager::make(paths.corvaneIndexFolderPath());
    // The index database is set up before the context is observed, so it is there when the first
    // change arrives. Without a main context the index observes only the logout.
    m_index->setupIndexDB();
    if (auto context = persistency.managedObjectContext()) m_index->observeContext(context);
    m_index->observeLogout(base::NotificationCenter::defaultCenter());
    CRModuleHome::registerClass(preferences, &persistency, paths);
    // The eForms: their synchroniser by name, their text in the app's index.
    CRModuleEForms::registerClass(preferences, &persistency, paths, m_index, m_services.themeManager());
    CRModuleDocumentation::Services documentation;
    documentation.persistency = &persistency;
    documentation.paths = paths;
    documentation.indexManager = m_index;
    if (auto links = registerDocumentLinks(preferences, m_services.persistencyShared(), manager, showAlertOfLink,
                                           m_documentTypes, m_services.themeManager());
        !links)
        return links.error();
    CRDocumentsSynchronizerCounts counts;
    // The counts receive a synchroniser of the general type; one that is not the documents
    // synchroniser counts as zero.
    counts.documentsFinished = [](CRSynchronizeModule& sync) -> std::size_t {
        auto* documents = dynamic_cast<CRSynchronizeDocuments*>(&sync);
        return documents ? documents->uiDocumentsFinished() : 0;
    };
    counts.downloadErrorCount = [](CRSynchronizeModule& sync) -> std::size_t {
        auto* documents = dynamic_cast<CRSynchronizeDocuments*>(&sync);
        return documents ? documents->downloadErrors().size() : 0;
    };
    auto widgets = makeLibraryWidgetLiveSources(preferences, persistency, manager, counts, m_services.themeManager());
    if (!widgets) return widgets.error();
    if (auto registered = registerLibraryWidgets(*widgets); !registered) return registered.error();
    // The notices and crew memo widgets count in the same kind of child context.
    for (auto [name, kind] : {std::pair{CRModuleNotices::kWidgetClassName, CRFolderModuleWidgetViewController::Kind::Notices},
                              std::pair{CRModuleMemo::kWidgetClassName, CRFolderModuleWidgetViewController::Kind::CrewMemo}})
        CRLibraryWidgetRegistry::registerFactory(name, [kind, sources = *widgets, &preferences] {
            // Each widget gets its own copy of the sources, while the memo folder name is read
            // from the preferences whenever it is asked for.
            return std::make_shared<CRFolderModuleWidgetViewController>(
                kind, sources, [&preferences] { return preferences.memoFolderName(); });
        });
    CRModuleConfirmation::Services confirmation;
    confirmation.persistency = &persistency;
    // Must come before either module is registered, since it adds the engine's state and the alert
    // to both service sets.
    configureLibraryModulesSynchronization(documentation, confirmation, *m_synchronization);
    if (auto registered = CRModuleDocumentation::registerClass(preferences, documentation); !registered)
        return registered.error();
    // The theme is looked up at each call, so a colour follows a change of theme. With no current
    // theme there is no colour.
    confirmation.themeColor = [themes = m_services.themeManager()](const std::string& name) -> std::optional<ui::Color> {
        auto theme = themes->currentTheme();
        return theme ? theme->colorForName(name) : std::nullopt;
    };
    // The overdue alert's "Confirm" opens the module's tab in the first page.
    confirmation.moduleByName = [manager](const std::string& name) -> std::shared_ptr<CRModule> {
        auto modules = manager();
        return modules ? modules->moduleByName(name) : nullptr;
    };
    confirmation.switchToModuleTab = [firstPage = m_firstPageTabs](const std::string& name) {
        // The tabs may not exist when the alert is answered; the switch is then skipped.
        if (auto tabs = firstPage->get()) tabs->switchToTabWithModuleName(name);
    };
    if (auto registered = CRModuleConfirmation::registerClass(preferences, confirmation); !registered)
        return registered.error();
    CRLibraryFolderModuleServices folderModules;
    folderModules.persistency = &persistency;
    folderModules.synchronization = m_synchronization->engine->stateFace();
    // Notices and memos share the confirmation module's colour lookup, which is still intact
    // because the services were passed to registerClass without a move.
    folderModules.themeColor = confirmation.themeColor;
    CRModuleNotices::registerClass(preferences, folderModules);
    CRModuleMemo::registerClass(preferences, folderModules);
    auto intake = makeClassicStatusMessageIntake(preferences, persistency);
    if (!intake) return intake.error();
    // The member keeps the intake alive after this method returns.
    m_statusMessageIntake = std::move(*intake);
    // A classic run's first "Sync Links" link opens through the app's links,
    // and only in a run the crew asked for.
    CRModuleWebInterface::registerClass(preferences, &persistency,
                                        m_synchronization->crewRuns->openDuringCrewRuns([weak](const std::string& url) {
                                            // openURL copes with being called before the link
                                            // handler exists: it then only logs the link.
                                            if (auto self = weak.lock()) self->openURL(url);
                                        }),
                                        m_index);
    CRModuleApplications::registerClass(preferences, &persistency);
    if (auto registered = registerBriefingsModule(preferences, m_services, m_synchronization); !registered)
        return registered.error();
    CRModuleTransferServices transfer;
    transfer.documentsPath = paths.applicationDocumentsFolderPath();
    transfer.inboxPath = paths.applicationDocumentsInboxFolderPath();
    transfer.certificatesPath = paths.corvaneCertificatesFolderPath();
    transfer.performanceToolFile = CRPreferences::boeingOPTFile();
    transfer.performanceToolFolder = CRPreferences::boeingOPTFolderInTransfer();
    if (auto registered = CRModuleTransfer::registerClass(std::move(transfer)); !registered) return registered.error();
    // From this assignment on, the manager lookup handed to the callbacks above stops returning
    // null. The registry passed in joins the index with the engine's synchronisers.
    m_manager = CRAppModuleManager::create(
        preferences, std::make_shared<CRIndexCollaboratorRegistry>(m_index, m_synchronization->synchronizers));
    // The classic status checks ask the modules' synchronisers as well.
    if (auto& status = m_services.serverStatusManager()) status->setModuleManager(m_manager);

    // A local copy of the pointer lets the callbacks hold the tabs without holding this object.
    auto firstPage = m_firstPageTabs;
    auto switchToModuleTabOfFirstPage = [firstPage](const std::shared_ptr<CRModuleBase>& module) {
        firstPage->switchToModuleTab(module);
    };
    CRAppURLHandler::Services linkServices;
    linkServices.modules = [manager] {
        // Without a manager the handler sees an empty list of modules, not an error.
        auto modules = manager();
        return modules ? modules->allModules() : std::vector<std::shared_ptr<CRModuleBase>>{};
    };
    linkServices.switchToModuleTab = switchToModuleTabOfFirstPage;
    linkServices.showAlert = showAlertOfLink;
    linkServices.paths = paths;
    linkServices.openFavorite = [manager, switchToModuleTabOfFirstPage, persistency = m_services.persistencyShared()](
                                    const std::string& crUUID, const CRAppURLHandler::LinkScene* scene) {
        // Both the context and the manager are needed to find a favourite and its module; if
        // either is missing the request is dropped silently.
        auto context = persistency->managedObjectContext();
        auto modules = manager();
        if (!context || !modules) return;
        // A scene that brings its own tab switch uses it; otherwise the first page's tabs are
        // switched. So a call without a scene goes to the first page with no root controller,
        // while a scene lacking a switch goes to the first page but still passes its own root
        // controller.
        const bool inScene = scene && scene->switchToModuleTab;
        CRAppURLHandler::openFavoriteWithCrUUIDInContext(
            crUUID, *context, *modules, inScene ? scene->switchToModuleTab : switchToModuleTabOfFirstPage,
            scene ? scene->moduleRootController : nullptr);
    };
    // Configuration links stay refused: nothing here asks the user to confirm one.
    auto links = CRAppURLHandler::create(preferences, std::move(linkServices));
    if (!links) return links.error();
    m_links = std::move(*links);
    return {};
}

// Builds the modules on the first call and only reloads them on later ones. When building fails,
// the step is reported with the error's text and neither the reload nor the automated
// synchronisation is started. On success the report carries the number of modules, such as "12
// modules".
void AppModules::reloadModules() {
    if (!m_manager) {
        if (auto made = makeModules(); !made) {
            reportStep("modules loaded", false, made.error().localizedDescription());
            return;
        }
    }
    m_manager->reloadModules();
    reportStep("modules loaded", true, std::to_string(m_manager->allModules().size()) + " modules");
    // Comes after the reload, so the modules are in place when the engine asks them which
    // synchronisers take part.
    startAutomatedSynchronization(*m_synchronization, m_services);
}

void AppModules::switchModulesOnOrOffViaPermissions() {
    // Permissions switch modules only on the second-generation back end; on the classic one this
    // call changes nothing. The permission manager is made anew each time and not kept.
    if (m_preferences.isCorvane20())
        CRPermissionManager::create(m_preferences, m_services.transferServices())->switchModulesOnOrOffViaPermissions();
}

// An empty warning text becomes none, so the caller only has to test whether there is a value.
// Before the modules are made there is nothing to warn about.
std::optional<std::string> AppModules::checkModuleDataBeforeSignOut() const {
    if (!m_manager) return std::nullopt;
    auto warnings = m_manager->checkModuleDataBeforeSignOut();
    if (warnings.empty()) return std::nullopt;
    return warnings;
}

// A waiting run blocks a new one just as a running one does; each other state allows it.
bool AppModules::canSynchronize() const {
    auto state = m_synchronizationState->syncState();
    return state != CRSynchronizationManager::Waiting && state != CRSynchronizationManager::Running;
}

// Uses the engine without a check, relying on assemble having set it.
void AppModules::synchronizeEnvironmentIfNeeded() { m_synchronization->engine->synchronizeEnvironemntIfNeeded(); }

void AppModules::startIndexing() {
    // The index is made in makeModules, so this and the other index methods must accept calls that
    // come earlier.
    if (m_index) m_index->startAll();
}

void AppModules::stopIndexing() {
    if (m_index) m_index->stopAll();
}

void AppModules::endIndexWork() {
    // An operation under way finishes its document; a minute covers a large one.
    if (m_index && !m_index->stopAndDrain(base::Duration(60)))
        LOG_WARN("Index operations were still running when the app ended");
}

std::int64_t AppModules::indexState() const {
    // Without an index the state reads as idle, the same as an index with nothing to do.
    return m_index ? static_cast<std::int64_t>(m_index->indexState()) : CRIndexingControl::kIdle;
}

// A link that comes before the handler exists is logged and dropped, not kept for later.
void AppModules::openURL(const std::string& url) {
    if (m_links) m_links->openURLWithOptions(url);
    else LOG_INFO("The link %@ came before the modules were loaded", url);
}

// False means the link was not taken because the handler does not exist yet. True means only that
// it was handed over, not that something opened.
bool AppModules::openURLInScene(const std::string& url, const std::shared_ptr<ui::WindowScene>& scene,
                                const CRAppURLHandler::LinkScene& target) {
    if (!m_links) return false;
    // Empties the scene slot on every way out, an exception included. Otherwise a later alert from
    // a link without a scene would appear in this scene's window.
    struct Restore {
        std::weak_ptr<ui::WindowScene>& slot;
        ~Restore() { slot.reset(); }
    } restore{m_linkScene};
    // Set before the link is opened, because showAlertOfLink reads it while the handler is at
    // work.
    m_linkScene = scene;
    m_links->openURLWithOptionsInScene(url, {}, &target);
    return true;
}

} // namespace corvane
