#pragma once

#include <memory>

#include "app/modules/CRHelpManager.h"
#include "app/ui/CRPopoverMenuViewController.h"
#include "base/Result.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRThemeManager;

class CRPreferences;

// The help button's menu: a popover menu titled "Help" with the help
// manager's entries (help documentation when the operator set help content,
// system information, bug report). A chosen entry closes the menu first and
// runs once it has gone; the system information a turn later still, so that
// it is presented over a screen no longer presenting the menu. One serves
// every screen's help button: each menu built remembers its own screen.
// Main thread only.
class CRHelpPopover : public CRPopoverMenuViewControllerDelegate, public std::enable_shared_from_this<CRHelpPopover> {
public:
    // An error when `services` lack a required one.
    // The menus take `themeManager`'s current colours (none: the platform's).
    static base::Result<std::shared_ptr<CRHelpPopover>> create(CRPreferences& preferences,
                                                               CRHelpManager::Services services,
                                                               std::shared_ptr<CRThemeManager> themeManager);

    // A new menu whose entries act over `parent` (held weakly).
    std::shared_ptr<CRPopoverMenuViewController>
    createHelpPopoverWithParentViewController(const std::shared_ptr<ui::ViewController>& parent);
    void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) override;

    CRHelpManager& helpManager() { return *m_manager; }

private:
    CRHelpPopover(std::unique_ptr<CRHelpManager> manager, std::shared_ptr<CRThemeManager> themeManager)
        : m_manager(std::move(manager)), m_themeManager(std::move(themeManager)) {}

    std::unique_ptr<CRHelpManager> m_manager;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
