#include <gtest/gtest.h>

#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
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
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "viewers/formats/CRTOCNode.h"
#include "viewers/screens/CRDocumentViewer.h"
#include "viewers/screens/CRPDFWebViewController.h"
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
    struct Log {
        std::vector<std::pair<std::string, std::string>> fileLoads; // file, read-access folder
        std::vector<std::string> urlLoads;
        std::vector<std::string> scripts;
    };
    explicit RecordingWebView(std::shared_ptr<Log> log) : log(std::move(log)) {}
    void loadURL(const std::string& url, Completion completion) override {
        log->urlLoads.push_back(url);
        if (completion) completion({});
    }
    void loadHTMLString(const std::string&, const std::string&, Completion) override {}
    void loadFileURL(const std::string& file, const std::string& folder, Completion completion) override {
        log->fileLoads.emplace_back(file, folder);
        if (completion) completion({});
    }
    void reload() override {}
    void stopLoading() override {}
    void goBack() override {}
    void goForward() override {}
    const State& state() const override { return m_state; }
    void setStateObserver(StateObserver) override {}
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
    const ScrollState& scrollState() const override { return m_scroll; }
    void setScrollObserver(std::function<void(const ScrollState&)>) override {}
    void scrollTo(double, double) override {}
    void findString(const std::string&, std::function<void(base::Result<int>)>) override {}
    void takeSnapshot(DataCompletion) override {}
    void createPDF(const web::PDFConfiguration&, DataCompletion) override {}

    std::shared_ptr<Log> log;
    State m_state;
    ScrollState m_scroll;
};

const char* kTOC = R"(<toc>
  <chapter title="Normal Procedures" file="normal.html">
    <chapter title="Boarding" file="boarding.html"/>
    <chapter title="Safety Demonstration" file="safety.html#demo"/>
  </chapter>
  <chapter title="Emergency Procedures" file="emergency.html"/>
</toc>)";

