#pragma once

#include <functional>
#include <memory>

#include "TabBar/CRHomeWidgetViewController.h"

namespace corvane {

class CRAuthenticationController;
class CRPreferences;

// The home widget's sources as the running app answers them: the settings,
// the shared server-status manager (else the stored last status), the
// authentication controller, the module manager's memo tab and the app
// core's update check. Every answer is read afresh.
CRHomeWidgetSources makeHomeWidgetLiveSources(CRPreferences& preferences,
                                              std::weak_ptr<CRAuthenticationController> authentication,
                                              std::function<bool()> isAppUpdateAvailable);

} // namespace corvane
