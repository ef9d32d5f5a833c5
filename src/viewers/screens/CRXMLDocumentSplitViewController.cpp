/*
 * Opens a zipped HTML package as a table of contents beside a page viewer. The factory unpacks and
 * checks the package and picks a start page before a controller is built, so an existing
 * controller has its package manager, contents and start file. Opening a page runs through one
 * path: the file is checked against the package folder, loaded in the viewer, matched to a
 * contents entry and then set as the manager's current page. Changes to that page come back
 * through an observer, which updates the title and moves the contents along when another file was
 * opened elsewhere. The bar is rebuilt from the viewer's own buttons plus an optional Confirm
 * button.
 */
#include "viewers/screens/CRXMLDocumentSplitViewController.h"

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/services/CRXMLDocument.h"
#include "documents/model/CRDocumentNotifications.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/ColumnsView.h"
#include "ui/NavigationItem.h"
#include "viewers/formats/CRHTMLZipFavoriteManager.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRHTMLZipManifest.h"
#include "viewers/formats/CRTOCNode.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/screens/CRHTMLZipFormViewController.h"
#include "viewers/screens/CRXMLTOCDocumentViewController.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// 1 MiB, or 1,048,576 bytes. The manifest is read into memory in one piece, so its size is bounded
// first.
constexpr std::uintmax_t kMaxManifestBytes = 1024 * 1024;
// The page gets the remaining width: a view 1024 wide leaves it 724.
constexpr double kTOCWidth = 300;

// The description is the same for every failure; the code tells the step: 1 for unpacking, 2 for
// the manifest, 3 for the table of contents, 4 for no page to show.
base::Error packageError(long code, const std::string& reason) {
    return base::Error(CRXMLDocumentSplitViewController::kErrorDomain, code,
                       base::localized("The document could not be opened."), reason);
}

// The file part of a package path, without its "#mark".
std::string withoutMark(const std::string& file) { return file.substr(0, file.find('#')); }

// The file inside the folder, or none when the name would leave it.
std::optional<fs::path> insideFolder(const fs::path& folder, const std::string& file) {
    // Normalising first exposes names that climb out: "a/../b.html#x" becomes "b.html" and passes,
    // while "a/../../b.html" becomes "../b.html" and is refused. A bare "#x" leaves an empty path
    // and is refused too.
    fs::path relative = fs::path(withoutMark(file)).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
    std::error_code ec;
    // Resolving symbolic links on both sides means a link inside the folder that points elsewhere
    // shows its real target in the comparison below.
    auto path = fs::weakly_canonical(folder / relative, ec);
    auto base = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    // Compares whole path components, not characters: "/tmp/pkg2/a.html" begins with the text
    // "/tmp/pkg", but "pkg2" differs from "pkg". The file is inside only if every component of the
    // folder was matched.
    auto [f, b] = std::mismatch(path.begin(), path.end(), base.begin(), base.end());
    if (b != base.end()) return std::nullopt;
    // Refuses folders as well as names that do not exist, so a path returned from here was a
    // regular file when checked.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

} // namespace