class Viewers : public modeltest::StoreFixture {
protected:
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
    void TearDown() override {
        m_viewer.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
        modeltest::StoreFixture::TearDown();
    }
    CRViewerServices services() {
        CRViewerServices s;
        auto log = m_web;
        s.makeWebView = [log](std::shared_ptr<ui::WebFrameView>) { return std::make_unique<RecordingWebView>(log); };
        s.shareFile = [this](const std::string& file, ui::ViewController&) { m_shared.push_back(file); };
        return s;
    }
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
        testsupport::writeFile(*version->filePath(), bytes);
        return version;
    }
    DocumentVersion* addPackage(const std::string& name, char hashDigit) {
        auto path = dir / "package.zip";
        EXPECT_TRUE(archive::writeArchive(path, {{"normal.html", "<p>Normal: welcome the passengers</p>"},
                                                 {"boarding.html", "<p>Boarding: count the passengers twice</p>"},
                                                 {"safety.html", "<p id='demo'>Demonstration of the life vest</p>"},
                                                 {"emergency.html", "<p>Evacuate. Passengers leave everything</p>"},
                                                 {"toc.xml", kTOC},
                                                 {"manifest.xml", "<manifest><TocDocument>toc.xml</TocDocument>"
                                                                  "<IndexFile>normal.html</IndexFile>"
                                                                  "<DisplayName>Cabin Manual</DisplayName></manifest>"}})
                        .ok());
        std::ifstream in(path, std::ios::binary);
        return addDocument(name, name + ".zip", "htmlzip", hashDigit, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::vector<std::string> titles(const CRXMLTOCDocumentViewController& toc) {
        std::vector<std::string> out;
        for (auto& node : toc.visibleNodes())
            out.push_back(node->nodeTitle + (node->searchResult ? " (" + std::to_string(node->searchResult->matchescount) + ")" : ""));
        return out;
    }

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
    EXPECT_EQ(viewer->title(), "Cabin Manual");
    const std::string folder = *version->workingFolder();
    // The start page, with read access to the package's own folder only.
    ASSERT_EQ(m_web->fileLoads.size(), 1u);
    EXPECT_EQ(m_web->fileLoads[0], std::make_pair((fs::path(folder) / "normal.html").string(), folder));

    auto& toc = *viewer->tocViewController();
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Emergency Procedures"}));
    toc.chooseNode(0); // opens its children and its page
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Boarding", "Safety Demonstration",
                                                     "Emergency Procedures"}));
    toc.chooseNode(2);
    EXPECT_EQ(viewer->displayedFile(), "safety.html#demo");
    EXPECT_EQ(m_web->fileLoads.back().first, (fs::path(folder) / "safety.html").string());
    toc.chooseNode(0);
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Emergency Procedures"})) << "closed again";

    // Search: only the entries whose files hold the term, with their counts.
    toc.filterContentForTerm("passengers");
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures (1)", "Boarding (1)", "Emergency Procedures (1)"}));
    toc.didFinishSearch();
    EXPECT_EQ(titles(toc), (std::vector<std::string>{"Normal Procedures", "Emergency Procedures"}));

    // Chapters by name, by file and by mark; a file outside the package is refused.
    EXPECT_TRUE(viewer->openChapterForNameOrIdOrFileName("Emergency Procedures", std::nullopt, std::nullopt));
    EXPECT_EQ(viewer->displayedFile(), "emergency.html");
    EXPECT_TRUE(viewer->openChapterForNameOrIdOrFileName("no such", std::nullopt, "boarding.html"));
    EXPECT_EQ(viewer->displayedFile(), "boarding.html");
    EXPECT_EQ(toc.displayedTOCNode()->nodeTitle, "Boarding");
    EXPECT_TRUE(viewer->openChapterForNameOrIdOrFileName(std::nullopt, "demo", std::nullopt));
    EXPECT_EQ(viewer->displayedFile(), "safety.html#demo");
    EXPECT_FALSE(viewer->displayHTMLFromFile("../../../../etc/passwd"));
    EXPECT_FALSE(viewer->displayHTMLFromFile("missing.html"));
    EXPECT_EQ(viewer->displayedFile(), "safety.html#demo");

    // Opened at a chapter straight away.
    m_navigation->popToRootViewController(false);
    ASSERT_TRUE(m_viewer
                    ->openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
                        *version, *m_navigation, nullptr, std::nullopt, "Boarding", std::nullopt, std::nullopt)
                    .ok());
    auto* again = dynamic_cast<CRXMLDocumentSplitViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(again);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(again->displayedFile(), "boarding.html");
    EXPECT_EQ(m_web->fileLoads.back().first, (fs::path(folder) / "boarding.html").string());
}

TEST_F(Viewers, WebPreviewReadsOnlyTheVersionsOwnFolder) {
    auto* page = addDocument("Bulletin", "bulletin.html", "", 'a', "<p>Bulletin</p>");
    auto* other = addDocument("Secret", "other.html", "", 'b', "<p>another document</p>");
    ASSERT_TRUE(m_viewer->openVersion(*page, *m_navigation).ok());
    auto* preview = dynamic_cast<CRWebPreviewController*>(m_navigation->topViewController());
    ASSERT_TRUE(preview);
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(m_web->fileLoads.size(), 1u);
    auto [file, folder] = m_web->fileLoads[0];
    EXPECT_EQ(folder, *page->workingFolder());
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(folder));
    EXPECT_EQ(preview->readAccessURL(), folder);
    // The folder holds the version's file and nothing else of the library.
    std::vector<std::string> held;
    for (auto& entry : fs::directory_iterator(folder)) held.push_back(entry.path().filename().string());
    EXPECT_EQ(held, std::vector<std::string>{fs::path(*page->filePath()).filename().string()});
    EXPECT_FALSE(fs::path(*other->filePath()).parent_path() == fs::path(folder));

    // Leaving pauses videos.
    m_navigation->popViewController(false);
    ui::runMainLoopUntilIdle();
    ASSERT_FALSE(m_web->scripts.empty());
    EXPECT_NE(m_web->scripts.back().find("pause()"), std::string::npos);

    // Without a version or a folder, the rules of the read-access folder.
    CRWebPreviewController bare({});
    EXPECT_EQ(bare.readAccessURL(), CRPathUtilities::applicationDocumentsFolderPath());
    bare.setUrl("/some/folder/file.html");
    EXPECT_EQ(bare.readAccessURL(), "/some/folder");
    bare.setReadAccessFolder("/chosen");
    EXPECT_EQ(bare.readAccessURL(), "/chosen");
}

