#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transfer/screens/CRTransferFolderViewController.h"

namespace corvane {

// The folder tree presented to pick the target of a copy (action type 0) or
// a move (1): the crew open a folder and tap "Copy" or "Move"; without
// opening one the Documents folder is the target. It has a folder manager
// of its own, so picking changes nothing in the screens behind it.
class CRFolderPickerViewController : public CRTransferFolderViewController {
public:
    using Picked = std::function<void(const CRFolderTransfer& folder)>;

    CRFolderPickerViewController(std::shared_ptr<CRFolderManager> folderManager, unsigned fileActionType, Picked picked,
                                 std::function<void()> cancelled, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRFolderPickerViewController"; }

    unsigned fileActionType() const { return m_fileActionType; }
    void moveAction();
    void cancelAction();
    void viewDidLoad() override;

private:
    unsigned m_fileActionType;
    Picked m_picked;
    std::function<void()> m_cancelled;
};

} // namespace corvane
