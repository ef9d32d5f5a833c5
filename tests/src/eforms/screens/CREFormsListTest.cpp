/*
 * Tests the eForms list from its sections, search and filter sheet to what it does with a form:
 * opening, finishing an edit, deleting and exporting. Records are inserted into the fixture's
 * context and saved, list() then builds a controller on them, and shown() turns its sections into
 * one line of text to compare. The editor and the search index are replaced by recorders and
 * callbacks, so a test ends an edit itself by calling finishEditingWithAction. Real archives and
 * working folders lie in a temporary directory, where the effects on files are checked.
 */
#include "src/app/model/ModelTestSupport.h"

#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "eforms/model/CRFormsHelper.h"
#include "eforms/model/EReport.h"
#include "eforms/screens/CREFormsFilterViewController.h"
#include "eforms/screens/CREFormsListViewController.h"
#include "eforms/screens/CREReportsSortController.h"
#include "server/CRSynchronizationManager.h"
#include "support/TempDir.h"
#include "ui/TableView.h"
#include "store/StoreEngine.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Takes the editor's place: it notes which draft the list wanted opened and shows nothing, so an
// edit stays open until the test ends it.
class RecordingEditor : public CREFormsEditorOpener {
public:
    void openEditorForEReport(const store::ObjectID& report, ui::ViewController&) override { opened.push_back(report); }
    std::vector<store::ObjectID> opened;
};

// Writes a sort change down as "column/order", for example "displayName/2", and drops the third
// argument.
class RecordingSortObserver : public CRSortObserver {
public:
    void sortDidChangeSortOrderViewColumn(const std::string& column, std::uint64_t order, const std::string&) override {
        calls.push_back(column + "/" + std::to_string(order));
    }
    std::vector<std::string> calls;
};

// Holds the store, the preferences and the recorders that the lists of a test share. What the list
// tells the outside ends up in two places: drafts to open in editor->opened, and the IDs of forms
// to index again in renewed.
class EFormsList : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        editor = std::make_shared<RecordingEditor>();
    }

    // Inserts a record without saving it, so the test has to save the context before the store
    // holds it. A submitted time of 0 leaves the date unset and does not store the first second of
    // 1970.
    EReport* report(const std::string& name, const char* state, double submitted = 0) {
        auto* r = EReport::insertNewObjectInContext(*context);
        r->setDisplayName(name);
        r->setState(std::string(state));
        if (submitted) r->setSubmittedDate(base::Date::fromTimeIntervalSince1970(submitted));
        return r;
    }

    // Makes a loaded list from what the fixture holds at the moment; a test may call it again to
    // have the rows built afresh. The search callback answers in place of the index, and when it
    // is left out the list has no index to ask.
    std::shared_ptr<CREFormsListViewController> list(std::function<std::set<std::string>(const std::string&)> search = {}) {
        CREFormsListServices services;
        services.preferences = preferences.get();
        services.paths = paths;
        services.context = context;
        services.editor = editor;
        services.searchFieldText = std::move(search);
        services.renewIndexEntry = [this](const std::string& crUIID) { renewed.push_back(crUIID); };
        services.synchronizationState = syncState;
        auto made = CREFormsListViewController::create(services);
        EXPECT_TRUE(made.ok());
        (*made)->loadViewIfNeeded();
        return *made;
    }

    // A template whose archive (one "template.xml" holding `xml`) lies in the
    // eForms folder under `hash`, as a synchronisation leaves it.
    EReport* templateWithArchive(const std::string& name, const std::string& hash, const std::string& xml) {
        fs::create_directories(paths.corvaneEReportsFolderPath());
        EXPECT_TRUE(archive::writeArchive(fs::path(paths.corvaneEReportsFolderPath()) / (hash + ".zip"),
                                          {{"template.xml", xml}})
                        .ok());
        // Inserted but not yet saved, so a test can set more fields, such as the server path,
        // before it saves the context.
        auto* made = report(name, EReport::kStateDefinition);
        made->setFileHash(hash);
        return made;
    }

    // A deletion sets files aside until the store has forgotten the record:
    // once it is over nothing set aside is left in the eForms folder.
    void expectNothingSetAside() const {
        for (const auto& entry : fs::directory_iterator(paths.corvaneEReportsFolderPath()))
            EXPECT_EQ(entry.path().filename().string().find(".deleted-"), std::string::npos) << entry.path();
    }

    // "<header>: name, name | ..." of what the list shows.
    static std::string shown(CREFormsListViewController& l) {
        // A section without a header is written as "-", so a view with a single unnamed section
        // reads "-: Voyage". An empty list gives an empty string.
        std::string out;
        auto& table = l.tableView();
        for (int s = 0; s < l.numberOfSectionsInTableView(table); ++s) {
            if (!out.empty()) out += " | ";
            out += l.tableViewTitleForHeaderInSection(table, s).value_or("-") + ":";
            for (const auto& row : l.sections()[size_t(s)].rows) out += " " + row.title;
        }
        return out;
    }

    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<RecordingEditor> editor;
    std::vector<std::string> renewed;
    // Shared with the lists made here, so a test can move a run from Running to Finished and see
    // whether they refresh.
    std::shared_ptr<CRSynchronizationManager> syncState = std::make_shared<CRSynchronizationManager>();
};

} // namespace

