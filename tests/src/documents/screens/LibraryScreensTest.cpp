/*
 * Exercises the library's screens from the outside: which folders and documents they list, which
 * folder is active, which view mode is stored and how wide the folder column is. Many of the tests
 * build a split screen for a named module, act on it through section headers, the screen driver or
 * its own methods, let the main loop run, and then read the screen, its document manager and the
 * settings. The document manager carries the active folder and document between the lists and the
 * split screen. Section and row numbers depend on the seeded library: its three root folders sort
 * by name.
 */
#include "src/documents/screens/LibraryScreensTestSupport.h"

#include "app/modules/CRModuleObjectDocumentation.h"
#include "base/UserDefaults.h"
#include "documents/model/Favorite.h"
#include "documents/screens/CRDocumentSplitViewController.h"
#include "documents/screens/CRDocumentViewControllerConfigurator.h"
#include "documents/screens/CRFavoritesViewController.h"
#include "documents/screens/CRFolderDocumentsViewController.h"
#include "documents/screens/CRFolderViewController.h"
#include "documents/screens/CRViewsMenuItem.h"
#include "documents/screens/DetailDocumentViewController.h"
#include "documents/screens/FolderViewCell.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/AlertController.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/SegmentedControl.h"
#include "ui/TabBarController.h"

namespace corvane {
namespace {

using testing::LibraryScreensTest;

// Adds to the seeded library a way to show a split screen for a module and to look into its stack
// of folder lists. The helpers return references into the live screen, so a list must be looked up
// again after its stack has changed.
class DocumentSplitViewTest : public LibraryScreensTest {
protected:
    std::shared_ptr<CRDocumentSplitViewController> makeSplit(const std::string& module) {
        CRDocumentSplitViewController::Services s;
        s.screens = services();
        s.splitView.themeManager = themes;
        auto split = std::make_shared<CRDocumentSplitViewController>(s);
        // The restoration identifier is the module's name and must be set before configure(), as
        // the tablet test below does too. It is what makes one screen class behave as the
        // documentation, notices or confirmations screen.
        split->setRestorationIdentifier(module);
        split->configure();
        auto navigation = std::make_shared<ui::NavigationController>(split);
        // The window's root keeps the navigation controller after this function returns. A second
        // makeSplit replaces that root, so an earlier split screen lives on only through the
        // pointer its test holds.
        show(navigation);
        return split;
    }
    // The folder lists' stack (its root list is replaced when a path is rebuilt).
    static ui::NavigationController& folderStack(CRDocumentSplitViewController& split) {
        // The cast is to a reference: if the contents were not a navigation controller it would
        // throw std::bad_cast and fail the test, instead of handing on a null pointer.
        return dynamic_cast<ui::NavigationController&>(*split.contentsViewController());
    }
    // Needs a stack with at least one list. The result is the list on top, which is the root list
    // when listCount is 1.
    CRFolderViewController& lastList(CRDocumentSplitViewController& split) {
        return dynamic_cast<CRFolderViewController&>(*folderStack(split).viewControllers().back());
    }
    std::size_t listCount(CRDocumentSplitViewController& split) { return folderStack(split).viewControllers().size(); }
};

TEST_F(DocumentSplitViewTest, ConfiguratorsByModule) {
    struct Case {
        std::string module, type;
    };
    // The last two rows are the fallback: an empty module name and one nobody registered both give
    // the documentation configurator. The names are compared by content with EXPECT_STREQ, and the
    // module is printed so that a failing row can be told from the others.
    for (const auto& c : std::vector<Case>{{"DocumentationModule", "CRDocumentViewControllerConfigurator"},
                                           {"ConfirmationModule", "CRConfirmationViewControllerConfigurator"},
                                           {"NoticesModule", "CRNoticesViewControllerConfigurator"},
                                           {"MemoModule", "CRMemoViewControllerConfigurator"},
                                           {"", "CRDocumentViewControllerConfigurator"},
                                           {"Unknown", "CRDocumentViewControllerConfigurator"}})
        EXPECT_STREQ(CRDocumentViewControllerConfiguratorFactory::createDocumentViewControllerConfiguratorWithModule(
                         c.module, services())
                         ->typeName(),
                     c.type.c_str())
            << c.module;
    // No module manager: the configurator has no module.
    EXPECT_FALSE(CRDocumentViewControllerConfigurator(services()).module());
}

TEST_F(DocumentSplitViewTest, TheRootListShowsRootFoldersAndOpensOneSectionAtATime) {
    auto split = makeSplit("DocumentationModule");
    auto& list = *split->folderViewController();
    auto& table = list.tableView();
    ASSERT_EQ(table.numberOfSections(), 3); // Empty, Manuals, Training by name
    EXPECT_EQ(list.folderOfSection(1), manuals);
    // A section starts closed and reports no rows, although Manuals already has the subfolder
    // Aircraft.
    EXPECT_EQ(table.numberOfRowsInSection(1), 0);

    auto header = std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(1));
    ASSERT_TRUE(header);
    // The disclosure action toggles the section, and the manager learns of the new active folder
    // with it. The rows and the active folder are read only after settle(), when the main loop has
    // run what the action queued.
    header->disclosureAction();
    settle();
    EXPECT_EQ(table.numberOfRowsInSection(1), 1); // Aircraft
    EXPECT_EQ(split->documentManager()->activeFolder(), manuals);