base::Result<std::shared_ptr<CRXMLDocumentSplitViewController>>
CRXMLDocumentSplitViewController::make(CRViewerServices services, const std::string& zipPath,
                                       const std::string& expandFolderPath, std::string title,
                                       std::optional<std::string> utilityScriptName,
                                       std::optional<std::string> dayNightStylesheetPath) {
    // Unpacking comes first, as the manifest, the contents and the start page are all looked for
    // in the unpacked folder.
    auto manager = std::make_shared<CRHTMLZipManager>(zipPath, expandFolderPath, services.htmlZipStylesFolder);
    if (!manager->prepareHTMLZipSynchronously())
        return packageError(1, manager->lastError() ? manager->lastError()->localizedDescription()
                                                    : "The package could not be unpacked.");
    // A manifest that is there but broken is a damaged package, not one without a manifest.
    fs::path manifest = fs::path(expandFolderPath) / CRHTMLZipManifest::kManifestFileName;
    std::error_code ec;
    if (fs::exists(manifest, ec)) {
        // When the size cannot be read, file_size returns the largest value of its type, so that
        // case is refused as well.
        if (!fs::is_regular_file(manifest, ec) || fs::file_size(manifest, ec) > kMaxManifestBytes || ec)
            return packageError(2, "The package's manifest cannot be read.");
        std::ifstream in(manifest, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // Only the success of the parse matters here and the parsed document is dropped; the
        // values used below come from the manager's manifest.
        if (!CRXMLDocument::initWithData(base::byteView(bytes)).ok())
            return packageError(2, "The package's manifest is not well-formed.");
    }
    auto toc = std::make_shared<CRXMLTOCManager>(manager->tocFilePath(), manager->htmlFileMap());
    if (!toc->parseCRTOC()) return packageError(3, "The package's table of contents cannot be read.");

    std::string index;
    // Each candidate must name a file inside the folder, so a manifest pointing to "../x.html"
    // falls through to the next choice instead of failing. A "#mark" in the name is ignored by the
    // check but stays in `index`.
    if (manager->manifest() && manager->manifest()->indexFile() &&
        insideFolder(expandFolderPath, *manager->manifest()->indexFile()))
        index = *manager->manifest()->indexFile();
    else if (insideFolder(expandFolderPath, "index.html"))
        index = "index.html";
    else
        for (auto& file : toc->allHTMLFiles())
            if (insideFolder(expandFolderPath, file)) {
                index = file;
                break;
            }
    if (index.empty()) return packageError(4, "The package has no page to show.");

    // The constructor is private, so make_shared cannot reach it and the object is created with
    // new.
    auto viewer = std::shared_ptr<CRXMLDocumentSplitViewController>(
        new CRXMLDocumentSplitViewController(std::move(services), std::move(manager), std::move(toc), index,
                                             std::move(utilityScriptName), std::move(dayNightStylesheetPath)));
    // A non-empty name in the manifest wins over the caller's title. It is read through the viewer
    // because `manager` has been moved from.
    if (auto& m = viewer->m_zipManager->manifest(); m && m->displayName() && !m->displayName()->empty())
        title = *m->displayName();
    viewer->setTitle(std::move(title));
    return viewer;
}

// Builds both panes around the one package manager and contents. No views are set up here; that
// waits for viewDidLoad().
CRXMLDocumentSplitViewController::CRXMLDocumentSplitViewController(
    CRViewerServices services, std::shared_ptr<CRHTMLZipManager> manager, std::shared_ptr<CRXMLTOCManager> toc,
    std::string indexFile, std::optional<std::string> utilityScriptName,
    std::optional<std::string> dayNightStylesheetPath)
    : m_services(std::move(services)), m_zipManager(std::move(manager)), m_toc(std::move(toc)),
      m_indexFile(std::move(indexFile)) {
    m_tocPane = std::make_shared<CRXMLTOCDocumentViewController>(m_toc, m_zipManager->expandFolderPath(),
                                                                 m_services.themeManager);
    m_favoriteManager = std::make_shared<CRHTMLZipFavoriteManager>(m_zipManager->expandFolderPath());
    m_favoriteManager->setHtmlZipManger(m_zipManager);
    // The start page, titled by its first entry in the table of contents.
    auto nodes = m_toc->nodesForFile(withoutMark(m_indexFile));
    // Without a contents entry the bare file name serves as title: "text/ch1.html#s2" gives
    // "ch1.html".
    std::string startTitle = nodes.empty() ? fs::path(withoutMark(m_indexFile)).filename().string() : nodes.front()->nodeTitle;
    // The page's path is stored without the mark, while m_indexFile keeps it for the viewer. Later
    // comparisons with the page's path have to strip the mark as well.
    m_zipManager->setPage(CRHTMLZipPage{startTitle, withoutMark(m_indexFile), 0.0});
    m_viewer = std::make_shared<CRHTMLZipFormViewController>(m_services);
    m_viewer->setHtmlZipManager(m_zipManager);
    m_viewer->setTocManager(m_toc);
    m_viewer->setXmlContentWebViewControllerDelegate(m_tocPane);
    m_viewer->setBaseURL(m_zipManager->expandFolderPath());
    m_viewer->setInjectUtilityJSScriptName(std::move(utilityScriptName));
    m_viewer->setDayNightStylesheetPath(std::move(dayNightStylesheetPath));
    m_viewer->setIndexFile(m_indexFile);
    m_viewer->setFavoriteManager(m_favoriteManager);
    m_displayedFile = m_indexFile;
}

CRXMLDocumentSplitViewController::~CRXMLDocumentSplitViewController() = default;

void CRXMLDocumentSplitViewController::viewDidLoad() {
    view()->setAccessibilityIdentifier("htmlzip.viewer");
    std::weak_ptr<CRXMLDocumentSplitViewController> weak =
        std::static_pointer_cast<CRXMLDocumentSplitViewController>(shared_from_this());
    // The pane is owned by this controller, so its handler holds it weakly. File and mark are
    // joined, "ch1.html" and "s2" giving "ch1.html#s2", and the node goes along so that the very
    // entry tapped is selected.
    m_tocPane->setFileChosenHandler([weak](const CRTOCNode& node) {
        if (auto self = weak.lock())
            self->displayHTMLFromFileForNode(node.nodeFile + (node.nodeID.empty() ? "" : "#" + node.nodeID), &node);
    });
    // The table of contents as a column of its own beside the page, which
    // takes the rest of the width.
    auto columns = std::make_shared<ui::ColumnsView>(view()->bounds());
    columns->setAccessibilityIdentifier("htmlzip.columns");
    auto side = std::make_shared<ui::View>(ui::Rect(0, 0, kTOCWidth, view()->bounds().height()));
    m_pageTitle = std::make_shared<ui::Label>();
    m_pageTitle->setAccessibilityIdentifier("htmlzip.page");
    side->addSubview(m_pageTitle);
    addChild(m_tocPane);
    m_tocPane->view()->setFrame(side->bounds());
    side->addSubview(m_tocPane->view());
    columns->addSubview(side);
    addChild(m_viewer);
    // The lower bound keeps the width from going negative: a view 280 wide gives the page 0, not
    // -20.
    m_viewer->view()->setFrame(
        ui::Rect(kTOCWidth, 0, std::max(0.0, view()->bounds().width() - kTOCWidth), view()->bounds().height()));
    columns->addSubview(m_viewer->view());
    view()->addSubview(columns);
    m_pageObserver = m_zipManager->observePage([weak](const CRHTMLZipPage& page) {
        if (auto self = weak.lock()) self->pageDidChange(page);
    });
    // The page set by the constructor came before this observer, so it is applied by hand.
    if (m_zipManager->page()) pageDidChange(*m_zipManager->page());
    // Marks the start page's entry only if nothing else was opened or selected before the view
    // loaded; otherwise that choice would be overwritten.
    if (m_displayedFile == m_indexFile) {
        auto nodes = m_toc->nodesForFile(withoutMark(m_indexFile));
        if (!nodes.empty() && !m_tocPane->displayedTOCNode()) m_tocPane->revealNode(nodes.front());
    }
    // Comes after the viewer's view has been used above, because its buttons are copied only once
    // that view is loaded.
    updateBarButtons();
}

// Takes the label from the page's own title, else the first contents entry for the file, else the
// file name. A page without a path changes nothing.
void CRXMLDocumentSplitViewController::pageDidChange(const CRHTMLZipPage& page) {
    if (!page.path) return;
    auto nodes = m_toc->nodesForFile(*page.path);
    if (m_pageTitle)
        m_pageTitle->setText(page.title && !page.title->empty() ? *page.title
                             : nodes.empty()                     ? fs::path(*page.path).filename().string()
                                                                 : nodes.front()->nodeTitle);
    // The mark is left out of the comparison: with "a.html#s2" displayed, a page "a.html" is the
    // same file, and the entry already selected for "#s2" stays.
    if (withoutMark(m_displayedFile) != *page.path) {
        // A favourite, or a link followed in the page: the contents follow.
        m_displayedFile = *page.path;
        if (!nodes.empty()) m_tocPane->revealNode(nodes.front());
    }
}

void CRXMLDocumentSplitViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Asks again each time the screen appears, since the answer may have changed while it was
    // hidden.
    updateConfirmButton();
}

