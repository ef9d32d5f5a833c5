#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TabBar/CRBugReporter.h"
#include "TabBar/InformationViewController.h"
#include "ui/Action.h"
#include "ui/Image.h"
#include "ui/TableView.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace corvane {

class CRPreferences;
class CRThemeManager;

// One app-wide action of the main window.
struct CRCustomTabGroupAction {
    std::string title;
    std::optional<ui::Image> image;
    std::function<void()> handler;
};

// The app-wide actions next to the module tabs, in their fixed order:
// brightness, favourites, settings, system information, bug report and,
// when the operator configured help content, the help documentation. The
// same list serves the sidebar's "Actions" group, the action screen and the
// tab view's actions menu. Screens that belong to other parts of the app
// reach it as hooks the start-up makes it with; it is refused when they leave
// out one the actions need. The actions' handlers hold it weakly.
class CRTabGroupActions : public std::enable_shared_from_this<CRTabGroupActions> {
public:
    // `presentFavorites`, `openURL`, the system information's and the bug
    // reporter's are required (`verify` names those missing); the other
    // screens have built-in ones.
    struct Services {
        // Optional: replace the built-in screens when set.
        std::function<void()> presentBrightnessPopUp;
        std::function<void()> presentSystemInformation;
        std::function<void()> presentBugReport;
        // The favourites, which belong to the library.
        std::function<void()> presentFavorites;
        // Optional: the settings screen as the app makes it (its QR-code scanner and
        // link handler); none: a bare settings screen over `settingsFile`.
        std::function<std::shared_ptr<ui::ViewController>()> makeSettingsViewController;
        // The bundle's settings file ("Settings.bundle/Root.plist") the bare screen reads.
        std::string settingsFile;
        // Opens a URL through the app's URL handler.
        std::function<void(const std::string& url)> openURL;
        // What the built-in system information screen and bug reporter read.
        InformationViewController::Sources informationSources;
        CRBugReporter::Services bugReporterServices;
        // Optional: the themes the brightness screen switches (none: its
        // choice of look is off).
        std::shared_ptr<CRThemeManager> themeManager;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };
    // Keeps the bug reporter of the latest "Report a Bug" alive while its
    // mail is shown; each list of actions has one.
    using BugReporterHolder = std::shared_ptr<std::shared_ptr<CRBugReporter>>;

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRTabGroupActions>> create(CRPreferences& preferences, Services services);
    CRTabGroupActions(const CRTabGroupActions&) = delete;
    CRTabGroupActions& operator=(const CRTabGroupActions&) = delete;

    // The actions; `holder` keeps their bug reporter (none: one of the list's own).
    std::vector<CRCustomTabGroupAction> actions(BugReporterHolder holder = nullptr) const;
    std::vector<std::shared_ptr<ui::Action>> sidebarActions() const;
    std::shared_ptr<ui::ViewController> makeActionScreen() const;

    // The help content URL: the setting when it is a URL with a scheme.
    static std::optional<std::string> helpContentURL(const CRPreferences& preferences);
    void presentSettings() const;
    void openHelpDocumentation() const;
    // The built-in screens, presented from the root screen of the key window.
    void presentBrightnessPopUp() const;
    void presentSystemInformation() const;
    void presentBugReport(const BugReporterHolder& holder) const;

private:
    CRTabGroupActions(CRPreferences& preferences, Services services)
        : m_preferences(preferences), m_services(std::move(services)) {}

    CRPreferences& m_preferences;
    const Services m_services;
};

// The screen of the "Actions" tab: one row per action.
class CRTabGroupActionViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate {
public:
    explicit CRTabGroupActionViewController(std::shared_ptr<const CRTabGroupActions> actions)
        : m_groupActions(std::move(actions)) {}
    const char* typeName() const override { return "CRTabGroupActionViewController"; }
    void viewDidLoad() override;
    const std::vector<CRCustomTabGroupAction>& actions() const { return m_actions; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    std::shared_ptr<CRBugReporter> bugReporter() const { return *m_bugReporter; }

    int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(m_actions.size()); }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                      ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) override;

private:
    std::shared_ptr<const CRTabGroupActions> m_groupActions;
    std::vector<CRCustomTabGroupAction> m_actions;
    std::shared_ptr<ui::TableView> m_tableView;
    CRTabGroupActions::BugReporterHolder m_bugReporter = std::make_shared<std::shared_ptr<CRBugReporter>>();
};

} // namespace corvane