    // Opening another closes the first; closing a root folder clears the active folder.
    auto training = std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(2));
    // This local hides the fixture's folder of the same name, which is why the folder itself is
    // written this->training below.
    training->disclosureAction();
    settle();
    EXPECT_EQ(table.numberOfRowsInSection(1), 0);
    // The header fetched before is asked again, so the first section's own header must follow the
    // change, not just the number of rows.
    EXPECT_FALSE(header->opened());
    EXPECT_EQ(split->documentManager()->activeFolder(), this->training);
    // The same action on the section that is already open closes it. With no other section open
    // there is no active folder left, hence the null.
    training->disclosureAction();
    settle();
    EXPECT_EQ(split->documentManager()->activeFolder(), nullptr);
}

// A synchronisation saves the folders it read; the folder the crew member has
// open stays open through it (in every module's list), and closes only once
// it is gone from the store.
TEST_F(DocumentSplitViewTest, TheOpenFolderStaysOpenThroughFolderSavesUntilItIsDeleted) {
    // The window shows only the screen made last. This one stays alive through the local pointer
    // and must still react to the saves while it is not the window's root.
    auto split = makeSplit("DocumentationModule");
    // Another module's lists hear the same saves.
    auto other = makeSplit("NoticesModule");
    auto& table = split->folderViewController()->tableView();
    auto header = std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(1));
    ASSERT_TRUE(header);
    header->disclosureAction();
    settle();
    ASSERT_EQ(split->documentManager()->activeFolder(), manuals);

    // Both folders get the menu name they already have from the seed, so the save concerns the
    // folders while nothing the list shows differs. The open folder must not be closed by such a
    // save.
    manuals->setFolderMenuName(manuals->folderMenuName());
    training->setFolderMenuName(std::string("Training"));
    ASSERT_TRUE(context->save().ok());
    settle();
    EXPECT_EQ(split->documentManager()->activeFolder(), manuals);

    // Gone: the list closes it.
    auto aircraft = split->folderViewController()->subfoldersForFolder(*manuals);
    // The subfolders were collected while Manuals still existed, and they go before their parent.
    // The fixture's pointers to these folders must not be used after the save.
    for (auto* f : aircraft) (void)context->deleteObject(f);
    (void)context->deleteObject(manuals);
    ASSERT_TRUE(context->save().ok());
    settle();
    EXPECT_EQ(split->documentManager()->activeFolder(), nullptr);
}