// Calling this again replaces both callbacks and the observer. It needs a controller held by a
// shared pointer, which make() provides.
void CRXMLDocumentSplitViewController::setConfirmation(std::function<bool()> pending, std::function<void()> confirm) {
    m_confirmationPending = std::move(pending);
    m_confirm = std::move(confirm);
    std::weak_ptr<CRXMLDocumentSplitViewController> weak =
        std::static_pointer_cast<CRXMLDocumentSplitViewController>(shared_from_this());
    // The confirmation is recorded after the dialog the tap opens, wherever it
    // was confirmed from; the bar follows.
    m_confirmObserver = base::NotificationCenter::defaultCenter().addObserver(
        kDocumentVersionDidConfirmNotification, nullptr, nullptr, [weak] {
            // The update is queued on the main queue instead of running inside the post, and holds
            // the screen weakly so a closed one is not kept alive.
            base::DispatchQueue::main().async([weak] {
                if (auto self = weak.lock()) self->updateConfirmButton();
            });
        });
    updateConfirmButton();
}

void CRXMLDocumentSplitViewController::updateConfirmButton() {
    // Dropping the old button first means that a false answer, or no `pending` at all, leaves
    // none. The bar is rebuilt at the end in either case.
    m_confirmButton.reset();
    if (m_confirmationPending && m_confirmationPending()) {
        std::weak_ptr<CRXMLDocumentSplitViewController> weak =
            std::static_pointer_cast<CRXMLDocumentSplitViewController>(shared_from_this());
        m_confirmButton = ui::BarButtonItem::withTitle(base::localized("Confirm"), ui::BarButtonItemStyle::Plain,
                                                       [weak](ui::BarButtonItem&) {
                                                           auto self = weak.lock();
                                                           if (self && self->m_confirm) self->m_confirm();
                                                       });
        m_confirmButton->setAccessibilityIdentifier("htmlzip.confirm");
    }
    updateBarButtons();
}

