#include "documents/module/CRLibraryRootScreens.h"

#include <utility>

#include "core/CRPersistency.h"
#include "core/CRPreferences.h"
#include "documents/CRDocumentManager.h"
#include "documents/screens/CRDocumentSplitViewController.h"
#include "viewers/screens/CRDocumentViewer.h"

namespace corvane {

void registerLibraryRootScreens(const CRRootScreenRegistrar& registerScreen,
                                std::function<CRDocumentScreenServices()> services,
                                std::function<CRViewerServices()> viewer) {
    static const std::pair<const char*, const char*> kScreens[] = {
        {"documentation", CRDocumentSplitViewController::kDocumentationModule},
        {"confirmation", CRDocumentSplitViewController::kConfirmationModule},
        {"notices", CRDocumentSplitViewController::kNoticesModule},
        {"memo", CRDocumentSplitViewController::kMemoModule},
    };
    for (const auto& [tab, identifier] : kScreens) {
        std::string restoration = identifier;
        registerScreen(tab, [services, viewer, restoration]() -> std::shared_ptr<ui::ViewController> {
            CRDocumentSplitViewController::Services split;
            split.screens = services ? services() : CRDocumentScreenServices{};
            if (!split.screens.mainContext) return nullptr;
            if (viewer && !split.screens.makeDocumentViewer)
                split.screens.makeDocumentViewer = [viewer] { return CRDocumentViewer::create(viewer()); };
            auto screen = std::make_shared<CRDocumentSplitViewController>(std::move(split));
            screen->setRestorationIdentifier(restoration);
            screen->configure();
            return screen;
        });
    }
}

CRDocumentScreenServices libraryScreenServices(CRPreferences& preferences, CRPersistency& persistency) {
    CRDocumentScreenServices services;
    services.preferences = &preferences;
    services.mainContext = persistency.managedObjectContext();
    services.makeChildContext = [&persistency] { return persistency.createChildManagedObjectContext(); };
    auto context = services.mainContext;
    services.makeDocumentManager = [&preferences, context] {
        CRDocumentManager::Settings settings;
        settings.isConfirmImmediately = preferences.isConfirmImmediately();
        settings.versionCountToStore = preferences.versionCountToStore().value_or(1);
        return std::make_shared<CRDocumentManager>(context, CRDocumentManager::Services{}, settings);
    };
    return services;
}

} // namespace corvane
