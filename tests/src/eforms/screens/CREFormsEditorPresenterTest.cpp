/*
 * Wires a real list controller and a real editor presenter to each other inside a navigation
 * stack, over a store and folders in a temporary directory. The list opens a draft through the
 * presenter, and the tests then call the presenter's finish callback themselves in place of the
 * page. The outcome is read from the record, the files, the navigation stack and the collected
 * failures, snackbars and alerts. settle() runs after an open or a finish, before the stack is
 * looked at, so that work queued on the main loop is done.
 */
#include "src/app/model/ModelTestSupport.h"

#include <filesystem>
#include <fstream>

#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "eforms/model/EReport.h"
#include "eforms/screens/CREFormsEditorPresenter.h"
#include "eforms/screens/CREFormsListViewController.h"
#include "eforms/screens/CREFormsSynchronizationAvailability.h"
#include "src/eforms/bridge/BridgeTestSupport.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "zip/Archive.h"

// The list's forms opened in the eForm editor over the list, and the
// editor's end handed back to the list: the editor closes only once the
// form is written, and a failed write is reported with the editor left open.

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The engine's answer, as a test sets it.
class FixedAvailability : public CREFormsSynchronizationAvailability {
public:
    std::int64_t canSynchronizeState() const override { return state; }
    // Read at the moment of the query, so a test can change the answer while the list keeps the
    // same object.
    std::int64_t state = 0;
};

// Holds the list, the presenter and the window they live in. The list gets the presenter as its
// editor and the presenter gets the list back, so that the end of an edit can reach the record.
class EFormsEditorPresenting : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The application object is shared by the whole test process, so it is reset before and
        // after a test to keep one test's scenes out of the next.
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1180, 820));
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        fs::create_directories(dir.path() / "scripts");
        fs::create_directories(dir.path() / "Documents");
        std::ofstream(dir.path() / "scripts" / "corvane_Handler.js") << "/* handler */";
        std::ofstream(dir.path() / "scripts" / "corvane.js") << "/* corvane */";

        // The services come from a callback and not as a finished value, which is why a test can
        // set dropPageScripts after SetUp and still have the presenter see it.
        presenter = std::make_shared<CREFormsEditorPresenter>(context, paths, [this] { return services(); });
        presenter->setReportFailure([this](const std::string&, const std::string& message) { failures.push_back(message); });
        CREFormsListServices list;
        list.preferences = preferences.get();
        list.paths = paths;
        list.context = context;
        list.editor = presenter;
        list.synchronizationAvailability = availability;
        list.showSnackbar = [this](const std::string& text, bool) { snackbars.push_back(text); };
        auto made = CREFormsListViewController::create(list);
        ASSERT_TRUE(made.ok());
        screen = *made;
        screen->setShowAlert(
            [this](const std::string& title, const std::string& message) { alerts.push_back(title + ": " + message); });
        // The list takes the presenter when it is created, so this other half of the link can be
        // set no earlier than here.
        presenter->setList(screen);
        navigation = std::make_shared<ui::NavigationController>(screen);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        settle();
    }
    // The screen, navigation, presenter and window are let go before the loop is drained, so that
    // work they left queued still finds the store in place. The store fixture goes last, because
    // the context and the paths come from it.
    void TearDown() override {
        screen.reset();
        navigation.reset();
        presenter.reset();
        window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
        StoreFixture::TearDown();
    }

    // Gives the editor what it needs without a browser: a PageWebView as the web view, the two
    // folders made in SetUp, a fixed theme and a settings lookup that says yes to any name.
    CREFormEditorServices services() {
        CREFormEditorServices s;
        s.web.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            return std::make_unique<bridgetest::PageWebView>("");
        };
        s.bridge.documentsFolder = (dir.path() / "Documents").string();
        s.page.scriptsFolder = (dir.path() / "scripts").string();
        s.page.themeName = [] { return std::string("night"); };
        s.page.themeStyleSheet = [] { return std::string("body {}"); };
        s.documentsFolder = s.bridge.documentsFolder;
        s.isSettingOn = [](const std::string&) { return true; };
        // Taking away this one folder makes the set incomplete, and the presenter then has to open
        // no editor at all.
        if (dropPageScripts) s.page.scriptsFolder.clear();
        return s;
    }

    // The store fixture holds the clock still, so the main loop is run until it has nothing left to do.
    static void settle() { ui::runMainLoopUntilIdle(); }
    // Whether an editor is on top of the list's navigation.
    bool editorShown() const {
        // The cast gives null for the list itself, so this is false both before an editor is
        // pushed and after it has gone.
        return dynamic_cast<CREFormsWebFormViewController*>(navigation->topViewController()) != nullptr;
    }

    // A template on the device, opened from the list: its new draft in the editor.
    EReport* openDraft() {
        // Ties the template record to its archive: the zip is stored as this value plus ".zip",
        // and the record carries the same value as its file hash.
        const std::string hash = "0123456789abcdef0123456789abcdef";
        fs::create_directories(paths.corvaneEReportsFolderPath());
        EXPECT_TRUE(archive::writeArchive(fs::path(paths.corvaneEReportsFolderPath()) / (hash + ".zip"),
                                          {{"template.xml", "<form><flight/></form>"}})
                        .ok());
        auto* tmpl = EReport::insertNewObjectInContext(*context);
        tmpl->setDisplayName(std::string("Fuel Report"));
        tmpl->setState(std::string(EReport::kStateDefinition));
        tmpl->setFileHash(hash);
        EXPECT_TRUE(context->save().ok());
        auto draft = screen->openEReport(tmpl->objectID());
        settle();
        // Null when the list made no draft, so callers assert before they use it. The record
        // belongs to the context, and the pointer must not be used after a cancel has deleted it.
        return draft ? EReport::existingObjectWithIDInContext(*draft, *context) : nullptr;
    }

    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<CREFormsEditorPresenter> presenter;
    std::shared_ptr<CREFormsListViewController> screen;
    std::shared_ptr<ui::NavigationController> navigation;
    std::vector<std::string> failures;
    std::vector<std::string> snackbars, alerts;
    std::shared_ptr<FixedAvailability> availability = std::make_shared<FixedAvailability>();
    bool dropPageScripts = false;
};

} // namespace