// Two ways to reach a deeper list: by selecting a row, which pushes one list, and by making a
// document active, which rebuilds the stack from the document's chain of parent folders.
TEST_F(DocumentSplitViewTest, ChoosingAFolderWithSubfoldersPushesItsListAndADeepDocumentRebuildsThePath) {
    auto split = makeSplit("DocumentationModule");
    auto& table = split->folderViewController()->tableView();
    std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(1))->disclosureAction();
    settle();
    ui::ScreenDriver driver(window);
    // Section 1 is Manuals and its row 0 is Aircraft. The row exists only because the section was
    // opened above; a closed section has no rows to select.
    ASSERT_TRUE(driver.selectRow(table, ui::IndexPath{1, 0}));
    settle();
    EXPECT_EQ(split->documentManager()->activeFolder(), aircraft);
    // Aircraft holds the subfolder A320, so a list is pushed on the root list: two in all. The ID
    // checked below is the seed's prefix followed by the folder's name.
    ASSERT_EQ(listCount(*split), 2u);
    auto& deeper = lastList(*split);
    EXPECT_EQ(deeper.currentFolderID(), std::optional<std::string>("id-Aircraft"));
    EXPECT_EQ(deeper.tableView().numberOfSections(), 1);
    EXPECT_EQ(deeper.tableView().numberOfRowsInSection(0), 1) << "the single section opens by itself";

    // From a one-list stack, the active document three folders deep.
    folderStack(*split).popToRootViewController(false);
    settle();
    // The FCOM lies in A320, inside Aircraft, inside Manuals. Setting it on the manager is enough;
    // the test never touches a list, so the lists must follow the manager by themselves.
    split->documentManager()->setActiveDocument(fcom);
    settle();
    // The root list, then Aircraft's list (Manuals' own is dropped; A320 has no subfolders).
    ASSERT_EQ(listCount(*split), 2u);
    // The list is looked up afresh, because the earlier reference belongs to a list that was
    // popped. Its open row, section 0 and row 0, is A320, the folder that holds the document.
    auto& last = lastList(*split);
    EXPECT_EQ(last.currentFolderID(), std::optional<std::string>("id-Aircraft"));
    ASSERT_TRUE(last.openIndexPath());
    EXPECT_EQ(*last.openIndexPath(), (ui::IndexPath{0, 0}));
}

// A tablet's window made a phone's (split screen) collapses the library to
// one column, and widened again it shows the tree beside the documents: the
// folder chosen stays, its documents take the screen. The confirmations tab
// beside it stores its own view mode on that first change of size, which the
// other document screens hear as well; the library's column stays collapsed.
TEST_F(DocumentSplitViewTest, ATabletWindowNarrowedToAPhonesCollapsesToTheChosenFoldersDocumentsAndWidensBack) {
    // Builds the screen as makeSplit does but does not show it. Both screens have to sit in one
    // tab bar, and showing each alone would make it the window's root.
    const auto make = [&](const std::string& module) {
        CRDocumentSplitViewController::Services s;
        s.screens = services();
        s.splitView.themeManager = themes;
        auto split = std::make_shared<CRDocumentSplitViewController>(s);
        split->setRestorationIdentifier(module);
        split->configure();
        return split;
    };
    auto documentation = make("DocumentationModule");
    auto confirmations = make("ConfirmationModule");
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({std::make_shared<ui::NavigationController>(documentation),
                              std::make_shared<ui::NavigationController>(confirmations)});
    show(tabs);
    // Set after the tabs are shown, so the 5 expected after the first resize must have been stored
    // later than this line and not while the screens were being made.
    prefs->setConfirmationLastViewMode(0);
    auto& split = *documentation;
    auto& table = split.folderViewController()->tableView();
    std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(2))->disclosureAction(); // Training
    settle();
    ASSERT_EQ(split.documentManager()->activeFolder(), training);
    ASSERT_EQ(split.contentsViewWidthConstant(), CRCustomSplitViewController::kDefaultContentsWidth);

    // The size class changes first and the frame second, with one settle() after both, so the
    // expectations see the end state and not the moment in which a compact window still has its
    // old width.
    const auto resize = [&](ui::SizeClass horizontal, double width) {
        ui::TraitCollection traits = window->traitCollection();
        traits.horizontalSizeClass = horizontal;
        window->setTraitCollection(traits);
        window->setFrame(ui::Rect(0, 0, width, 768));
        settle();
    };
    resize(ui::SizeClass::Compact, 390);
    EXPECT_EQ(prefs->confirmationLastViewMode(), 5) << "the confirmations tab stored its mode meanwhile";
    EXPECT_EQ(split.view()->bounds().width(), 390);
    // Training has no subfolders, so there is no tree worth keeping on the narrow screen: the
    // folder column shrinks to 0 and the title names the folder instead.
    EXPECT_EQ(split.contentsViewWidthConstant(), 0) << "the folder's documents take the screen";
    EXPECT_TRUE(split.showsDocumentsAlone());
    EXPECT_EQ(split.titleText(), "Training");
    EXPECT_EQ(split.documentManager()->activeFolder(), training);

    // Widening restores the default column width rather than keeping the 0 of the narrow state,
    // and the active folder is the same as before both changes.
    resize(ui::SizeClass::Regular, 1024);
    EXPECT_EQ(split.contentsViewWidthConstant(), CRCustomSplitViewController::kDefaultContentsWidth);
    EXPECT_FALSE(split.showsDocumentsAlone());
    EXPECT_EQ(split.documentManager()->activeFolder(), training);

    // Narrowed with a folder of subfolders open, the tree takes the screen.
    std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(1))->disclosureAction(); // Manuals
    settle();
    resize(ui::SizeClass::Compact, 390);
    // Manuals contains Aircraft, so the choice goes the other way than for Training: the column
    // takes the full 390 and the documents get nothing.
    EXPECT_EQ(split.contentsViewWidthConstant(), 390);
    EXPECT_TRUE(split.showsFolderTreeAlone());
}

