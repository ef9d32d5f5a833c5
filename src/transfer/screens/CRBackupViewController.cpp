/*
 * Shows a prompt and a button that backs up the transfer area, with a close button in the
 * navigation bar. viewDidLoad builds the controls and ties them to backupAction and cancelAction.
 * backupAction makes the backup first and then reports the result in an alert, whose single button
 * closes the form; cancelAction closes it without a backup.
 */
#include "transfer/screens/CRBackupViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "transfer/model/CRTransferBackup.h"
#include "transfer/screens/CRTransferAlerts.h"
#include "ui/AlertAction.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"

namespace corvane {

CRBackupViewController::CRBackupViewController(std::string documentsPath, std::shared_ptr<CRThemeManager> themeManager)
    : m_documentsPath(std::move(documentsPath)), m_themeManager(std::move(themeManager)) {
    setTitle("Backup");
}

void CRBackupViewController::viewDidLoad() {
    // The actions capture a weak pointer: the view holds the button and the controller holds the
    // view, so a strong capture would form a cycle.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto prompt =
        std::make_shared<ui::Label>(base::localized("The backup holds every folder and file of the transfer area."));
    prompt->setNumberOfLines(0);
    prompt->setAccessibilityIdentifier("transferBackup.prompt");
    auto button = std::make_shared<ui::Button>();
    button->setTitleForState(base::localized("Backup"));
    button->setAccessibilityIdentifier("transferBackup.backup");
    button->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = std::static_pointer_cast<CRBackupViewController>(weak.lock())) self->backupAction();
    });
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(12);
    stack->addArrangedSubview(prompt);
    stack->addArrangedSubview(button);
    view()->addSubview(stack);
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeMenuView(*view());
        theme->customizeLabel(*prompt);
        theme->customizeFullColoredButton(*button);
    }
    auto close = ui::BarButtonItem::withImage(
        ui::Image::named("closeIcon"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<CRBackupViewController>(weak.lock())) self->cancelAction();
        });
    close->setAccessibilityIdentifier("transferBackup.close");
    close->setAccessibilityLabel(base::localized("Cancel"));
    navigationItem().setRightBarButtonItem(close);
}

// makeBackup hands back its result directly, so the alert is built once the outcome is known. The
// error's own text becomes the message on failure.
void CRBackupViewController::backupAction() {
    auto made = CRTransferBackup(m_documentsPath).makeBackup();
    const std::string message = made ? base::format(base::localized("The backup %@ was written."),
                                                    std::string(CRTransferBackup::kBackupFileName))
                                     : made.error().localizedDescription();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    CRTransferAlerts::present(
        *this, base::localized(made ? "Backup" : "Error"), message,
        {ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel, [weak](ui::AlertAction&) {
            // OK dismisses the form after a failure as well as a success, so another try starts
            // from a newly opened form. If the form is already gone, nothing happens.
            if (auto self = weak.lock()) self->dismissViewController(true);
        })});
}

void CRBackupViewController::cancelAction() { dismissViewController(true); }

} // namespace corvane
