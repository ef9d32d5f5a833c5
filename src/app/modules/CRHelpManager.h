#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/SequenceChecker.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRPreferences;

// Serves the help button of the module screens and the home screen: the
// entries of the small "Help" menu (help documentation when the operator set
// help content, system information, bug report) and what each does. The
// screen that owns the manager shows the menu with its popover and hands
// the chosen entry back. Main thread only.
class CRHelpManager {
public:
    static constexpr const char* kMenuItemIdDocs = "menuItemIdDocs";
    static constexpr const char* kMenuItemIdSystem = "menuItemIdSystem";
    static constexpr const char* kMenuItemIdReportABug = "menuItemIdReportABug";

    struct MenuEntry {
        std::string title; // localised
        std::string itemId;
    };

    // What the manager reaches outside itself; all required (`verify` names
    // those missing).
    struct Services {
        // The app's link handling (help content is normally an app link).
        std::function<bool(const std::string& url)> openURL;
        // Presents the system-information screen over `parent`.
        std::function<void(const std::shared_ptr<ui::ViewController>& parent)> showSystemInformation;
        // Starts a bug report from `parent`; the answer is kept while its mail screen is open.
        std::function<std::shared_ptr<void>(const std::shared_ptr<ui::ViewController>& parent)> reportBug;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::unique_ptr<CRHelpManager>> create(CRPreferences& preferences, Services services);

    // The setting `helpContent` when it is a URL; read afresh on each call.
    std::optional<std::string> helpContentURL() const;
    void openHelpContent();
    // Remembers the screen (weakly) and answers the menu's entries in order.
    std::vector<MenuEntry> helpMenuEntriesWithParentViewController(const std::shared_ptr<ui::ViewController>& parent);
    // The chosen entry, once its menu has gone. False for an unknown id (the menu stays).
    bool didSelectMenuItemId(const std::string& itemId);

    std::shared_ptr<ui::ViewController> parentViewController() const { return m_parent.lock(); }
    const std::shared_ptr<void>& bugReporter() const { return m_bugReporter; }

private:
    CRHelpManager(CRPreferences& preferences, Services services);

    CRPreferences& m_preferences;
    Services m_services;
    std::weak_ptr<ui::ViewController> m_parent;
    std::shared_ptr<void> m_bugReporter;
    base::SequenceChecker m_sequence{"CRHelpManager"};
};

} // namespace corvane