void CRXMLDocumentSplitViewController::updateBarButtons() {
    // This screen is the one in the navigation bar: it shows the reader's
    // buttons, with the Confirm first where the document asks for one.
    ui::NavigationItem::Items right;
    // The list is built anew on each call, so repeated updates do not add a button twice. Until
    // the viewer's view is loaded, Confirm is the only candidate.
    if (m_confirmButton) right.push_back(m_confirmButton);
    if (m_viewer && m_viewer->isViewLoaded())
        for (auto& item : m_viewer->navigationItem().rightBarButtonItems()) right.push_back(item);
    navigationItem().setRightBarButtonItems(right);
    if (m_viewer && m_viewer->isViewLoaded()) {
        navigationItem().setLeftBarButtonItems(m_viewer->navigationItem().leftBarButtonItems());
        // The way back to the library stays beside the bookmarks button.
        navigationItem().setLeftItemsSupplementBackButton(true);
    }
}

bool CRXMLDocumentSplitViewController::displayHTMLFromFile(const std::string& file) {
    return displayHTMLFromFileForNode(file, nullptr);
}

bool CRXMLDocumentSplitViewController::displayHTMLFromFileForNode(const std::string& file, const CRTOCNode* chosen) {
    // A refused or failed file returns before this method changes the displayed file, the
    // selection or the page.
    if (!insideFolder(m_zipManager->expandFolderPath(), file)) return false;
    auto hash = file.find('#');
    // The mark keeps its "#": "ch1.html#s2" is split into "ch1.html" and "#s2", and a name without
    // a mark gives an empty one.
    std::string mark = hash == std::string::npos ? "" : file.substr(hash);
    if (!m_viewer->displayHTMLFromFileAndJumpMark(withoutMark(file), mark)) return false;
    // Set before setPage() below, so that pageDidChange() finds the file already current and does
    // not replace the chosen entry with the file's first.
    m_displayedFile = file;
    auto nodes = m_toc->nodesForFile(withoutMark(file));
    // The entry chosen, else the one that fits the mark, else the file's first.
    std::shared_ptr<CRTOCNode> node;
    // Compared by address, so of two entries with the same file and mark the one tapped is taken.
    // With no chosen entry this loop finds nothing.
    for (auto& n : nodes)
        if (!node && n.get() == chosen) node = n;
    // For "ch1.html#s2", an entry with file "ch1.html" and ID "s2" fits, and so does one whose
    // file already contains the mark. The first fit wins.
    for (auto& n : nodes)
        if (!node && (n->nodeFile == file || n->nodeFile + (n->nodeID.empty() ? "" : "#" + n->nodeID) == file)) node = n;
    if (!node && !nodes.empty()) node = nodes.front();
    if (node) {
        m_tocPane->revealNode(node);
        m_viewer->tocSelected(*node);
    }
    // With no entry for the file the title stays unset, and the label falls back to the file name.
    m_zipManager->setPage(
        CRHTMLZipPage{node ? std::optional(node->nodeTitle) : std::nullopt, withoutMark(file), 0.0});
    return true;
}

