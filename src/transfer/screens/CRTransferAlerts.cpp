/*
 * Builds an alert or action sheet and presents it from the topmost screen above the given one,
 * with the app's alert window as the fallback when that leaves it without a presenter.
 */
#include "transfer/screens/CRTransferAlerts.h"

#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"

namespace corvane {

void CRTransferAlerts::present(ui::ViewController& from, const std::string& title, const std::string& message,
                               std::vector<std::shared_ptr<ui::AlertAction>> actions, bool actionSheet) {
    auto alert = ui::AlertController::make(
        title, message, actionSheet ? ui::AlertControllerStyle::ActionSheet : ui::AlertControllerStyle::Alert);
    for (auto& action : actions) alert->addAction(std::move(action));
    // A controller that already presents another cannot present a second, so the walk goes on to
    // one that presents nothing.
    ui::ViewController* top = &from;
    while (top->presentedViewController()) top = top->presentedViewController();
    top->presentViewController(alert, true);
    // A screen out of any window cannot present: the app's own alert window then.
    if (!alert->presentingViewController()) CRUtilitiesUI::show(alert);
}

// The button has no handler, so the caller does not learn when it is tapped.
void CRTransferAlerts::inform(ui::ViewController& from, const std::string& title, const std::string& message) {
    present(from, title, message, {ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel)});
}

} // namespace corvane
