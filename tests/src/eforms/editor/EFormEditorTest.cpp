/*
 * Runs the eForm editor in a real window and navigation stack, with a recording web view,
 * temporary folders and a mail composer that only collects drafts. A test opens either a Record or
 * an unpacked transfer folder, starts an action on the editor, and then plays the page's part by
 * posting a message to the handler the editor registered. Results are read from the scripts sent
 * to the page, the actions the listener received, the files on disk and the alert on screen. Much
 * of the work finishes later, so the main run loop has to run before a result is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/ui/CRMenuItem.h"
#include "app/ui/CRPopoverMenuViewController.h"
#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "eforms/editor/CREFormsWebFormViewController.h"
#include "eforms/editor/CRERPPackage.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/eforms/bridge/BridgeTestSupport.h"
#include "support/TempDir.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "zip/Archive.h"

// The eForm editor over a recording web view: the page's submit flow, the
// buttons while a save is pending, the transfer-file save and the exports.

using namespace corvane;
using namespace std::chrono_literals;
using base::Value;
using base::ValueDictionary;
namespace fs = std::filesystem;

namespace editortest {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string textOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Record : CREFormRecord {
    std::string archive, working, currentState = "1 saved", name = "Fuel report";
    std::optional<std::string> archivePath() const override { return archive; }
    std::optional<std::string> workingFolderPath() const override { return working; }
    // The work runs on a global queue and not on the caller's thread, so tests wait for its
    // outcome with runUntil.
    void perform(std::function<void()> work) override { base::DispatchQueue::global().async(std::move(work)); }
    std::string state() const override { return currentState; }
    std::string displayName() const override { return name; }
};

// Keeps the actions in order with repeats, so comparing the whole vector with one expected action
// also proves that it was reported just once.
struct Listener : CREFormsWebFormDelegate {
    std::vector<CREFormAction> actions;
    void eFormsWebFormDidFinishWithAction(CREFormsWebFormViewController&, CREFormAction action) override {
        actions.push_back(action);
    }
};

class EFormEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        // A plain controller is the root, so the editor is pushed on top of it and can be popped
        // again.
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        fs::create_directories(m_dir / "scripts");
        fs::create_directories(m_dir / "Documents");
        std::ofstream(m_dir / "scripts" / "corvane_Handler.js") << "/* handler */";
        std::ofstream(m_dir / "scripts" / "corvane.js") << "/* corvane */";
        fs::path sample = fs::path(CORVANE_RESOURCES_DIR) / "eforms" / "sample";
        // These two entries are the content of the record archives and of the .erp packages that
        // the tests build.
        m_files = {{"template.xml", textOf(sample / "template.xml")},
                   {"template.xsl", textOf(sample / "template.xsl")}};
    }
    // The fixture lets go of the editor before the navigation controller and the window, then
    // drains the main loop so that queued work runs before the application is reset.
    void TearDown() override {
        m_editor.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    CREFormEditorServices services() {
        CREFormEditorServices s;
        // The editor's side owns the view; m_view only borrows it and is replaced each time a view
        // is made, so it must not be used once that view is gone.
        s.web.makeWebView = [this](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = std::make_unique<bridgetest::PageWebView>("");
            m_view = view.get();
            return view;
        };
        s.bridge.documentsFolder = (m_dir / "Documents").string();
        // Returning an empty result reports success, so the editor goes on as if the mail had been
        // composed.
        s.bridge.composeMail = [this](const CRBridgeMailDraft& draft) -> base::Result<void> {
            m_mails.push_back(draft);
            return {};
        };
        s.page.scriptsFolder = (m_dir / "scripts").string();
        s.page.themeName = [] { return std::string("night"); };
        s.page.themeStyleSheet = [] { return std::string("body {}"); };
        s.documentsFolder = (m_dir / "Documents").string();
        s.isSettingOn = [](const std::string&) { return true; };
        // The table is copied here, so a test has to set m_icons before it calls open().
        s.web.iconImageWithName = m_icons;
        return s;
    }

    // Transfer files are opened with a null record and a folder, records without a folder. Both
    // are set before the push, and view() then makes sure the view is loaded. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void open(std::shared_ptr<CREFormRecord> record, std::optional<std::string> transferFolder = std::nullopt) {
        m_editor = std::make_shared<CREFormsWebFormViewController>(services());
        m_editor->setEForm(std::move(record));
        m_editor->setPathToERPFolderInTransfer(std::move(transferFolder));
        m_editor->setDelegate(m_listener);
        m_navigation->pushViewController(m_editor, false);
        m_editor->view();
        ASSERT_TRUE(m_view);
        // The url stays empty until the page has been loaded into the view, so this is the sign
        // that the editor can be used.
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !m_view->url().empty(); }, 5s));
        settle();
    }

    // The condition is never true, so the loop runs for the full 50 ms. This suits checks that
    // something did not happen, where there is no event to wait for.
    void settle() {
        base::RunLoop::main().runUntil([] { return false; }, 50ms);
    }

    // The page answers submitForm(...) by posting its fields.
    void pagePosts(const std::string& name, ValueDictionary body) {
        // The id comes back in the script that resolves the page's promise, as in
        // resolvePromise("p9",null, null).
        body.emplace("promiseId", "p9");
        // Checked before the call, so that a handler the editor did not register is reported by
        // its name.
        ASSERT_TRUE(m_view->handlers.count(name)) << name;
        m_view->handlers[name]({name, Value(body), {true, m_view->url(), "null"}});
        settle();
    }

    // Writes the archive but only names the working folder: its template.xml is there for tests to
    // read or damage only after open(). EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    std::shared_ptr<Record> record() {
        auto r = std::make_shared<Record>();
        r->archive = (m_dir / "eReports" / "f.zip").string();
        r->working = (m_dir / "Extracted-eReports" / "F1").string();
        fs::create_directories(m_dir / "eReports");
        EXPECT_TRUE(archive::writeArchive(r->archive, m_files));
        return r;
    }

    // Declared first and so destroyed last: the folder outlives the members that may still use
    // files in it.
    testsupport::TempDir m_dir;
    std::vector<archive::ArchiveEntry> m_files;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::shared_ptr<CREFormsWebFormViewController> m_editor;
    std::shared_ptr<Listener> m_listener = std::make_shared<Listener>();
    // Not owned. It dangles once the editor's web view is destroyed, so tests that go on after
    // that set it to null.
    bridgetest::PageWebView* m_view = nullptr;
    std::vector<CRBridgeMailDraft> m_mails;
    std::function<std::optional<ui::Image>(const std::string&)> m_icons;
};

} // namespace editortest

