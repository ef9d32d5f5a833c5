#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/ui/CRPopoverContentViewController.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class Label;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class BriefingDefinition;
class BriefingDocumentFavorite;
class CRBriefingClipboardMenuController;
class CRMenuItem;

// Hears the entry a crew member chose on a briefing's clipboard.
class CRBriefingClipboardMenuDelegate {
public:
    virtual ~CRBriefingClipboardMenuDelegate() = default;
    // `item`'s object is the chosen entry's BriefingDocumentFavorite object id.
    virtual void clipboardMenuDidSelectMenuItem(CRBriefingClipboardMenuController& menu, CRMenuItem& item) = 0;
};

// The clipboard of one briefing: the documents and the anchors in them that
// the crew member marked (favourites) and, unless only favourites are asked
// for, the notes written on them; grouped by the mapping group of the
// document's section and kept live by a fetch of the main context. A row
// removed by the delete gesture loses its mark (and, in the list with notes,
// its note); a chosen row goes to the delegate, which opens the document or
// the anchor.
//
// In the split view's popover it lists favourites only; on the briefing's
// summary page favourites and notes. Main thread only.
class CRBriefingClipboardMenuController : public CRPopoverContentViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate,
                                          public store::FetchedResultsControllerDelegate {
public:
    static constexpr const char* kCacheName = "BriefingClipboardSectionCache";

    CRBriefingClipboardMenuController(std::shared_ptr<store::ManagedObjectContext> mainContext,
                                      std::shared_ptr<CRThemeManager> themeManager);
    ~CRBriefingClipboardMenuController() override;
    const char* typeName() const override { return "CRBriefingClipboardMenuController"; }

    // Both are read when the list is first shown.
    void setBriefing(store::ObjectID briefing) { m_briefing = briefing; }
    bool onlyFavourites() const { return m_onlyFavourites; }
    void setOnlyFavourites(bool only) { m_onlyFavourites = only; }
    void setDelegate(std::weak_ptr<CRBriefingClipboardMenuDelegate> delegate) { m_delegate = std::move(delegate); }

    // None without a context.
    store::FetchedResultsController* fetchedResultsController();
    // 320 wide; 44 per entry, 44 for the title and 30 per group high.
    ui::Size contentSizeForPopover() override;
    // The name of the definition's mapping group; none when it has none.
    std::optional<std::string> nameForGroupIDBriefingDefinition(std::int32_t groupID,
                                                                const BriefingDefinition* definition);
    std::shared_ptr<CRMenuItem> menuItemForBriefingDocument(const BriefingDocumentFavorite& favorite) const;
    // The main and detail texts of an entry's row.
    static std::pair<std::string, std::string> textsForFavorite(const BriefingDocumentFavorite& favorite);
    // Removes the entry's mark (and, with notes, its note) and saves.
    void removeEntry(BriefingDocumentFavorite& favorite);

    const std::shared_ptr<ui::TableView>& menuTable() const { return m_menuTable; }
    const std::shared_ptr<ui::Label>& emptyMessageLabel() const { return m_emptyMessageLabel; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateColorScheme() override;

    // ---- table
    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView&, int section) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, int) override { return 30; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style, ui::IndexPath ip) override;

    // ---- fetched results
    void controllerDidChangeContent(store::FetchedResultsController&) override;

private:
    BriefingDocumentFavorite* favoriteAt(ui::IndexPath ip);
    void configureBackgroundView();

    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    store::ObjectID m_briefing;
    bool m_onlyFavourites = true;
    std::weak_ptr<CRBriefingClipboardMenuDelegate> m_delegate;
    std::unique_ptr<store::FetchedResultsController> m_fetched;
    bool m_fetchFailed = false;
    std::shared_ptr<ui::TableView> m_menuTable;
    std::shared_ptr<ui::Label> m_titleLabel, m_emptyMessageLabel;
};

} // namespace corvane
