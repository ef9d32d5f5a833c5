/*
 * Builds one form for three folder actions and runs the chosen one through the folder manager. The
 * action type, fixed at construction, decides the title, the button's text, whether the name can
 * be edited and which manager call is made. The button leads to executeAction, which reads the
 * name field, keeps the manager's answer as a result and then either closes the form or shows an
 * alert over it. Closing by the bar button goes through cancelAction and leaves the folders alone.
 */
#include "transfer/screens/CRTransferFolderActionViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/model/CRTransferNames.h"
#include "transfer/screens/CRTransferAlerts.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"
#include "ui/TextField.h"

namespace corvane {

CRTransferFolderActionViewController::CRTransferFolderActionViewController(
    std::shared_ptr<CRFolderManager> folderManager, ActionType actionType, std::shared_ptr<CRThemeManager> themeManager)
    : m_folderManager(std::move(folderManager)), m_actionType(actionType), m_themeManager(std::move(themeManager)) {
    // The title serves again in executeAction as the heading of a failure alert.
    setTitle(base::localized(actionType == create   ? "Create Folder"
                             : actionType == rename ? "Rename Folder"
                                                    : "Delete Folder"));
}

void CRTransferFolderActionViewController::viewDidLoad() {
    // The form holds the button and the button holds its handler, so a strong pointer in the
    // handler would keep the form alive for good. The weak one turns a late tap into nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // May be null; the name and the path then stay empty.
    auto* active = m_folderManager->activeFolder();
    auto namePrompt = std::make_shared<ui::Label>(base::localized("Folder Name:"));
    m_nameField = std::make_shared<ui::TextField>();
    m_nameField->setAccessibilityIdentifier("transferFolderAction.name");
    m_nameField->setAccessibilityLabel(base::localized("Folder Name:"));
    m_nameField->setAutocorrectionEnabled(false);
    // A new folder starts with an empty field. Renaming starts from the present name, and deleting
    // shows that name so the crew see which folder goes.
    if (m_actionType != create && active) m_nameField->setText(active->folderName());
    // Deleting takes nothing from the field, so it cannot be edited; the theme step below styles
    // it to match.
    m_nameField->setEnabled(m_actionType != remove);
    auto pathPrompt = std::make_shared<ui::Label>(base::localized("Folder Path:"));
    // When creating, this is the path of the parent the new folder goes into, not of the folder
    // being named.
    m_pathLabel = std::make_shared<ui::Label>(active ? active->relativeFolderPath() : std::string());
    m_pathLabel->setAccessibilityIdentifier("transferFolderAction.path");
    m_pathLabel->setNumberOfLines(0);
    m_executeButton = std::make_shared<ui::Button>();
    m_executeButton->setTitleForState(base::localized(m_actionType == create   ? "Create"
                                                      : m_actionType == rename ? "Rename"
                                                                               : "Delete"));
    m_executeButton->setAccessibilityIdentifier("transferFolderAction.execute");
    m_executeButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = std::static_pointer_cast<CRTransferFolderActionViewController>(weak.lock()))
            self->executeAction();
    });
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(12);
    for (auto view : std::initializer_list<std::shared_ptr<ui::View>>{namePrompt, m_nameField, pathPrompt, m_pathLabel,
                                                                      m_executeButton})
        stack->addArrangedSubview(view);
    view()->addSubview(stack);
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeMenuView(*view());
        theme->customizeLabel(*namePrompt);
        theme->customizeLabel(*pathPrompt);
        theme->customizeLabel(*m_pathLabel);
        if (m_actionType == remove)
            theme->customizeTextField(*m_nameField);
        else
            theme->customizeEditableTextField(*m_nameField);
        theme->customizeFullColoredButton(*m_executeButton);
    }
    auto close = ui::BarButtonItem::withImage(
        ui::Image::named("closeIcon"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<CRTransferFolderActionViewController>(weak.lock()))
                self->cancelAction();
        });
    close->setAccessibilityIdentifier("transferFolderAction.close");
    close->setAccessibilityLabel(base::localized("Cancel"));
    navigationItem().setRightBarButtonItem(close);
}

// The manager is handed at most a name, not a folder, so the action falls on the folder that is
// active at the tap. The form reads the active folder once, at loading; the active folder must not
// change while the form is open, or the path shown and the folder acted on would differ.
void CRTransferFolderActionViewController::executeAction() {
    const std::string text = m_nameField ? m_nameField->text() : std::string();
    base::Result<void> done;
    switch (m_actionType) {
    case create:
        if (text.empty()) break;
        // Answered with a message of its own before the manager is asked. The return passes over
        // the dismissal below, so the typed name stays in the field.
        if (text == CRTransferNames::kReservedFolderName) {
            CRTransferAlerts::inform(
                *this, base::localized("Folder name 'ditto' is already reserved. Please use another name."), "");
            return;
        }
        done = m_folderManager->createFolderInActiveFolderWithName(text);
        break;
    case rename:
        if (text.empty()) break;
        done = m_folderManager->renameActiveFolderIn(text);
        break;
    case remove: done = m_folderManager->deleteActiveFolder(); break;
    }
    // The three actions share this one check, so a new action needs to set the result to have its
    // failure shown.
    if (!done) {
        // The form stays, with what was typed, for another try.
        CRTransferAlerts::inform(*this, title(), done.error().localizedDescription());
        return;
    }
    dismissViewController(true);
}

void CRTransferFolderActionViewController::cancelAction() { dismissViewController(true); }

} // namespace corvane