TEST_F(EFormsList, SectionsFollowTheStateOrderAndTheViewModes) {
    report("Fuel Report", EReport::kStateDefinition);
    report("Cabin", EReport::kStateDefinition);
    report("Fuel Report", EReport::kStateSaved, 100);
    // 200 seconds after the epoch is 00:03:20, shown as 00:03, while the record at 100 seconds
    // would show 00:01. The detail checked below therefore tells which of the two equal names
    // stands first.
    report("Fuel Report", EReport::kStateSaved, 200);
    report("Voyage", EReport::kStateSubmitted, 50);
    report("Old", EReport::kStateSent, 10);
    // A state that belongs to no section: the expected text below has no place for this record.
    report("Odd", "9 unknown");
    ASSERT_TRUE(context->save().ok());
    auto l = list();
    EXPECT_EQ(shown(*l), "eForm Templates: Cabin Fuel Report | eForm Drafts: Fuel Report Fuel Report | "
                         "eForm Outbox: Voyage | eForm Archive: Old");
    // Equal names: the newest first.
    EXPECT_EQ(l->sections()[1].rows[0].detail, "1970-01-01 00:03");
    EXPECT_EQ(l->tableViewTitleForFooterInSection(l->tableView(), 0), "Tap to fill out and submit a new eForm");

    // A view of a single state loses its header, hence the "-". The grouped view gives the same
    // text as the list did above with no view stored.
    const std::vector<std::pair<std::string, std::string>> modes = {
        {"Draft eForms", "-: Fuel Report Fuel Report"},
        {"Outbox eForms", "-: Voyage"},
        {"Grouped eForms", "eForm Templates: Cabin Fuel Report | eForm Drafts: Fuel Report Fuel Report | "
                           "eForm Outbox: Voyage | eForm Archive: Old"},
    };
    for (const auto& [mode, expected] : modes) {
        preferences->setObjectForKey(base::Value(mode), CREFormsFilterViewController::kCurrentViewKey);
        // The view mode was changed in the preferences without telling the list, so it has to be
        // reloaded to pick the change up.
        l->reloadList();
        EXPECT_EQ(shown(*l), expected) << mode;
    }
}

TEST_F(EFormsList, SearchFindsAFieldsTextANameOrARemark) {
    auto* fuel = report("Fuel Report", EReport::kStateSaved, 100);
    report("Cabin", EReport::kStateSaved, 100)->setUserRemark(std::string("seat 12C broken"));
    report("Voyage", EReport::kStateSent, 100);
    ASSERT_TRUE(context->save().ok());
    const std::string fuelID = *fuel->crUIID();
    std::vector<std::string> asked;
    // Plays the index, which answers with the crUIIDs of the forms whose fields hold the text, and
    // knows nothing but LFPG. The list matches names and remarks itself, which is why "12c" and
    // "voy" find a form although the set returned here is empty.
    auto l = list([&](const std::string& text) {
        asked.push_back(text);
        return text == "LFPG" ? std::set<std::string>{fuelID} : std::set<std::string>{};
    });
    const std::vector<std::pair<std::string, std::string>> table = {
        {"LFPG", "eForm Drafts: Fuel Report"},  // a field's text, from the index
        {"12c", "eForm Drafts: Cabin"},         // a remark, any case
        {"voy", "eForm Archive: Voyage"},       // a name
        {"nothing", ""},
        {"", "eForm Drafts: Cabin Fuel Report | eForm Archive: Voyage"},
    };
    for (const auto& [text, expected] : table) {
        l->searchBarTextDidChange(l->searchBar(), text);
        EXPECT_EQ(shown(*l), expected) << text;
    }
    // Five texts were searched and four of them reached the callback.
    EXPECT_EQ(asked.size(), 4u) << "an empty search asks the index nothing";
}

