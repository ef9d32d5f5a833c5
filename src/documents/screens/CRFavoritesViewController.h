#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRPopoverContentViewController.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"
#include "ui/Image.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace base {
class UserDefaults;
}
namespace store {
class ManagedObjectContext;
}
namespace ui {
class Button;
class ImageView;
class Label;
class SegmentedControl;
class View;
class WindowScene;
} // namespace ui

namespace corvane {

class CRUITheme;

class CRThemeManager;

class BaseItem;
class CRFavoritesViewController;
class CRModuleBase;
class Favorite;

class CRFavoritesViewControllerDelegate {
public:
    virtual ~CRFavoritesViewControllerDelegate() = default;
    // `favorite` is null when the popover was asked to open a favourite that
    // does not exist (a link naming an unknown one).
    virtual void favoritesViewControllerDidSelectFavorite(CRFavoritesViewController&, Favorite*) {}
};

// One favourite or history entry: what the owning module's handler says of it.
class CRFavoritesCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "FavoritesCell";

    CRFavoritesCell();
    const char* typeName() const override { return "CRFavoritesCell"; }
    // The labels and icons in `theme`'s colours (none: left as they are).
    void updateColorScheme(const CRUITheme* theme);

    ui::Label& titleLabel() { return *m_title; }
    ui::ImageView& favoriteIcon() { return *m_icon; }
    ui::Label& lastOpenedLabel() { return *m_lastOpened; }
    ui::ImageView& lastOpenedImageView() { return *m_lastOpenedImage; }
    ui::Label& revisionLabel() { return *m_revision; }
    ui::ImageView& revisionImageView() { return *m_revisionImage; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // Dims the contents of an entry that cannot be opened.
    void updateCell();

private:
    std::shared_ptr<ui::Label> m_title, m_lastOpened, m_revision;
    std::shared_ptr<ui::ImageView> m_icon, m_lastOpenedImage, m_revisionImage;
    bool m_enabled = false;
};

// The user's favourite library items and recently opened items of every
// module, in two tabs. What an entry looks like and how it opens is asked of
// the favourites handler of the module that owns it. The popover keeps no
// data of its own: every change goes to the Favorite records at once and the
// list follows the store.
class CRFavoritesViewController : public CRPopoverContentViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate,
                                  public store::FetchedResultsControllerDelegate {
public:
    static constexpr const char* kTabIndexKey = "FavoritesViewControllerTabIndex";
    static constexpr const char* kHeaderIdentifier = "FavoritesTableViewHeaderView";
    static constexpr int kFavoritesTab = 0;
    static constexpr int kHistoryTab = 1;
    static constexpr double kHeaderHeight = 30;
    static constexpr double kNoHeaderHeight = 1;

    // What the popover needs of the app: the main context, the settings store
    // for the chosen tab, the module manager's lookups, and where an entry
    // opens: the tabs and the module's root screen of the scene that shows
    // the popover (a further page has its own). A root of none opens the
    // entry where the module's screens are wired.
    struct Services {
        std::shared_ptr<store::ManagedObjectContext> mainContext;
        base::UserDefaults* defaults = nullptr;
        std::function<std::shared_ptr<CRModuleBase>(const Favorite&)> moduleForFavorite;
        std::function<std::shared_ptr<CRModuleBase>(const std::string& type)> moduleForFavoriteType;
        std::function<void(const std::shared_ptr<CRModuleBase>&, ui::WindowScene*)> switchToModuleTab;
        std::function<std::shared_ptr<ui::ViewController>(const std::shared_ptr<CRModuleBase>&, ui::WindowScene*)>
            moduleRootController;
        std::function<std::optional<ui::Image>(const std::string&)> iconImageWithName;
        // The app's themes, whose current one colours the popover (none: the
        // platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;
    };

    static std::shared_ptr<CRFavoritesViewController> createFavoritesViewController(Services services,
                                                                                   bool hideDismissButton = false);
    explicit CRFavoritesViewController(Services services);
    ~CRFavoritesViewController() override;
    const char* typeName() const override { return "CRFavoritesViewController"; }

    std::shared_ptr<CRFavoritesViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CRFavoritesViewControllerDelegate>& delegate) { m_delegate = delegate; }
    // The item the presenting screen shows (none: no add-favourite button).
    BaseItem* activeItem() const;
    // Flips the active item's favourite mark; false when there is no item to mark.
    bool toggleFavoriteOfActiveItem();
    void setActiveItem(BaseItem* item);
    bool hideDismissButton() const { return m_hideDismissButton; }
    void setHideDismissButton(bool hide) { m_hideDismissButton = hide; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;
    ui::Size contentSizeForPopover() override { return ui::Size{380, 455}; }
    void updateColorScheme() override;
    void updateTraitCollectionWithPreviousTraitCollection(const ui::TraitCollection& previous);

    // Tells the delegate, then has the favourite's module open it on its tab.
    void openFavorite(Favorite* favorite);

    // Actions of the controls.
    void segmentedControlChangedValue();
    void editAction();
    void deleteAction();
    void addFavoriteButtonAction();
    void favoriteAction();
    void dismissAction();

    void resetFavorite(Favorite& favorite);
    void switchGUIToEditMode(bool editing);
    void updateDeleteButton();
    void updateViews();
    void updateAddFavoriteButton();
    void configureCellAtIndexPath(CRFavoritesCell& cell, ui::IndexPath indexPath);
    Favorite* favoriteAtIndexPath(ui::IndexPath indexPath);

    // Table.
    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return true; }
    void tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle, ui::IndexPath ip) override;
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView&, int section) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidDeselectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    // The header's title of a section; none in the history tab or for a type no module claims.
    std::optional<std::string> titleForSection(int section);

    // Store changes.
    void controllerWillChangeContent(store::FetchedResultsController&) override;
    void controllerDidChangeSection(store::FetchedResultsController&, const store::SectionInfo&, std::size_t,
                                    store::ResultsChangeType) override;
    void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject*,
                                   std::optional<store::IndexPath>, store::ResultsChangeType,
                                   std::optional<store::IndexPath>) override;
    void controllerDidChangeContent(store::FetchedResultsController&) override;

    // Outlets, for embedding screens and tests.
    ui::TableView& tableView() { return *m_table; }
    ui::SegmentedControl& segmentedControl() { return *m_tabs; }
    ui::Button& addFavoriteButton() { return *m_addFavorite; }
    ui::Button& editButton() { return *m_edit; }
    ui::Button& deleteButton() { return *m_delete; }
    ui::Button& dismissButton() { return *m_dismiss; }
    ui::View& topBackgroundView() { return *m_top; }
    ui::ImageView& emptyImageView() { return *m_emptyImage; }
    ui::Label& emptyLabel() { return *m_emptyLabel; }
    double deleteButtonTrailingConstant() const { return m_deleteTrailing; }
    double tableViewBottomSpacing() const { return m_bottomSpacing; }
    void setTableViewBottomSpacing(double spacing);
    std::shared_ptr<CRFavoritesCell> cell() const { return m_cell; }
    std::shared_ptr<store::FetchedResultsController> fetchedResultsController();
    std::size_t numberOfEntries();

private:
    std::shared_ptr<CRFavoritesViewController> self();
    void saveContext();

    Services m_services;
    std::weak_ptr<CRFavoritesViewControllerDelegate> m_delegate;
    std::optional<store::ObjectID> m_activeItem;
    bool m_hideDismissButton = false;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::SegmentedControl> m_tabs;
    std::shared_ptr<ui::Button> m_addFavorite, m_edit, m_delete, m_dismiss;
    std::shared_ptr<ui::View> m_top;
    std::shared_ptr<ui::ImageView> m_emptyImage;
    std::shared_ptr<ui::Label> m_emptyLabel;
    double m_deleteTrailing = 60;
    double m_bottomSpacing = 0;
    std::shared_ptr<CRFavoritesCell> m_cell;
    std::shared_ptr<store::FetchedResultsController> m_fetchedResultsController;
    // Table updates gathered between the store's will-change and did-change.
    bool m_inUpdates = false;
};

} // namespace corvane
