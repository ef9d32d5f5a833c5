#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "store/FetchedResultsController.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class TableView;
}

namespace corvane {

class CRPreferences;
class CRThemeManager;

// The folders of the weblinks tab: one row per link category (the links'
// state), in ascending order of the category, with the number of links it
// holds. Choosing a row stores its category in currentWeblinkFolder, which the
// link list follows in the grouped view; with no folder stored the first one
// is taken, and a stored folder that no longer exists is left as it is and
// selects no row. A store that cannot be read is reported on the screen,
// which stays. Main thread.
class WebLinkFolderViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public store::FetchedResultsControllerDelegate {
public:
    static constexpr double kRowHeight = 65;

    struct Services {
        std::shared_ptr<store::ManagedObjectContext> mainContext;
        CRPreferences* preferences = nullptr;
        // Optional: the app's themes (none: the list keeps the platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;
    };

    explicit WebLinkFolderViewController(Services services);
    ~WebLinkFolderViewController() override;
    const char* typeName() const override { return "WebLinkFolderViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // Reads the categories again (after a synchronisation, a change of the
    // view mode); an error is shown in place of the table.
    void reloadFolders();
    // The theme's table colours; a chosen folder's row in "tableFolderSelectedItemColor".
    void applyTheme();
    // Told after each tap on a folder, also on the folder already chosen
    // (which leaves the setting as it was): a phone then shows its list.
    void setDidChooseFolder(std::function<void()> chosen) { m_didChooseFolder = std::move(chosen); }
    void ensureCurrentFolder();
    void selectCurrentFolder();

    // The category of a row and its number of links (none past the rows).
    std::optional<std::string> folderAtRow(int row) const;
    std::size_t linkCountAtRow(int row) const;
    ui::TableView& tableView() { return *m_table; }
    const std::optional<std::string>& fetchError() const { return m_fetchError; }

    int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    void controllerDidChangeContent(store::FetchedResultsController&) override;

private:
    void performFetch();
    bool isGroupedMode() const;

    Services m_services;
    std::shared_ptr<ui::TableView> m_table;
    std::unique_ptr<store::FetchedResultsController> m_results;
    std::optional<std::string> m_fetchError;
    base::ObserverToken m_viewModeObservation;
    base::ObserverToken m_themeObservation;
    std::function<void()> m_didChooseFolder;
    base::SequenceChecker m_sequence{"WebLinkFolderViewController"};
};

} // namespace corvane