TEST_F(EFormsList, OpeningATemplateMakesADraftWithItsOwnArchive) {
    const std::string hash = "0123456789abcdef0123456789abcdef";
    auto* tmpl = templateWithArchive("Fuel Report", hash, "<form><flight/></form>");
    tmpl->setGuid(std::string("G1"));
    tmpl->setServerPath(std::string("Fuel Report.zip"));
    // This record names an archive that was not put on the disk, so opening it has to fail.
    auto* missing = report("Cabin", EReport::kStateDefinition);
    missing->setFileHash(std::string("fedcba9876543210fedcba9876543210"));
    auto* trashed = report("Gone", EReport::kStateTrashed);
    ASSERT_TRUE(context->save().ok());
    auto l = list();

    auto draft = l->openEReport(tmpl->objectID());
    ASSERT_TRUE(draft);
    ASSERT_EQ(editor->opened.size(), 1u);
    auto* form = EReport::existingObjectWithIDInContext(*draft, *context);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->state(), EReport::kStateSaved);
    EXPECT_EQ(form->guid(), "G1");
    EXPECT_FALSE(form->updateDate_()) << "a draft never saved";
    EXPECT_TRUE(fs::is_regular_file(*form->templateFilePath(paths)));
    EXPECT_TRUE(fs::is_regular_file(*form->zipFilePath(paths)));
    // The draft must not carry the template's hash, which is the name of the template's zip in the
    // eForms folder.
    EXPECT_NE(form->fileHash(), hash);
    EXPECT_EQ(tmpl->state(), EReport::kStateDefinition);
    // A second opening makes a second draft.
    EXPECT_TRUE(l->openEReport(tmpl->objectID()));
    EXPECT_EQ(shown(*l), "eForm Templates: Cabin Fuel Report | eForm Drafts: Fuel Report Fuel Report | eForm Trash: Gone");

    // A template whose archive is missing makes nothing; a trashed form is not opened.
    EXPECT_FALSE(l->openEReport(missing->objectID()));
    EXPECT_FALSE(l->openEReport(trashed->objectID()));
    // Four openings were tried and two refused; the editor heard of the two that worked.
    EXPECT_EQ(editor->opened.size(), 2u);
    // A refused opening must leave no pending insert behind, which the next save would otherwise
    // write to the store.
    EXPECT_FALSE(context->hasChanges());
    // The trash row cannot even be selected.
    EXPECT_FALSE(l->tableViewWillSelectRowAtIndexPath(l->tableView(), ui::IndexPath{2, 0}));
    EXPECT_FALSE(l->tableViewCanEditRowAtIndexPath(l->tableView(), ui::IndexPath{0, 0})) << "a template is not deleted";
}

TEST_F(EFormsList, FilterSheetSortsAndStoresTheViewMode) {
    auto sort = std::make_shared<CREReportsSortController>(*preferences);
    // Without a stored view mode the first column and "All eForms" are marked.
    sort->sortState().setSortColumn("submittedDate");
    auto sheet = std::make_shared<CREFormsFilterViewController>(sort, *preferences, nullptr);
    auto observer = std::make_shared<RecordingSortObserver>();
    sheet->setSortObserver(observer);
    int changes = 0;
    sheet->setViewModeChanged([&] { ++changes; });
    sheet->loadViewIfNeeded();
    ASSERT_EQ(sheet->sections().size(), 2u);
    EXPECT_EQ(sheet->sections()[0].items, (std::vector<std::string>{"Name", "Submitted Date"}));
    EXPECT_EQ(sheet->sections()[1].items,
              (std::vector<std::string>{"All eForms", "Grouped eForms", "Draft eForms", "Outbox eForms"}));
    // One row for the sort section and one for the view section, both counted from zero: {0, 0} is
    // "Name" with "All eForms".
    EXPECT_EQ(sheet->selection(), (std::array<int, 2>{0, 0}));
    auto& table = *sheet->tableView();
    // Choosing "Name" for the first time reports order 2, choosing it again turns that to 1, and
    // going over to "Submitted Date" reports 1.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 1});
    EXPECT_EQ(observer->calls, (std::vector<std::string>{"displayName/2", "displayName/1", "submittedDate/1"}));
    // Row 2 of the second section is "Draft eForms". It goes into the preferences under the key
    // that the list reads, and the change callback is called once.
    sheet->tableViewDidSelectRowAtIndexPath(table, {1, 2});
    EXPECT_EQ(preferences->stringForKey(CREFormsFilterViewController::kCurrentViewKey), "Draft eForms");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(observer->calls.size(), 3u) << "a filter is not a sort";
    // A stored view mode and sort are marked when the sheet opens again.
    auto again = std::make_shared<CREFormsFilterViewController>(sort, *preferences, nullptr);
    // The last sort chosen was "Submitted Date", row 1, and the stored view is "Draft eForms", row
    // 2. Now that a view is stored the sort column is marked too, unlike at the first opening.
    EXPECT_EQ(again->selection(), (std::array<int, 2>{1, 2}));
}