using namespace editortest;

TEST_F(EFormEditor, SaveWaitsForTheWrittenDataAndKeepsItsButtonsDisabledMeanwhile) {
    auto form = record();
    open(form);
    EXPECT_NE(m_view->url().find("template.html"), std::string::npos);
    // Saving only asks the page for its fields; nothing is written and no action is reported until
    // the page posts submitFormData.
    m_editor->saveAction();
    EXPECT_EQ(m_view->scripts.back(), "submitForm(\"save\");");
    EXPECT_FALSE(m_editor->saveButton()->isEnabled());
    // A rotation rebuilds the bar; the pending save keeps it disabled, and a second tap submits nothing.
    m_editor->configureToolbar();
    settle();
    EXPECT_FALSE(m_editor->saveButton()->isEnabled());
    EXPECT_FALSE(m_editor->sendButton()->isEnabled());
    // The count is taken before the second tap, so an equal count afterwards shows that no further
    // submitForm reached the page.
    size_t scripts = m_view->scripts.size();
    m_editor->saveAction();
    EXPECT_EQ(m_view->scripts.size(), scripts);
    EXPECT_TRUE(m_listener->actions.empty());

    // The fields arrive form-encoded: the plus sign stands for a space, so "J.+Smith" is found in
    // the template as "J. Smith".
    pagePosts("submitFormData", {{"formData", "Commander=J.+Smith"}});
    // The listener hears of the save only after the data is written, which is why the file can be
    // read straight after this wait.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !m_listener->actions.empty(); }, 5s));
    EXPECT_EQ(m_listener->actions, std::vector<CREFormAction>{CREFormAction::Save});
    EXPECT_NE(textOf(fs::path(form->working) / "template.xml").find("J. Smith"), std::string::npos);
}