// On a phone held upright the folder list covers the screen: a folder with
// subfolders keeps it, a folder of documents only gives the screen to its
// documents, and the contents button brings the list back over the screen.
TEST_F(DocumentSplitViewTest, OnAPhoneAFolderOfDocumentsTakesTheScreenAndTheContentsButtonBringsTheListBack) {
    // The window becomes a phone before the screen is built, so this covers the first layout in a
    // compact window, where the test above covers the change into one.
    window->setFrame(ui::Rect(0, 0, 390, 844));
    ui::TraitCollection phone = window->traitCollection();
    phone.horizontalSizeClass = ui::SizeClass::Compact;
    phone.verticalSizeClass = ui::SizeClass::Regular;
    window->setTraitCollection(phone);
    auto split = makeSplit("DocumentationModule");
    settle();
    // The width is read again at each call, so the comparison holds whatever the layout has made
    // of the view by then.
    const auto full = [&] { return split->view()->bounds().width(); };
    // Polls until the column is as wide as the view instead of comparing once, and yields false if
    // that has not happened by the time limit.
    const auto covering = [&] { return runUntil([&] { return split->contentsViewWidthConstant() == full(); }); };
    ASSERT_TRUE(covering()) << split->contentsViewWidthConstant() << " of " << full();
    auto& table = split->folderViewController()->tableView();

    std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(1))->disclosureAction(); // Manuals
    settle();
    EXPECT_EQ(split->documentManager()->activeFolder(), manuals);
    EXPECT_EQ(split->contentsViewWidthConstant(), full()) << "a folder with subfolders keeps the list";

    std::dynamic_pointer_cast<CRSectionHeaderView>(table.headerViewForSection(2))->disclosureAction(); // Training
    // No settle() is needed in between, because the wait itself runs the main loop until the
    // column has gone to 0.
    EXPECT_TRUE(runUntil([&] { return split->contentsViewWidthConstant() == 0; })) << split->contentsViewWidthConstant();
    EXPECT_EQ(split->documentManager()->activeFolder(), training);

    // The column covers the screen again from 0, although Training, the active folder, has no
    // subfolders: asking for the contents outweighs the rule that hid them.
    split->showContents();
    EXPECT_TRUE(covering()) << split->contentsViewWidthConstant();
}

// Each module stores its last view mode under its own setting. Both screens live side by side
// here, and a switch on one is read back from that module's setting.
TEST_F(DocumentSplitViewTest, ViewModesArePerModuleAndRecentDownloadsToggles) {
    prefs->setConfirmationLastViewMode(0);
    auto confirmations = makeSplit("ConfirmationModule");
    // Building the confirmations screen with a stored mode of 0 moves it to 5 at once, and in that
    // mode the folder column is hidden.
    EXPECT_EQ(prefs->confirmationLastViewMode(), 5);
    EXPECT_FALSE(confirmations->isContentsVisible());

    auto documentation = makeSplit("DocumentationModule");
    // Mode 3 hides the folder column and disables the button for it, while mode 0 brings both
    // back. The new mode is stored during the call, so it can be read without settling.
    documentation->switchViewToViewMode(3);
    EXPECT_EQ(prefs->documentationLastViewMode(), 3);
    EXPECT_FALSE(documentation->isContentsVisible());
    EXPECT_FALSE(documentation->isContentsActionEnabled());
    EXPECT_EQ(documentation->title(), CRViewsMenuItem::titleForViewMode(3, *prefs));
    documentation->switchViewToViewMode(0);
    settle();
    EXPECT_TRUE(documentation->isContentsVisible());
    EXPECT_TRUE(documentation->isContentsActionEnabled());

    // Twice from mode 2: the documentation screen ends in the folder view.
    documentation->switchViewToViewMode(2);
    // The first call goes from 2 to 11, the second from 11 to 0. The 2 is not remembered here,
    // unlike on the confirmations screen below, which goes 6, 11, 6.
    documentation->recentItemsAction();
    EXPECT_EQ(prefs->documentationLastViewMode(), 11);
    documentation->recentItemsAction();
    EXPECT_EQ(prefs->documentationLastViewMode(), 0);

    // The confirmations screen returns to the mode it came from.
    confirmations->switchViewToViewMode(6);
    confirmations->recentItemsAction();
    EXPECT_EQ(prefs->confirmationLastViewMode(), 11);
    confirmations->recentItemsAction();
    EXPECT_EQ(prefs->confirmationLastViewMode(), 6);
}