TEST_F(EFormsList, TheEditorsEndWritesTheArchiveAndTheState) {
    testsupport::TempDir scratch;
    const std::string hash = "0123456789abcdef0123456789abcdef";
    auto* tmpl = templateWithArchive("Fuel Report", hash, "<form><flight/></form>");
    tmpl->setServerPath(std::string("Fuel Report.zip"));
    ASSERT_TRUE(context->save().ok());
    auto l = list();
    // Looks the record up by ID at each call, since a pointer kept across a deletion would dangle.
    // A record that no longer exists reads "<gone>", which no real state is expected to equal.
    auto stateOf = [&](const store::ObjectID& id) {
        auto* r = EReport::existingObjectWithIDInContext(id, *context);
        return r ? r->state().value_or("") : std::string("<gone>");
    };

    // Cancel on a draft never saved deletes it with its files.
    auto first = *l->openEReport(tmpl->objectID());
    // The path is asked for while the record still exists; after the cancel there is nobody left
    // to ask.
    const fs::path firstFolder = *EReport::existingObjectWithIDInContext(first, *context)->workingFolderPath(paths);
    ASSERT_TRUE(l->finishEditingWithAction(first, CREFormAction::Cancel).ok());
    EXPECT_EQ(stateOf(first), "<gone>");
    EXPECT_FALSE(fs::exists(firstFolder));

    // Save keeps a draft, with the page's fields in its archive; cancel then keeps it.
    auto draft = *l->openEReport(tmpl->objectID());
    auto* form = EReport::existingObjectWithIDInContext(draft, *context);
    // Changes the working file alone, as the page does during an edit. The archive gets the new
    // text when the edit ends with a save.
    testsupport::writeFile(*form->templateFilePath(paths), "<form><flight>CV123</flight></form>");
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Save).ok());
    EXPECT_EQ(stateOf(draft), EReport::kStateSaved);
    EXPECT_TRUE(form->updateDate_());
    // value_or(true) makes an unset flag fail as well: the save has to leave the flag set to
    // false.
    EXPECT_FALSE(form->isIndexed().value_or(true));
    const fs::path back = scratch / "back";
    // The archive is unpacked somewhere else to see what it holds, because the working folder
    // would read CV123 even if the zip had not been written again.
    ASSERT_TRUE(CRFormsHelper::expandZipFileToFolder(*form->zipFilePath(paths), back.string()));
    EXPECT_EQ(testsupport::readFile(back / "template.xml"), "<form><flight>CV123</flight></form>");
    // What the page kept as the crew typed goes with a cancelled edit: the
    // draft is as last saved.
    testsupport::writeFile(*form->templateFilePath(paths), "<form><flight>XY999</flight></form>");
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Cancel).ok());
    EXPECT_EQ(stateOf(draft), EReport::kStateSaved);
    EXPECT_EQ(testsupport::readFile(*form->templateFilePath(paths)), "<form><flight>CV123</flight></form>");

    // Copy makes a separate draft and opens it; send moves the original to the outbox.
    const auto opened = editor->opened.size();
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Copy).ok());
    // Compared with the count taken before the copy, since the earlier openings of this test are
    // recorded too.
    EXPECT_EQ(editor->opened.size(), opened + 1);
    EXPECT_NE(editor->opened.back(), draft);
    EXPECT_EQ(stateOf(editor->opened.back()), EReport::kStateSaved);
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Send).ok());
    EXPECT_EQ(stateOf(draft), EReport::kStateSubmitted);
    // Saving a form in the outbox keeps its state.
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Save).ok());
    EXPECT_EQ(stateOf(draft), EReport::kStateSubmitted);

    // A form whose archive cannot be written keeps its state and says so.
    fs::remove_all(*form->workingFolderPath(paths));
    fs::remove(fs::path(paths.corvaneEReportsFolderPath()) / (hash + ".zip"));
    // Inserted directly and not opened from a template, so it was given neither a hash nor a
    // template file to build an archive from.
    auto* lone = report("Lone", EReport::kStateSaved);
    // Gives the record the date of an earlier save, so that it does not pass for a draft never
    // saved.
    lone->setUpdateDate_(base::Date::now());
    ASSERT_TRUE(context->save().ok());
    auto failed = l->finishEditingWithAction(lone->objectID(), CREFormAction::Send);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().failureReason(), "Could not save eForm Lone");
    // A send that cannot write the archive must not change the state, or the outbox would hold a
    // form with no file to upload.
    EXPECT_EQ(stateOf(lone->objectID()), EReport::kStateSaved);
    EXPECT_FALSE(l->finishEditingWithAction(lone->objectID(), CREFormAction::Copy).ok());
}

