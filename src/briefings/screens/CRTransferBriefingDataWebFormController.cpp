/*
 * Shows the target version's validation page and lets its owner act once the page has loaded or
 * failed. viewDidLoad sets up the bar and starts the load. Either navigation callback then ends in
 * runLoadCompletion, which hands the page itself to the stored block. That block must be set
 * before the navigation ends, and it can call updateValidationTableEx, since a page script can be
 * called from then on.
 */
#include "briefings/screens/CRTransferBriefingDataWebFormController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "base/Value.h"
#include "log/Log.h"
#include "ui/NavigationController.h"
#include "ui/BarButtonItem.h"
#include "web/ScriptCall.h"

namespace corvane {

CRTransferBriefingDataWebFormController::CRTransferBriefingDataWebFormController(CRWebFormServices services)
    : CRWebFormViewController(std::move(services)) {}

void CRTransferBriefingDataWebFormController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    configureBarButtons();
    // Without a URL no navigation is started here, so the completion stays stored and unrun.
    if (url()) loadWithUrl(*url());
}

void CRTransferBriefingDataWebFormController::configureBarButtons() {
    // The page owns the button and the button owns its handler, so a strong capture would keep
    // both alive for good. shared_from_this also means that this cannot run from the constructor.
    std::weak_ptr<CRTransferBriefingDataWebFormController> weak =
        std::static_pointer_cast<CRTransferBriefingDataWebFormController>(shared_from_this());
    m_doneButton = ui::BarButtonItem::withTitle(base::localized("Done"), ui::BarButtonItemStyle::Plain,
                                                [weak](ui::BarButtonItem&) {
                                                    if (auto page = weak.lock()) page->doneAction();
                                                });
    m_doneButton->setAccessibilityIdentifier("transferBriefingData.page.done");
    m_doneButton->setEnabled(true);
    navigationItem().setRightBarButtonItems({m_doneButton});
    navigationItem().setLeftBarButtonItems({});
    navigationItem().setHidesBackButton(true);
    if (auto theme = currentThemeOf(services().themeManager)) theme->customizeBarButtonItem(*m_doneButton);
}

// The strong reference keeps the page alive to the end of the method, even if the dismissal drops
// its last owner.
void CRTransferBriefingDataWebFormController::doneAction() {
    // The flow is presented in a navigation controller: closing it closes both screens.
    auto keep = shared_from_this();
    if (auto* navigation = navigationController())
        navigation->dismissViewController(true);
    else
        dismissViewController(true);
}

void CRTransferBriefingDataWebFormController::didFinishNavigation() {
    CRWebFormViewController::didFinishNavigation();
    runLoadCompletion(std::nullopt);
}

void CRTransferBriefingDataWebFormController::didFailNavigation(const base::Error& error) {
    CRWebFormViewController::didFailNavigation(error);
    runLoadCompletion(error);
}

void CRTransferBriefingDataWebFormController::runLoadCompletion(std::optional<base::Error> error) {
    // Once: cleared before it runs, so a second navigation does not run it again.
    auto block = std::move(m_loadCompletion);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    // Running the local copy also lets the block set a new completion without destroying itself.
    m_loadCompletion = nullptr;
    if (block) block(*this, std::move(error));
}

// A call that cannot be built is logged and dropped; the caller gets no sign of it.
void CRTransferBriefingDataWebFormController::updateValidationTableEx(const std::string& documentMapBase64,
                                                                      const std::string& templateBase64) {
    auto call =
        web::ScriptCall::make("updateValidationTableEx", {base::Value(documentMapBase64), base::Value(templateBase64)});
    if (!call) {
        LOG_ERROR("The validation table call could not be made: %@", call.error().localizedDescription());
        return;
    }
    evaluate(*call);
}

} // namespace corvane