TEST_F(EFormsEditorPresenting, ATemplateOpensItsDraftInTheEditorOverTheList) {
    auto* draft = openDraft();
    ASSERT_TRUE(draft);
    auto editor = presenter->editor();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editorShown());
    ASSERT_TRUE(editor->eForm());
    // The editor edits the draft's own files, never the template's.
    EXPECT_EQ(editor->eForm()->archivePath(), draft->zipFilePath(paths));
    EXPECT_EQ(editor->eForm()->workingFolderPath(), draft->workingFolderPath(paths));
    EXPECT_EQ(editor->eForm()->state(), EReport::kStateSaved);
    EXPECT_EQ(editor->eForm()->displayName(), "Fuel Report");
}

TEST_F(EFormsEditorPresenting, ServicesThatLackAMemberOpenNothing) {
    dropPageScripts = true;
    // The list makes the draft before the editor is opened, so the draft exists even though no
    // editor appears.
    ASSERT_TRUE(openDraft());
    EXPECT_FALSE(presenter->editor());
    EXPECT_FALSE(editorShown());
}

TEST_F(EFormsEditorPresenting, SavingClosesTheEditorOnlyOnceTheFormIsWritten) {
    auto* draft = openDraft();
    ASSERT_TRUE(draft);
    auto editor = presenter->editor();
    ASSERT_TRUE(editor);

    // The archive cannot be written (a folder with a file stands in its
    // place): the crew are told, the editor stays, the record is untouched.
    const fs::path archivePath = *draft->zipFilePath(paths);
    fs::remove(archivePath);
    // A folder that is not empty also withstands a plain remove, so a writer that first deletes
    // the old archive is stopped as well.
    fs::create_directories(archivePath / "blocked");
    presenter->eFormsWebFormDidFinishWithAction(*editor, CREFormAction::Save);
    settle();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(presenter->lastFailure(), failures[0]);
    EXPECT_TRUE(editorShown()) << "a failed save does not leave the editor";
    ASSERT_TRUE(editor->saveButton());
    // Switched off by hand, so that the check below proves that a failed save turns the button on
    // again and not merely that it was on from the start.
    editor->saveButton()->setEnabled(false);
    presenter->eFormsWebFormDidFinishWithAction(*editor, CREFormAction::Save);
    settle();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(editor->saveButton()->isEnabled()) << "the crew can try again";
    // A draft without an update date is one that was never saved, so two failed saves must leave
    // it unset and leave nothing pending in the context.
    EXPECT_FALSE(draft->updateDate_());
    EXPECT_FALSE(context->hasChanges());

    // Once it can be written the save goes through and the editor closes.
    fs::remove_all(archivePath);
    presenter->eFormsWebFormDidFinishWithAction(*editor, CREFormAction::Save);
    settle();
    // Still the two failures from before: the third try reported nothing.
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_TRUE(draft->updateDate_());
    EXPECT_EQ(draft->state(), EReport::kStateSaved);
    EXPECT_TRUE(fs::is_regular_file(archivePath));
    EXPECT_FALSE(editorShown());
}

