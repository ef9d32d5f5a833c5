/*
 * Drives the document viewers from opening a stored version down to the calls that reach a web
 * view, which is replaced by a recording double. The fixture builds a store, a window and a
 * navigation controller, writes documents or zipped packages into the store, and hands the viewers
 * a set of services whose web view factory shares one log. Each test opens or pushes a screen,
 * runs the main loop until it is idle, and then compares the log, the screen's buttons or the
 * stored data with what it expects. The double answers at once and moves nowhere by itself, so a
 * test has to report page changes or switch on finished loads before a screen can react to them.
 * Lifetime is tested as well, through weak pointers that must have expired once the owner is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "platform/ui/ScreenLifetime.h"
#include "base/NotificationCenter.h"
#include <fstream>
#include <iterator>
#include "src/app/model/ModelTestSupport.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/WebFrameView.h"
#include "ui/IndexPath.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "viewers/formats/CRTOCNode.h"
#include "viewers/formats/CRHTMLZipFavoriteManager.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/screens/CRDocumentViewer.h"
#include "viewers/screens/CRHTMLZipFavoriteTableViewController.h"
#include "viewers/screens/CRHTMLZipFormViewController.h"
#include "viewers/screens/CRPDFWebViewController.h"
#include "viewers/screens/CREpubOpener.h"
#include "viewers/screens/CRViewerErrorViewController.h"
#include "viewers/screens/CRWebPreviewController.h"
#include "viewers/screens/CRXMLDocumentSplitViewController.h"
#include "viewers/screens/CRXMLTOCDocumentViewController.h"
#include "web/WebView.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Records what a screen asks of its web view.
struct RecordingWebView : web::WebView {
    // Held by shared pointer in the fixture and in each web view, so what a screen asked for can
    // still be read after its web view has been destroyed.
    struct Log {
        std::vector<std::pair<std::string, std::string>> fileLoads; // file, read-access folder
        std::vector<std::string> urlLoads;
        std::vector<std::string> scripts;
        std::vector<double> scrolls; // vertical offsets asked for
        bool finishLoads = false;    // a load reports its end, as a page's does
        double scrollY = 0;          // where the page says it stands
        std::vector<int> steps;      // -1 for each step back, 1 for each forward
        RecordingWebView* latest = nullptr; // the web view made last, while it lives
    };
    // The parameter hides the member of the same name and has been moved from by the time the body
    // runs, so the body must go through this->log; plain log would be a null pointer here.
    explicit RecordingWebView(std::shared_ptr<Log> log) : log(std::move(log)) { this->log->latest = this; }
    // Clears the pointer only if it still names this object. When a second web view is made before
    // the first one dies, latest already points to the second and has to stay.
    ~RecordingWebView() override {
        if (log->latest == this) log->latest = nullptr;
    }
    // The page now shows `url` (a link followed, or a step back or forward done).
    void arrive(const std::string& url) {
        // The state is changed before the observer runs, because the observer is handed that same
        // state. Only the address changes; the loading flag keeps its value, so this looks like
        // news about a page and not like a load.
        m_state.url = url;
        if (m_observer) m_observer(m_state);
    }
    // Records the address and completes at once, but leaves the state alone and tells no observer.
    // A test that needs the screen to see the page must call arrive afterwards.
    void loadURL(const std::string& url, Completion completion) override {
        log->urlLoads.push_back(url);
        if (completion) completion({});
    }
    void loadHTMLString(const std::string&, const std::string&, Completion) override {}
    // Everything happens inside the call: the load is recorded, the completion runs, and only with
    // finishLoads set do the observer reports follow. With the flag off, a screen never hears that
    // its page arrived.
    void loadFileURL(const std::string& file, const std::string& folder, Completion completion) override {
        log->fileLoads.emplace_back(file, folder);
        if (completion) completion({});
        if (!log->finishLoads) return;
        m_state.url = "file://" + file;
        // Two reports are made, first loading and then done, so a screen that waits for the end of
        // a load sees the flag go from true to false.
        m_state.loading = true;
        if (m_observer) m_observer(m_state);
        m_state.loading = false;
        if (m_observer) m_observer(m_state);
    }
    void reload() override {}
    void stopLoading() override {}
    // The step is only noted. The page stays where it is until the test calls arrive with the
    // address the step would have led to.
    void goBack() override { log->steps.push_back(-1); }
    void goForward() override { log->steps.push_back(1); }
    const State& state() const override { return m_state; }
    void setStateObserver(StateObserver observer) override { m_observer = std::move(observer); }
    // Each script is answered with a default-constructed value and no error, so callers get an
    // answer but never a meaningful result.
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        log->scripts.push_back(script);
        if (completion) completion(base::Value());
    }
    void addUserScript(const web::UserScript&) override {}
    void removeAllUserScripts() override {}
    std::vector<web::UserScript> userScripts() const override { return {}; }
    void addScriptMessageHandler(const std::string&, web::ScriptMessageHandler) override {}
    void removeScriptMessageHandler(const std::string&) override {}
    void removeAllScriptMessageHandlers() override {}
    void setNavigationPolicy(web::NavigationPolicyDecider, web::NavigationHandOff) override {}
    base::Result<void> setURLSchemeHandler(const std::string&, web::URLSchemeHandler) override { return {}; }
    void allCookies(std::function<void(base::Result<std::vector<web::HTTPCookie>>)>) override {}
    void removeAllWebsiteData(Completion) override {}
    void setTextZoom(int) override {}
    int textZoom() const override { return 100; }
    // The offset is copied from the log at each call, so a test can move the page by setting
    // scrollY without having the web view at hand. The returned reference is to a member that the
    // next call overwrites, which is why that member is mutable.
    const ScrollState& scrollState() const override {
        m_scroll.y = log->scrollY;
        return m_scroll;
    }
    void setScrollObserver(std::function<void(const ScrollState&)>) override {}
    // Only the vertical offset is kept, and scrollY is not touched: a screen that scrolls and then
    // asks for the position still gets the figure the test set.
    void scrollTo(double, double y) override { log->scrolls.push_back(y); }
    void findString(const std::string&, std::function<void(base::Result<int>)>) override {}
    void takeSnapshot(DataCompletion) override {}
    void createPDF(const web::PDFConfiguration&, DataCompletion) override {}

    std::shared_ptr<Log> log;
    State m_state;
    StateObserver m_observer;
    mutable ScrollState m_scroll;
};

// Two chapters stand at the top level and the first has two children, so four rows show when it is
// open and two when it is closed. One entry carries a mark, safety.html#demo, while the package
// holds the file under safety.html alone; the tests rely on that difference.
const char* kTOC = R"(<toc>
  <chapter title="Normal Procedures" file="normal.html">
    <chapter title="Boarding" file="boarding.html"/>
    <chapter title="Safety Demonstration" file="safety.html#demo"/>
  </chapter>
  <chapter title="Emergency Procedures" file="emergency.html"/>
</toc>)";

// Gives each test a fresh store, an empty application with one window, and a document viewer.
// Screens are pushed on m_navigation, whose root is a plain controller, so popping to the root
// always leaves a screen that is none of the viewers.
class Viewers : public modeltest::StoreFixture {
protected:
    // The base goes first because services() needs its paths. The application is reset before a
    // scene is connected, so windows left by an earlier test cannot take part in this one.
    void SetUp() override {
        modeltest::StoreFixture::SetUp();
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        m_viewer = CRDocumentViewer::create(services());
    }
    // Undoes SetUp from the top: the viewer and its screens are let go, then the main loop runs so
    // that work they had queued finishes while the application and the store still exist. The
    // base, which owns the store, is taken down last.
    void TearDown() override {
        m_viewer.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
        modeltest::StoreFixture::TearDown();
    }
    // Builds a new set at each call, so a test can add a theme manager, defaults or an ePub reader
    // to its own copy without changing what m_viewer was given. Those three are left unset here,
    // and some tests depend on their absence.
    CRViewerServices services() {
        CRViewerServices s;
        s.paths = paths;
        // The factory captures this copy of the shared pointer rather than the fixture, so a web
        // view keeps the log alive by itself. The share callback below does capture the fixture
        // and is valid only while the test runs.
        auto log = m_web;
        s.makeWebView = [log](std::shared_ptr<ui::WebFrameView>) { return std::make_unique<RecordingWebView>(log); };
        s.shareFile = [this](const std::string& file, ui::ViewController&) { m_shared.push_back(file); };
        return s;
    }
    // Inserts a document with one version and writes its bytes to the place the version names. The
    // digit repeated 32 times is the file hash, 'a' giving 32 times a, and tests that add several
    // documents give each its own digit. Nothing is saved here; a test that needs a clean context
    // must save it itself.
    DocumentVersion* addDocument(const std::string& name, const std::string& fileName, const std::string& appType,
                                 char hashDigit, const std::string& bytes) {
        auto* document = context->insertNewObject<Document>(Document::kEntityName);
        document->setDisplayName(name);
        document->setFileName(fileName);
        document->setAppType(appType);
        auto* version = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        version->setVersion(std::string("1"));
        version->setFileHash(std::string(32, hashDigit));
        version->setDocument(document);
        document->setLastVersion(version);
        // Done last, because the path is asked of the version and should be taken once file name,
        // hash and document are all set.
        testsupport::writeFile(*version->filePath(paths), bytes);
        return version;
    }
    // Writes a real archive and stores its bytes like those of any other document, so opening it
    // goes through the actual unpacking. The same scratch path serves every package, which works
    // because the bytes are read back before the next one is built.
    DocumentVersion* addPackage(const std::string& name, char hashDigit,
                                std::vector<archive::ArchiveEntry> extra = {}) {
        auto path = dir / "package.zip";
        std::vector<archive::ArchiveEntry> entries = {
            {"normal.html", "<p>Normal: welcome the passengers</p>"},
            {"boarding.html", "<p>Boarding: count the passengers twice</p>"},
            {"safety.html", "<p id='demo'>Demonstration of the life vest</p>"},
            {"emergency.html", "<p>Evacuate. Passengers leave everything</p>"},
            {"toc.xml", kTOC},
            {"manifest.xml", "<manifest><TocDocument>toc.xml</TocDocument>"
                             "<IndexFile>normal.html</IndexFile>"
                             "<DisplayName>Cabin Manual</DisplayName></manifest>"}};
        // Extra files come after the fixed ones and are not named in the table of contents, so
        // they can be reached only by their path.
        for (auto& entry : extra) entries.push_back(entry);
        // EXPECT is used because the ASSERT macros return without a value and would not compile in
        // a function that returns a pointer.
        EXPECT_TRUE(archive::writeArchive(path, entries).ok());
        std::ifstream in(path, std::ios::binary);
        return addDocument(name, name + ".zip", "htmlzip", hashDigit, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // Lists the visible rows as text, with the number of matches in brackets only while a search
    // result is attached: Boarding normally, Boarding (1) during a search. One comparison then
    // checks order, visibility and counts together.
    std::vector<std::string> titles(const CRXMLTOCDocumentViewController& toc) {
        std::vector<std::string> out;
        for (auto& node : toc.visibleNodes())
            out.push_back(node->nodeTitle + (node->searchResult ? " (" + std::to_string(node->searchResult->matchescount) + ")" : ""));
        return out;
    }

    // Created with the fixture object and not in SetUp, so it is there when SetUp calls services()
    // for the first viewer.
    std::shared_ptr<RecordingWebView::Log> m_web = std::make_shared<RecordingWebView::Log>();
    std::vector<std::string> m_shared;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::shared_ptr<CRDocumentViewer> m_viewer;
};

} // namespace

TEST_F(Viewers, HTMLZipOpensThroughItsTableOfContents) {
    auto* version = addPackage("cabin", '1');
    ASSERT_TRUE(m_viewer->openVersion(*version, *m_navigation).ok());
    auto* viewer = dynamic_cast<CRXMLDocumentSplitViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(viewer);
    ui::runMainLoopUntilIdle();
    // The title comes from the DisplayName in the package's manifest; the document itself is
    // called cabin.
    EXPECT_EQ(viewer->title(), "Cabin Manual");
    const std::string folder = *version->workingFolder(paths);
    // The start page, with read access to the package's own folder only.
    ASSERT_EQ(m_web->fileLoads.size(), 1u);
    EXPECT_EQ(m_web->fileLoads[0], std::make_pair((fs::path(folder) / "normal.html").string(), folder));

    auto& toc = *viewer->tocViewController();
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Emergency Procedures"}));
    // The number is an index among the visible rows, not a fixed chapter number. Opening row 0
    // inserts its two children, so Safety Demonstration becomes row 2 and Emergency Procedures
    // moves from row 1 to row 3.
    toc.chooseNode(0); // opens its children and its page
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Boarding", "Safety Demonstration",
                                                     "Emergency Procedures"}));
    toc.chooseNode(2);
    ui::runMainLoopUntilIdle();
    // The viewer remembers the entry with its mark, but the file handed to the web view is the
    // bare path, since no file in the folder is called safety.html#demo.
    EXPECT_EQ(viewer->displayedFile(), "safety.html#demo");
    EXPECT_EQ(m_web->fileLoads.back().first, (fs::path(folder) / "safety.html").string());
    toc.chooseNode(0);
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Emergency Procedures"})) << "closed again";

    // Search: only the entries whose files hold the term, with their counts.
    toc.filterContentForTerm("passengers");
    // The emergency page has the word with a capital, so the search ignores case. The safety page
    // lacks it and its entry drops out, while Boarding is listed although its parent was closed
    // before the search.
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures (1)", "Boarding (1)", "Emergency Procedures (1)"}));
    toc.didFinishSearch();
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Emergency Procedures"}));

    // Chapters by name, by file and by mark; a file outside the package is refused.
    EXPECT_TRUE(viewer->openChapterForNameOrIdOrFileName("Emergency Procedures", std::nullopt, std::nullopt));
    EXPECT_EQ(viewer->displayedFile(), "emergency.html");
    // The name matches no chapter, so the file name decides. This shows that a failed name does
    // not end the lookup while another argument is left to try.
    EXPECT_TRUE(viewer->openChapterForNameOrIdOrFileName("no such", std::nullopt, "boarding.html"));
    EXPECT_EQ(viewer->displayedFile(), "boarding.html");
    // Opening a chapter from outside the contents must also move the contents' own idea of the
    // current entry.
    EXPECT_EQ(toc.displayedTOCNode()->nodeTitle, "Boarding");
    EXPECT_TRUE(viewer->openChapterForNameOrIdOrFileName(std::nullopt, "demo", std::nullopt));
    EXPECT_EQ(viewer->displayedFile(), "safety.html#demo");
    EXPECT_FALSE(viewer->displayHTMLFromFile("../../../../etc/passwd"));
    EXPECT_FALSE(viewer->displayHTMLFromFile("missing.html"));
    // Both refused calls must leave the page as it was; a refusal that first changed the displayed
    // file would show here.
    EXPECT_EQ(viewer->displayedFile(), "safety.html#demo");

    // Opened at a chapter straight away.
    m_navigation->popToRootViewController(false);
    // Popping may have freed the first split view, so the pointers and references into it are not
    // used from here on and the new screen is fetched again. Of the four optional arguments only
    // the chapter name is given.
    ASSERT_TRUE(m_viewer
                    ->openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
                        *version, *m_navigation, nullptr, std::nullopt, "Boarding", std::nullopt, std::nullopt)
                    .ok());
    auto* again = dynamic_cast<CRXMLDocumentSplitViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(again);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(again->displayedFile(), "boarding.html");
    // The log still holds the loads of the first screen, so the last entry is compared and not the
    // count.
    EXPECT_EQ(m_web->fileLoads.back().first, (fs::path(folder) / "boarding.html").string());
}

TEST_F(Viewers, WebPreviewReadsOnlyTheVersionsOwnFolder) {
    auto* page = addDocument("Bulletin", "bulletin.html", "", 'a', "<p>Bulletin</p>");
    // A second document in the same store, there only to show that its file lies outside the
    // folder the first one may read.
    auto* other = addDocument("Secret", "other.html", "", 'b', "<p>another document</p>");
    ASSERT_TRUE(m_viewer->openVersion(*page, *m_navigation).ok());
    auto* preview = dynamic_cast<CRWebPreviewController*>(m_navigation->topViewController());
    ASSERT_TRUE(preview);
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(m_web->fileLoads.size(), 1u);
    auto [file, folder] = m_web->fileLoads[0];
    EXPECT_EQ(folder, *page->workingFolder(paths));
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(folder));
    EXPECT_EQ(preview->readAccessURL(), folder);
    // The folder holds the version's file and nothing else of the library.
    std::vector<std::string> held;
    for (auto& entry : fs::directory_iterator(folder)) held.push_back(entry.path().filename().string());
    // Comparing the whole listing, and not just looking for the file, is what proves that read
    // access to this folder exposes nothing more.
    EXPECT_EQ(held, std::vector<std::string>{fs::path(*page->filePath(paths)).filename().string()});
    EXPECT_FALSE(fs::path(*other->filePath(paths)).parent_path() == fs::path(folder));

    // Leaving pauses videos.
    m_navigation->popViewController(false);
    ui::runMainLoopUntilIdle();
    ASSERT_FALSE(m_web->scripts.empty());
    // Leaving the screen is what sends the script, so the last one recorded is the one to look at.
    // Only the call is searched for, which leaves the rest of the script free to change.
    EXPECT_NE(m_web->scripts.back().find("pause()"), std::string::npos);

    // Without a version or a folder, the rules of the read-access folder.
    CRViewerServices withDocuments;
    // These services carry a documents folder and no web view factory, which is enough because the
    // controller is asked for its folder and never shown.
    withDocuments.documentsFolder = paths.applicationDocumentsFolderPath();
    CRWebPreviewController bare(withDocuments);
    EXPECT_EQ(bare.readAccessURL(), paths.applicationDocumentsFolderPath());
    bare.setUrl("/some/folder/file.html");
    // Each setting outranks the one before: the documents folder holds until there is an address,
    // then the folder of that address, /some/folder for /some/folder/file.html, and a folder
    // chosen explicitly outranks both.
    EXPECT_EQ(bare.readAccessURL(), "/some/folder");
    bare.setReadAccessFolder("/chosen");
    EXPECT_EQ(bare.readAccessURL(), "/chosen");
}

TEST_F(Viewers, WebPreviewButtonsFollowConfirmationAndExport) {
    // The confirm button shows only while a confirmation is required and not yet given, and the
    // share button follows the export flag. Row 1 waits for a confirmation, row 2 has it, and rows
    // 3 and 4 need none and differ only in export.
    struct Case {
        int confirmationRequired;
        bool confirmed;
        bool exportable;
        bool confirmShown;
        bool shareShown;
    };
    char digit = '1';
    for (auto c : std::vector<Case>{{1, false, false, true, false},
                                    {1, true, true, false, true},
                                    {0, false, true, false, true},
                                    {0, false, false, false, false}}) {
        // The digit is used and then raised, so each round gets its own hash. The failure messages
        // print the character code after the raise: 50 for the first row, 53 for the last.
        auto* version = addDocument("Notice", "notice.txt", "", digit++, "text");
        version->document()->setConfirmationRequired(c.confirmationRequired);
        version->document()->setIsExportable(c.exportable);
        if (c.confirmed) version->confirm();
        // Removes the preview of the round before, so the top screen below can only be the one
        // this round opened.
        m_navigation->popToRootViewController(false);
        ASSERT_TRUE(m_viewer->openVersion(*version, *m_navigation).ok());
        auto* preview = dynamic_cast<CRWebPreviewController*>(m_navigation->topViewController());
        ASSERT_TRUE(preview);
        ui::runMainLoopUntilIdle();
        auto& left = preview->navigationItem().leftBarButtonItems();
        // The empty check has to come first, because front() on an empty list is undefined.
        bool confirmShown = !left.empty() && left.front() == preview->confirmButton();
        EXPECT_EQ(confirmShown, c.confirmShown) << int(digit);
        auto& right = preview->navigationItem().rightBarButtonItems();
        EXPECT_EQ(!right.empty() && right.front() == preview->shareDocumentButton(), c.shareShown) << int(digit);
    }
}

TEST_F(Viewers, ConfirmingInTheWebPreviewRecordsItAndLaterDoesNot) {
    auto* version = addDocument("Notice", "notice.txt", "", 'c', "text");
    auto* folder = context->insertNewObject<Folder>(Folder::kEntityName);
    version->document()->setParentFolder(folder);
    version->document()->setConfirmationRequired(1);
    // Clears the pending inserts of the setup, so that changes found in the context later come
    // from the confirmation.
    ASSERT_TRUE(context->save().ok());
    ui::ScreenDriver driver(m_window);

    ASSERT_TRUE(m_viewer->openVersion(*version, *m_navigation).ok());
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(driver.tapBarItem("webpreview.confirm").ok());
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->title(), "Read Confirmation");
    EXPECT_NE(driver.currentAlert()->message().find("'Notice'"), std::string::npos);
    ASSERT_TRUE(driver.pickAlertAction("Later").ok());
    ui::runMainLoopUntilIdle();
    // Choosing to wait must leave no trace; the second round below also depends on the version
    // still being unconfirmed.
    EXPECT_FALSE(version->isConfirmed());

    int structureChanges = 0;
    // Registered only after the first alert was put off, so the count belongs to the Confirm
    // choice alone.
    auto token = base::NotificationCenter::defaultCenter().addObserver(
        kDocumentStructureDidChangeNotification, nullptr, nullptr, [&] { ++structureChanges; });
    auto* preview = dynamic_cast<CRWebPreviewController*>(m_navigation->topViewController());
    // Calls the action directly instead of tapping the bar item again; it has to bring up the same
    // alert, from which the driver then picks.
    preview->confirmAction();
    ASSERT_TRUE(driver.pickAlertAction("Confirm").ok());
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(version->isConfirmed());
    // An unset value counts as false, so the test passes only if the pending mark was really
    // written along with the confirmation.
    EXPECT_TRUE(version->confirmationPending().value_or(false));
    EXPECT_EQ(structureChanges, 1);
    EXPECT_FALSE(context->hasChanges()) << "saved";
}

TEST_F(Viewers, PDFLinksOpenOnlyWebAddressesInThemeColours) {
    // The scheme is compared without regard to case, so HTTP passes like https. File and script
    // addresses are refused, and so is the empty string, which has no scheme at all.
    for (auto [url, openable] : std::vector<std::pair<std::string, bool>>{{"https://example.org/a", true},
                                                                          {"HTTP://example.org", true},
                                                                          {"file:///etc/passwd", false},
                                                                          {"javascript:alert(1)", false},
                                                                          {"", false}})
        EXPECT_EQ(CRPDFWebViewController::isOpenableURL(url), openable) << url;

    // Declared before the preferences, which get only a raw pointer to it: locals are destroyed in
    // reverse order, so the defaults outlive their user.
    auto defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
    const CRContainerPaths withResources(paths.containerRoot(), CORVANE_RESOURCES_DIR);
    CRPreferences preferences(defaults.get(), withResources, withResources.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, CORVANE_RESOURCES_DIR);
    themes->configureThemes();
    auto themed = services();
    themed.themeManager = themes;

    // Outside a navigation controller the bars stay as they are.
    auto alone = std::make_shared<CRPDFWebViewController>(themed, "https://example.org/a");
    // Loads the view and applies the theme with no navigation bar around. There is nothing to
    // compare afterwards; the call just has to cope with the missing bar.
    alone->loadViewIfNeeded();
    alone->applyCustomThemeStylingToNavBar();
    // Drops what the controller above may have loaded, so the next comparison sees the pushed
    // page's address and no other.
    m_web->urlLoads.clear();

    auto page = std::make_shared<CRPDFWebViewController>(themed, "https://example.org/a");
    m_navigation->pushViewController(page, false);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_web->urlLoads, std::vector<std::string>{"https://example.org/a"});
    auto theme = themes->currentTheme();
    ASSERT_TRUE(theme);
    EXPECT_EQ(m_navigation->navigationBar().barTintColor(), theme->colorForName("navigationbarColor"));
    EXPECT_EQ(m_navigation->navigationBar().titleTextColor(), theme->colorForName("textColor"));

    auto refused = std::make_shared<CRPDFWebViewController>(themed, "file:///etc/passwd");
    m_navigation->pushViewController(refused, false);
    ui::runMainLoopUntilIdle();
    // The count is still the one load of the page before: the refused address never reached the
    // web view, although its screen was pushed.
    EXPECT_EQ(m_web->urlLoads.size(), 1u);
}

// The double reports nothing but addresses, so the buttons can follow only from the order in which
// these arrive and the steps asked for. Every step is therefore paired with an arrive call that
// plays the page's answer.
TEST_F(Viewers, PDFWebPageBackAndForwardAreOffWhereNoPageLiesThatWay) {
    auto page = std::make_shared<CRPDFWebViewController>(services(), "https://example.org/a");
    m_navigation->pushViewController(page, false);
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(m_web->latest);
    auto& web = *m_web->latest;
    // Item 0 is back and item 1 is forward. The size is checked before indexing; with a wrong size
    // the expectation has already failed and the returned pair merely lets the test go on.
    const auto buttons = [&] {
        auto items = page->toolbarItems();
        EXPECT_EQ(items.size(), 2u);
        return items.size() == 2 ? std::make_pair(items[0]->isEnabled(), items[1]->isEnabled())
                                 : std::make_pair(true, true);
    };
    // The first page, told again (a change of its title): nothing before or after it.
    web.arrive("https://example.org/a");
    // An address equal to the current one must not be added as a new page, or back would switch on
    // with nowhere to go.
    EXPECT_EQ(buttons(), std::make_pair(false, false));
    page->goBack(); // off: asks the page for nothing
    EXPECT_TRUE(m_web->steps.empty());

    web.arrive("https://example.org/b");
    EXPECT_EQ(buttons(), std::make_pair(true, false));
    web.arrive("https://example.org/c");
    page->goBack();
    web.arrive("https://example.org/b");
    page->goBack();
    web.arrive("https://example.org/a");
    // Two steps back from c lead over b to a, the first of three pages, so only forward is left.
    EXPECT_EQ(buttons(), std::make_pair(false, true));
    page->goForward();
    web.arrive("https://example.org/b");
    EXPECT_EQ(buttons(), std::make_pair(true, true));
    // The very first goBack is missing from the list because it was asked for while the button was
    // off.
    EXPECT_EQ(m_web->steps, (std::vector<int>{-1, -1, 1}));

    // A link followed from a page in the middle drops the pages ahead of it.
    web.arrive("https://example.org/d");
    // The reader stood on b with c ahead. Arriving at d without a step having been asked for
    // counts as a followed link, so a, b, c becomes a, b, d and nothing lies ahead.
    EXPECT_EQ(buttons(), std::make_pair(true, false));
    page->goForward();
    EXPECT_EQ(m_web->steps.size(), 3u);
}

TEST_F(Viewers, HTMLZipPagesAreAskedForThroughThePackageManager) {
    // The viewer learns which page it shows from the web view's reports, so loads have to report
    // their end here.
    m_web->finishLoads = true;
    auto* version = addPackage("cabin", '3', {{"1.html", "<p>one</p>"}, {"11.html", "<p>eleven</p>"},
                                              {"sub/deep.html", "<p>deep</p>"}});
    ASSERT_TRUE(m_viewer->openVersion(*version, *m_navigation).ok());
    auto* split = dynamic_cast<CRXMLDocumentSplitViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(split);
    ui::runMainLoopUntilIdle();
    const fs::path folder = *version->workingFolder(paths);
    // Both references belong to the split view and hold only while it stays on the navigation
    // controller.
    auto& viewer = *split->contentViewController();
    auto& package = *split->htmlZipManager();
    ASSERT_TRUE(viewer.page());
    EXPECT_EQ(viewer.page()->path, "normal.html");
    // The start page is named by its file in the manifest; its title is taken from the matching
    // entry in the table of contents.
    EXPECT_EQ(viewer.page()->title, "Normal Procedures");
    const auto loads = [&] { return m_web->fileLoads.size(); };

    package.setPage({"Eleven", "11.html", 0.0});
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_web->fileLoads.back(), std::make_pair((folder / "11.html").string(), folder.string()));
    // "1.html" is another page than "11.html", although its name ends the other.
    package.setPage({"One", "1.html", 0.0});
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_web->fileLoads.back().first, (folder / "1.html").string());
    // The page shown, asked for again, is not loaded again.
    std::size_t before = loads();
    package.setPage({"One again", "1.html", 50.0});
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(loads(), before);
    // The repeated request carried another title and a position of 50. It is dropped whole, so the
    // title of the first request remains.
    EXPECT_EQ(viewer.page()->title, "One");
    // A page in a subfolder reads the whole package, nothing outside it.
    package.setPage({"Deep", "sub/deep.html", 0.0});
    ui::runMainLoopUntilIdle();
    // The second value is still the package folder and not sub, so a page in a subfolder can use
    // files that lie beside that folder.
    EXPECT_EQ(m_web->fileLoads.back(), std::make_pair((folder / "sub/deep.html").string(), folder.string()));
    before = loads();
    package.setPage({"Away", "../../../etc/passwd", 0.0});
    package.setPage({"Missing", "missing.html", 0.0});
    ui::runMainLoopUntilIdle();
    // Covers both requests above: the path that climbs out of the package and the one that names
    // no file.
    EXPECT_EQ(loads(), before);
    EXPECT_EQ(viewer.page()->path, "sub/deep.html");

    // A page reached by a link in another: the viewer says which it shows.
    viewer.webView()->loadFileURL((folder / "emergency.html").string(), folder.string(), {});
    // The load went straight to the web view, past the manager. With finishLoads on, the double
    // reports the address, from which the viewer works out the path inside the package and passes
    // it back to the manager and the contents.
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(package.page());
    EXPECT_EQ(package.page()->path, "emergency.html");
    EXPECT_EQ(package.page()->title, "Emergency Procedures");
    EXPECT_EQ(split->tocViewController()->displayedTOCNode()->nodeTitle, "Emergency Procedures");
}

TEST_F(Viewers, HTMLZipBookmarksKeepThePageAndItsPlace) {
    m_web->finishLoads = true;
    auto* version = addPackage("cabin", '4');
    ASSERT_TRUE(m_viewer->openVersion(*version, *m_navigation).ok());
    auto* split = dynamic_cast<CRXMLDocumentSplitViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(split);
    ui::runMainLoopUntilIdle();
    const fs::path folder = *version->workingFolder(paths);
    auto& viewer = *split->contentViewController();
    // The file exists from the start and is empty while there are no bookmarks, so its size tells
    // whether something is stored.
    EXPECT_EQ(fs::file_size(folder / "bookmark.json"), 0u);
    // The reader's buttons stand in the split view's bar.
    auto& right = split->navigationItem().rightBarButtonItems();
    EXPECT_NE(std::find(right.begin(), right.end(), viewer.bookmarkButton()), right.end());
    EXPECT_EQ(viewer.bookmarkButton()->image()->name(), "bookmarkIcon");

    split->tocViewController()->chooseNode(1); // Emergency Procedures
    ui::runMainLoopUntilIdle();
    // Has to be set before the button is used, because the bookmark takes its position from the
    // web view at that moment.
    m_web->scrollY = 320;
    ASSERT_TRUE(viewer.bookmarkButton()->performAction());
    EXPECT_TRUE(split->favoriteManager()->isFavorite("emergency.html"));
    EXPECT_EQ(split->favoriteManager()->updateFavoriteDictionary().at("emergency.html").scrollPosition, 320);
    // The same button adds and removes, and its icon tells which comes next: filled means the page
    // shown is already kept.
    EXPECT_EQ(viewer.bookmarkButton()->image()->name(), "bookmarkFilledIcon");

    // Elsewhere, the list opens the page at the place it was kept.
    split->tocViewController()->chooseNode(0);
    // The icon is checked after the loop has run, since it must follow the page now shown and not
    // the bookmark made a moment ago.
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(viewer.bookmarkButton()->image()->name(), "bookmarkIcon");
    ASSERT_TRUE(viewer.bookmarkPopupButton()->performAction());
    ui::runMainLoopUntilIdle();
    // The list is presented inside a navigation controller of its own, so it takes two casts to
    // reach it.
    auto* navigation = dynamic_cast<ui::NavigationController*>(split->presentedViewController());
    ASSERT_TRUE(navigation);
    auto* list = dynamic_cast<CRHTMLZipFavoriteTableViewController*>(navigation->topViewController());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), ui::IndexPath(0, 0));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_web->fileLoads.back().first, (folder / "emergency.html").string());
    ASSERT_FALSE(m_web->scrolls.empty());
    // The position comes back as a scroll request to the web view. Without it the page would open
    // at its top although the bookmark holds 320.
    EXPECT_EQ(m_web->scrolls.back(), 320);
    EXPECT_EQ(viewer.bookmarkButton()->image()->name(), "bookmarkFilledIcon");

    // Taken out again from the bar; the file is empty once more.
    ASSERT_TRUE(viewer.bookmarkButton()->performAction());
    // Removing the last bookmark leaves a file of zero bytes, the same state as before the first
    // one, and not an empty list written out.
    EXPECT_EQ(fs::file_size(folder / "bookmark.json"), 0u);
    EXPECT_EQ(viewer.bookmarkButton()->image()->name(), "bookmarkIcon");
}

TEST_F(Viewers, HTMLZipTextZoomIsOneStoredValueForEveryPackage) {
    base::UserDefaults defaults(dir / "defaults.plist");
    auto withDefaults = services();
    withDefaults.defaults = &defaults;
    auto viewerWithDefaults = CRDocumentViewer::create(withDefaults);
    auto* first = addPackage("first", '5');
    ASSERT_TRUE(viewerWithDefaults->openVersion(*first, *m_navigation).ok());
    auto* split = dynamic_cast<CRXMLDocumentSplitViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(split);
    ui::runMainLoopUntilIdle();
    // 150 is the fallback that applies while the defaults hold no zoom.
    EXPECT_EQ(split->contentViewController()->textZoomValue(), 150) << "nothing stored yet";
    defaults.setDoubleForKey(-5, CRHTMLZipFormViewController::cTextZoomValueParamHTMLZip);
    // A stored value of -5 is not a usable zoom, so reading it gives the fallback of 150 rather
    // than the number itself.
    EXPECT_EQ(split->contentViewController()->storedTextZoomValue(), 150);
    // The change goes straight into the defaults, which is how a viewer for another package can
    // pick it up.
    split->contentViewController()->didChangeTextZoomValue(120);
    EXPECT_EQ(defaults.doubleForKey(CRHTMLZipFormViewController::cTextZoomValueParamHTMLZip), 120);

    m_navigation->popToRootViewController(false);
    auto* second = addPackage("second", '6');
    ASSERT_TRUE(viewerWithDefaults->openVersion(*second, *m_navigation).ok());
    auto* other = dynamic_cast<CRXMLDocumentSplitViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(other);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(other->contentViewController()->textZoomValue(), 120) << "configuring a viewer keeps the stored zoom";
    // Checked once more after the second package was opened, because setting up its viewer must
    // read the stored 120 and not write the fallback of 150 over it.
    EXPECT_EQ(defaults.doubleForKey(CRHTMLZipFormViewController::cTextZoomValueParamHTMLZip), 120);
}

// The web viewers are freed with their owner: the PDF's web page after it
// went to another page, the bookmark list after a bookmark was chosen and
// another deleted, and a manual opened by the document viewer (its
// split view, contents, reader and bookmark list) once the navigation that
// shows it goes, also after a chapter, a search and a bookmark.
TEST_F(Viewers, EachWebViewerIsFreedWithItsOwnerAlsoAfterItsPagesWereUsed) {
    m_web->finishLoads = true;
    // Each row gives a name for messages, a factory and, where there is one, a step to run while
    // the screen is shown. The factories return the screen without keeping it, since any reference
    // left here would make it look leaked.
    uitest::expectEachFreedByItsOwner(
        *m_window,
        {{"pdf web page", [&] { return std::make_shared<CRPDFWebViewController>(services(), "https://example.org/a"); },
          [&](ui::ViewController& shown) {
              // The double must exist before it can report a page, so this also shows that the
              // screen really made its web view.
              ASSERT_TRUE(m_web->latest);
              m_web->latest->arrive("https://example.org/b");
              static_cast<CRPDFWebViewController&>(shown).goBack();
          }},
         {"web preview",
          [&] {
              auto preview = std::make_shared<CRWebPreviewController>(services());
              preview->setUrl((dir / "bulletin.html").string());
              return preview;
          }},
         {"bookmark list",
          [&] {
              fs::create_directories(dir / "bookmarked");
              auto bookmarks = std::make_shared<CRHTMLZipFavoriteManager>((dir / "bookmarked").string());
              EXPECT_FALSE(bookmarks->addFavoriteWithFavorite(CRHTMLZipPage{"Boarding", "boarding.html", 40.0}));
              EXPECT_FALSE(bookmarks->addFavoriteWithFavorite(CRHTMLZipPage{"Safety", "safety.html", 0.0}));
              auto list = std::make_shared<CRHTMLZipFavoriteTableViewController>(nullptr);
              list->setFavoriteManager(bookmarks);
              return list;
          },
          [&](ui::ViewController& shown) {
              // A page chosen, then the other bookmark deleted: the list follows.
              auto& list = static_cast<CRHTMLZipFavoriteTableViewController&>(shown);
              ASSERT_EQ(list.tableView()->numberOfRowsInSection(0), 2);
              // Row 0 is chosen and row 1 deleted, so both paths through the list have run before
              // its release is checked. The queue is settled after each, because work still
              // waiting there could hold the list or change its rows.
              list.tableViewDidSelectRowAtIndexPath(*list.tableView(), ui::IndexPath(0, 0));
              uitest::settleMainQueue();
              list.tableViewCommitEditingStyle(*list.tableView(), ui::TableViewCellEditingStyle::Delete,
                                               ui::IndexPath(0, 1));
              uitest::settleMainQueue();
              EXPECT_EQ(list.tableView()->numberOfRowsInSection(0), 1);
          }}});

    auto* version = addPackage("cabin", '5');
    // Weak pointers watch the four screens without keeping them alive; a shared pointer kept here
    // would defeat the checks at the end.
    std::weak_ptr<ui::ViewController> split, toc, reader, bookmarks;
    {
        // A navigation controller local to this block, so that its end can drop the last
        // reference; m_navigation lives on with the fixture and would keep the manual alive.
        auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(navigation);
        ASSERT_TRUE(m_viewer->openVersion(*version, *navigation).ok());
        auto* shown = dynamic_cast<CRXMLDocumentSplitViewController*>(navigation->topViewController());
        ASSERT_TRUE(shown);
        ui::runMainLoopUntilIdle();
        // The raw pointer is good only inside the block, so whatever is checked later has to be
        // taken as a weak pointer now.
        split = shown->weak_from_this();
        toc = shown->tocViewController();
        reader = shown->contentViewController();
        shown->tocViewController()->chooseNode(1);
        shown->tocViewController()->filterContentForTerm("passengers");
        shown->tocViewController()->didFinishSearch();
        ui::runMainLoopUntilIdle();
        ASSERT_TRUE(shown->contentViewController()->bookmarkButton()->performAction());
        ASSERT_TRUE(shown->contentViewController()->bookmarkPopupButton()->performAction());
        ui::runMainLoopUntilIdle();
        if (auto* list = dynamic_cast<ui::NavigationController*>(shown->presentedViewController()))
            bookmarks = list->topViewController()->weak_from_this();
        // A weak pointer that was never assigned also counts as expired. Without this check the
        // last expectation would pass even if the list had never been shown.
        EXPECT_FALSE(bookmarks.expired()) << "the bookmark list showed";
        // The window holds its root controller, so it must get another one before the block ends,
        // or the manual would stay alive through the window.
        m_window->setRootViewController(m_navigation);
    }
    // Lets the document viewer give up what it still keeps of the manual. The queue is then
    // settled, because work waiting there may hold screens too, and only after that do the checks
    // mean anything.
    m_viewer->resetViewer();
    uitest::settleMainQueue();
    EXPECT_TRUE(split.expired()) << "the manual's split view outlives its navigation";
    EXPECT_TRUE(toc.expired()) << "the contents outlive their split view";
    EXPECT_TRUE(reader.expired()) << "the reader outlives its split view";
    EXPECT_TRUE(bookmarks.expired()) << "the bookmark list outlives the manual";
}

namespace {

// Records the books it is asked to open and answers with a screen of its own.
struct RecordingEpubOpener : CREpubOpener {
    // Keeps a copy of the request and holds on to the screen it returns, so the test can check
    // both after opening. A second call would replace the screen but add to the requests.
    base::Result<std::shared_ptr<ui::ViewController>> openEpub(const CREpubOpening& opening) override {
        openings.push_back(opening);
        screen = std::make_shared<ui::ViewController>();
        return screen;
    }
    std::vector<CREpubOpening> openings;
    std::shared_ptr<ui::ViewController> screen;
};

} // namespace

// An ePub document opens in the reader the app hands down, unpacked into
// the version's working folder; without a reader it says it cannot open.
TEST_F(Viewers, EpubDocumentsOpenInTheReader) {
    // Two bytes are enough as content, because the recording reader never looks into the file.
    auto* book = addDocument("Safety", "safety.epub", "epub", 'e', "PK");
    book->document()->setIsExportable(false);
    book->document()->setConfirmationRequired(1);

    // The plain services carry no ePub reader. Opening then fails in two ways at once: the result
    // is an error, and an error screen is pushed to tell the reader so.
    auto without = CRDocumentViewer::create(services());
    EXPECT_FALSE(without->openVersion(*book, *m_navigation).ok());
    auto* error = dynamic_cast<CRViewerErrorViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(error);
    m_navigation->popViewController(false);

    auto opener = std::make_shared<RecordingEpubOpener>();
    auto withReader = services();
    withReader.epubOpener = opener;
    auto viewer = CRDocumentViewer::create(withReader);
    ASSERT_TRUE(viewer->openVersion(*book, *m_navigation).ok());
    ASSERT_EQ(opener->openings.size(), 1u);
    const CREpubOpening& opening = opener->openings[0];
    EXPECT_EQ(opening.path, *book->filePath(paths));
    EXPECT_EQ(opening.unzipFolder, *book->workingFolder(paths));
    // The folder must exist by the time the reader is asked, since it is given as the place to
    // unpack into.
    EXPECT_TRUE(fs::is_directory(opening.unzipFolder));
    EXPECT_FALSE(opening.exportable);
    EXPECT_TRUE(opening.confirmationRequired);
    // The reader gets a callable along with the flag, so it can start the confirmation itself
    // without knowing the document.
    EXPECT_TRUE(opening.confirmationAction);
    // The screen on top is the very object the reader returned, so it was pushed as it is and not
    // wrapped in another controller.
    EXPECT_EQ(m_navigation->topViewController(), opener->screen.get());
}