TEST_F(EFormsList, AWrittenFormIsIndexedAgainAndTheEndOfASynchronisationIsShown) {
    auto* tmpl = templateWithArchive("Fuel Report", "fedcba9876543210fedcba9876543210", "<form><fuel/></form>");
    ASSERT_TRUE(context->save().ok());
    auto l = list();

    // Only what was written is indexed again: a save and a send, not a cancel or a failed write.
    auto draft = *l->openEReport(tmpl->objectID());
    const std::string id = EReport::existingObjectWithIDInContext(draft, *context)->crUIID().value_or("");
    // With an empty ID the comparison of renewed below could match empty entries and prove
    // nothing.
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Save).ok());
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Cancel).ok());
    ASSERT_TRUE(l->finishEditingWithAction(draft, CREFormAction::Send).ok());
    auto* lone = report("Lone", EReport::kStateSaved);
    ASSERT_TRUE(context->save().ok());
    EXPECT_FALSE(l->finishEditingWithAction(lone->objectID(), CREFormAction::Save).ok());
    // Four edits were ended: save, cancel and send on the draft, and a failed save on "Lone". Two
    // of them wrote an archive, so the draft's ID stands here twice.
    EXPECT_EQ(renewed, (std::vector<std::string>{id, id}));

    // What a synchronisation brought shows once the run has ended, not while it runs.
    const std::string before = shown(*l);
    // Inserted after the list was built, as if a run had just brought it, so the list can show it
    // only by building its rows again.
    report("Cabin Defect Report", EReport::kStateDefinition);
    ASSERT_TRUE(context->save().ok());
    syncState->setSyncState(CRSynchronizationManager::Running);
    // What the main queue holds by now has run once this has.
    bool drained = false;
    // The marker goes to the end of the queue, behind a refresh that the change to Running might
    // have queued. Once it has run, such a refresh would have run too; without the wait the next
    // check could pass merely because it came too early.
    base::DispatchQueue::main().async([&] { drained = true; });
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return drained; }, std::chrono::seconds(2)));
    EXPECT_EQ(shown(*l), before);
    syncState->setSyncState(CRSynchronizationManager::Finished);
    // Waits up to two seconds while the main loop runs, so the test does not depend on the refresh
    // happening inside setSyncState itself.
    EXPECT_TRUE(base::RunLoop::main().runUntil(
        [&] { return shown(*l).find("Cabin Defect Report") != std::string::npos; }, std::chrono::seconds(2)))
        << shown(*l);
}

