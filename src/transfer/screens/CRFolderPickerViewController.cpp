/*
 * Adds a confirm and a cancel button to the folder tree of the base class and reports the outcome
 * through two callbacks. The target is not stored here: moveAction asks the folder manager for it
 * at the moment of the tap. Neither action dismisses the screen itself.
 */
#include "transfer/screens/CRFolderPickerViewController.h"

#include "base/Localization.h"
#include "transfer/model/CRFolderManager.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationItem.h"

namespace corvane {

CRFolderPickerViewController::CRFolderPickerViewController(std::shared_ptr<CRFolderManager> folderManager,
                                                           unsigned fileActionType, Picked picked,
                                                           std::function<void()> cancelled,
                                                           std::shared_ptr<CRThemeManager> themeManager)
    : CRTransferFolderViewController(std::move(folderManager), std::move(themeManager), "transferPicker.folders"),
      m_fileActionType(fileActionType), m_picked(std::move(picked)), m_cancelled(std::move(cancelled)) {
    // Any action type other than 0 is worded as a move, here and on the button.
    setTitle(base::localized(fileActionType == 0 ? "Copy to" : "Move to"));
}

// The base class sets up first, so the right bar items set at the end are the ones that stay.
void CRFolderPickerViewController::viewDidLoad() {
    CRTransferFolderViewController::viewDidLoad();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto move = ui::BarButtonItem::withTitle(
        base::localized(m_fileActionType == 0 ? "Copy" : "Move"), ui::BarButtonItemStyle::Plain,
        [weak](ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<CRFolderPickerViewController>(weak.lock())) self->moveAction();
        });
    move->setAccessibilityIdentifier("transferPicker.choose");
    auto cancel = ui::BarButtonItem::withImage(
        ui::Image::named("closeIcon"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<CRFolderPickerViewController>(weak.lock())) self->cancelAction();
        });
    cancel->setAccessibilityIdentifier("transferPicker.cancel");
    cancel->setAccessibilityLabel(base::localized("Cancel"));
    navigationItem().setRightBarButtonItems({cancel, move});
}

// Falls back to the root folder when no folder is active. With neither, or with an empty callback,
// the tap does nothing.
void CRFolderPickerViewController::moveAction() {
    auto* folder = folderManager()->activeFolder();
    if (!folder) folder = folderManager()->rootFolder();
    if (folder && m_picked) m_picked(*folder);
}

void CRFolderPickerViewController::cancelAction() {
    if (m_cancelled) m_cancelled();
}

} // namespace corvane