TEST_F(EFormEditor, SaveAndSendCarryTheirWordWhenTheirArtworkIsMissing) {
    struct Case {
        const char* what;
        std::function<std::optional<ui::Image>(const std::string&)> icons;
        bool titled;
    };
    // The first two rows give no image and expect the word; the last two give an image and expect
    // an empty title.
    const Case cases[] = {
        {"no icon table", {}, true},
        {"the table knows nothing", [](const std::string&) { return std::nullopt; }, true},
        // The app's table answers a symbol only for one the app can draw.
        {"a symbol the app carries", [](const std::string& n) { return ui::Image::systemNamed(n); }, false},
        {"the bundle's artwork", [](const std::string& n) { return ui::Image::named(n); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_icons = c.icons;
        // Cleared so that the check in open() proves a new view was made; the pointer from the
        // round before would pass it too.
        m_view = nullptr;
        open(record());
        for (auto [button, word] : {std::pair{m_editor->saveButton(), "SAVE"}, {m_editor->sendButton(), "SEND"}}) {
            ASSERT_TRUE(button);
            // Exactly one of the two is present: with titled true the title is "SAVE" or "SEND"
            // and there is no image, with false it is the other way round.
            EXPECT_EQ(button->title(), c.titled ? std::string(word) : std::string());
            EXPECT_EQ(button->image().has_value(), !c.titled);
        }
        // The bar takes its items once the page has loaded, which may come after the buttons are made.
        const bool inBar = base::RunLoop::main().runUntil([&] {
            const auto& right = m_editor->navigationItem().rightBarButtonItems();
            return std::find(right.begin(), right.end(), m_editor->saveButton()) != right.end();
        }, 5s);
        EXPECT_TRUE(inBar) << "Save is not in the bar";
        // The navigation stack and m_editor both hold the editor, so both let go before the next
        // round pushes its own.
        m_navigation->popViewController(false);
        m_editor.reset();
        settle();
    }
}

TEST_F(EFormEditor, AFailedWriteIsReportedAndTheFormStaysOpen) {
    auto form = record();
    open(form);
    // The template in the working folder is replaced by XML that does not parse. This has to
    // follow open(), which makes the working copy, and come before the page posts its data.
    std::ofstream(fs::path(form->working) / "template.xml") << "<broken";
    m_editor->saveAction();
    pagePosts("submitFormData", {{"formData", "Commander=X"}});
    // A failed write tells the listener nothing, so there is no event to wait for and the
    // background work is simply given 200 ms.
    base::RunLoop::main().runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(m_listener->actions.empty());
    // The failure ends the pending state, so the crew member can try to save again.
    EXPECT_TRUE(m_editor->saveButton()->isEnabled());
}

TEST_F(EFormEditor, ThePagesFinalizeIsTakenOnlyBeforeAnyAction) {
    open(record());
    pagePosts("finalizeEForm", {{"action", "send"}});
    // The editor first runs submitForm and then resolves the page's promise, so these are the last
    // two scripts, in that order.
    EXPECT_EQ(m_view->scripts.back(), "resolvePromise(\"p9\",null, null);");
    EXPECT_EQ(m_view->scripts[m_view->scripts.size() - 2], "submitForm(\"send\");");
    // The page has not yet posted its fields, so the send is still pending: the cancel neither
    // reaches the listener nor changes lastAction.
    pagePosts("finalizeEForm", {{"action", "cancel"}});
    EXPECT_TRUE(m_listener->actions.empty()) << "ignored while the send is pending";
    EXPECT_EQ(m_editor->lastAction(), CREFormAction::Send);
}

TEST_F(EFormEditor, MakeCopyOfASentFormLeavesItAloneAndAsksForACopy) {
    auto form = record();
    form->currentState = "3 sent";
    open(form);
    m_editor->makeCopyAction();
    settle();
    // Copy is reported without any answer from the page, since the fields of the sent form are not
    // submitted.
    EXPECT_EQ(m_listener->actions, std::vector<CREFormAction>{CREFormAction::Copy});
    EXPECT_EQ(form->currentState, "3 sent");
}

TEST_F(EFormEditor, ATransferFileIsPackedOnlyAfterThePageDataIsWritten) {
    // The package lies in a subfolder, while the save is expected at the top of Documents, so the
    // new file cannot be mistaken for this one.
    fs::path erp = m_dir / "Documents" / "sub" / "Fuel report.erp";
    fs::create_directories(erp.parent_path());
    ASSERT_TRUE(archive::writeArchive(erp, m_files));
    fs::path folder = m_dir / "Documents" / "Extracted" / "Fuel report";
    ASSERT_TRUE(CRERPPackage::unpack(erp, folder));
    // Without a record the unpacked folder is all the editor has to find the form by.
    open(nullptr, folder.string());
    m_editor->saveAction();
    EXPECT_FALSE(fs::exists(m_dir / "Documents" / "Fuel report.erp")) << "not before the page has answered";
    pagePosts("submitFormData", {{"formData", "Commander=A.+Pilot"}});
    fs::path written = m_dir / "Documents" / "Fuel report.erp";
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return fs::exists(written); }, 5s));
    ASSERT_TRUE(CRERPPackage::unpack(written, m_dir / "check"));
    EXPECT_NE(textOf(m_dir / "check" / "template.xml").find("A. Pilot"), std::string::npos);
    // The package can appear on disk before the listener is called, so the loop runs a little
    // longer.
    settle();
    // Saving a transfer file closes the form with Cancel, where a record's form reports Save.
    EXPECT_EQ(m_listener->actions, std::vector<CREFormAction>{CREFormAction::Cancel});
}