TEST_F(EFormsList, ASwipedFormGoesWithItsFilesAndATemplateStays) {
    const std::string hash = "00112233445566778899aabbccddeeff";
    auto* tmpl = templateWithArchive("Fuel Report", hash, "<form><fuel/></form>");
    ASSERT_TRUE(context->save().ok());
    auto l = list();
    // Two drafts of one template: deleting one leaves the other and the template whole.
    auto kept = *l->openEReport(tmpl->objectID());
    auto gone = *l->openEReport(tmpl->objectID());
    auto* form = EReport::existingObjectWithIDInContext(gone, *context);
    // Both paths are taken before the swipe, because this may be the draft that is deleted and its
    // record could then no longer give them.
    const fs::path folder = *form->workingFolderPath(paths), zip = *form->zipFilePath(paths);
    ASSERT_TRUE(fs::exists(folder) && fs::exists(zip));
    ASSERT_EQ(shown(*l), "eForm Templates: Fuel Report | eForm Drafts: Fuel Report Fuel Report");

    const ui::IndexPath drafts{1, 0};
    ASSERT_TRUE(l->tableViewCanEditRowAtIndexPath(l->tableView(), drafts));
    // The two drafts have the same name and the test does not fix which stands first. The row's ID
    // is therefore read before the swipe, and the checks below follow whichever draft went.
    const auto swiped = l->sections()[1].rows[0].id;
    l->tableViewCommitEditingStyle(l->tableView(), ui::TableViewCellEditingStyle::Delete, drafts);
    EXPECT_EQ(shown(*l), "eForm Templates: Fuel Report | eForm Drafts: Fuel Report");
    EXPECT_EQ(EReport::existingObjectWithIDInContext(swiped, *context), nullptr);
    const auto other = swiped == gone ? kept : gone;
    auto* left = EReport::existingObjectWithIDInContext(other, *context);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(fs::exists(*left->workingFolderPath(paths)));
    EXPECT_TRUE(fs::exists(*left->zipFilePath(paths)));
    // The two paths belong to the draft called gone, so they must have vanished if that was the
    // one swiped. Otherwise they are the survivor's, and the checks above have covered them.
    if (swiped == gone) {
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(fs::exists(zip));
    }
    expectNothingSetAside();
    // The template's own zip has to outlive its drafts, or no further draft could be made from it.
    EXPECT_TRUE(fs::exists(fs::path(paths.corvaneEReportsFolderPath()) / (hash + ".zip")));

    // A template is not the crew's to delete.
    EXPECT_FALSE(l->tableViewCanEditRowAtIndexPath(l->tableView(), {0, 0}));
    // The table's answer above stops the swipe alone; deleteEReport has to refuse a template by
    // itself when it is called directly.
    EXPECT_FALSE(l->deleteEReport(tmpl->objectID()));
    EXPECT_NE(EReport::existingObjectWithIDInContext(tmpl->objectID(), *context), nullptr);
}

