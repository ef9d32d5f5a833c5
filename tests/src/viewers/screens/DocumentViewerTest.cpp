/*
 * Drives CRDocumentViewer as the app does, with a window, a navigation controller and a store of
 * library documents, and checks the screens it opens. A test adds a document and its file, opens
 * the version through the viewer and then works with the PDF controller, its document view or the
 * screen on top. Calls such as pageDidLoad and pageDidShow on the view play the part of the front
 * end reporting back. Work queued on the main loop has to run before the results of pushes and
 * taps are checked. Page numbers in the code count from zero, those shown to the reader from one.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <unistd.h>

#include "base/UserDefaults.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "pdf/Editor.h"
#include "platform/pdf/PdfFixtures.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/app/model/ModelTestSupport.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/BarButtonItem.h"
#include "ui/Menu.h"
#include "ui/NavigationItem.h"
#include "ui/NavigationController.h"
#include "ui/PDFDocumentView.h"
#include "ui/SearchBar.h"
#include "ui/TextField.h"
#include "ui/TableView.h"
#include "ui/ScreenDriver.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "viewers/screens/CRDocumentViewer.h"
#include "viewers/screens/CRPDFSearchViewController.h"
#include "viewers/screens/CRPDFViewController.h"
#include "viewers/screens/CRViewerErrorViewController.h"
#include "viewers/screens/CRViewerListController.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;
using Registry = ui::frontend::DocumentRegistry;

namespace {

// Puts every callback into one list of strings, so a test can compare the order across different
// kinds of events and notice one too many. A version without a hash is recorded with an empty one.
struct RecordingDelegate : CRDocumentViewerDelegate {
    void didOpenVersion(DocumentVersion& v) override { events.push_back("open " + v.fileHash().value_or("")); }
    void didCloseVersion(DocumentVersion& v) override { events.push_back("close " + v.fileHash().value_or("")); }
    void documentViewerWillOpenFullScreen() override { events.push_back("will open full screen"); }
    void documentViewerDidOpenFullScreen() override { events.push_back("did open full screen"); }
    void documentViewerWillCloseFullScreen() override { events.push_back("will close full screen"); }
    void documentViewerDidCloseFullScreen() override { events.push_back("did close full screen"); }
    void confirmDocument(Document& d) override { events.push_back("confirm " + d.displayName().value_or("")); }
    std::vector<std::string> events;
};

// Gives each test its own window, navigation controller, page registry and viewer on top of the
// model store. The services handed to a viewer refer back to this fixture, so it has to outlive
// them.
class DocumentViewer : public modeltest::StoreFixture {
protected:
    // The base set-up runs first because the folder, context and paths used here come from it. The
    // viewer is created last, since services() hands it the registry and the defaults made before.
    void SetUp() override {
        modeltest::StoreFixture::SetUp();
        m_defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        // A plain controller lies at the bottom of the stack, so one open viewer makes two
        // controllers and a reset brings the stack back to one.
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        m_registry = std::make_shared<Registry>();
        m_viewer = CRDocumentViewer::create(services());
        m_viewer->setDelegate(m_delegate);
    }
    // The screens are let go from the viewer outwards, then the main loop runs so that work they
    // queued is done while the application and the store still exist.
    void TearDown() override {
        m_viewer.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
        modeltest::StoreFixture::TearDown();
    }

    // Each call returns a new set, which a test may change before it creates a viewer of its own.
    CRViewerServices services() {
        CRViewerServices s;
        s.documents = m_registry;
        // This is a plain pointer; the fixture keeps the defaults alive.
        s.defaults = m_defaults.get();
        // The setting is read at each call, so a test can change m_inverted after the viewer was
        // created.
        s.pdfColorInverted = [this] { return m_inverted; };
        s.paths = paths;
        s.bookmarkFolder = (dir / "bookmarks").string();
        return s;
    }

    // A downloaded document of one version whose file holds `bytes`.
    DocumentVersion* addDocument(const std::string& name, const std::string& fileName, const std::string& appType,
                                 char hashDigit) {
        auto* document = context->insertNewObject<Document>(Document::kEntityName);
        document->setDisplayName(name);
        document->setFileName(fileName);
        document->setAppType(appType);
        auto* version = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        version->setVersion(std::string("1"));
        // The hash is one character repeated 32 times. Documents within a test take different
        // characters, so their versions have different hashes and can be told apart in the
        // recorded events.
        version->setFileHash(std::string(32, hashDigit));
        version->setIsDownloaded(true);
        // Version and document are linked in both directions: the version needs its document, and
        // the document names it as its latest version.
        version->setDocument(document);
        document->setLastVersion(version);
        // Only the folder is made here. The caller writes the file, and the test of a missing file
        // relies on none being there.
        fs::create_directories(fs::path(*version->filePath(paths)).parent_path());
        return version;
    }
    DocumentVersion* addPDF(const std::string& name, char hashDigit, const std::vector<pdftest::FixturePage>& pages,
                            const pdftest::FixtureOptions& options = {}) {
        auto* version = addDocument(name, name + ".pdf", "pdf", hashDigit);
        pdftest::makePdf(*version->filePath(paths), pages, options);
        return version;
    }
    // The text counts from one, so the page at index 0 reads "Page text 1".
    std::vector<pdftest::FixturePage> pages(int count) {
        std::vector<pdftest::FixturePage> out;
        for (int i = 0; i < count; ++i) out.push_back({"Page text " + std::to_string(i + 1)});
        return out;
    }
    ui::ViewController* top() { return m_navigation->topViewController(); }

    // Stands for the app's setting for inverted page colours.
    bool m_inverted = false;
    std::unique_ptr<base::UserDefaults> m_defaults;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::shared_ptr<Registry> m_registry;
    std::shared_ptr<RecordingDelegate> m_delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<CRDocumentViewer> m_viewer;
};

} // namespace

// Opens two files in turn, goes back to the first and closes it, following the tabs, the page, the
// served file and the delegate's events throughout.
TEST_F(DocumentViewer, OpensPDFFilesAsTabsOfOneViewerAtTheirPages) {
    auto* manual = addPDF("Operations Manual", 'a', pages(5));
    auto* checklist = addPDF("Checklist", 'b', pages(2));

    // Page 3 counts from zero, so this is the fourth of five pages.
    ASSERT_TRUE(m_viewer->openVersionWithPDFComponentAtPageWithNavigationController(*manual, 3, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    ASSERT_EQ(top(), pdf.get());
    EXPECT_EQ(pdf->currentPage(), 3);
    EXPECT_EQ(pdf->pageCount(), 5);
    EXPECT_EQ(pdf->title(), "Operations Manual");
    // The front end's view fetches the file's bytes from the page origin.
    auto view = pdf->documentView();
    EXPECT_EQ(view->pageIndex(), 3);
    // The view's source is the key under which the file is published in the registry.
    auto published = m_registry->find(Registry::Scope::Page, view->source());
    ASSERT_TRUE(published);
    EXPECT_EQ(published->mimeType, "application/pdf");
    EXPECT_EQ(published->body.substr(0, 5), "%PDF-");

    ASSERT_TRUE(m_viewer->openVersion(*checklist, *m_navigation).ok());
    EXPECT_EQ(pdf->documentTitles(), (std::vector<std::string>{"Operations Manual", "Checklist"}));
    EXPECT_EQ(pdf->currentDocumentIndex(), 1);
    EXPECT_EQ(m_navigation->viewControllers().size(), 2u) << "one viewer, pushed once";

    // The first file again shows its tab where it was, without a third tab.
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    // Opening a version that has a tab selects that tab and leaves its page alone, as no page was
    // asked for.
    EXPECT_EQ(pdf->documentCount(), 2u);
    EXPECT_EQ(pdf->currentDocumentIndex(), 0);
    EXPECT_EQ(pdf->currentPage(), 3);
    // Five pages end at index 4, so 99 becomes 4.
    pdf->goToPage(99);
    EXPECT_EQ(pdf->currentPage(), 4) << "kept within the document";

    // The source has to be kept before the close, because afterwards the view shows the other
    // document and has another source.
    const std::string manualSource = pdf->documentView()->source();
    ASSERT_TRUE(m_viewer->closeDocument().ok());
    EXPECT_FALSE(m_registry->find(Registry::Scope::Page, manualSource)) << "a closed file is no longer served";
    EXPECT_NE(pdf->documentView()->source(), manualSource);
    EXPECT_EQ(pdf->documentTitles(), (std::vector<std::string>{"Checklist"}));
    // Three calls opened a version but only two "open" events are expected: going back to an
    // existing tab does not count as opening.
    EXPECT_EQ(m_delegate->events, (std::vector<std::string>{"open " + std::string(32, 'a'),
                                                            "open " + std::string(32, 'b'),
                                                            "close " + std::string(32, 'a')}));

    // A reset drops the PDF controller and also takes it off the navigation stack. After that
    // there is nothing left to show again, so the last call returns false.
    m_viewer->resetViewer();
    EXPECT_EQ(m_viewer->pdfViewController(), nullptr);
    EXPECT_EQ(m_navigation->viewControllers().size(), 1u);
    EXPECT_FALSE(m_viewer->openPDFComponentWithController(*m_navigation));
}

TEST_F(DocumentViewer, NotesAreSavedIntoTheFileWhenTheDocumentCloses) {
    auto* manual = addPDF("Manual", 'c', pages(3));
    const std::string path = *manual->filePath(paths);
    ASSERT_TRUE(m_viewer->openVersionWithPDFComponentAtPageWithNavigationController(*manual, 1, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    // Adding a note changes only the viewer's list of pending notes. The file is written when the
    // document closes, so both sides are checked before and after.
    pdf->addNoteToCurrentPage("Check the revised limits");
    EXPECT_EQ(pdf->pendingAnnotationCount(), 1u);
    ASSERT_TRUE(pdf::Editor::annotations(path).ok());
    EXPECT_TRUE(pdf::Editor::annotations(path).value().empty()) << "nothing written before the close";

    ASSERT_TRUE(m_viewer->closeDocument().ok());
    auto saved = pdf::Editor::annotations(path);
    ASSERT_TRUE(saved.ok()) << saved.error().debugDescription();
    ASSERT_EQ(saved.value().size(), 1u);
    EXPECT_EQ(saved.value()[0].pageIndex, 1);
    EXPECT_EQ(saved.value()[0].contents, "Check the revised limits");
    for (auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file is left";

    // A file that can no longer be written keeps the note pending and says so;
    // the tab still closes.
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    // The same controller is used again after its last tab was closed; the viewer keeps it for the
    // next document.
    pdf->addNoteToCurrentPage("second");
    // Write permission is taken from the folder, not from the file, so no new file can be created
    // beside the PDF while the note is saved.
    fs::permissions(fs::path(path).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto failed = m_viewer->closeDocument();
    // The permission comes back before any check, so that the folder can be read and cleaned up
    // whatever the outcome.
    fs::permissions(fs::path(path).parent_path(), fs::perms::owner_all);
    // Root is not held back by permission bits, so a test run as root may see the save succeed.
    // The next check allows for both: two notes if it was saved, one if not.
    if (::geteuid() != 0) {
        EXPECT_FALSE(failed.ok());
    }
    EXPECT_EQ(pdf::Editor::annotations(path).value().size(), failed.ok() ? 2u : 1u);
    EXPECT_EQ(pdf->documentCount(), 0u);
}

TEST_F(DocumentViewer, SearchListsHitsKeepsRecentTermsAndJumpsToAHit) {
    // The term stands on the pages at index 1 and 3. The hits therefore skip pages, and a row's
    // number is not its page number.
    auto* manual = addPDF("Manual", 'd', {{"Normal procedures"}, {"Engine fire on ground"}, {"Cabin"},
                                          {"Engine failure after take-off"}});
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    auto search = pdf->makeSearchViewController();
    // Pushed and given a turn of the main loop first, so that the search field is on screen before
    // the driver types into it.
    m_navigation->pushViewController(search, false);
    ui::runMainLoopUntilIdle();

    // Typed and sent as a person does.
    ui::ScreenDriver driver(m_window);
    auto& field = search->searchBar()->searchTextField();
    ASSERT_TRUE(driver.typeText(field, "engine").ok());
    ASSERT_TRUE(driver.pressReturn(field).ok());
    EXPECT_EQ(search->hits().size(), 2u);
    auto& rows = search->resultList()->rows();
    ASSERT_EQ(rows.size(), 2u);
    // Titles count from one, so the page at index 1 is shown as "Page 2".
    EXPECT_EQ(rows[0].title, "Page 2");
    EXPECT_NE(rows[1].detail.find("Engine failure after take-off"), std::string::npos);
    EXPECT_EQ(pdf->documentView()->searchText(), "engine") << "the page marks the term";

    // The second row is the hit on the page at index 3. Choosing it must move the viewer there and
    // take the search screen off the stack.
    search->resultList()->chooseRow(1);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(pdf->currentPage(), 3);
    EXPECT_EQ(top(), pdf.get());

    // The recent searches: newest first, lower-cased, at most four, kept in the defaults.
    for (const char* term : {"Cabin", "fire", "ground", "procedures", "ENGINE"}) (void)search->searchFor(term);
    // "engine" was already first in the list from the typed search. The four terms after it push
    // it out, then "ENGINE" enters again in lower case and pushes out "cabin".
    EXPECT_EQ(search->recentSearches(), (std::vector<std::string>{"engine", "procedures", "ground", "fire"}));
    // A second search screen has no terms of its own, so it must have read them from the defaults.
    auto again = pdf->makeSearchViewController();
    EXPECT_EQ(again->recentSearches(), search->recentSearches());
    EXPECT_FALSE(m_defaults->objectForKey(CRPDFSearchViewController::kRecentSearchesKey).isNull());

    // A term that is not found is a successful search with zero hits, not an error.
    EXPECT_EQ(search->searchFor("nowhere in the file").value(), 0u);
}

// Each hit of a page shows the text around its own place, cut between
// words, so that three hits on one line read as three different places.
TEST_F(DocumentViewer, SearchHitsShowTheirOwnPlaceCutBetweenWords) {
    // "fuel" occurs three times, each next to other words, so the checks at the end can tell which
    // place a row shows.
    const std::string line =
        "Before engine start check the fuel quantity on both wing tanks and the centre tank, then the "
        "hydraulic fuel pumps of each side, and finally the fuel temperature in the outer tanks before taxi";
    pdftest::FixturePage wide{line};
    // The page is widened to make room for the long line.
    wide.width = 1600;
    auto* manual = addPDF("Manual", 'e', {{"Cover"}, wide, {"Fuel"}});
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    auto search = pdf->makeSearchViewController();
    m_navigation->pushViewController(search, false);
    ui::runMainLoopUntilIdle();
    // Three hits come from the long line and one from the short last page. Upper case in the term
    // makes no difference.
    ASSERT_EQ(search->searchFor("FUEL").value(), 4u);
    auto& rows = search->resultList()->rows();
    ASSERT_EQ(rows.size(), 4u);
    // The page as one line (the fixture adds a footnote below the line).
    std::string text;
    // Turns every run of white space into one blank and drops blanks at the ends. The snippets are
    // one-line text too, so they can then be looked up in the page as they stand.
    for (char c : pdf->pageText(1))
        if (!std::isspace(static_cast<unsigned char>(c)))
            text += c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    ASSERT_NE(text.find(line), std::string::npos);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].detail);
        EXPECT_EQ(rows[i].title, "Page 2");
        EXPECT_TRUE(seen.insert(rows[i].detail).second) << "each hit its own place";
        std::string shown = rows[i].detail;
        // The ellipsis takes three bytes in UTF-8, so with its blank the mark is four bytes long.
        // Both flags are worked out before the text is shortened, because the first erase moves
        // everything after it.
        bool cutBefore = shown.rfind("… ", 0) == 0, cutAfter = shown.size() > 4 && shown.ends_with(" …");
        if (cutBefore) shown.erase(0, std::string("… ").size());
        if (cutAfter) shown.erase(shown.size() - std::string(" …").size());
        // What remains without the marks must occur in the page letter for letter. Its position
        // then tells whether words were left out on either side and whether the cuts fall between
        // words.
        auto at = text.find(shown);
        ASSERT_NE(at, std::string::npos) << "the snippet is the page's own text";
        // The mark must be there exactly when text was left out: at position 0 nothing is missing
        // in front, so no mark may stand there.
        EXPECT_EQ(cutBefore, at > 0);
        EXPECT_EQ(cutAfter, at + shown.size() < text.size());
        EXPECT_TRUE(at == 0 || text[at - 1] == ' ') << "starts with a whole word";
        EXPECT_TRUE(at + shown.size() == text.size() || text[at + shown.size()] == ' ') << "ends with a whole word";
        EXPECT_NE(shown.find("fuel"), std::string::npos);
    }
    // Rows follow the order of the hits on the page, so each row is tied to its own place in the
    // line.
    EXPECT_NE(rows[0].detail.find("fuel quantity"), std::string::npos);
    EXPECT_NE(rows[1].detail.find("hydraulic fuel pumps"), std::string::npos);
    EXPECT_NE(rows[2].detail.find("fuel temperature"), std::string::npos);
    EXPECT_EQ(rows[3].detail, "Fuel Footnote") << "a short page shows whole, uncut";
}

// The hits chosen are marked on their page while it is read; turning to
// another page, or leaving the search without choosing, lets the marks go.
TEST_F(DocumentViewer, SearchMarksStayOnTheHitsPageOnly) {
    auto* manual = addPDF("Manual", '9', {{"Normal procedures"}, {"Engine fire on ground"}, {"Cabin"}});
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    auto view = pdf->documentView();
    // Reports the document as loaded with three pages, as the front end would.
    view->pageDidLoad(3);
    // Opens a new search screen each time, as the one before was left by choosing a hit.
    auto openSearch = [&] {
        auto search = pdf->makeSearchViewController();
        m_navigation->pushViewController(search, false);
        ui::runMainLoopUntilIdle();
        return search;
    };

    auto search = openSearch();
    ASSERT_EQ(search->searchFor("fire").value(), 1u);
    search->resultList()->chooseRow(0);
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(top(), pdf.get());
    EXPECT_EQ(view->pageIndex(), 1);
    EXPECT_EQ(view->searchText(), "fire") << "the hit is marked where it stands";
    // The front end may report the page on show more than once. Only a report of another page may
    // clear the marks.
    view->pageDidShow(1);
    EXPECT_EQ(view->searchText(), "fire") << "the same page drawn again keeps the marks";
    // This is the path where the reader turns the page in the view itself; goToPage further down
    // is the one where the app turns it.
    view->pageDidShow(2);
    EXPECT_EQ(view->searchText(), "") << "turned on by the reader";

    search = openSearch();
    ASSERT_EQ(search->searchFor("cabin").value(), 1u);
    search->resultList()->chooseRow(0);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(view->searchText(), "cabin");
    // The cabin hit is on the page at index 2, so page 0 is a real change of page.
    pdf->goToPage(0);
    EXPECT_EQ(view->searchText(), "") << "turned on through the outline, a bookmark or the page field";

    search = openSearch();
    // A search already sets the term on the page view while its screen is open, so going back
    // without a choice has to take it away again.
    ASSERT_EQ(search->searchFor("engine").value(), 1u);
    m_navigation->popViewController(false);
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(top(), pdf.get());
    EXPECT_EQ(view->searchText(), "") << "left without a hit";
}

// The reader's zoom (buttons, keys, a pinch) is each document's own, kept
// while its pages turn and its mode changes; asking for the fit again gives
// the page fitted to the view.
TEST_F(DocumentViewer, ZoomIsKeptPerDocumentUntilTheFitIsAskedFor) {
    auto* manual = addPDF("Manual", '2', pages(3));
    auto* checklist = addPDF("Checklist", '3', pages(2));
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    auto view = pdf->documentView();
    view->pageDidLoad(3);
    // The fitted zoom is read and not written down as a number, since it depends on the sizes of
    // page and view.
    const double fitted = view->zoom();
    EXPECT_TRUE(view->fitsPage()) << "the page fits the view until a zoom is chosen";

    // The value is what the front end would report after a pinch. It is 25/16, which a double
    // holds exactly.
    view->pageDidZoom(1.5625);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.5625);
    EXPECT_FALSE(view->fitsPage());
    pdf->goToPage(2);
    // Passes through the other mode and back, because a change of layout must not bring the fitted
    // zoom back.
    pdf->setCurrentViewMode(CRPDFViewController::DocumentHorizontal);
    pdf->setCurrentViewMode(CRPDFViewController::DocumentVertical);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.5625) << "kept across pages and modes";

    ASSERT_TRUE(m_viewer->openVersion(*checklist, *m_navigation).ok());
    // Both documents are shown in the same view, so the zoom has to be kept per document and set
    // again whenever the tab changes.
    EXPECT_DOUBLE_EQ(view->zoom(), fitted) << "another document starts fitted";
    EXPECT_TRUE(view->fitsPage());
    // No value means that the reader chose no zoom and the page is fitted.
    EXPECT_EQ(pdf->chosenZoom(), std::nullopt);
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    EXPECT_DOUBLE_EQ(view->zoom(), 1.5625) << "the first one's zoom is its own";

    // Kept within the view's limits, as the view keeps it.
    for (auto [asked, kept] : {std::pair{100.0, 8.0}, std::pair{0.01, 0.25}}) {
        // The limits are 0.25 and 8. The controller must remember the limited value and not the
        // one asked for: after a request for 100 both view and controller say 8.
        view->pageDidZoom(asked);
        EXPECT_DOUBLE_EQ(view->zoom(), kept);
        EXPECT_EQ(pdf->chosenZoom(), kept);
    }
    // Asking for the fit removes the chosen zoom altogether, so the document counts again as one
    // without a choice.
    view->pageWantsFit();
    EXPECT_DOUBLE_EQ(view->zoom(), fitted);
    EXPECT_TRUE(view->fitsPage());
    EXPECT_EQ(pdf->chosenZoom(), std::nullopt);
}

// What a full-text search found opens where the text first stands; a page
// asked for (a link's, or none given counting as the first) wins; a text
// that is nowhere in the file leaves the reader at the start.
TEST_F(DocumentViewer, AVersionOpenedForASearchShowsThePageOfTheFirstHit) {
    // "Engine fire" is on two pages, at index 2 and 3, so the first check shows that the earlier
    // one wins. "in flight" is on the second of them alone.
    auto* manual = addPDF("Manual", '7', {{"Normal procedures"}, {"Cabin"}, {"Engine fire on ground"},
                                          {"Engine fire in flight"}});
    auto* other = addPDF("Checklist", '8', {{"Before start"}, {"After landing: engine shutdown"}});
    // Only the version and the search text vary; the remaining arguments are left empty.
    auto open = [&](DocumentVersion& version, std::optional<std::string> text) {
        return m_viewer->openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
            version, *m_navigation, nullptr, std::move(text), std::nullopt, std::nullopt, std::nullopt);
    };
    ASSERT_TRUE(open(*manual, std::string("ENGINE FIRE")).ok());
    auto pdf = m_viewer->pdfViewController();
    EXPECT_EQ(pdf->currentPage(), 2);
    EXPECT_EQ(pdf->documentView()->pageIndex(), 2);
    EXPECT_EQ(pdf->documentView()->searchText(), "ENGINE FIRE");

    // Opened again (its tab is there already) for another text.
    ASSERT_TRUE(open(*other, std::string("engine")).ok());
    // The second file has its hit at index 1 and is left there, which matters for the last check
    // of this test.
    EXPECT_EQ(pdf->currentPage(), 1);
    ASSERT_TRUE(open(*manual, std::string("in flight")).ok());
    // The tab of the manual already exists and stood at page 2. A new text must still move it,
    // unlike a plain opening, which leaves the page alone.
    EXPECT_EQ(pdf->currentPage(), 3);
    ASSERT_TRUE(open(*manual, std::string("nowhere in the file")).ok());
    EXPECT_EQ(pdf->currentPage(), 3) << "no hit: the page stays";

    // A link's page, counted from zero, is where it opens even with a text.
    m_viewer->setSearchTextWithSearchText(std::string("engine"));
    // "engine" would lead to page 1, where this tab already stands. Page 0 must count as a page
    // asked for and not as none given.
    ASSERT_TRUE(m_viewer->openVersionWithPDFComponentAtPageWithNavigationController(*other, 0, *m_navigation).ok());
    EXPECT_EQ(pdf->currentPage(), 0);
}

TEST_F(DocumentViewer, BookmarksAreKeptPerFileAcrossLaunches) {
    auto* manual = addPDF("Manual", 'e', pages(6));
    ASSERT_TRUE(m_viewer->openVersionWithPDFComponentAtPageWithNavigationController(*manual, 4, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    EXPECT_FALSE(pdf->isCurrentPageBookmarked());
    ASSERT_TRUE(pdf->addBookmarkForCurrentPage().ok());
    // Marking the page twice succeeds both times, but only one entry is expected in the list
    // below.
    ASSERT_TRUE(pdf->addBookmarkForCurrentPage().ok()) << "a second mark of the page adds nothing";
    pdf->goToPage(1);
    ASSERT_TRUE(pdf->addBookmarkForCurrentPage("Limits").ok());

    // A new viewer, as after a restart, finds them for the same file.
    auto restarted = CRDocumentViewer::create(services());
    // The second viewer shares nothing with the first but the services, so the bookmarks must come
    // from the folder on disk.
    ASSERT_TRUE(restarted->openVersion(*manual, *m_navigation).ok());
    auto list = restarted->pdfViewController()->bookmarks();
    ASSERT_EQ(list.size(), 2u);
    // The list is ordered by page, although page 4 was marked first. A mark without a name is
    // called after the number shown to the reader, so index 4 gives "Page 5".
    EXPECT_EQ(list[0], (pdf::Bookmark{1, "Limits"}));
    EXPECT_EQ(list[1], (pdf::Bookmark{4, "Page 5"}));

    ASSERT_TRUE(restarted->pdfViewController()->removeBookmark(1).ok());
    // This is the controller of the first viewer. It sees what the other one removed, so it must
    // not rely on a list read when the file was opened.
    EXPECT_EQ(pdf->bookmarks().size(), 1u);
}

// A viewer handed no folder for them keeps no bookmarks: none is written
// anywhere, and the page offers none.
TEST_F(DocumentViewer, AViewerWithoutABookmarkFolderKeepsNone) {
    auto* manual = addPDF("Manual", 'f', pages(3));
    auto services = this->services();
    // The fixture's own viewer does have a folder, so a second viewer is created from changed
    // services.
    services.bookmarkFolder.clear();
    auto viewer = CRDocumentViewer::create(services);
    ASSERT_TRUE(viewer->openVersionWithPDFComponentAtPageWithNavigationController(*manual, 1, *m_navigation).ok());
    auto pdf = viewer->pdfViewController();
    // Adding reports a failure because the mark would be lost, while removing one that does not
    // exist succeeds since there is nothing to do.
    EXPECT_FALSE(pdf->addBookmarkForCurrentPage().ok());
    EXPECT_FALSE(pdf->isCurrentPageBookmarked());
    EXPECT_TRUE(pdf->bookmarks().empty());
    EXPECT_TRUE(pdf->removeBookmark(1).ok());
    EXPECT_FALSE(fs::exists(dir / "bookmarks"));
}

TEST_F(DocumentViewer, ViewModesOutlineAndColourInversion) {
    pdftest::FixtureOptions options;
    // An entry has a title, a page counted from zero and its children, so "Scope" lies one level
    // below "Introduction".
    options.outline = {{"Introduction", 0, {{"Scope", 1, {}}}}, {"Limits", 2, {}}};
    auto* manual = addPDF("Manual", 'f', pages(3), options);
    m_inverted = true;
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    auto pdf = m_viewer->pdfViewController();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(pdf->documentView()->colorsInverted());
    // A change of the setting does not reach an open viewer by itself. It is picked up when the
    // viewer is about to appear, which the next call brings about.
    m_inverted = false;
    pdf->viewWillAppear(false);
    EXPECT_FALSE(pdf->documentView()->colorsInverted()) << "the setting is read again when the viewer shows";

    // Each mode lays the page out its own way; the mode menu offers all three.
    using Layout = ui::PDFDocumentView::Layout;
    auto view = pdf->documentView();
    pdf->documentView()->pageDidLoad(3);
    struct Mode {
        int mode;
        const char* menuEntry;
        Layout layout;
    };
    // Each mode is chosen through the menu, as a reader would. Four things must then agree: the
    // controller's mode, the view's layout, the mode kept on the document and the check mark in
    // the menu.
    for (auto m : {Mode{CRPDFViewController::DocumentHorizontal, "Horizontal", Layout::HorizontalStrip},
                   Mode{CRPDFViewController::Thumbnails, "Thumbnails", Layout::Thumbnails},
                   Mode{CRPDFViewController::DocumentVertical, "Vertical", Layout::SinglePage}}) {
        SCOPED_TRACE(m.menuEntry);
        // The mode button is the last one on the right side, a place the favourites test checks as
        // well.
        auto button = pdf->navigationItem().rightBarButtonItems().back();
        ASSERT_TRUE(button->menu());
        auto entry = button->menu()->findAction(m.menuEntry);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->perform());
        EXPECT_EQ(pdf->currentViewMode(), m.mode);
        EXPECT_EQ(view->layout(), m.layout);
        EXPECT_FALSE(view->isHidden());
        // -1 is none of the modes, so a document without a stored mode fails here.
        EXPECT_EQ(manual->document()->viewMode().value_or(-1), m.mode) << "the mode is kept on the library document";
        // The button and its menu are read again, so that the check mark is the one after the
        // change and not the one from before.
        auto checked = pdf->navigationItem().rightBarButtonItems().back()->menu()->findAction(m.menuEntry);
        EXPECT_EQ(checked->state(), ui::MenuElementState::On);
    }
    // A page picture chosen opens that page in the mode read before the pictures.
    pdf->setCurrentViewMode(CRPDFViewController::DocumentHorizontal);
    pdf->setCurrentViewMode(CRPDFViewController::Thumbnails);
    // Plays the part of the front end reporting a tap on the third picture. The viewer must go
    // back to the horizontal mode it was in, not to a fixed one.
    view->pageWasChosen(2);
    EXPECT_EQ(pdf->currentPage(), 2);
    EXPECT_EQ(view->pageIndex(), 2);
    EXPECT_EQ(pdf->currentViewMode(), CRPDFViewController::DocumentHorizontal);
    EXPECT_EQ(view->layout(), Layout::HorizontalStrip);
    pdf->setCurrentViewMode(CRPDFViewController::DocumentVertical);
    // 7 is none of the three modes, so the call must leave the mode as it was.
    pdf->setCurrentViewMode(7);
    EXPECT_EQ(pdf->currentViewMode(), CRPDFViewController::DocumentVertical);
    auto png = pdf->thumbnailPNG(0, 64);
    ASSERT_TRUE(png.ok());
    // A PNG file starts with one byte that is not text, followed by the letters PNG, hence the
    // start at 1.
    EXPECT_EQ(png.value().substr(1, 3), "PNG");

    auto outline = pdf->outline();
    ASSERT_EQ(outline.size(), 2u);
    EXPECT_EQ(outline[0].children.at(0).title, "Scope");
    ui::ScreenDriver driver(m_window);
    ASSERT_TRUE(driver.tapBarItem("pdf.outline").ok());
    auto* list = dynamic_cast<CRViewerListController*>(top());
    ASSERT_TRUE(list);
    // The list shows the outline tree flattened in reading order: Introduction, Scope and Limits.
    // The depth survives as the indentation, 1 for "Scope".
    ASSERT_EQ(list->rows().size(), 3u);
    EXPECT_EQ(list->rows()[1].title, "Scope");
    EXPECT_EQ(list->rows()[1].indentation, 1u);
    // Row 2 is "Limits", which leads to the page at index 2. Choosing it also closes the list.
    list->chooseRow(2);
    EXPECT_EQ(pdf->currentPage(), 2);
    EXPECT_EQ(top(), pdf.get());
}

TEST_F(DocumentViewer, FullScreenAndConfirmationGoToTheDelegate) {
    auto* manual = addPDF("Manual", '1', pages(1));
    // Set before the document is opened, so that the viewer has the requirement in front of it
    // when it offers its buttons.
    manual->document()->setConfirmationRequired(1);
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    ui::ScreenDriver driver(m_window);
    ASSERT_TRUE(driver.tapBarItem("pdf.fullscreen").ok());
    // Full screen hides the bars: the page's own button brings them back.
    EXPECT_FALSE(driver.tapBarItem("pdf.fullscreen").ok());
    // This button lies on the page and not in a bar, so it is found by its identifier.
    ASSERT_TRUE(driver.tapIdentifier("pdf.exitFullScreen").ok());
    ASSERT_TRUE(driver.tapBarItem("pdf.confirm").ok());
    // The whole list is compared, so each change of full screen must announce itself once before
    // and once after, with nothing in between.
    EXPECT_EQ(m_delegate->events,
              (std::vector<std::string>{"open " + std::string(32, '1'), "will open full screen", "did open full screen",
                                        "will close full screen", "did close full screen", "confirm Manual"}));
}

// The favourites popover opened from a library document's viewer marks that
// document; without the popover's factory there is no button.
TEST_F(DocumentViewer, TheFavouritesButtonOpensThePopoverForTheDocumentOnScreen) {
    auto* manual = addPDF("Manual", '2', pages(1));
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    ui::ScreenDriver driver(m_window);
    EXPECT_FALSE(driver.tapBarItem("pdf.favorites").ok()) << "no popover to show";

    // Records the item the factory was asked for, so the test can tell the document on screen from
    // its version.
    std::vector<BaseItem*> asked;
    auto popover = std::make_shared<ui::ViewController>();
    auto withFavorites = services();
    withFavorites.favoritesPopover = [&](BaseItem& item) -> std::shared_ptr<ui::ViewController> {
        asked.push_back(&item);
        return popover;
    };
    // The first viewer is let go and the main loop run before the next one opens, so that the
    // driver finds the buttons of the new viewer and not those of the old.
    m_viewer.reset();
    ui::runMainLoopUntilIdle();
    m_viewer = CRDocumentViewer::create(withFavorites);
    ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
    ui::runMainLoopUntilIdle();
    auto pdf = m_viewer->pdfViewController();
    const auto& right = pdf->navigationItem().rightBarButtonItems();
    ASSERT_GE(right.size(), 2u);
    // The position is counted from the end, so further buttons in front of these two do not
    // disturb the check.
    EXPECT_EQ(right[right.size() - 2]->accessibilityIdentifier(), "pdf.favorites");
    EXPECT_EQ(right.back()->accessibilityIdentifier(), "pdf.mode") << "the way of reading stays last";
    ASSERT_TRUE(driver.tapBarItem("pdf.favorites").ok());
    ui::runMainLoopUntilIdle();
    // The popover is asked for once, and for the library document rather than the version that was
    // opened.
    EXPECT_EQ(asked, std::vector<BaseItem*>({manual->document()}));
    EXPECT_EQ(pdf->presentedViewController(), popover.get());
}

TEST_F(DocumentViewer, DocumentsThatCannotBeShownOpenAnErrorScreen) {
    struct Case {
        const char* name;
        const char* fileName;
        const char* appType;
        std::string bytes;
    };
    // Gives the bytes of an archive with these entries. The one file it goes through is
    // overwritten by the next call, so the bytes are read back at once, in binary mode to keep
    // them unchanged.
    auto zip = [&](std::vector<archive::ArchiveEntry> entries) {
        auto path = dir / "made.zip";
        EXPECT_TRUE(archive::writeArchive(path, entries).ok());
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Every case ends the same way, with an error and an error screen, though it fails at a
    // different point. The package with the bad manifest does have a page, so it must be refused
    // for the manifest alone.
    const std::vector<Case> cases = {
        {"broken PDF", "a.pdf", "pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog"},
        {"not a PDF", "b.pdf", "pdf", "<html>a web page</html>"},
        {"empty PDF", "c.pdf", "pdf", ""},
        {"bad manifest", "d.zip", "htmlzip",
         zip({{"index.html", "<p>x</p>"}, {"manifest.xml", "<manifest><toc>unclosed"}})},
        {"damaged package", "e.zip", "htmlzip", "PK\x03\x04 not really a zip"},
        {"package without pages", "f.zip", "htmlzip", zip({{"notes.txt", "no pages here"}})},
        {"package leaving its folder", "g.zip", "htmlzip", zip({{"../escape.html", "<p>x</p>"}})},
    };
    // Seven cases take the characters 2 to 8, so none shares a hash with another or with the f
    // used for the missing file.
    char digit = '2';
    for (auto& c : cases) {
        auto* version = addDocument(c.name, c.fileName, c.appType, digit++);
        testsupport::writeFile(*version->filePath(paths), c.bytes);
        // The caller is told of the failure and the reader sees it as well, so both the result and
        // the screen on top are checked.
        auto opened = m_viewer->openVersion(*version, *m_navigation);
        EXPECT_FALSE(opened.ok()) << c.name;
        auto* error = dynamic_cast<CRViewerErrorViewController*>(top());
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->title(), c.name);
        EXPECT_FALSE(error->message().empty());
        // Takes the error screen away, so that the next case cannot pass on the screen of this
        // one.
        m_navigation->popToRootViewController(false);
    }
    // A version whose file is missing, and one without a sound hash.
    auto* missing = addDocument("missing", "m.pdf", "pdf", 'f');
    EXPECT_FALSE(m_viewer->openVersion(*missing, *m_navigation).ok());
    // The same version now has a hash that is a path climbing out of its folder. It must be
    // refused with an error like any other.
    missing->setFileHash(std::string("../../../etc/passwd"));
    EXPECT_FALSE(m_viewer->openVersion(*missing, *m_navigation).ok());
    EXPECT_TRUE(dynamic_cast<CRViewerErrorViewController*>(top()));
    EXPECT_EQ(m_delegate->events, std::vector<std::string>{}) << "nothing counts as opened";
}

TEST_F(DocumentViewer, AppTypesChooseTheViewer) {
    struct Case {
        const char* appType;
        const char* fileName;
        CRDocumentAppType expected;
    };
    // The app type decides first and its case does not matter: "PDF" wins over a.bin, and
    // "interaction" over a .pdf name. Only with an empty type does the extension choose, again in
    // any case, as with manual.PDF.
    for (auto& c : std::vector<Case>{{"pdf", "a.pdf", CRDocumentAppType::PDF},
                                     {"PDF", "a.bin", CRDocumentAppType::PDF},
                                     {"", "manual.PDF", CRDocumentAppType::PDF},
                                     {"htmlzip", "a.zip", CRDocumentAppType::HTMLZip},
                                     {"HTMLZIP", "a.zip", CRDocumentAppType::HTMLZip},
                                     {"interaction", "a.pdf", CRDocumentAppType::Interaction},
                                     {"epub", "a.epub", CRDocumentAppType::Epub},
                                     {"", "a.html", CRDocumentAppType::Web}}) {
        // No version or file is made, as the choice needs only these two fields of the document.
        auto* document = context->insertNewObject<Document>(Document::kEntityName);
        document->setAppType(std::string(c.appType));
        document->setFileName(std::string(c.fileName));
        EXPECT_EQ(CRDocumentViewer::appTypeForDocument(*document), c.expected) << c.appType << " " << c.fileName;
    }
}

// The PDF viewer the document viewer opens is freed once the document viewer
// lets it go and the navigation controller drops it, also after a search
// from its search screen chose a hit; the search screen and the other
// viewer screens are freed with their owner.
TEST_F(DocumentViewer, EachScreenIsFreedWithItsOwnerAlsoAfterASearch) {
    auto* manual = addPDF("Operations Manual", 'a', {{"Engine start"}, {"Engine failure after take-off"}});
    // Weak pointers do not keep the screens alive, so they show whether anything else still does.
    std::weak_ptr<CRPDFViewController> opened;
    std::weak_ptr<CRPDFSearchViewController> searched;
    {
        ASSERT_TRUE(m_viewer->openVersion(*manual, *m_navigation).ok());
        // The strong pointers to both screens live in this inner block only. If they lasted
        // longer, they would keep the screens alive themselves and the checks below would fail.
        auto pdf = m_viewer->pdfViewController();
        ASSERT_TRUE(pdf);
        opened = pdf;
        auto search = pdf->makeSearchViewController();
        searched = search;
        m_navigation->pushViewController(search, false);
        ui::runMainLoopUntilIdle();
        ASSERT_TRUE(search->searchFor("engine").ok());
        search->resultList()->chooseRow(1);
        ui::runMainLoopUntilIdle();
    }
    // The viewer, the navigation stack and the window each may hold the screens, so all three are
    // made to let go. The main queue is then settled, because queued work can hold a reference for
    // a little longer.
    m_viewer->resetViewer();
    m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    m_window->setRootViewController(m_navigation);
    uitest::settleMainQueue();
    EXPECT_TRUE(opened.expired());
    EXPECT_TRUE(searched.expired());

    // Each function makes a new screen, so the helper gets one that nobody else holds. The PDF
    // viewer is made here without a document, apart from the one opened above.
    uitest::expectEachFreedByItsOwner(
        *m_window, {{"pdf viewer", [&] { return std::make_shared<CRPDFViewController>(services()); }},
                    {"error page", [] { return std::make_shared<CRViewerErrorViewController>("Title", "Message"); }},
                    {"list", [] { return std::make_shared<CRViewerListController>("Contents", "contents"); }}});
}