// Closing a package's form takes away only the folder it was unpacked into:
// a crew member's own folder called "Extracted" in the area, and whatever
// else lies there, stays.
TEST_F(EFormEditor, ClosingATransferFileRemovesOnlyItsOwnUnpackedFolder) {
    fs::path erp = m_dir / "Documents" / "Fuel report.erp";
    ASSERT_TRUE(archive::writeArchive(erp, m_files));
    fs::create_directories(m_dir / "Documents" / "Extracted" / "Leg 2");
    std::ofstream(m_dir / "Documents" / "Extracted" / "Leg 2" / "notes.txt") << "crew notes";
    // The form is unpacked outside Documents, so the crew's "Extracted" folder there has nothing
    // to do with this session.
    fs::path folder = m_dir / "working" / "Fuel report";
    ASSERT_TRUE(CRERPPackage::unpack(erp, folder));
    open(nullptr, folder.string());
    m_editor->cancelAction();
    settle();
    EXPECT_EQ(m_listener->actions, std::vector<CREFormAction>{CREFormAction::Cancel});
    EXPECT_FALSE(fs::exists(folder)) << "the session's own folder goes";
    EXPECT_EQ(textOf(m_dir / "Documents" / "Extracted" / "Leg 2" / "notes.txt"), "crew notes");
    EXPECT_TRUE(fs::exists(erp));

    // A folder that holds the area is never taken for the form's own.
    auto misled = std::make_shared<CREFormsWebFormViewController>(services());
    // This path is the parent of Documents, so removing it on cancel would take the whole transfer
    // area along.
    misled->setPathToERPFolderInTransfer(m_dir.str());
    misled->cancelAction();
    settle();
    EXPECT_EQ(textOf(m_dir / "Documents" / "Extracted" / "Leg 2" / "notes.txt"), "crew notes");
}