TEST_F(EFormsList, ADeleteTheStoreRefusesLeavesTheFormAndItsFilesAndSaysSo) {
    auto* tmpl = templateWithArchive("Fuel Report", "00112233445566778899aabbccddeeff", "<form><fuel/></form>");
    ASSERT_TRUE(context->save().ok());
    auto l = list();
    const auto draft = *l->openEReport(tmpl->objectID());
    auto* form = EReport::existingObjectWithIDInContext(draft, *context);
    const fs::path folder = *form->workingFolderPath(paths), zip = *form->zipFilePath(paths);
    ASSERT_TRUE(fs::exists(folder / "template.xml") && fs::exists(zip));

    // The store refuses every deletion, as a full or read-only disk would.
    ASSERT_TRUE(context->engine()
                    ->execForTesting("CREATE TRIGGER refuse BEFORE DELETE ON Z_BaseItem "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
    // RAISE(ABORT) makes SQLite undo the DELETE and return an error. deleteEReport has to pass the
    // failure on and leave the record and the files as they were.
    auto refused = l->deleteEReport(draft);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().localizedDescription(), "Error");
    EXPECT_EQ(refused.error().failureReason(), "Could not delete eForm Fuel Report");
    // The form is still there, listed, with its folder and archive where they were.
    ASSERT_NE(EReport::existingObjectWithIDInContext(draft, *context), nullptr);
    // The deletion has to be taken back in memory as well; left pending, the next save would try
    // it again.
    EXPECT_FALSE(context->hasChanges());
    // Asked through reopened() and not through context, which might still know the object after
    // its row had gone.
    EXPECT_TRUE(reopened()->existingObjectWithID(draft).ok()) << "the store still holds it";
    EXPECT_EQ(shown(*l), "eForm Templates: Fuel Report | eForm Drafts: Fuel Report");
    EXPECT_TRUE(fs::exists(folder / "template.xml"));
    EXPECT_TRUE(fs::exists(zip));
    expectNothingSetAside();

    // Once the store takes deletions again the same form goes.
    ASSERT_TRUE(context->engine()->execForTesting("DROP TRIGGER refuse").ok());
    EXPECT_TRUE(l->deleteEReport(draft).ok());
    EXPECT_EQ(EReport::existingObjectWithIDInContext(draft, *context), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(zip));
}

TEST_F(EFormsList, OnlyTemplatesThatCameWithTheLastSynchronisationAreNew) {
    // The stamps are seconds since 1970. With a run started at 3000, "Cabin Report" (3000) is new
    // and the "Fuel Report" template (1000) is not; with a start at 6000 neither is. The draft at
    // 5000 is later than 3000 and is still not new, because it is no template.
    report("Fuel Report", EReport::kStateDefinition, 1000);
    report("Cabin Report", EReport::kStateDefinition, 3000);
    report("Fuel Report", EReport::kStateSaved, 5000);
    ASSERT_TRUE(context->save().ok());
    // Builds a new list at each call, so the start date set just before is the one that counts.
    // The result is "title/state" with a blank after it for the rows marked new, and empty if
    // there are none.
    auto newOnes = [&] {
        std::string out;
        auto l = list();
        for (const auto& section : l->sections())
            for (const auto& row : section.rows)
                if (row.isNew) out += row.title + "/" + row.state + " ";
        return out;
    };
    // No synchronisation has started yet: nothing is new.
    EXPECT_EQ(newOnes(), "");
    // A template stamped at the very start of the run counts as new; a draft never does.
    preferences->setSynchronizeLastSyncStartDate(base::Date::fromTimeIntervalSince1970(3000));
    EXPECT_EQ(newOnes(), "Cabin Report/0 definition ");
    preferences->setSynchronizeLastSyncStartDate(base::Date::fromTimeIntervalSince1970(6000));
    EXPECT_EQ(newOnes(), "");
}

TEST_F(EFormsList, ACopyForTroubleshootingLandsUnderItsServerPathInTheTransferArea) {
    auto* tmpl = templateWithArchive("Fuel Report", "0123456789abcdef0123456789abcdef", "<form><fuel/></form>");
    ASSERT_TRUE(context->save().ok());
    auto l = list();
    const auto draft = *l->openEReport(tmpl->objectID());
    auto* form = EReport::existingObjectWithIDInContext(draft, *context);
    const fs::path area = paths.applicationDocumentsFolderPath();
    fs::create_directories(area);
    // An earlier copy is replaced.
    testsupport::writeFile(area / "Fuel Report.zip", "an earlier copy");

    // The extension .erp becomes .zip and subfolders are kept. A path that climbs out with ".." or
    // starts at the root is refused, since the copy would land outside the area.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // the form's server path, where its copy lands ("": refused)
        {"Fuel Report.erp", "Fuel Report.zip"},
        {"Reports/2024/Fuel Report.erp", "Reports/2024/Fuel Report.zip"},
        {"../Fuel Report.erp", ""},
        {"/tmp/Fuel Report.erp", ""},
    };
    for (const auto& [serverPath, lands] : cases) {
        // The one draft is used for all rows, and its new server path is saved before the export
        // looks at the record.
        form->setServerPath(serverPath);
        ASSERT_TRUE(context->save().ok());
        auto exported = CREFormsListViewController::exportEFormToTransfer(paths, draft, *context);
        if (lands.empty()) {
            ASSERT_FALSE(exported.ok()) << serverPath;
            EXPECT_EQ(exported.error().failureReason(), "The eForm's server path is not usable");
            continue;
        }
        ASSERT_TRUE(exported.ok()) << serverPath << ": " << exported.error().failureReason();
        // A zip file starts with the letters PK, so this shows that an archive arrived. For the
        // first row it also shows that the text of the earlier copy was replaced.
        EXPECT_EQ(testsupport::readFile(area / lands).substr(0, 2), "PK") << lands;
    }
    // Nothing half-written is left in the area, nor anything outside it.
    for (const auto& entry : fs::recursive_directory_iterator(area))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    // One level above the area is where "../Fuel Report.erp" would have put its copy.
    EXPECT_FALSE(fs::exists(area.parent_path() / "Fuel Report.zip"));
}
