/*
 * Checks what the library's document, folder, version and section header views show, and what
 * their context menus offer and do. A test alters documents of the shared library, gives one to a
 * cell or asks the cell to update, and reads the labels. Folder counts arrive later through the
 * run loop, so those tests wait until the activity indicator hides. The menu tests open a menu
 * through one helper and act through its handler. The last two check that a favourite mark
 * survives writes made by a second context on the same store.
 */
#include "documents/model/CRDocumentNotifications.h"
#include "src/documents/screens/LibraryScreensTestSupport.h"

#include "app/ui/CRContextMenuController.h"
#include "base/NotificationCenter.h"
#include "documents/screens/CRContextMenuDocumentHandler.h"
#include "documents/model/CRMenuXMLParser.h"
#include "documents/model/Favorite.h"
#include "documents/screens/CRLibraryItemHandle.h"
#include "documents/screens/CRSectionHeaderView.h"
#include "documents/screens/DocumentViewCell.h"
#include "documents/screens/FolderViewCell.h"
#include "documents/screens/VersionTableViewCell.h"
#include "core/services/CRUtilities.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/StackView.h"

namespace corvane {
namespace {

using testing::LibraryScreensTest;

// Collects the label texts depth first, so they come in the order of the subviews. Empty labels
// are left out, which lets a test count the entries that really show something.
std::vector<std::string> timestampTexts(DocumentViewCell& cell) {
    std::vector<std::string> texts;
    // A std::function, because the lambda has to call itself by name and captures itself by
    // reference for that.
    std::function<void(ui::View&)> walk = [&](ui::View& view) {
        if (auto* label = dynamic_cast<ui::Label*>(&view); label && !label->text().empty()) texts.push_back(label->text());
        for (auto& sub : view.subviews()) walk(*sub);
    };
    walk(cell.timestampStackView());
    return texts;
}

// Finds a timestamp by the name used in the operator's list: "confirmedBy" is looked up as
// "timestamp.confirmedBy". The result is null when the entry is not shown, which the tests use to
// check that it has gone.
ui::Label* timestampLabel(DocumentViewCell& cell, const std::string& name) {
    ui::Label* found = nullptr;
    std::function<void(ui::View&)> walk = [&](ui::View& view) {
        if (view.accessibilityIdentifier() == "timestamp." + name) found = dynamic_cast<ui::Label*>(&view);
        for (auto& sub : view.subviews()) walk(*sub);
    };
    walk(cell.timestampStackView());
    return found;
}

TEST_F(LibraryScreensTest, DocumentRowsShowTheirStateByDocument) {
    struct Case {
        Document* document;
        double alpha;
        bool confirmShown, confirmEnabled;
        double barWidth;
    };
    const std::vector<Case> cases = {
        // Downloaded, overdue confirmation, medium priority.
        {omA, 1.0, true, true, 8},
        // Not downloaded: half opacity, nothing to confirm, no bar.
        {cabin, 0.5, false, false, 0},
        // Confirmed on the device already.
        {crm, 1.0, false, true, 0},
    };
    for (const auto& c : cases) {
        // A new cell for each document, so nothing from the one before can hide a value that was
        // not set.
        auto cell = DocumentViewCell::make(services());
        cell->setFrame(ui::Rect(0, 0, 600, 88));
        cell->setDocument(c.document);
        SCOPED_TRACE((c.document)->displayName().value_or(""));
        EXPECT_EQ(cell->displayNameLabel().text(), (c.document)->displayName().value_or(""));
        EXPECT_EQ(cell->revisionLabel().text(), "A");
        EXPECT_DOUBLE_EQ(cell->displayNameLabel().alpha(), c.alpha);
        EXPECT_EQ(!cell->confirmButton().isHidden(), c.confirmShown);
        // Hidden and enabled are separate: for CRM Guide the button is hidden and yet enabled, so
        // both are checked.
        EXPECT_EQ(cell->confirmButton().isEnabled(), c.confirmEnabled);
        EXPECT_DOUBLE_EQ(cell->borderLayer().frame().width(), c.barWidth);
    }
}

TEST_F(LibraryScreensTest, PriorityBarIsInsetAndColouredByPriority) {
    auto theme = themes->currentTheme();
    // 0 and 4 lie just outside the range 1 to 3 that has a bar.
    for (int priority : {0, 1, 2, 3, 4}) {
        omA->setPriority(priority);
        auto cell = DocumentViewCell::make(services());
        cell->setFrame(ui::Rect(0, 0, 600, 88));
        // The priority is changed before the cell gets the document, so this call already shows
        // the new value.
        cell->setDocument(omA);
        auto frame = cell->borderLayer().frame();
        if (priority >= 1 && priority <= 3) {
            // The bar leaves 2 points free at the top and bottom of the 88 point cell: 88 - 2 * 2
            // = 84.
            EXPECT_EQ(frame, ui::Rect(0, 2, 8, 84)) << priority;
            const char* colors[] = {"libraryLowPriorityColor", "libraryMediumPriorityColor", "libraryHighPriorityColor"};
            // Priorities start at 1 and the array at 0, so priority 1 takes the low colour and
            // priority 3 the high one.
            EXPECT_EQ(cell->borderLayer().backgroundColor(), theme->colorForName(colors[priority - 1])) << priority;
        } else {
            EXPECT_EQ(frame.width(), 0) << priority;
        }
    }
}

TEST_F(LibraryScreensTest, TimestampsFollowTheOperatorsListAndTheConfirmationState) {
    env.defaults().setObjectForKey(
        base::Value(base::ValueArray{base::Value("modified"), base::Value("confirmedBy"), base::Value("bogus"),
                                     base::Value("confirmation")}),
        "documentCellTimestamps");
    auto theme = themes->currentTheme();

    auto overdue = DocumentViewCell::make(services());
    overdue->setDocument(omA);
    auto texts = timestampTexts(*overdue);
    // The modified date and the passed confirm-by date; the unknown name and
    // the missing confirmation add nothing.
    ASSERT_EQ(texts.size(), 2u);
    // The order follows the operator's list, where "modified" comes first.
    EXPECT_EQ(texts[0], "2026-09-21 14:13");
    auto* confirmBy = timestampLabel(*overdue, "confirmedBy");
    ASSERT_TRUE(confirmBy);
    EXPECT_EQ(confirmBy->textColor(), theme->colorForName("errorColor"));

    auto pending = DocumentViewCell::make(services());
    pending->setDocument(crm);
    texts = timestampTexts(*pending);
    ASSERT_EQ(texts.size(), 2u);
    // A missing modified date still takes an entry with a text of its own, while a document
    // without a confirm-by date gets no such entry. That leaves two for CRM Guide as well.
    EXPECT_EQ(texts[0], base::localized("not set"));
    EXPECT_EQ(texts[1], base::localized("pending"));

    // Once confirmed, the confirm-by entry goes and the confirmation comes.
    omA->lastVersion()->setConfirmationDate(base::Date::fromTimeIntervalSince1970(1790003600));
    // The cell already has this document; updateCell() makes it read the changed version again
    // without a new setDocument().
    overdue->updateCell();
    texts = timestampTexts(*overdue);
    ASSERT_EQ(texts.size(), 2u);
    // 1790003600 seconds after 1970 is 15:13:20 UTC on 21 September 2026, and the text leaves out
    // the seconds. The expected times in this test hold for UTC.
    EXPECT_EQ(texts[1], "2026-09-21 15:13");
    EXPECT_FALSE(timestampLabel(*overdue, "confirmedBy"));
}

TEST_F(LibraryScreensTest, TheDownloadRingFollowsTheSynchronisersItemProgress) {
    // The services refer to this variable and the next one, so both are declared before the cell
    // and outlive it.
    double progress = 0.25;
    std::function<void()> changed;
    auto s = services();
    s.downloadItemProgress = [&] { return progress; };
    // Stands in for the synchroniser with room for one observer. The token clears `changed` when
    // the cell lets go of it, which is how the end of this test can tell that the observation is
    // over.
    s.observeDownloadItemProgress = [&](std::function<void()> block) {
        changed = block;
        return base::ObserverToken([&] { changed = nullptr; });
    };
    cabin->setIsDownloading(true);
    auto cell = DocumentViewCell::make(s);
    cell->setDocument(cabin);
    EXPECT_FALSE(cell->progressRing().isHidden());
    EXPECT_EQ(cell->progressRingWidth(), 30);
    // A fatal check, since calling an empty std::function on the thread below would throw there
    // and end the program.
    ASSERT_TRUE(changed);
    // Reported from a download thread, applied on the main queue.
    std::thread([&] { changed(); }).join();
    // The join ensures only that the change was reported. The ring gets its value once the main
    // queue has run.
    settle();
    EXPECT_DOUBLE_EQ(cell->progressRing().progress(), 0.25);

    cabin->lastVersion()->setIsDownloaded(true);
    // The finished download is noticed when the cell updates: the ring hides, its width goes from
    // 30 to 0 so that it takes no room, and the observer is dropped.
    cell->updateCell();
    EXPECT_TRUE(cell->progressRing().isHidden());
    EXPECT_EQ(cell->progressRingWidth(), 0);
    EXPECT_FALSE(cell->isDownloadObserverSet());
    EXPECT_FALSE(changed) << "the observation ends with the download";
}

TEST_F(LibraryScreensTest, FolderCountersAndTheOverdueColourRecountOnStructureChanges) {
    auto theme = themes->currentTheme();
    auto s = services();
    auto header = CRSectionHeaderView::make(ui::Rect(0, 0, 300, 60), "Manuals", 0, true, nullptr,
                                            CRFolderCountContexts{context, s.makeChildContext, nullptr}, themes);
    header->setFolder(manuals);
    // The header recounts when this name is posted on the default centre, as happens further down.
    header->setNotificationName(kDocumentStructureDidChangeNotification);
    // The indicator shows while a count runs, so its hiding means that the labels below are final.
    ASSERT_TRUE(runUntil([&] { return header->counterViews().activityIndicator->isHidden(); }));
    auto& counters = header->counterViews();
    // Two visible documents directly and one below, two folders below, one to confirm and overdue.
    EXPECT_EQ(counters.numberOfDocuments->text(), "3");
    EXPECT_EQ(counters.numberOfSubfolders->text(), "2");
    EXPECT_EQ(counters.numberOfConfirmations->text(), "1");
    EXPECT_EQ(counters.numberOfConfirmations->textColor(), theme->colorForName("errorColor"));

    // Confirming takes away the one open confirmation. It is saved before the post, because the
    // count runs in another context.
    omA->confirm();
    ASSERT_TRUE(context->save().ok());
    base::NotificationCenter::defaultCenter().post(kDocumentStructureDidChangeNotification);
    // Checked before the run loop turns again: the post itself must show the indicator, or the
    // wait on the next line would pass at once on the old numbers.
    EXPECT_FALSE(counters.activityIndicator->isHidden()) << "counting again";
    ASSERT_TRUE(runUntil([&] { return counters.activityIndicator->isHidden(); }));
    EXPECT_EQ(counters.numberOfDocuments->text(), "3");
    // Zero is shown as an empty text without an icon, not as "0". The error colour has to go as
    // well, or the next count in this label would look overdue.
    EXPECT_EQ(counters.numberOfConfirmations->text(), "");
    EXPECT_FALSE(counters.confirmationsImageView->image());
    EXPECT_NE(counters.numberOfConfirmations->textColor(), theme->colorForName("errorColor"));

    // A folder with nothing visible: three empty counters without icons.
    auto cell = std::make_shared<FolderViewCell>(CRFolderCountContexts{context, s.makeChildContext, nullptr}, themes);
    // Counting ends for an empty folder too, so the indicator hides here as it does for a full
    // one.
    cell->setFolder(empty);
    ASSERT_TRUE(runUntil([&] { return cell->counterViews().activityIndicator->isHidden(); }));
    EXPECT_EQ(cell->nameLabel().text(), "Empty");
    for (auto* label : {cell->counterViews().numberOfDocuments.get(), cell->counterViews().numberOfSubfolders.get(),
                        cell->counterViews().numberOfConfirmations.get()})
        EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(cell->counterViews().documentsImageView->image());
}

TEST_F(LibraryScreensTest, AFolderDeletedBeforeItsCountCountsAsZero) {
    auto s = services();
    auto cell = std::make_shared<FolderViewCell>(CRFolderCountContexts{context, s.makeChildContext, nullptr}, themes);
    // The cell takes the folder while it still exists; the deletion comes after, so the cell has
    // to cope with a folder that vanished under it.
    cell->setFolder(training);
    (void)context->deleteObject(crm);
    (void)context->deleteObject(training);
    ASSERT_TRUE(context->save().ok());
    cell->updateFolderInfo();
    // The indicator has to hide for a missing folder as well. A count that gave up without
    // reporting back would leave it turning, and this wait would fail.
    ASSERT_TRUE(runUntil([&] { return cell->counterViews().activityIndicator->isHidden(); }));
    EXPECT_EQ(cell->counts().documents, 0);
    EXPECT_EQ(cell->counts().confirmations, 0);
}

TEST_F(LibraryScreensTest, ABatchCountsItsFoldersTogetherAndHandsThemBackInOneTurn) {
    auto s = services();
    // The batch gathers requests and answers them together, so that several folders asked for in
    // one turn do not need a count each.
    auto batch = std::make_shared<CRFolderCountBatch>(context, s.makeChildContext);
    std::vector<std::pair<std::string, CRFolderCounts>> results;
    std::vector<std::size_t> seenAtFirst;
    // The name is copied into the callback, as the callback runs after this loop has ended.
    for (auto* folder : {manuals, training, empty})
        batch->count(folder->objectID(), [&, name = folder->folderName().value_or("")](CRFolderCounts counts) {
            results.emplace_back(name, counts);
        });
    // Nothing is counted on the asking turn.
    EXPECT_TRUE(results.empty());
    // The wait stops at the first result. Finding three of them right afterwards is what shows
    // that they arrived together.
    ASSERT_TRUE(runUntil([&] { return !results.empty(); }));
    ASSERT_EQ(results.size(), 3u) << "all in the same turn";
    // The results come back in the order in which the folders were asked for.
    EXPECT_EQ(results[0].first, "Manuals");
    EXPECT_EQ(results[0].second.documents, 3);
    EXPECT_EQ(results[1].second.confirmations, 0);
    EXPECT_EQ(results[2].second.documents, 0);
}

TEST_F(LibraryScreensTest, SectionHeaderOpenStateAndTap) {
    // Notes the section index of each tap, so the test sees both that a tap arrived and which
    // section it named.
    struct Delegate : CRSectionHeaderViewDelegate {
        std::vector<std::int64_t> taps;
        void sectionHeaderViewDidSelectSectionIndex(CRSectionHeaderView&, std::int64_t section) override {
            taps.push_back(section);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    // No folder is set in this test, so the header gets no way to make a child context. The 4 is
    // the section index expected back from the tap.
    auto header = CRSectionHeaderView::make(ui::Rect(0, 0, 300, 60), "Training", 4, false, delegate,
                                            CRFolderCountContexts{context, {}, nullptr}, themes);
    EXPECT_TRUE(header->disclosureButton().isHidden());
    auto closedBackground = header->backgroundColor();
    header->setOpened(true);
    EXPECT_TRUE(header->disclosureFolderButton().isSelected());
    EXPECT_NE(header->backgroundColor(), closedBackground);
    auto openBackground = header->backgroundColor();
    // Cleared as a probe: if opening an open header did its work again, a colour would reappear
    // here.
    header->setBackgroundColor(std::nullopt);
    header->setOpened(true); // the same value changes nothing, not even the background
    EXPECT_EQ(header->backgroundColor(), std::nullopt);
    header->setBackgroundColor(openBackground);
    // The tap goes through the button's own event, so the path from button to delegate is covered
    // too.
    header->titleButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(delegate->taps, std::vector<std::int64_t>{4});
}

TEST_F(LibraryScreensTest, VersionRowsShowTheirFacts) {
    auto* version = crm->lastVersion();
    // 1572864 bytes are 1.5 times 1024 * 1024. The expected text comes from the same helper that
    // other code can use, so this test does not fix the wording of a size.
    version->setFileSize(1572864);
    crm->setIsExportable(true);
    auto cell = VersionTableViewCell::make(services());
    cell->setVersion(version);
    EXPECT_EQ(cell->confirmedDateLabel().text(), base::localized("pending"));
    EXPECT_FALSE(cell->confirmedStackView().isHidden());
    EXPECT_EQ(cell->sizeLabel().text(), CRUtilities::humanReadableSize(1572864));
    EXPECT_EQ(cell->exportableLabel().text(), "YES");
    EXPECT_TRUE(cell->expiredStackView().isHidden());
    EXPECT_TRUE(cell->modifiedStackView().isHidden());

    // Reused for a version with nothing confirmed and no size.
    cell->setVersion(cabin->lastVersion());
    // The cell still held CRM Guide's facts, so a field that the new version lacks must be reset
    // and not just left alone: the confirmation hides again and the size becomes "-".
    EXPECT_TRUE(cell->confirmedStackView().isHidden());
    EXPECT_EQ(cell->sizeLabel().text(), "-");
    EXPECT_EQ(cell->exportableLabel().text(), "-");
    EXPECT_EQ(cell->downloadedLabel().text(), base::localized("never"));
}

// The entries of a menu opened on the cell; the menu stays open until the next one.
std::shared_ptr<CRContextMenuController> g_openMenu;
// Opens a menu for the cell and returns its item ids in order. The menu is kept in the global
// because a test goes on to call the handler after this returns.
std::vector<std::string> menuIds(CRContextMenuDocumentHandler& handler, const std::shared_ptr<CRTableViewCell>& cell) {
    // The handler is a local of the test, so the shared pointer gets a deleter that does nothing.
    // The menu must therefore be dropped before the handler is, which is why the tests finish with
    // g_openMenu.reset().
    auto menu = g_openMenu = CRContextMenuController::contextMenuWithMenuHandlerForCell(
        std::shared_ptr<CRContextMenuDelegate>(&handler, [](CRContextMenuDelegate*) {}), cell);
    // Has to come before the items are asked for: the handler was built without a cell and reaches
    // the document through the menu.
    handler.setContextMenu(menu);
    std::vector<std::string> ids;
    // A handler may return no list at all, which is treated like an empty one.
    for (auto& item : handler.contextMenuItems().value_or(std::vector<std::shared_ptr<CRContextMenuItem>>{}))
        ids.push_back(item->itemId());
    return ids;
}

TEST_F(LibraryScreensTest, DocumentMenusOfferWhatTheDocumentsStateAllows) {
    auto cellFor = [&](Document* d) {
        auto cell = DocumentViewCell::make(services());
        cell->setDocument(d);
        return cell;
    };
    CRContextMenuDocumentHandler handler(services());
    // A document that is not downloaded offers the download, and none of the entries that need a
    // local file.
    EXPECT_EQ(menuIds(handler, cellFor(cabin)),
              (std::vector<std::string>{"AddToFavoritesAction", "DownloadAction"}));
    // Being exportable is what brings in CopyToTransferAction, as the version menu below shows on
    // its own.
    omA->setIsExportable(true);
    EXPECT_EQ(menuIds(handler, cellFor(omA)), (std::vector<std::string>{"AddToFavoritesAction", "MarkDocumentOld",
                                                                        "CopyToTransferAction", "ResetAction"}));
    // Marked old by the user and outside the download window: no marking entry.
    omA->setMarkedByUserAsOld(1);
    EXPECT_EQ(menuIds(handler, cellFor(omA)),
              (std::vector<std::string>{"AddToFavoritesAction", "CopyToTransferAction", "ResetAction"}));

    // Marking old stores the mark.
    auto cell = cellFor(fcom);
    // Opened for its effect: the handler now points at FCOM, so the action below has a document to
    // work on.
    menuIds(handler, cell);
    handler.handleAction("MarkDocumentOld");
    EXPECT_EQ(fcom->markedByUserAsOld(), 1);
    // No pending changes means that the action saved the mark itself.
    EXPECT_FALSE(context->hasChanges());

    // The version menu is empty for a version of a non-exportable document.
    CRContextMenuDetailVersionHandler versions(services());
    auto row = VersionTableViewCell::make(services());
    row->setVersion(cabin->lastVersion());
    EXPECT_TRUE(menuIds(versions, row).empty());
    // The row is not set again. The menu reads the document afresh each time it opens, so the new
    // flag takes effect at once.
    cabin->setIsExportable(true);
    EXPECT_EQ(menuIds(versions, row), std::vector<std::string>{"CopyToTransferAction"});
    g_openMenu.reset();
}

TEST_F(LibraryScreensTest, AMenuOnADocumentDeletedMeanwhileOffersNothingOfIt) {
    auto cell = DocumentViewCell::make(services());
    cell->setDocument(cabin);
    CRContextMenuDocumentHandler handler(services());
    // Opened while the document still exists, so the handler is bound to it when it disappears.
    EXPECT_FALSE(menuIds(handler, cell).empty());
    (void)context->deleteObject(cabin);
    ASSERT_TRUE(context->save().ok());
    // Asks the handler again without opening a new menu, the case of a menu that stays on screen
    // during the deletion.
    EXPECT_TRUE(handler.documentMenuItems().empty());
    handler.handleAction("DownloadAction"); // nothing to act on, nothing crashes
    g_openMenu.reset();
}

// A synchronisation writes a document through a context of its own on the
// store, which read the document before the crew member marked it. Its save
// takes the whole row, and the main context takes in what it saved: the
// mark must still be there, in the menu and in the file.
TEST_F(LibraryScreensTest, AFavouriteMarkedWhileASynchronisationHoldsTheDocumentStaysMarked) {
    auto cell = DocumentViewCell::make(services());
    cell->setDocument(cabin);
    CRContextMenuDocumentHandler handler(services());
    // The synchronisation's own context on the store reads the document first.
    auto sync = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    // Attached to the store itself and not made a child of the main context, so the two hold their
    // own copies of the document and meet only when one of them saves.
    sync->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    const auto id = cabin->objectID();
    // Reads the favourite and the version now, so this context keeps them as they were before the
    // mark. An ASSERT inside the lambda leaves the lambda, not the test.
    sync->performAndWait([&] {
        auto o = sync->existingObjectWithID(id);
        ASSERT_TRUE(o.ok());
        auto* d = dynamic_cast<Document*>(*o);
        ASSERT_TRUE(d);
        (void)d->favorite();
        (void)d->lastVersion();
    });
    EXPECT_EQ(menuIds(handler, cell).front(), "AddToFavoritesAction");
    handler.handleAction("AddToFavoritesAction");
    // The action saved the mark, so the store is now newer than what the synchronisation holds.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(menuIds(handler, cell).front(), "RemoveFromFavoritesAction");
    // Changes fields that have nothing to do with the favourite, then saves from the older copy.
    // The mark could be lost here if that copy's empty favourite were written along.
    sync->performAndWait([&] {
        auto* d = dynamic_cast<Document*>(*sync->existingObjectWithID(id));
        d->setIsDownloading(false);
        d->setConnectionID(std::string("c"));
        d->lastVersion()->setIsDownloaded(true);
        ASSERT_TRUE(sync->save().ok());
    });
    // Lets the main context take in the other one's save before the menu is read again.
    settle();
    EXPECT_EQ(menuIds(handler, cell).front(), "RemoveFromFavoritesAction");
    // A context made just now has no objects in memory, so what it returns comes from the store
    // and not from the main context's copy.
    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    auto* again = dynamic_cast<Document*>(*fresh->existingObjectWithID(id));
    ASSERT_TRUE(again && again->favorite());
    EXPECT_TRUE(again->favorite()->isFavorite().value_or(false));
    g_openMenu.reset();
}


// A catalogue imported again (the same listing, then a new version and title
// of the document) updates the document the crew member marked, and the mark
// stays on it: one favourite, the document's own.
TEST_F(LibraryScreensTest, AFavouriteStaysMarkedThroughCatalogueImportsThatUpdateItsDocument) {
    // Builds a catalogue with two documents in which only the hash and title of d-1 vary. The ids
    // stay the same between imports, and that is what lets an import find the document it has to
    // update.
    auto cat = [](const std::string& hash, const std::string& name) {
        return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Menu><Categories><Category ID=\"cat-1\" Name=\"Documents\"><Folders>"
            "<Folder ID=\"root\" ParentFolderID=\"00000000-0000-0000-0000-000000000000\" Name=\"RootFolder\"/>"
            "<Folder ID=\"f-c\" ParentFolderID=\"root\" Name=\"Cabin\" MenuName=\"Cabin\"/></Folders><Documents>"
            "<Document ID=\"d-1\" FolderID=\"f-c\" DisplayName=\"") + name + "\" Name=\"m1.pdf\" FileSize=\"1200\">"
            "<Version Version=\"1\" RevisionNumber=\"R1\" FileHash=\"" + hash + "\" Created=\"2026-01-01T10:00:00Z\"/></Document>"
            "<Document ID=\"d-2\" FolderID=\"f-c\" DisplayName=\"Other\" Name=\"m2.pdf\" FileSize=\"1200\">"
            "<Version Version=\"1\" RevisionNumber=\"R1\" FileHash=\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" Created=\"2026-01-01T10:00:00Z\"/></Document>"
            "</Documents></Category></Categories></Menu>";
    };
    auto sync = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    sync->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    auto parser = CRMenuXMLParser::make(sync, {});
    // The view points into a string that lives until the end of this statement, so the import has
    // to be done with the bytes when the call returns.
    auto first = parser->importData(base::byteView(cat(std::string(32, 'a'), "Manual 1")), false);
    ASSERT_TRUE(first.ok()) << first.error().debugDescription();
    // The import wrote through its own context; the main one gets time to follow before it is
    // searched.
    settle();
    // The ID attribute of the catalogue's Document element is stored as fileID, so d-1 finds the
    // first document.
    auto found = context->fetchObjectsForEntityNameWithPredicate(Document::kEntityName, "fileID == 'd-1'");
    ASSERT_TRUE(found.ok() && found->size() == 1);
    auto* manual = dynamic_cast<Document*>(found->front());
    auto cell = DocumentViewCell::make(services());
    cell->setDocument(manual);
    CRContextMenuDocumentHandler handler(services());
    EXPECT_EQ(menuIds(handler, cell).front(), "AddToFavoritesAction");
    handler.handleAction("AddToFavoritesAction");
    EXPECT_EQ(menuIds(handler, cell).front(), "RemoveFromFavoritesAction");
    // The character is repeated 32 times to form the hash. 'a' with the old title repeats the
    // first import, while 'c' stands for a changed file under a new title.
    const std::pair<char, const char*> imports[] = {{'a', "Manual 1"}, {'c', "Manual 1 revised"}};
    for (const auto& [hash, name] : imports) {
        auto again = parser->importData(base::byteView(cat(std::string(32, hash), name)), false);
        ASSERT_TRUE(again.ok()) << again.error().debugDescription();
        settle();
        // The cell keeps the document it was given before the imports. Had an import replaced that
        // document instead of updating it, the menu would no longer offer to remove the mark.
        EXPECT_EQ(menuIds(handler, cell).front(), "RemoveFromFavoritesAction") << name;
    }
    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    auto stored = fresh->fetchObjectsForEntityNameWithPredicate(Document::kEntityName, "fileID == 'd-1'");
    ASSERT_TRUE(stored.ok() && stored->size() == 1);
    auto* d = dynamic_cast<Document*>(stored->front());
    ASSERT_TRUE(d->favorite());
    EXPECT_TRUE(d->favorite()->isFavorite().value_or(false));
    // Counts the marked favourites in the whole store. A second one would mean that an import had
    // made a copy beside the document's own.
    auto favs = fresh->fetchObjectsForEntityNameWithPredicate(Favorite::kEntityName, "isFavorite == YES");
    EXPECT_EQ(favs->size(), 1u);
    g_openMenu.reset();
}

} // namespace
} // namespace corvane
