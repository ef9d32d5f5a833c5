/*
 * Tests the information screen: its menu of system actions, the rows it shows, and the log,
 * environment and system file screens opened from it. The screen gets its data and actions from a
 * set of hooks, which the fixture fills with functions that record each request or return values
 * the test can change. A test adjusts the hooks, opens the screen, picks a menu entry, answers the
 * alert that follows, and compares the record and the rows. Callbacks for slow work are stored, so
 * the test decides when, in which order and on which thread they answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "HomeScreenTestSupport.h"
#include "base/RunLoop.h"
#include "TabBar/CREnvironmentVarsInformationView.h"
#include "TabBar/CRLogsViewController.h"
#include "TabBar/CRSystemFileInformationView.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"
#include "store/ManagedObjectContext.h"
#include "TabBar/InformationViewController.h"
#include "server/CRCurrentServer.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TextView.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The system actions of the information screen, each hook recording what it
// was asked.
class InformationActionsTest : public hometest::HomeScreenTest {
protected:
    // Fills the hooks but makes no screen, so a test can still add or replace hooks before it
    // calls open().
    void SetUp() override {
        // Has to come first, because the lines below use the preferences, themes and folder it
        // creates.
        HomeScreenTest::SetUp();
        currentServer = std::make_shared<CRCurrentServer>(*preferences);
        fs::create_directories(logs());
        // The 2048 bytes are what the log size row later shows as 2.0 KB. The temporary stream
        // closes at the end of this statement, so the file is complete before anything measures
        // it.
        std::ofstream(logs() / "a.log") << std::string(2048, 'x');
        sources.indexFileSize = [] { return std::int64_t(0); };
        sources.indexEntriesCount = [] { return std::int64_t(0); };
        sources.serverName = [this] { return currentServer->serverName(); };
        sources.paths = paths();
        sources.logsPath = logs().string();
        sources.themeManager = themes;
        sources.indexState = [this] { return indexState; };
        sources.syncState = [this] { return syncState; };
        // The request is recorded even when the answer is false, so a test can tell a refused
        // start from one never asked for.
        sources.startIndexing = [this] {
            asked.push_back("start indexing");
            return ftsEnabled;
        };
        sources.resetIndex = [this] { asked.push_back("reset index"); };
        sources.logsText = [] { return std::string("newest\nolder\n"); };
        // Really deletes the file, so that the size row has something new to show when it is read
        // again.
        sources.resetLogs = [this] {
            asked.push_back("reset logs");
            fs::remove(logs() / "a.log");
        };
        // Keeps the completion instead of calling it, which leaves the upload running until the
        // test answers.
        sources.uploadLogs = [this](std::function<void(std::optional<base::Error>)> done) {
            asked.push_back("upload");
            uploadDone = std::move(done);
        };
        // With this setting off, the menu has no Upload Logs entry.
        preferences->setIsOAuthEnabled(true);
    }
    fs::path logs() const { return dir.path() / "logs"; }
    // Creates the screen from the hooks as they are now and shows it inside a navigation
    // controller. The fixture and the window both hold it afterwards, so a test that wants it
    // freed must release both.
    InformationViewController& open() {
        auto made = InformationViewController::create(*preferences, sources);
        EXPECT_TRUE(made);
        screen = *made;
        show(std::make_shared<ui::NavigationController>(screen));
        return *screen;
    }
    // Builds the menu anew on each call without presenting it, so a changed state shows in the
    // next list.
    std::vector<std::string> entries() {
        std::vector<std::string> titles;
        auto sheet = screen->makeActionsMenu(screen->systemActionsButton());
        for (const auto& action : sheet->actions())
            titles.push_back(action->title());
        return titles;
    }
    // Gives null when nothing is presented, and also when the presented screen is not an alert.
    ui::AlertController* alert() { return dynamic_cast<ui::AlertController*>(screen->presentedViewController()); }
    // Opens the menu and chooses an entry. The menu is itself an alert controller, so alert()
    // means the menu before the choice and any question or error after it. A failed ASSERT leaves
    // just this helper, and the test goes on.
    void pick(const std::string& entry) {
        screen->showActionsMenu(screen->systemActionsButton());
        ui::runMainLoopUntilIdle();
        ASSERT_NE(alert(), nullptr);
        ASSERT_TRUE(alert()->pickAction(entry)) << entry;
        ui::runMainLoopUntilIdle();
    }
    // Presses a button of the alert now shown and lets the main loop finish what follows, so the
    // next alert can be presented.
    void answer(const std::string& button) {
        ASSERT_NE(alert(), nullptr);
        ASSERT_TRUE(alert()->pickAction(button)) << button;
        ui::runMainLoopUntilIdle();
    }

    std::shared_ptr<CRCurrentServer> currentServer;
    InformationViewController::Sources sources;
    std::shared_ptr<InformationViewController> screen;
    // The tests use 1 for indexing in progress and 2 for indexing ended; an empty value stands for
    // an app without the documentation module.
    std::optional<std::int64_t> indexState = 0;
    // At 2 a synchronisation is running and index actions are refused; 1 means it is waiting,
    // which refuses nothing.
    std::int64_t syncState = 0;
    bool ftsEnabled = true;
    std::vector<std::string> asked;
    std::function<void(std::optional<base::Error>)> uploadDone;
};

TEST_F(InformationActionsTest, TheMenuOffersWhatTheAppAndTheBackEndAllow) {
    open();
    const std::vector<std::string> all = {"Start Indexing", "Reset Index", "Show Logs", "Reset Logs", "Upload Logs",
                                          "Cancel"};
    EXPECT_EQ(entries(), all);
    const std::vector<std::string> withoutIndex = {"Show Logs", "Reset Logs", "Upload Logs", "Cancel"};
    // Index entries disappear while indexing runs, but the log entries stay.
    indexState = 1;
    EXPECT_EQ(entries(), withoutIndex) << "while indexing";
    indexState = std::nullopt;
    EXPECT_EQ(entries(), withoutIndex) << "without a documentation module";
    // The index state is still empty here, so this list lacks both the index entries and the
    // upload.
    preferences->setIsOAuthEnabled(false);
    EXPECT_EQ(entries(), std::vector<std::string>({"Show Logs", "Reset Logs", "Cancel"})) << "first generation";
    EXPECT_EQ(screen->makeActionsMenu(screen->systemActionsButton())->preferredStyle(),
              ui::AlertControllerStyle::ActionSheet);
}

TEST_F(InformationActionsTest, IndexActionsAreRefusedWhileASynchronisationRuns) {
    open();
    syncState = 2;
    // The menu still offers both entries during a synchronisation; the refusal comes after the
    // choice, as an error alert.
    for (const char* entry : {"Start Indexing", "Reset Index"}) {
        SCOPED_TRACE(entry);
        pick(entry);
        ASSERT_NE(alert(), nullptr);
        EXPECT_EQ(alert()->title(), "Error");
        EXPECT_EQ(alert()->message(), "Action is not possible during running synchronization. Please, try again "
                                      "after synchronization is completed.");
        answer("OK");
    }
    // The hooks were never called, so the check comes before the action and not after it.
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(screen->isIndexSpinnerShown());
}

TEST_F(InformationActionsTest, StartIndexingShowsTheSpinnerOnlyWhenIndexingStarted) {
    open();
    // Makes the start hook answer false, and the screen must then leave the spinner hidden.
    ftsEnabled = false;
    pick("Start Indexing");
    EXPECT_FALSE(screen->isIndexSpinnerShown()) << "full-text search off: nothing would ever stop it";
    ftsEnabled = true;
    pick("Start Indexing");
    EXPECT_TRUE(screen->isIndexSpinnerShown());
    // Read again once indexing has ended, the rows hide it.
    screen->fillSystemInformation();
    EXPECT_FALSE(screen->isIndexSpinnerShown());
    // Both attempts reached the hook, so the spinner depends on its answer and not on the choice
    // in the menu.
    EXPECT_EQ(asked, std::vector<std::string>({"start indexing", "start indexing"}));
}

// Indexing that ends on its own, told on the indexer's thread, takes the
// spinner with it; the screen that goes stops observing.
TEST_F(InformationActionsTest, TheSpinnerFollowsTheIndexStateAsItChanges) {
    std::function<void()> changed;
    // Shared with the token's closure, so the flag stays valid whichever of the two is destroyed
    // last.
    auto observing = std::make_shared<bool>(false);
    sources.observeIndexState = [&changed, observing](std::function<void()> callback) {
        changed = std::move(callback);
        *observing = true;
        // The token runs its closure when it is released, which turns the flag false once the
        // screen gives up observing.
        return base::ObserverToken([observing] { *observing = false; });
    };
    open();
    ASSERT_TRUE(changed);
    pick("Start Indexing");
    EXPECT_TRUE(screen->isIndexSpinnerShown());
    indexState = 1;
    // The state is set before the thread starts and the thread is joined, so the two never touch
    // it at once. The spinner is looked at after the main loop has run, where the screen does its
    // update.
    std::thread([&] { changed(); }).join();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(screen->isIndexSpinnerShown()) << "still indexing";
    indexState = 2;
    std::thread([&] { changed(); }).join();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(screen->isIndexSpinnerShown()) << "indexing ended";
    // Started from elsewhere (a synchronisation's new documents), it shows too.
    indexState = 1;
    changed();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(screen->isIndexSpinnerShown());
    // Takes the window's reference away; the next line drops the fixture's, and with both gone the
    // screen is destroyed.
    show(std::make_shared<ui::ViewController>());
    screen.reset();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(*observing);
    // A change told after the screen went finds nothing to update.
    changed();
    ui::runMainLoopUntilIdle();
}

TEST_F(InformationActionsTest, ResetsAskFirstAndChangeNothingWhenCancelled) {
    open();
    // 2048 bytes divided by 1024 gives 2.0 KB, the size of the one log file made in setup.
    EXPECT_EQ(screen->shownRows()["Log Files Size"], "2.0 KB");
    pick("Reset Logs");
    ASSERT_NE(alert(), nullptr);
    // The question is a centred alert, which also tells it from the menu, an action sheet.
    EXPECT_EQ(alert()->preferredStyle(), ui::AlertControllerStyle::Alert);
    answer("Cancel");
    pick("Reset Index");
    answer("Cancel");
    EXPECT_TRUE(asked.empty());

    pick("Reset Logs");
    answer("Reset Logs");
    // The row changes without a call to refill it, so a confirmed reset reads the rows again by
    // itself.
    EXPECT_EQ(screen->shownRows()["Log Files Size"], "0 KB");
    pick("Reset Index");
    // A synchronisation that began while the question was open still refuses it.
    syncState = 2;
    // The state is checked again at the answer, not just when the entry is picked, so this
    // confirmation ends in an error.
    answer("Reset Index");
    EXPECT_EQ(alert()->title(), "Error");
    answer("OK");
    syncState = 0;
    pick("Reset Index");
    answer("Reset Index");
    // Of three index resets asked for, one was cancelled and one refused, which leaves a single
    // call to the hook.
    EXPECT_EQ(asked, std::vector<std::string>({"reset logs", "reset index"}));
}

// The peer-sync store's reset is offered only while peer sync is on, asks
// first, and reads the rows again once peer sync has started again.
TEST_F(InformationActionsTest, TheBriefingSynchronisationResetIsOfferedWithPeerSyncAndAsksFirst) {
    // Used as a marker: the row changes from 0 to 7 when the rows are read again, and that tells
    // whether a refresh took place.
    std::int64_t indexEntries = 0;
    sources.indexEntriesCount = [&indexEntries] { return indexEntries; };
    std::function<void()> resetDone;
    sources.resetBriefingSynchronisation = [&](std::function<void()> done) {
        asked.push_back("reset briefing synchronisation");
        // Holding the completion back keeps the reset unfinished, so the test can look at the
        // screen before and after its end.
        resetDone = std::move(done);
    };
    open();
    EXPECT_EQ(entries(), std::vector<std::string>({"Start Indexing", "Reset Index", "Show Logs", "Reset Logs",
                                                   "Upload Logs", "Cancel"}))
        << "peer sync off";
    preferences->setBoolForKey(true, "dittoEnabled");
    EXPECT_EQ(entries(), std::vector<std::string>({"Start Indexing", "Reset Index", "Show Logs", "Reset Logs",
                                                   "Upload Logs", "Reset Briefing Synchronisation", "Cancel"}));

    pick("Reset Briefing Synchronisation");
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->title(), "Reset Briefing Synchronisation");
    answer("Cancel");
    EXPECT_TRUE(asked.empty()) << "cancelled: nothing reset";

    pick("Reset Briefing Synchronisation");
    answer("Reset");
    ASSERT_EQ(asked, std::vector<std::string>({"reset briefing synchronisation"}));
    asked.clear();
    ASSERT_TRUE(resetDone);
    indexEntries = 7;
    // The count is already 7, but shownRows() gives what was last filled in.
    EXPECT_EQ(screen->shownRows()["Index Entries"], "0") << "the rows wait for the reset's end";
    resetDone();
    EXPECT_EQ(screen->shownRows()["Index Entries"], "7");
    // A screen closed before the reset ended is not reached.
    pick("Reset Briefing Synchronisation");
    answer("Reset");
    // Moves the second reset's completion aside so it can be called after the screen is gone.
    auto late = std::move(resetDone);
    std::weak_ptr<InformationViewController> closed = screen;
    screen.reset();
    show(std::make_shared<ui::ViewController>());
    // Proves that the waiting completion does not keep the screen alive, so the call below really
    // does meet a missing screen.
    EXPECT_TRUE(closed.expired());
    late();
}

// With peer sync on, the row shows the peer store's counts once they are
// read; a count that finishes after a newer one is not shown.
TEST_F(InformationActionsTest, TheBriefingSynchronisationRowShowsThePeerStoresCounts) {
    // Collects the completions in the order they were asked for, so index 0 is the older count and
    // index 1 the newer.
    std::vector<std::function<void(std::int64_t, std::int64_t)>> counting;
    sources.peerSyncCounts = [&](std::function<void(std::int64_t, std::int64_t)> done) {
        counting.push_back(std::move(done));
    };
    open();
    const auto row = [this] { return screen->shownRows()["Briefing synchronisation"]; };
    EXPECT_EQ(row(), "off") << "peer sync off";
    // With peer sync off the store is not even asked for its counts.
    EXPECT_TRUE(counting.empty());

    preferences->setBoolForKey(true, "dittoEnabled");
    // Changing the preference alone does not redraw the row, so the rows are filled again by hand.
    screen->fillSystemInformation();
    // The ellipses hold the place of both numbers until a count answers.
    EXPECT_EQ(row(), "briefings: \u2026, documents: \u2026");
    screen->fillSystemInformation();
    ASSERT_EQ(counting.size(), 2u);
    // The newer request answers first with 3 and 12. The older one then brings 1 and 1, which must
    // be dropped, or the row would go back to outdated numbers.
    counting[1](3, 12);
    EXPECT_EQ(row(), "briefings: 3, documents: 12");
    counting[0](1, 1);
    EXPECT_EQ(row(), "briefings: 3, documents: 12") << "the older count came late";
}

TEST_F(InformationActionsTest, UploadShowsTheLoaderAndThenTheOutcome) {
    struct Case {
        const char* name;
        std::optional<base::Error> error;
        const char* message;
    } cases[] = {
        {"success", std::nullopt, "Log files have been successfully uploaded"},
        {"failure", base::Error("CRLogFileUploader", 3, "rejected"), "Error while uploading Log files"},
    };
    open();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        pick("Upload Logs");
        ASSERT_TRUE(uploadDone);
        EXPECT_EQ(alert(), nullptr) << "only the loader while the upload runs";
        // The uploader answers on a transfer thread.
        std::thread([done = std::move(uploadDone), error = c.error] { done(error); }).join();
        // A moved-from function has no specified content, so it is emptied here; the check in the
        // next round then proves that a new upload was started.
        uploadDone = nullptr;
        ui::runMainLoopUntilIdle();
        // The outcome may appear later than the first idle moment, so the loop runs on until an
        // alert is there, for two seconds at most.
        base::RunLoop::main().runUntil([this] { return alert() != nullptr; }, std::chrono::seconds(2));
        ASSERT_NE(alert(), nullptr);
        EXPECT_EQ(alert()->title(), "Uploading Log files");
        EXPECT_EQ(alert()->message(), c.message);
        answer("OK");
    }
}

TEST_F(InformationActionsTest, ShowLogsOpensTheLogTextInAFormSheetThatCloses) {
    open();
    pick("Show Logs");
    // The logs are presented from the surrounding navigation controller, unlike the environment
    // and system file screens, which the information screen presents itself.
    auto* navigation = dynamic_cast<ui::NavigationController*>(screen->navigationController()->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    auto* logs = dynamic_cast<CRLogsViewController*>(navigation->topViewController());
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(logs->title(), "Logs");
    EXPECT_EQ(logs->logsTextView()->text(), "newest\nolder\n");
    EXPECT_FALSE(logs->logsTextView()->isEditable());
    // The sole button on the right closes the sheet, and that is checked by performing its action.
    auto close = logs->navigationItem().rightBarButtonItems();
    ASSERT_EQ(close.size(), 1u);
    ASSERT_TRUE(close.front()->performAction());
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(screen->navigationController()->presentedViewController(), nullptr);
}

TEST_F(InformationActionsTest, TheEnvironmentVariablesAreReadAwayFromTheMainThreadAndShownReadOnly) {
    // Keeps the work instead of running it, so the view can be looked at before the read has
    // happened.
    std::vector<std::function<void()>> background;
    sources.environmentVarsJSON = [] { return std::optional<std::string>("{\n    \"apiKey\": \"<redacted>\"\n}"); };
    sources.runInBackground = [&](std::function<void()> work) { background.push_back(std::move(work)); };
    open();
    EXPECT_EQ(entries().back(), "Cancel");
    // The entry stands just before Cancel, which remains last. The menus of other tests lack it
    // because they set no hook for the variables.
    EXPECT_EQ(entries().at(entries().size() - 2), "Show Environment Variables");
    pick("Show Environment Variables");
    auto* navigation = dynamic_cast<ui::NavigationController*>(screen->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    auto* view = dynamic_cast<CREnvironmentVarsInformationView*>(navigation->topViewController());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), "Environment Variables");
    EXPECT_EQ(view->textView()->text(), "No environment variables found.") << "until the read has finished";
    ASSERT_EQ(background.size(), 1u);
    // The read runs on another thread and ends there, but its text reaches the view when the main
    // loop runs next.
    std::thread(background.front()).join();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(view->textView()->text(), "{\n    \"apiKey\": \"<redacted>\"\n}");
    EXPECT_FALSE(view->textView()->isEditable());

    // An empty optional means the read failed, while an empty string means it worked and found
    // nothing; the two get different texts.
    EXPECT_EQ(CREnvironmentVarsInformationView::textForResult(std::nullopt), "Failed to load environment data");
    EXPECT_EQ(CREnvironmentVarsInformationView::textForResult(std::string()), "No environment variables found.");

    auto close = view->navigationItem().rightBarButtonItems();
    ASSERT_EQ(close.size(), 1u);
    ASSERT_TRUE(close.front()->performAction());
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(InformationActionsTest, TheRowsTellTheConnectionTheSystemFilesAndTheContactInformation) {
    sources.connectionType = [] { return std::string("WiFi"); };
    // An empty name stands for no current network, and the row then shows a dash instead of
    // staying blank.
    sources.wifiName = [] { return std::string(); };
    sources.wlanAddress = [] { return std::string("192.168.1.20"); };
    sources.downloadedSystemFiles = [] { return std::int64_t(3); };
    sources.contactInformation = [] { return std::string("Crew support\nCall the desk"); };
    open();
    auto rows = screen->shownRows();
    EXPECT_EQ(rows["Connection Type"], "WiFi");
    EXPECT_EQ(rows["Wi-Fi"], "-") << "no current network";
    EXPECT_EQ(rows["System Files"], "3");
    EXPECT_EQ(rows["Briefing synchronisation"], "off");
    EXPECT_EQ(rows["Expiration Date"], "");
    EXPECT_EQ(rows["WLAN-Address"], "192.168.1.20");
    // The text form writes one row to a line, as title, colon, space and value.
    EXPECT_NE(screen->systemInformationText().find("System Files: 3\n"), std::string::npos);
}

// Each case puts one habit of RTF against the plain text expected. A \par becomes a line break,
// with the last one trimmed from the end, and \'fc and \'df become the letters ü and ß. Font
// tables, colour tables and groups marked \* leave no text behind.
TEST_F(InformationActionsTest, RichTextBecomesItsPlainText) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    } cases[] = {
        {"paragraphs", R"({\rtf1\ansi{\fonttbl{\f0 Helvetica;}}\f0\fs24 {\b Support}\par Call us.\par})",
         "Support\nCall us."},
        {"escapes", R"({\rtf1 Gr\'fc\'dfe \{x\} a\\b\tab c})", "Grüße {x} a\\b\tc"},
        {"hidden groups", R"({\rtf1{\*\generator Writer;}{\colortbl;\red0;}Text})", "Text"},
        {"unbalanced", R"(}}{\rtf1 Text)", "Text"},
        {"cut escape", R"({\rtf1 a\')", "a"},
        {"deep", std::string(200, '{') + "deep" + std::string(200, '}') + "flat", "flat"},
    };
    // The damaged inputs must end in text as well: surplus closing braces are ignored, a hex
    // escape cut off at the end is dropped, and text under 200 nested groups is left out while
    // "flat" after them is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InformationViewController::plainTextOfRTF(c.rtf), c.text);
    }
    // One mebibyte of plain characters goes in, and the result must not exceed the limit, which
    // bounds the output for very large input.
    EXPECT_LE(InformationViewController::plainTextOfRTF(std::string(1 << 20, 'x')).size(),
              InformationViewController::kMaxRTFBytes);
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

using Row = CRSystemFileInformationView::Row;
using Item = CRSystemFileInformationView::DetailItem;

// The values in a row are name, download date, modification date and size, in that order. One that
// is missing leaves out its part of the line instead of showing a blank. The last case has no name
// and still gets its full line, so the name plays no part in it.
TEST(CRSystemFileInformationViewTest, TheDetailLineHoldsOnlyTheValuesThereAre) {
    const base::Date modified = base::Date::fromTimeIntervalSince1970(1709647620); // 2024-03-05 14:07 UTC
    // Exactly 86400 seconds after the modification date, so the expected texts differ in the day
    // and share the time 14:07.
    const base::Date downloaded = base::Date::fromTimeIntervalSince1970(1709734020);
    struct Case {
        const char* name;
        Row row;
        std::vector<Item> items;
    } cases[] = {
        {"downloaded, whole version",
         {"a.plist", downloaded, modified, 1536},
         {{"Modified: 2024-03-05 14:07"}, {"Downloaded: 2024-03-06 14:07"}, {"Size: 1.5 KB"}}},
        {"downloaded, version without date or size", {"a.plist", downloaded, std::nullopt, std::nullopt},
         {{"Downloaded: 2024-03-06 14:07"}}},
        {"not downloaded, no version", {"a.plist", std::nullopt, std::nullopt, std::nullopt},
         {{"Not Downloaded", true}}},
        {"not downloaded, whole version", {std::nullopt, std::nullopt, modified, 1536},
         {{"Not Downloaded", true}, {"Modified: 2024-03-05 14:07"}, {"Size: 1.5 KB"}}},
    };
    // A size of 1536 bytes gives 1.5 KB. "Not Downloaded" comes first and carries a flag the other
    // items lack, whereas a download date follows the modification date.
    for (const auto& c : cases) EXPECT_EQ(CRSystemFileInformationView::detailItems(c.row), c.items) << c.name;
}

// Inserts a system file with a last version of 2048 bytes and no modification date. Without a name
// the field is left unset, which is not the same as an empty string. Nothing is saved here; the
// caller decides how the change becomes known.
SystemFile* addSystemFile(store::ManagedObjectContext& context, std::optional<std::string> name, bool downloaded) {
    auto* file = context.insertNewObject<SystemFile>(SystemFile::kEntityName);
    if (name) file->setName(*name);
    if (downloaded) file->setDownloadedAt(base::Date::fromTimeIntervalSince1970(1709734020));
    auto* version = context.insertNewObject<SystemFileVersion>(SystemFileVersion::kEntityName);
    version->setFileSize(2048);
    file->setLastVersion(version);
    return file;
}

TEST_F(InformationActionsTest, TheSystemFilesAreListedByNameAndFollowTheStore) {
    sources.systemFilesContext = [this] { return context; };
    open();
    pick("Show System Files");
    auto* navigation = dynamic_cast<ui::NavigationController*>(screen->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::PageSheet);
    auto* view = dynamic_cast<CRSystemFileInformationView*>(navigation->topViewController());
    ASSERT_NE(view, nullptr);
    // The list is opened on an empty store first, so the rows seen later must come from changes it
    // follows.
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_EQ(navigation->topViewController()->navigationItem().title(), "SystemFiles Information");

    // Added out of order on purpose: the list has to show the nameless record, then assets.zip,
    // then weather.zip.
    addSystemFile(*context, "weather.zip", false);
    addSystemFile(*context, "assets.zip", true);
    addSystemFile(*context, std::nullopt, true);
    // The records are not saved, so processing the pending changes is enough for the open list to
    // take them in.
    context->processPendingChanges();
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(view->rows().size(), 3u) << "a change in the main context shows at once";
    // A record without a name sorts first and shows an empty first line.
    EXPECT_EQ(view->rows()[0].name, std::nullopt);
    EXPECT_EQ(view->rows()[1].name, "assets.zip");
    EXPECT_EQ(view->rows()[2].name, "weather.zip");
    EXPECT_EQ(view->rows()[2].size, 2048);

    // Without a reset hook the list offers none; the close button ends it.
    const auto& items = view->navigationItem().rightBarButtonItems();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items.front()->performAction());
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(InformationActionsTest, TheSystemFilesResetAsksFirstAndIsRefusedOnlyWhileASynchronisationRuns) {
    addSystemFile(*context, "assets.zip", true);
    // The record is saved before the view exists, so the list has to find it by fetching and not
    // through a change.
    ASSERT_TRUE(context->save().ok());
    int resets = 0;
    CRSystemFileInformationView::Services services;
    services.context = context;
    services.syncState = [this] { return syncState; };
    // Counts the calls and really empties the store, so the test can follow both the request and
    // its effect on the list. An ASSERT in here leaves just this function, not the test.
    services.resetSystemFiles = [&] {
        ++resets;
        auto files = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
        ASSERT_TRUE(files.ok());
        for (auto* object : *files) (void)context->deleteObject(object);
        // Saving completes the deletion, and the open view then has to turn to its empty state.
        ASSERT_TRUE(context->save().ok());
    };
    services.themeManager = themes;
    // Built straight from its services, without the information screen, so the reset can be called
    // directly.
    auto view = std::make_shared<CRSystemFileInformationView>(services);
    show(std::make_shared<ui::NavigationController>(view));
    ASSERT_EQ(view->rows().size(), 1u);
    // Looks the alert up afresh at each use, as every step presents a new one; null means that no
    // alert is shown.
    auto presented = [&] { return dynamic_cast<ui::AlertController*>(view->presentedViewController()); };

    syncState = 2;
    // During a running synchronisation the error takes the place of the question, so there is
    // nothing to confirm.
    view->resetAction();
    ui::runMainLoopUntilIdle();
    ASSERT_NE(presented(), nullptr);
    EXPECT_EQ(presented()->title(), "Error");
    ASSERT_TRUE(presented()->pickAction("OK"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(resets, 0);

    syncState = 1; // waiting: not refused
    view->resetAction();
    ui::runMainLoopUntilIdle();
    ASSERT_NE(presented(), nullptr);
    EXPECT_EQ(presented()->title(), "Reset System Files");
    ASSERT_TRUE(presented()->pickAction("Cancel"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(resets, 0);
    // Cancelling leaves both the store and the list as they were.
    EXPECT_EQ(view->rows().size(), 1u);

    view->resetAction();
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(presented()->pickAction("Reset"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(view->showsEmptyState()) << "the screen stays open on the empty list";
    // Once confirmed, the question closes and no further alert follows.
    EXPECT_EQ(view->presentedViewController(), nullptr);
}

} // namespace
} // namespace corvane