TEST_F(DocumentSplitViewTest, UnlistedViewModeOfALinkShowsAnAlertAndDoesNotSwitch) {
    // The setting lists the view modes on offer, here 1 and 2. It is written before the screen is
    // made, so the screen finds it from the start.
    env.defaults().setObjectForKey(base::Value(base::ValueArray{base::Value(1), base::Value(2)}), "documentationViewFilter");
    auto split = makeSplit("DocumentationModule");
    // Mode 7 is not in the list, so the request must end in the alert and leave the stored mode at
    // 0. Mode 2 is listed, and the same call with it switches at once.
    split->openFolders(std::nullopt, 7, std::nullopt);
    settle();
    ui::ScreenDriver driver(window);
    auto* alert = driver.currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), base::localized("Documentation filter does not exist"));
    EXPECT_EQ(prefs->documentationLastViewMode(), 0);
    ASSERT_TRUE(driver.pickAlertAction(base::localized("OK")));
    split->openFolders(std::nullopt, 2, std::nullopt);
    EXPECT_EQ(prefs->documentationLastViewMode(), 2);
}

TEST_F(DocumentSplitViewTest, ReadConfirmationLaterChangesNothingConfirmConfirms) {
    auto split = makeSplit("DocumentationModule");
    ui::ScreenDriver driver(window);
    // The alert is asked for directly, so the test does not depend on which screen would bring it
    // up. Its message must contain the document's name for the reader to know what is being
    // confirmed.
    split->showConfirmationAlertForDocument(*omA);
    settle();
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_NE(driver.currentAlert()->message().find("Operations Manual Part A"), std::string::npos);
    ASSERT_TRUE(driver.pickAlertAction(base::localized("Later")));
    settle();
    // Choosing Later must leave the version exactly as it was, since the second alert below starts
    // from this same unconfirmed state.
    EXPECT_FALSE(omA->lastVersion()->isConfirmed());

    split->showConfirmationAlertForDocument(*omA);
    settle();
    ASSERT_TRUE(driver.pickAlertAction(base::localized("Confirm")));
    settle();
    EXPECT_TRUE(omA->lastVersion()->isConfirmed());
    EXPECT_FALSE(context->hasChanges()) << "the confirmation is saved";
}

TEST_F(DocumentSplitViewTest, ModuleObjectsFromLinksAndFavouritesReachTheScreen) {
    // Mode 2 has to be listed here, or the folder link below would end in an alert instead of a
    // switch.
    env.defaults().setObjectForKey(base::Value(base::ValueArray{base::Value(1), base::Value(2)}), "documentationViewFilter");
    auto split = makeSplit("DocumentationModule");
    // The favourites and link handlers know the screen only as a module's root screen.
    auto root = std::dynamic_pointer_cast<CRModuleRootControllerProtocol>(split);
    ASSERT_TRUE(root);
    root->openWithModuleObject(std::make_shared<CRModuleObjectFolder>(std::nullopt, std::nullopt, 2));
    EXPECT_EQ(prefs->documentationLastViewMode(), 2);
    // Without a viewer a document target opens nothing, and nothing breaks.
    root->openWithModuleObject(std::make_shared<CRModuleObjectDocumentation>(fcom, std::nullopt, 3, std::nullopt,
                                                                             std::nullopt, std::nullopt));
    // A target without a document must be accepted as well and simply do nothing.
    root->openWithModuleObject(std::make_shared<CRModuleObjectDocumentation>(nullptr, std::nullopt, std::nullopt,
                                                                             std::nullopt, std::nullopt, std::nullopt));
    // The favourite may not exist at all, so it is tested before its date is read. Both outcomes
    // pass: no favourite, or one that was never opened.
    EXPECT_FALSE(fcom->favorite() && fcom->favorite()->lastOpened()) << "only an opening counts in the history";
}