TEST_F(EFormsEditorPresenting, CancellingANewDraftDropsItAndCopyingOpensTheCopy) {
    auto* draft = openDraft();
    ASSERT_TRUE(draft);
    // Kept because the record behind the pointer is gone after the cancel and can be asked for by
    // ID alone.
    const auto draftID = draft->objectID();
    auto editor = presenter->editor();
    ASSERT_TRUE(editor);
    presenter->eFormsWebFormDidFinishWithAction(*editor, CREFormAction::Cancel);
    settle();
    EXPECT_FALSE(EReport::existingObjectWithIDInContext(draftID, *context)) << "a draft never saved goes";
    EXPECT_FALSE(editorShown());

    auto* second = openDraft();
    ASSERT_TRUE(second);
    const auto secondID = second->objectID();
    // The editor on top before the copy; comparing with it below shows that another one took its
    // place, working on an archive of its own.
    auto first = presenter->editor();
    ASSERT_TRUE(first);
    presenter->eFormsWebFormDidFinishWithAction(*first, CREFormAction::Copy);
    settle();
    auto copy = presenter->editor();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, first);
    EXPECT_TRUE(editorShown());
    EXPECT_NE(copy->eForm()->archivePath(), first->eForm()->archivePath());
    EXPECT_TRUE(EReport::existingObjectWithIDInContext(secondID, *context)) << "the original stays";
    EXPECT_TRUE(failures.empty());
}

TEST_F(EFormsEditorPresenting, ASentFormThatCannotGoUpAtOnceIsSaidToWait) {
    // An alert needs three things at once: immediate upload, warnings switched on and a state that
    // has a message. States 1, 2 and 4 have one, 0 and 3 have none. The last two rows use state 1,
    // which would alert, and switch off one setting each.
    struct Case {
        const char* name;
        bool immediate, warnings;
        std::int64_t state;
        const char* message; // none: no alert
    } cases[] = {
        {"running", true, true, 1,
         "The eForm cannot be sent right now, because Synchronisation is already running. It will be sent during "
         "next synchronisation"},
        {"offline", true, true, 2,
         "The eForm cannot be sent right now. It will be sent when next connected to the internet"},
        {"Wi-Fi only", true, true, 4,
         "The eForm cannot be sent right now. It will be sent when next connected to WiFi"},
        {"ready", true, true, 0, nullptr},
        {"not signed in", true, true, 3, nullptr},
        {"uploads not immediate", false, true, 1, nullptr},
        {"warnings off", true, false, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences->setUploadEFormsImmediately(c.immediate);
        // Written straight to the defaults that the preferences were built on, under the key
        // itself, and not through a setter.
        defaults->setBoolForKey(c.warnings, "automatedSyncWarningsEnabled");
        availability->state = c.state;
        snackbars.clear();
        auto* draft = openDraft();
        ASSERT_TRUE(draft);
        auto editor = presenter->editor();
        ASSERT_TRUE(editor);
        presenter->eFormsWebFormDidFinishWithAction(*editor, CREFormAction::Send);
        settle();
        // Whatever the availability says, the form goes to the outbox, the editor closes and the
        // snackbar appears; the answer decides just the alert.
        EXPECT_EQ(draft->state(), EReport::kStateSubmitted);
        EXPECT_FALSE(editorShown());
        EXPECT_EQ(snackbars, std::vector<std::string>{"eForm has been added to the outbox"});
        if (c.message) EXPECT_EQ(alerts, std::vector<std::string>{std::string("Sending eForm: ") + c.message});
        else EXPECT_TRUE(alerts.empty());
        // Without this the "ready" row, which expects no alert, would still find the one from the
        // Wi-Fi row.
        alerts.clear();
    }
}
