#pragma once

#include <memory>

#include "ui/ViewController.h"

namespace ui {
class Button;
class Label;
class TextField;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRFolderManager;

// The small form that creates a folder in the active folder (action type
// 0), renames the active folder (1) or deletes it with everything in it
// (2). A name typed for a folder is one visible component and never the
// peer-sync store's name; a refused name or a failure on disk is said in an
// alert and the form stays open, so the crew can correct the name.
class CRTransferFolderActionViewController : public ui::ViewController {
public:
    enum ActionType : unsigned { create = 0, rename = 1, remove = 2 };

    CRTransferFolderActionViewController(std::shared_ptr<CRFolderManager> folderManager, ActionType actionType,
                                         std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRTransferFolderActionViewController"; }

    ActionType actionType() const { return m_actionType; }
    const std::shared_ptr<ui::TextField>& folderNameTextField() const { return m_nameField; }
    void executeAction();
    void cancelAction();
    void viewDidLoad() override;

private:
    std::shared_ptr<CRFolderManager> m_folderManager;
    ActionType m_actionType;
    std::shared_ptr<ui::TextField> m_nameField;
    std::shared_ptr<ui::Label> m_pathLabel;
    std::shared_ptr<ui::Button> m_executeButton;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