// Saving a package's form puts it at the top of the area under its name, or
// beside a file of that name under the first free numbered one: the crew
// member's file is never replaced.
TEST_F(EFormEditor, SavingATransferFileNeverReplacesAFileOfItsName) {
    fs::path erp = m_dir / "Documents" / "sub" / "Fuel report.erp";
    fs::create_directories(erp.parent_path());
    ASSERT_TRUE(archive::writeArchive(erp, m_files));
    std::ofstream(m_dir / "Documents" / "Fuel report.erp") << "the crew's own file";
    std::ofstream(m_dir / "Documents" / "Fuel report (2).erp") << "another of theirs";
    fs::path folder = m_dir / "working" / "Fuel report";
    ASSERT_TRUE(CRERPPackage::unpack(erp, folder));
    open(nullptr, folder.string());
    m_editor->saveAction();
    pagePosts("submitFormData", {{"formData", "Commander=A.+Pilot"}});
    // The plain name and "(2)" are taken, and numbering starts at 2, so the first free name is
    // "(3)".
    fs::path written = m_dir / "Documents" / "Fuel report (3).erp";
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return fs::exists(written); }, 5s));
    EXPECT_EQ(textOf(m_dir / "Documents" / "Fuel report.erp"), "the crew's own file");
    EXPECT_EQ(textOf(m_dir / "Documents" / "Fuel report (2).erp"), "another of theirs");
    ASSERT_TRUE(CRERPPackage::unpack(written, m_dir / "check"));
    EXPECT_NE(textOf(m_dir / "check" / "template.xml").find("A. Pilot"), std::string::npos);
    // Nothing half-made is left behind.
    for (const auto& entry : fs::directory_iterator(m_dir / "Documents"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST_F(EFormEditor, ExportsWriteTheERPAndReportAFailure) {
    auto form = record();
    // Used as a path unchanged, this name would put the package one level above Documents; the
    // export drops the "../" and writes "Fuel report.erp" inside.
    form->name = "../Fuel report";
    open(form);
    auto items = m_editor->menuItems();
    // The menu items are picked by position below, so a changed count stops the test before a
    // wrong or missing item is used.
    ASSERT_EQ(items.size(), 5u);
    CRPopoverMenuViewController menu(nullptr);
    m_editor->menuViewControllerDidSelectMenuItem(menu, *items[3]); // Export ERP to Transfer
    ASSERT_TRUE(
        base::RunLoop::main().runUntil([&] { return fs::exists(m_dir / "Documents" / "Fuel report.erp"); }, 5s));
    EXPECT_FALSE(fs::exists(m_dir / "Fuel report.erp"));

    m_editor->menuViewControllerDidSelectMenuItem(menu, *items[2]); // Send ERP per Email
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !m_mails.empty(); }, 5s));
    EXPECT_EQ(m_mails[0].attachments.at(0).fileName, "Fuel report.erp");
    EXPECT_EQ(m_mails[0].attachments.at(0).mimeType, "application/zip");

    // A folder that cannot be packed (its data gone) is reported, not silent.
    fs::remove(fs::path(form->working) / "template.xml");
    // The package from the first export is removed, so that finding none at the end proves the
    // failed export wrote nothing.
    fs::remove(m_dir / "Documents" / "Fuel report.erp");
    m_editor->menuViewControllerDidSelectMenuItem(menu, *items[3]);
    ui::ScreenDriver driver(m_window);
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return driver.currentAlert() != nullptr; }, 5s));
    EXPECT_NE(driver.currentAlert()->message().find("could not be written"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "Documents" / "Fuel report.erp"));
}

