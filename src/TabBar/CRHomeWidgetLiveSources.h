#pragma once

#include <functional>
#include <memory>

#include "TabBar/CRHomeWidgetViewController.h"

namespace corvane {

class CRAppModuleManager;
class CRAuthenticationController;
class CRPreferences;
class CRServerStatusManager;

// The home widget's sources as the running app answers them: the settings,
// the server-status manager (once it is gone, the stored last status), the
// authentication controller, the memo tab of the module manager `modules`
// answers (none before the modules loaded) and the app core's update check.
// Every answer is read afresh.
CRHomeWidgetSources makeHomeWidgetLiveSources(CRPreferences& preferences,
                                              std::weak_ptr<CRAuthenticationController> authentication,
                                              std::weak_ptr<CRServerStatusManager> statusManager,
                                              std::function<std::shared_ptr<CRAppModuleManager>()> modules,
                                              std::function<bool()> isAppUpdateAvailable);

} // namespace corvane
