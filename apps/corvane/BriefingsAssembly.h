#pragma once

#include <functional>
#include <memory>

#include "app/ui/CRCustomSplitViewController.h"
#include "base/Result.h"
#include "viewers/screens/CRViewerServices.h"

namespace ui {
class ViewController;
}

namespace web {
class HeadlessBrowser;
}

namespace corvane {

class CRCoreServices;
class CRModuleBase;
class CRPreferences;
struct CRAppSynchronization;

// The briefings module's class, with its widget and the automated upload
// the start-up runs. Call where the other modules register, before the
// module manager is made.
base::Result<void> registerBriefingsModule(CRPreferences& preferences, CRCoreServices& core,
                                           const std::shared_ptr<CRAppSynchronization>& synchronization);

// The briefings tab's root: the list with its action manager, on the
// server and engine of the app. `module` finds the briefings module (none
// before the modules loaded); `viewer` gives the document viewers' services
// an opened briefing shows its sections with; the finalisation's pages run
// in `validationBrowser` (started on the first finalisation).
std::function<std::shared_ptr<ui::ViewController>()> makeBriefingsRootScreenBuilder(
    CRPreferences& preferences, CRCoreServices& core, const std::shared_ptr<CRAppSynchronization>& synchronization,
    std::function<std::shared_ptr<CRModuleBase>()> module, std::function<CRViewerServices()> viewer,
    std::shared_ptr<web::HeadlessBrowser> validationBrowser, CRCustomSplitViewController::Services bar);

} // namespace corvane