// The package mailed is made in a private folder of a name no one can guess,
// and nothing of it stays in the system's temporary folder.
TEST_F(EFormEditor, TheERPMailedLeavesNothingInTheTemporaryFolder) {
    // A temporary folder of the test's own, so that whatever is found in it at the end was left by
    // this export.
    const fs::path tmp = m_dir / "tmp";
    fs::create_directories(tmp);
    const char* before = std::getenv("TMPDIR");
    // Copied, because the pointer from getenv may no longer be valid after setenv. A null pointer
    // means the variable was unset, and it is unset again later.
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    open(record());
    auto items = m_editor->menuItems();
    CRPopoverMenuViewController menu(nullptr);
    m_editor->menuViewControllerDidSelectMenuItem(menu, *items[2]); // Send ERP per Email
    // The outcome is kept and asserted only after TMPDIR is restored, since a failing ASSERT
    // returns at once and would leave the variable changed for later tests.
    const bool mailed = base::RunLoop::main().runUntil([&] { return !m_mails.empty(); }, 5s);
    if (before) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(mailed);
    // The attachment is the whole package, read before its folder went.
    const auto& bytes = m_mails[0].attachments.at(0).bytes;
    ASSERT_FALSE(bytes.empty());
    // Written beside tmp and not into it, as the last check expects tmp to be empty.
    const fs::path copy = m_dir / "mailed.erp";
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_TRUE(CRERPPackage::unpack(copy, m_dir / "unpacked"));
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(EFormEditor, APDFExportThatCannotBeWrittenIsReportedAndTheThemeComesBack) {
    open(record());
    CRPopoverMenuViewController menu(nullptr);
    auto items = m_editor->menuItems();
    ui::ScreenDriver driver(m_window);

    // The view answers the next PDF request with these bytes; further down an error is put in
    // their place.
    m_view->pdf = base::Data{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    m_editor->menuViewControllerDidSelectMenuItem(menu, *items[0]); // Export as PDF to Transfer
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return driver.currentAlert() != nullptr; }, 5s));
    EXPECT_EQ(driver.currentAlert()->message(), "Exported PDF to Transfer");
    // The file name starts with the form's name without its space; what follows the hyphen is left
    // open, so files are counted by prefix and extension.
    size_t pdfs = 0;
    for (const auto& entry : fs::directory_iterator(m_dir / "Documents"))
        if (entry.path().extension() == ".pdf" && entry.path().filename().string().starts_with("Fuelreport-")) ++pdfs;
    EXPECT_EQ(pdfs, 1u);
    EXPECT_NE(std::find(m_view->scripts.begin(), m_view->scripts.end(), "prepareDocumentForExport();"),
              m_view->scripts.end());
    // The theme is set again after the export, so this script has to be the last one; "night" is
    // what themeName returns in services().
    EXPECT_EQ(m_view->scripts.back(), "setTheme(\"night\");");
    // The success alert is closed first, so that the wait after the second export can find the
    // failure's alert.
    driver.currentAlert()->dismissViewController(false);
    ui::runMainLoopUntilIdle();

    m_view->pdf = base::Error("WebKitErrorDomain", 1, "The page could not be rendered");
    m_editor->menuViewControllerDidSelectMenuItem(menu, *items[0]);
    ASSERT_TRUE(base::RunLoop::main().runUntil(
        [&] { return driver.currentAlert() && driver.currentAlert()->message() != "Exported PDF to Transfer"; }, 5s));
    EXPECT_NE(driver.currentAlert()->message().find("The PDF could not be written"), std::string::npos);
}

// The editor is freed once its navigation controller drops it, also after
// the page's handlers answered a save: neither the web view's handlers nor
// the bridge hold it.
TEST_F(EFormEditor, IsFreedWithItsOwnerAlsoAfterASave) {
    std::weak_ptr<CREFormsWebFormViewController> editor;
    {
        open(record());
        // A weak pointer watches the editor without keeping it alive.
        editor = m_editor;
        m_editor->saveAction();
        pagePosts("submitFormData", {{"formData", "Commander=J.+Smith"}});
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !m_listener->actions.empty(); }, 5s));
        // Drops the fixture's own reference; the navigation stack still holds the editor until it
        // is replaced below.
        m_editor.reset();
    }
    // The view goes away with the editor, so the borrowed pointer is cleared first.
    m_view = nullptr;
    m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    // The window holds the old navigation controller as its root, so replacing the member alone
    // would keep the editor's stack alive.
    m_window->setRootViewController(m_navigation);
    // Blocks still waiting on the main queue may hold the last reference, so they run before the
    // check.
    uitest::settleMainQueue();
    EXPECT_TRUE(editor.expired());
}
