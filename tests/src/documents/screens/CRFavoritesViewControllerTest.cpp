#include <gtest/gtest.h>

#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleProtocols.h"
#include "documents/model/Favorite.h"
#include "documents/screens/CRFavoritesViewController.h"
#include "src/documents/screens/LibraryScreensTestSupport.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/SegmentedControl.h"

namespace corvane::testing {
namespace {

// Takes the favourites of documents ("Document") and folders ("Folder"); a
// document opens when its last version is downloaded.
class LibraryFavorites : public CRModuleFavoritesHandlerProtocol {
public:
    bool canHandleFavorite(const Favorite& favorite) override { return canHandleFavoriteType(favorite.type().value_or("")); }
    bool canHandleFavoriteType(const std::string& type) override { return type == "Document" || type == "Folder"; }
    // Folders have no group title of their own: the popover shows the type.
    std::string titleForFavoriteType(const std::string& type) override { return type == "Document" ? "Documents" : ""; }
    // Folders and favourites without an item fail the cast, and an unset download flag counts as
    // not downloaded, so all of these are refused.
    bool canOpenFavorite(const Favorite& favorite) override {
        auto* document = dynamic_cast<Document*>(favorite.refEntity());
        return document && document->lastVersion() && document->lastVersion()->isDownloaded().value_or(false);
    }
    void openFavorite(Favorite& favorite) override {
        opened.push_back(favorite.refEntity() ? favorite.refEntity()->displayName().value_or("") : "");
    }
    // Records the root even when it is null, then opens as usual. Comparing roots with opened thus
    // tells where each entry was sent.
    void openFavoriteInRoot(Favorite& favorite, const std::shared_ptr<ui::ViewController>& root) override {
        roots.push_back(root.get());
        openFavorite(favorite);
    }
    // Without a favourite or its item there is nothing to describe, and the empty result says so.
    std::optional<CRFavoritesCellDescriptor> cellDescriptorForFavorite(const Favorite* favorite) override {
        if (!favorite || !favorite->refEntity()) return std::nullopt;
        CRFavoritesCellDescriptor d;
        d.title = favorite->refEntity()->displayName().value_or("");
        d.revisionText = "rev";
        d.enabled = true; // the handler's canOpenFavorite decides in the end
        return d;
    }
    std::vector<std::string> opened;
    std::vector<ui::ViewController*> roots;
};

// Null is recorded like any other favourite, which lets a test see that a dead link was reported.
class Selection : public CRFavoritesViewControllerDelegate {
public:
    void favoritesViewControllerDidSelectFavorite(CRFavoritesViewController&, Favorite* favorite) override {
        selected.push_back(favorite);
    }
    std::vector<Favorite*> selected;
};

class CRFavoritesViewControllerTest : public LibraryScreensTest {
protected:
    // The handler is attached after the base set-up and before any popover opens, since the
    // popover reaches it through the module.
    void SetUp() override {
        LibraryScreensTest::SetUp();
        module->setModuleFavoritesHandler(handler);
    }

    // The callbacks capture the fixture and read its fields when they are called. A test can
    // therefore set sceneRoot after the popover is open and the next tap will find it.
    CRFavoritesViewController::Services popoverServices() {
        CRFavoritesViewController::Services s;
        s.mainContext = context;
        s.themeManager = themes;
        s.defaults = &prefs->userDefaults();
        s.moduleForFavorite = [this](const Favorite& f) -> std::shared_ptr<CRModuleBase> {
            // An entry belongs to the module only if the handler takes its type and its item still
            // exists; otherwise the popover is told that there is no module.
            return handler->canHandleFavorite(f) && f.refEntity() ? module : nullptr;
        };
        s.moduleForFavoriteType = [this](const std::string& type) -> std::shared_ptr<CRModuleBase> {
            return handler->canHandleFavoriteType(type) ? module : nullptr;
        };
        s.switchToModuleTab = [this](const std::shared_ptr<CRModuleBase>& m, ui::WindowScene* in) {
            switched.push_back(m.get());
            scenes.push_back(in);
        };
        s.moduleRootController = [this](const std::shared_ptr<CRModuleBase>& m, ui::WindowScene* in) {
            // Both the module and the scene must match, so a popover that asked with the wrong
            // scene would get no root and the last test would notice.
            return m == module && in == scene.get() ? sceneRoot : nullptr;
        };
        return s;
    }
    // The delegate is attached before the popover is shown, so that no selection can be missed.
    std::shared_ptr<CRFavoritesViewController> open(bool hideDismiss = false) {
        auto popover = CRFavoritesViewController::createFavoritesViewController(popoverServices(), hideDismiss);
        popover->setDelegate(selection);
        show(popover);
        return popover;
    }
    // Marks an item and saves at once, because the popover lists what is stored. openedAgo is in
    // seconds, so a larger number means an older entry; without it the last opening is left as it
    // was.
    void mark(BaseItem* item, bool favorite, std::optional<double> openedAgo = std::nullopt) {
        auto* f = item->favorite();
        ASSERT_TRUE(f);
        f->setIsFavorite(favorite);
        if (openedAgo) f->setLastOpened(base::Date::now().addingTimeInterval(-*openedAgo));
        ASSERT_TRUE(context->save().ok());
    }
    // The titles of the rows, section by section.
    static std::vector<std::string> titles(CRFavoritesViewController& popover) {
        std::vector<std::string> out;
        auto& table = popover.tableView();
        for (int s = 0; s < table.numberOfSections(); ++s)
            for (int r = 0; r < table.numberOfRowsInSection(s); ++r) {
                // A row with an unexpected kind of cell appears as "?", so it breaks the
                // comparison instead of dropping out of the list.
                auto cell = std::dynamic_pointer_cast<CRFavoritesCell>(table.cellForRowAtIndexPath({s, r}));
                out.push_back(cell ? cell->titleLabel().text() : "?");
            }
        return out;
    }