TEST_F(DocumentSplitViewTest, DetailPageListsVersionsNewestFirstAndOpensOnlyWhatIsOnDisk) {
    auto* older = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
    older->setVersion(std::string("0"));
    // The older version carries the later revision letter, B against A. A list sorted by letter,
    // newest first, would put it on top, so the order expected below has to come from the
    // modification dates.
    older->setRevisionNumber(std::string("B"));
    older->setModifiedDate(base::Date::fromTimeIntervalSince1970(1700000000));
    // Marked as downloaded although no file is written for it. Opening must therefore depend on
    // the file itself and not on this flag alone.
    older->setIsDownloaded(true);
    older->setDocument(fcom);
    fcom->lastVersion()->setModifiedDate(base::Date::fromTimeIntervalSince1970(1750000000));
    ASSERT_TRUE(context->save().ok());

    // One object takes both delegate roles and records the versions opened and closed in order.
    // The calls this test does not look at are left empty.
    struct Opened : CRDocumentViewControllerDelegate, DetailDocumentViewControllerDelegate {
        std::vector<DocumentVersion*> opened, closed;
        void didSelectDocumentVersion(DocumentVersion& v, ui::NavigationController*, const std::shared_ptr<ui::View>&,
                                      const std::string&) override {
            opened.push_back(&v);
        }
        void didSelectDetailDocument(Document&, const std::optional<ui::Image>&) override {}
        void executeConfirmDocument(Document&) override {}
        void didOpenVersion(DocumentVersion&) override {}
        void didCloseVersion(DocumentVersion& v) override { closed.push_back(&v); }
    };
    auto delegate = std::make_shared<Opened>();
    auto page = std::make_shared<DetailDocumentViewController>(services());
    page->setDocument(fcom);
    page->setDocumentViewControllerDelegate(delegate);
    page->setDelegate(delegate);
    auto navigation = std::make_shared<ui::NavigationController>(page);
    show(navigation);
    auto& table = page->tableView();
    ASSERT_EQ(table.numberOfRowsInSection(1), 2);
    EXPECT_EQ(page->getVersionAtIndex(0), fcom->lastVersion());
    EXPECT_EQ(page->getVersionAtIndex(1), older);
    EXPECT_EQ(page->headerTitleForSection(1), base::format(base::localized("%d Revisions"), 2));

    ui::ScreenDriver driver(window);
    // The older version's file is not on disk: nothing opens.
    ASSERT_TRUE(driver.selectRow(table, ui::IndexPath{1, 1}));
    EXPECT_TRUE(delegate->opened.empty());
    ASSERT_TRUE(driver.selectRow(table, ui::IndexPath{1, 0}));
    // Fatal on purpose: reading the first element below needs the vector to hold one.
    ASSERT_EQ(delegate->opened.size(), 1u);
    EXPECT_EQ(delegate->opened[0], fcom->lastVersion());
    // Coming back to the page closes the version, once.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    settle();
    navigation->popViewController(false);
    settle();
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    navigation->popViewController(false);
    settle();
    EXPECT_EQ(delegate->closed.size(), 1u);
}

TEST_F(DocumentSplitViewTest, TheDocumentListShowsTheActiveFoldersVisibleDocuments) {
    auto split = makeSplit("DocumentationModule");
    auto list = std::dynamic_pointer_cast<CRFolderDocumentsViewController>(split->documentGridViewController());
    ASSERT_TRUE(list);
    split->documentManager()->setActiveFolder(manuals);
    settle();
    // Manuals' own two documents only: the FCOM lies two folders deeper and is not counted. Cabin
    // Safety is listed although it is not downloaded, and comes first by name.
    ASSERT_EQ(list->numberOfDocuments(), 2u);
    EXPECT_EQ(list->documentAtIndex(0), cabin);
    EXPECT_EQ(list->documentAtIndex(1), omA);
    // One not yet valid is left out.
    cabin->setValidityDate(base::Date::now().addingTimeInterval(86400.0 * 3));
    ASSERT_TRUE(context->save().ok());
    list->reloadDocuments();
    EXPECT_EQ(list->numberOfDocuments(), 1u);
    // A change not yet saved is listed as it stands.
    cabin->setValidityDate(base::Date::now().addingTimeInterval(-86400.0));
    list->reloadDocuments();
    ASSERT_EQ(list->numberOfDocuments(), 2u);
    EXPECT_EQ(list->documentAtIndex(0), cabin);
}