TEST_F(Viewers, WebPreviewButtonsFollowConfirmationAndExport) {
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
        auto* version = addDocument("Notice", "notice.txt", "", digit++, "text");
        version->document()->setConfirmationRequired(c.confirmationRequired);
        version->document()->setIsExportable(c.exportable);
        if (c.confirmed) version->confirm();
        m_navigation->popToRootViewController(false);
        ASSERT_TRUE(m_viewer->openVersion(*version, *m_navigation).ok());
        auto* preview = dynamic_cast<CRWebPreviewController*>(m_navigation->topViewController());
        ASSERT_TRUE(preview);
        ui::runMainLoopUntilIdle();
        auto& left = preview->navigationItem().leftBarButtonItems();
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
    EXPECT_FALSE(version->isConfirmed());

    int structureChanges = 0;
    auto token = base::NotificationCenter::defaultCenter().addObserver(
        kDocumentStructureDidChangeNotification, nullptr, nullptr, [&](const base::Notification&) { ++structureChanges; });
    auto* preview = dynamic_cast<CRWebPreviewController*>(m_navigation->topViewController());
    preview->confirmAction();
    ASSERT_TRUE(driver.pickAlertAction("Confirm").ok());
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(version->isConfirmed());
    EXPECT_TRUE(version->confirmationPending().value_or(false));
    EXPECT_EQ(structureChanges, 1);
    EXPECT_FALSE(context->hasChanges()) << "saved";
}

TEST_F(Viewers, PDFLinksOpenOnlyWebAddressesInThemeColours) {
    for (auto [url, openable] : std::vector<std::pair<std::string, bool>>{{"https://example.org/a", true},
                                                                          {"HTTP://example.org", true},
                                                                          {"file:///etc/passwd", false},
                                                                          {"javascript:alert(1)", false},
                                                                          {"", false}})
        EXPECT_EQ(CRPDFWebViewController::isOpenableURL(url), openable) << url;

    auto defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
    CRPathUtilities::setBundleResourcesPath(CORVANE_RESOURCES_DIR);
    CRPreferences preferences(defaults.get());
    auto themes = std::make_shared<CRThemeManager>(preferences);
    themes->configureThemes();
    CRThemeManager::setSharedThemeManager(themes);

    // Outside a navigation controller the bars stay as they are.
    auto alone = std::make_shared<CRPDFWebViewController>(services(), "https://example.org/a");
    alone->loadViewIfNeeded();
    alone->applyCustomThemeStylingToNavBar();
    m_web->urlLoads.clear();

    auto page = std::make_shared<CRPDFWebViewController>(services(), "https://example.org/a");
    m_navigation->pushViewController(page, false);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_web->urlLoads, std::vector<std::string>{"https://example.org/a"});
    auto theme = themes->currentTheme();
    ASSERT_TRUE(theme);
    EXPECT_EQ(m_navigation->navigationBar().barTintColor(), theme->colorForName("navigationbarColor"));
    EXPECT_EQ(m_navigation->navigationBar().titleTextColor(), theme->colorForName("textColor"));

    auto refused = std::make_shared<CRPDFWebViewController>(services(), "file:///etc/passwd");
    m_navigation->pushViewController(refused, false);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_web->urlLoads.size(), 1u);
    CRThemeManager::setSharedThemeManager(nullptr);
    CRPathUtilities::setBundleResourcesPath("");
}
