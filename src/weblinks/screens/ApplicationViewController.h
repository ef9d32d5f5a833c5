#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/SequenceChecker.h"
#include "store/FetchedResultsController.h"
#include "ui/Image.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class AlertController;
class TableView;
} // namespace ui

namespace corvane {

class DeploymentItem;

// The apps tab: every stored deployment item in its section (App Links,
// Policies, In House Apps, Recommended Apps, Installed Items), by title.
// Selecting an item opens its own catalogue link, and only that (an address
// that is not http or https opens nothing); for anything but a link the crew
// is asked a second later, without holding up the main loop, whether the
// installation worked: "Yes" moves the item to Installed Items, "No" returns
// it to the section it came from. A store that cannot be read is reported
// on the screen, which stays. Main thread.
class ApplicationViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate,
                                  public store::FetchedResultsControllerDelegate {
public:
    static constexpr const char* kInstalledSection = "3 installed";
    static constexpr double kQuestionDelaySeconds = 1.0;

    struct Services {
        std::shared_ptr<store::ManagedObjectContext> mainContext;
        // Opens an outside address (none: nothing opens; the question still follows).
        std::function<void(const std::string& url)> openURL;
        // Runs the apps synchroniser (pull to refresh); none: no refresh.
        std::function<void()> synchronize;
        // The theme's icon of a name (a row's section icon); none: rows without icons.
        std::function<std::optional<ui::Image>(const std::string& name)> iconImageWithName;
    };

    explicit ApplicationViewController(Services services);
    ~ApplicationViewController() override;
    const char* typeName() const override { return "ApplicationViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The localised title of a section key; an unknown key as it is.
    static std::string titleForSectionKey(const std::string& key);
    // The name of the icon a row of that section shows; empty for an unknown key.
    static std::string iconNameForSectionKey(const std::string& key);
    // Whether the catalogue's link may be handed out: an http or https URL.
    static bool isOpenableLink(const std::string& link);

    // Reads the items again; an error is shown in place of the table.
    void performFetch();
    // The installation question's answers (also the alert's actions).
    void answerInstallation(DeploymentItem& item, bool installed);
    DeploymentItem* itemAtIndexPath(ui::IndexPath indexPath) const;
    ui::TableView& tableView() { return *m_table; }
    const std::optional<std::string>& fetchError() const { return m_fetchError; }

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    void controllerDidChangeContent(store::FetchedResultsController&) override;

private:
    void askInstallation(const store::ObjectID& item);

    void updateBackground();

    Services m_services;
    std::shared_ptr<ui::TableView> m_table;
    std::unique_ptr<store::FetchedResultsController> m_results;
    std::optional<std::string> m_fetchError;
    base::SequenceChecker m_sequence{"ApplicationViewController"};
};

} // namespace corvane