    std::shared_ptr<CRModuleBase> module = std::make_shared<CRModuleBase>();
    std::shared_ptr<LibraryFavorites> handler = std::make_shared<LibraryFavorites>();
    std::shared_ptr<Selection> selection = std::make_shared<Selection>();
    std::vector<CRModuleBase*> switched;
    std::vector<ui::WindowScene*> scenes;
    // The module's root screen in the popover's scene, as a further page has its own.
    std::shared_ptr<ui::ViewController> sceneRoot;
    ui::ScreenDriver driver;
};

TEST_F(CRFavoritesViewControllerTest, EmptyTabsSayWhyAndOfferNoEditing) {
    auto popover = open();
    EXPECT_EQ(popover->segmentedControl().titleForSegment(0), "Favorites");
    EXPECT_EQ(popover->segmentedControl().titleForSegment(1), "History");
    EXPECT_FALSE(popover->emptyLabel().isHidden());
    EXPECT_EQ(popover->emptyLabel().text(), "No favourites entries");
    EXPECT_FALSE(popover->editButton().isEnabled());
    // An empty tab has no sections at all, rather than one section without rows.
    EXPECT_EQ(popover->tableView().numberOfSections(), 0);
    ASSERT_TRUE(driver.tapSegment(popover->segmentedControl(), 1).ok());
    settle();
    EXPECT_EQ(popover->emptyLabel().text(), "No history entries");
    EXPECT_FALSE(popover->emptyLabel().isHidden());
}

TEST_F(CRFavoritesViewControllerTest, FavouritesAreGroupedByTypeUnderTheHandlersTitleAndHistoryIsNewestFirst) {
    // The opening times, 300, 10 and 100 seconds ago, deliberately differ from the order by name,
    // so the two tabs cannot pass with the same sorting.
    mark(omA, true, 300);
    mark(fcom, true, 10);
    // The handler takes a second kind, without a group title of its own.
    crm->favorite()->setType(std::string("Folder"));
    mark(crm, true, 100);
    // A favourite of a kind no module takes shows without a title or header.
    cabin->favorite()->setType(std::string("news"));
    mark(cabin, true);
    auto popover = open();
    EXPECT_TRUE(popover->emptyLabel().isHidden());
    EXPECT_TRUE(popover->editButton().isEnabled());
    // Sections follow the type ("Document" < "Folder" < "news"), rows the item's name.
    ASSERT_EQ(popover->tableView().numberOfSections(), 3);
    // The first two titles are the documents by name, then comes the folder. The last one is empty
    // because no module describes an entry of type "news".
    EXPECT_EQ(titles(*popover),
              (std::vector<std::string>{"A320 FCOM", "Operations Manual Part A", "CRM Guide", ""}));
    EXPECT_EQ(popover->titleForSection(0), "Documents");
    // The handler's title for this type is empty, so the type itself is shown. For "news" there is
    // no module to ask, and the section stays without a title.
    EXPECT_EQ(popover->titleForSection(1), "Folder");
    EXPECT_EQ(popover->titleForSection(2), std::nullopt);
    // A header with a title is 30 high; one without shrinks to 1.
    EXPECT_EQ(popover->tableViewHeightForHeaderInSection(popover->tableView(), 0), 30);
    EXPECT_EQ(popover->tableViewHeightForHeaderInSection(popover->tableView(), 2), 1);

    ASSERT_TRUE(driver.tapSegment(popover->segmentedControl(), 1).ok());
    settle();
    // Newest first gives 10, 100 and 300 seconds. Cabin Safety is absent since it was marked
    // without an opening time.
    EXPECT_EQ(titles(*popover), (std::vector<std::string>{"A320 FCOM", "CRM Guide", "Operations Manual Part A"}));
    EXPECT_EQ(popover->titleForSection(0), std::nullopt);
    EXPECT_EQ(popover->tableViewViewForHeaderInSection(popover->tableView(), 0), nullptr);
}

// One stored object serves both tabs: isFavorite puts it under the favourites and lastOpened in
// the history. Deleting on tab 0 must clear the first and keep the second, and on tab 1 the
// reverse.
TEST_F(CRFavoritesViewControllerTest, RemovingAnEntryTakesItOutOfTheShownTabOnly) {
    struct Case {
        int tab;
        bool favoriteAfter;
        bool inHistoryAfter;
    };
    for (const Case& c : {Case{0, false, true}, Case{1, true, false}}) {
        SCOPED_TRACE(c.tab);
        // Sets both values again in each pass, as the pass before has taken one of them away.
        mark(fcom, true, 60);
        auto popover = open();
        // Tapped even for tab 0, because a new popover opens on the tab chosen last.
        ASSERT_TRUE(driver.tapSegment(popover->segmentedControl(), c.tab).ok());
        settle();
        ASSERT_EQ(titles(*popover), std::vector<std::string>{"A320 FCOM"});
        ASSERT_TRUE(driver.swipeRowAction(popover->tableView(), {0, 0}, "Delete").ok());
        settle();
        EXPECT_TRUE(titles(*popover).empty());
        EXPECT_FALSE(popover->emptyLabel().isHidden());
        EXPECT_EQ(fcom->favorite()->isFavorite().value_or(false), c.favoriteAfter);
        EXPECT_EQ(fcom->favorite()->lastOpened().has_value(), c.inHistoryAfter);
        // Nothing may be left pending: the popover has to save the removal itself.
        EXPECT_FALSE(context->hasChanges());
    }
}

TEST_F(CRFavoritesViewControllerTest, EditModeRemovesTheSelectedRowsAndLeaves) {
    mark(fcom, true);
    mark(omA, true);
    mark(crm, true);
    auto popover = open();
    ASSERT_TRUE(driver.tap(popover->editButton()).ok());
    EXPECT_EQ(popover->editButton().currentTitle(), "Done");
    EXPECT_FALSE(popover->deleteButton().isHidden());
    EXPECT_FALSE(popover->deleteButton().isEnabled());
    // By name the rows are A320 FCOM, CRM Guide and Operations Manual Part A. Picking the first
    // and the last leaves the middle one, and would expose a removal that goes on using row
    // numbers after the first deletion has shifted them.
    ASSERT_TRUE(driver.selectRow(popover->tableView(), {0, 0}).ok());
    ASSERT_TRUE(driver.selectRow(popover->tableView(), {0, 2}).ok());
    EXPECT_TRUE(popover->deleteButton().isEnabled());
    EXPECT_TRUE(handler->opened.empty()) << "a tap in edit mode selects, it does not open";
    ASSERT_TRUE(driver.tap(popover->deleteButton()).ok());
    settle();
    EXPECT_EQ(titles(*popover), std::vector<std::string>{"CRM Guide"});
    EXPECT_FALSE(popover->tableView().isEditing());
    EXPECT_TRUE(popover->deleteButton().isHidden());
    EXPECT_EQ(popover->editButton().currentTitle(), "Edit");

    // With nothing selected the delete button only ends edit mode.
    ASSERT_TRUE(driver.tap(popover->editButton()).ok());
    // Called directly because the button is disabled while nothing is selected.
    popover->deleteAction();
    settle();
    EXPECT_FALSE(popover->tableView().isEditing());
    EXPECT_EQ(titles(*popover), std::vector<std::string>{"CRM Guide"});
}

TEST_F(CRFavoritesViewControllerTest, AddFavoriteButtonFollowsTheActiveItemTabAndEditMode) {
    // Created without open(), as no delegate is needed here.
    auto popover = CRFavoritesViewController::createFavoritesViewController(popoverServices());
    show(popover);
    EXPECT_TRUE(popover->addFavoriteButton().isHidden()) << "no active item";

    popover->setActiveItem(cabin);
    // The active item is set after the popover is on screen, so the views are asked to update.
    popover->updateViews();
    settle();
    EXPECT_FALSE(popover->addFavoriteButton().isHidden());
    EXPECT_EQ(popover->addFavoriteButton().currentTitle(), "  Add favorite  ");
    ASSERT_TRUE(driver.tap(popover->addFavoriteButton()).ok());
    settle();
    EXPECT_TRUE(cabin->favorite()->isFavorite().value_or(false));
    // The button saves as well; the mark must not wait for a later save.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(popover->addFavoriteButton().currentTitle(), "  Remove favorite  ");
    EXPECT_EQ(titles(*popover), std::vector<std::string>{"Cabin Safety"});
    ASSERT_TRUE(driver.tap(popover->addFavoriteButton()).ok());
    settle();
    // An unset flag would read as true here, so removal must leave an explicit false.
    EXPECT_FALSE(cabin->favorite()->isFavorite().value_or(true));
    EXPECT_EQ(popover->addFavoriteButton().currentTitle(), "  Add favorite  ");

    // The list is empty again at this point and would keep the edit button disabled; one favourite
    // is needed to enter edit mode.
    mark(fcom, true);
    settle();
    ASSERT_TRUE(driver.tap(popover->editButton()).ok());
    settle();
    EXPECT_TRUE(popover->addFavoriteButton().isHidden()) << "edit mode";
    // Edit mode is left first, so that the history tab alone accounts for the hidden button below.
    ASSERT_TRUE(driver.tap(popover->editButton()).ok());
    ASSERT_TRUE(driver.tapSegment(popover->segmentedControl(), 1).ok());
    settle();
    EXPECT_TRUE(popover->addFavoriteButton().isHidden()) << "history tab";
}

TEST_F(CRFavoritesViewControllerTest, DismissButtonAndTheChosenTabOutliveThePopover) {
    for (bool hide : {false, true}) {
        auto popover = open(hide);
        EXPECT_EQ(popover->dismissButton().isHidden(), hide);
        // With the dismiss button hidden, the delete button moves closer to the edge: 16 instead
        // of 60.
        EXPECT_EQ(popover->deleteButtonTrailingConstant(), hide ? 16 : 60);
        EXPECT_EQ(popover->contentSizeForPopover(), (ui::Size{380, 455}));
    }
    auto first = open();
    EXPECT_EQ(first->segmentedControl().selectedSegmentIndex(), 0);
    ASSERT_TRUE(driver.tapSegment(first->segmentedControl(), 1).ok());
    // The second popover is a new object with the same defaults as the first, and it must open on
    // the history tab without a tap.
    auto second = open();
    EXPECT_EQ(second->segmentedControl().selectedSegmentIndex(), 1);
    EXPECT_EQ(second->emptyLabel().text(), "No history entries");
}

TEST_F(CRFavoritesViewControllerTest, OpeningAnEntryGoesThroughTheDelegateTheTabAndTheHandler) {
    mark(fcom, true);
    mark(cabin, true); // not downloaded: shown dimmed, opens nothing
    auto popover = open();
    auto& table = popover->tableView();
    // Sorted by name, A320 FCOM is row 0 and Cabin Safety is row 1.
    auto disabled = std::dynamic_pointer_cast<CRFavoritesCell>(table.cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->titleLabel().text(), "Cabin Safety");
    EXPECT_FALSE(disabled->enabled()) << "the handler's canOpenFavorite wins over the descriptor";
    EXPECT_EQ(disabled->titleLabel().alpha(), 0.5);
    ASSERT_TRUE(driver.selectRow(table, {0, 1}).ok());
    settle();
    // A disabled row must stop before the delegate, not merely before the handler.
    EXPECT_TRUE(selection->selected.empty());
    EXPECT_TRUE(handler->opened.empty());

    ASSERT_TRUE(driver.selectRow(table, {0, 0}).ok());
    settle();
    ASSERT_EQ(selection->selected.size(), 1u);
    EXPECT_EQ(selection->selected[0], fcom->favorite());
    // One tap gives one entry in each record, so a repeated switch or opening would fail here too.
    EXPECT_EQ(switched, std::vector<CRModuleBase*>{module.get()});
    EXPECT_EQ(scenes, std::vector<ui::WindowScene*>{scene.get()}) << "the tab switches in the popover's own scene";
    EXPECT_EQ(handler->opened, std::vector<std::string>{"A320 FCOM"});
    EXPECT_EQ(handler->roots, std::vector<ui::ViewController*>{nullptr}) << "no root of its own: where the module is wired";
    // The row is deselected after opening, and the same row can be tapped again below.
    EXPECT_FALSE(table.indexPathForSelectedRow());

    // In a scene with its own root screen of the module, the entry opens there.
    sceneRoot = std::make_shared<ui::ViewController>();
    // The popover stays open; it has to ask for the root on each tap to find the one just set.
    ASSERT_TRUE(driver.selectRow(table, {0, 0}).ok());
    settle();
    EXPECT_EQ(handler->roots.back(), sceneRoot.get());

    // A link to a favourite that no longer exists tells the delegate and opens nothing.
    popover->openFavorite(nullptr);
    // Two taps and the null link make three reports to the delegate, while the handler has opened
    // two entries.
    EXPECT_EQ(selection->selected.size(), 3u);
    EXPECT_EQ(handler->opened.size(), 2u);
}

} // namespace
} // namespace corvane::testing