// The library's screens are freed with their owner: shown, after a folder is
// opened and a document chosen (which the document manager tells every
// screen of the module), the split view with all its children, and the
// favourites after an item was marked and unmarked in them.
TEST_F(DocumentSplitViewTest, EachScreenIsFreedWithItsOwnerAlsoAfterAFolderIsOpened) {
    // Shared by the folder list and the folder documents screens below, with this local as the
    // lasting owner. The split view gets a manager of its own through its services.
    auto manager = std::make_shared<CRDocumentManager>(context, CRDocumentManager::Services{},
                                                       CRDocumentManager::Settings{});
    const auto openFolderAndDocument = [&](CRDocumentManager& documents) {
        documents.setActiveFolder(manuals);
        settle();
        documents.setActiveDocument(fcom);
        settle();
    };
    // Each entry gives a name, a function that makes the screen and, if wanted, a step to run on
    // it once shown. The steps matter because opening a folder or marking an item connects the
    // screen to objects that could keep it alive.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"split view",
          [&] {
              CRDocumentSplitViewController::Services s;
              s.screens = services();
              s.splitView.themeManager = themes;
              auto split = std::make_shared<CRDocumentSplitViewController>(s);
              split->setRestorationIdentifier("DocumentationModule");
              split->configure();
              return split;
          },
          [&](ui::ViewController& split) {
              // The cast holds because the step gets the screen its own entry made. The split view
              // is driven through its own manager, not the shared one.
              openFolderAndDocument(*static_cast<CRDocumentSplitViewController&>(split).documentManager());
          }},
         {"folder list",
          [&] {
              auto list = std::make_shared<CRFolderViewController>(services());
              list->setDocumentManager(manager);
              return list;
          },
          [&](ui::ViewController&) { openFolderAndDocument(*manager); }},
         {"folder documents", [&] { return std::make_shared<CRFolderDocumentsViewController>(services(), manager); },
          [&](ui::ViewController&) { openFolderAndDocument(*manager); }},
         {"document detail",
          [&] {
              auto page = std::make_shared<DetailDocumentViewController>(services());
              page->setDocument(fcom);
              return page;
          }},
         {"favourites",
          [&] {
              CRFavoritesViewController::Services s;
              s.mainContext = context;
              s.defaults = &prefs->userDefaults();
              auto favorites = CRFavoritesViewController::createFavoritesViewController(std::move(s));
              // The active item is what the add button marks, so it has to be set before the step
              // below taps that button.
              favorites->setActiveItem(fcom);
              return favorites;
          },
          [&](ui::ViewController& shown) {
              // Marked from the list, so that the store tells it; then the
              // other tab and back, and the mark taken off in edit mode.
              auto& favorites = static_cast<CRFavoritesViewController&>(shown);
              ui::ScreenDriver driver(window);
              ASSERT_TRUE(driver.tap(favorites.addFavoriteButton()).ok());
              settle();
              ASSERT_EQ(favorites.numberOfEntries(), 1u);
              // Going to the history tab and back makes the list load its entries anew before the
              // one row is selected in edit mode.
              ASSERT_TRUE(driver.tapSegment(favorites.segmentedControl(), CRFavoritesViewController::kHistoryTab).ok());
              ASSERT_TRUE(driver.tapSegment(favorites.segmentedControl(), CRFavoritesViewController::kFavoritesTab).ok());
              settle();
              ASSERT_TRUE(driver.tap(favorites.editButton()).ok());
              ASSERT_TRUE(driver.selectRow(favorites.tableView(), ui::IndexPath{0, 0}).ok());
              ASSERT_TRUE(driver.tap(favorites.deleteButton()).ok());
              settle();
              EXPECT_EQ(favorites.numberOfEntries(), 0u);
          }}});
    // One owner means only the local above is left. The lambdas capture it by reference and add
    // nothing to the count, so any higher number comes from a screen or one of its parts.
    EXPECT_EQ(manager.use_count(), 1) << "a screen still holds the document manager";
}

} // namespace
} // namespace corvane