bool CRXMLDocumentSplitViewController::openFirstChapterWithHits() {
    // Entries without a file, such as plain headings, are passed over. Only the first hit is
    // tried, and its result is returned.
    for (auto& node : m_tocPane->visibleNodes())
        if (node->searchResult && !node->nodeFile.empty())
            return displayHTMLFromFile(node->nodeFile + (node->nodeID.empty() ? "" : "#" + node->nodeID));
    return false;
}

bool CRXMLDocumentSplitViewController::openChapterForNameOrIdOrFileName(const std::optional<std::string>& name,
                                                                        const std::optional<std::string>& id,
                                                                        const std::optional<std::string>& fileName) {
    std::shared_ptr<CRTOCNode> found;
    // Searches depth first, a parent before its children, and `found` stops the walk at every
    // level. It is a std::function so that it can call itself.
    std::function<void(const std::vector<std::shared_ptr<CRTOCNode>>&, const std::function<bool(const CRTOCNode&)>&)>
        find = [&](auto& nodes, auto& fits) {
            for (auto& node : nodes) {
                if (found) return;
                if (fits(*node)) found = node;
                else find(node->childNodes, fits);
            }
        };
    // The keys are tried as full passes over the tree, title first, then file, then ID, so a title
    // match deep in the tree beats a file match at the top.
    if (name && !name->empty()) find(m_toc->rootNodes(), [&](const CRTOCNode& n) { return n.nodeTitle == *name && !n.nodeFile.empty(); });
    // Marks are ignored on both sides, so "ch2.html#s1" fits an entry for "ch2.html".
    if (!found && fileName && !fileName->empty())
        find(m_toc->rootNodes(), [&](const CRTOCNode& n) { return withoutMark(n.nodeFile) == withoutMark(*fileName); });
    if (!found && id && !id->empty()) {
        find(m_toc->rootNodes(), [&](const CRTOCNode& n) { return n.nodeID == *id && !n.nodeFile.empty(); });
    }
    if (found) return displayHTMLFromFile(found->nodeFile + (found->nodeID.empty() ? "" : "#" + found->nodeID));
    // A file the contents do not list can still be opened by name, subject to the same folder
    // check.
    if (fileName && !fileName->empty()) return displayHTMLFromFile(*fileName);
    return false;
}

} // namespace corvane
