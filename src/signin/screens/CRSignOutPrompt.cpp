/*
 * Shows the alerts that stand before a sign-out; it never signs out itself. A caller asks
 * refuseWhenModulesHoldData first and goes on to confirm only when that returns false, as
 * CRUserInfoViewController::confirmLogout does.
 */
#include "signin/screens/CRSignOutPrompt.h"

#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "signin/services/CRAuthenticationController.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/ViewController.h"

namespace corvane {

// No warning from the controller means no alert and false. Otherwise the warning's text is
// appended to the message, and true tells the caller to stop.
bool CRSignOutPrompt::refuseWhenModulesHoldData(const CRAuthenticationController& authentication) {
    auto warning = authentication.moduleDataWarningBeforeSignOut();
    if (!warning) return false;
    CRUtilitiesUI::showAlertWithTitleMessage(
        base::localized("Error"), base::localized("Logout will be cancelled to avoid data loss") + ": \n " + *warning);
    return true;
}

void CRSignOutPrompt::confirm(ui::ViewController& from, std::function<void()> onLogout) {
    auto alert = ui::AlertController::make(
        base::localized("Logout"),
        base::localized(
            "Your briefings with their notes, eForms and reports, the library's documents, news and messages, weblinks "
            "and apps, and the files in the transfer area will be permanently removed from this device."),
        ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("Logout"), ui::AlertActionStyle::Destructive,
                                           [onLogout = std::move(onLogout)](ui::AlertAction&) {
                                               // An empty callback is allowed; the button then runs
                                               // nothing.
                                               if (onLogout) onLogout();
                                           }));
    // Has no handler, so `onLogout` is not run on this path.
    alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    from.presentViewController(alert, true);
}

} // namespace corvane
