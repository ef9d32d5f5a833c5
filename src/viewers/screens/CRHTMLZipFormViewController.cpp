/*
 * Shows the pages of an unpacked HTML package in a web view and keeps the page record, bookmark
 * button, table of contents and search in step with the file shown. Pages are asked for through
 * showPage, which observes the package manager, or through displayHTMLFromFileAndJumpMark; both
 * note the path and clear m_pageLoaded before loading. didFinishNavigation then does what needs a
 * finished page: style, jump mark or scroll place, and hit marks. Links followed inside the page
 * are noticed there too and reported to the manager. Search steps through the hits by script and
 * crosses to other pages by way of the table of contents pane. That pane is held weakly, so it is
 * locked and checked at each use.
 */
#include "viewers/screens/CRHTMLZipFormViewController.h"

#include <algorithm>
#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Base64.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/HTMLDocument.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRUtilities.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "log/Log.h"
#include "ui/BarButtonItem.h"
#include "ui/Control.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/SearchBar.h"
#include "ui/WebFrameView.h"
#include "viewers/formats/CRHTMLZipFavoriteManager.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRTOCNode.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/screens/CRHTMLZipFavoriteTableViewController.h"
#include "viewers/screens/CRWebPreviewController.h"
#include "viewers/screens/CRXMLTOCDocumentViewController.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// How many characters at the start of a page are searched for a style sheet link that is already
// there, which bounds the work on a long page.
constexpr std::size_t kLinkCheckLength = 1000;

// The file inside the folder, or none when the name would leave it or is no file.
std::optional<fs::path> packageFileInside(const fs::path& folder, const std::string& file) {
    // Normalising folds "a/../b.html" into "b.html", while "../b.html" keeps its leading ".." and
    // is refused. Absolute names are refused because joining one to the folder would replace the
    // folder.
    fs::path relative = fs::path(file).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
    std::error_code ec;
    // The canonical form resolves symbolic links, so a link in the folder that points elsewhere
    // shows its real place before the comparison below.
    auto path = fs::weakly_canonical(folder / relative, ec);
    if (ec) return std::nullopt;
    auto base = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    // Compared by path component, not by character: with the base "/p/book", the file
    // "/p/book2/a.html" differs at "book2", although the base is a prefix of its text. The file
    // lies inside only when all components of the base were matched.
    auto [f, b] = std::mismatch(path.begin(), path.end(), base.begin(), base.end());
    if (b != base.end()) return std::nullopt;
    // weakly_canonical accepts names that do not exist, so missing files and folders are turned
    // away here.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string_view leadingCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0, characters = 0;
    while (end < text.size() && characters < count) {
        auto b = static_cast<unsigned char>(text[end]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so "é" advances by 2. A byte that starts
        // no sequence counts as one character, so the loop moves on in malformed text as well. A
        // last character cut short can carry `end` past the text, hence the clamp below.
        end += b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        ++characters;
    }
    return text.substr(0, std::min(end, text.size()));
}

// Marks the places of the table of contents' search term in the page's
// text, at most kMaxMarks of them, so that a common word costs no long
// script; the term reaches the script as a string literal only.
constexpr int kMaxMarks = 500;
// The script first unwraps the marks of an earlier run and joins the split text nodes, so repeated
// runs do not nest. It gathers the text nodes before replacing any, because replacing them would
// disturb the walker. For "cat", the text "Cat catalogue" gives two marks, at 0 and 4. Nodes whose
// lower-case text has another length are skipped, as the offsets would not fit the original: "İ"
// becomes two units. The term must not be empty, since an empty needle matches without moving on.
std::string markHitsScript(const std::string& term, bool showFirst) {
    return "(function (term, showFirst, limit) {"
           "  for (const m of document.querySelectorAll('mark[data-search-hit]')) m.replaceWith(m.textContent);"
           "  document.body.normalize();"
           "  const needle = term.toLowerCase();"
           "  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, { acceptNode: (n) =>"
           "    /^(SCRIPT|STYLE|TEXTAREA|NOSCRIPT)$/.test(n.parentElement ? n.parentElement.tagName : '')"
           "      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT });"
           "  const nodes = [];"
           "  while (walker.nextNode()) nodes.push(walker.currentNode);"
           "  let count = 0, first = null;"
           "  for (const node of nodes) {"
           "    if (count >= limit) break;"
           "    const text = node.nodeValue, lower = text.toLowerCase();"
           "    if (lower.length !== text.length) continue;"
           "    let at = lower.indexOf(needle);"
           "    if (at < 0) continue;"
           "    const parts = document.createDocumentFragment();"
           "    let from = 0;"
           "    while (at >= 0 && count < limit) {"
           "      parts.append(text.slice(from, at));"
           "      const mark = document.createElement('mark');"
           "      mark.dataset.searchHit = '';"
           "      mark.textContent = text.slice(at, at + needle.length);"
           "      parts.append(mark);"
           "      first = first || mark; count += 1;"
           "      from = at + needle.length; at = lower.indexOf(needle, from);"
           "    }"
           "    parts.append(text.slice(from));"
           "    node.replaceWith(parts);"
           "  }"
           "  if (first && showFirst) first.scrollIntoView({ block: 'center' });"
           "  return count;"
           "})(" +
           web::ScriptCall::stringLiteral(term) + ", " + (showFirst ? "true" : "false") + ", " +
           std::to_string(kMaxMarks) + ");";
}

// An id that the page lacks leaves the page where it is; the script then answers false.
std::string scrollToMarkScript(const std::string& id) {
    return "(function (id) { var e = document.getElementById(id); if (e) e.scrollIntoView(); return !!e; })(" +
           web::ScriptCall::stringLiteral(id) + ");";
}

} // namespace

// The base class is built from `services` before the parameter is moved into m_viewerServices. The
// folder is read from the member, as the parameter is empty-handed by then, so m_viewerServices
// has to be declared ahead of m_systemFilesFolder.
CRHTMLZipFormViewController::CRHTMLZipFormViewController(CRViewerServices services)
    : CRWebFormViewController(CRWebPreviewController::webFormServices(services)),
      m_viewerServices(std::move(services)), m_systemFilesFolder(m_viewerServices.systemFilesFolder) {}

CRHTMLZipFormViewController::~CRHTMLZipFormViewController() = default;

// Works only once a shared_ptr owns the viewer: shared_from_this throws before that, so this
// cannot be called from the constructor.
std::weak_ptr<CRHTMLZipFormViewController> CRHTMLZipFormViewController::weakSelf() {
    return std::static_pointer_cast<CRHTMLZipFormViewController>(shared_from_this());
}

void CRHTMLZipFormViewController::setFavoriteManager(std::shared_ptr<CRHTMLZipFavoriteManager> manager) {
    // Setting the same manager again keeps the present subscription. With another one the old
    // subscription is dropped first, so setting none leaves no observer behind.
    if (manager == m_favoriteManager) return;
    m_favoriteManager = std::move(manager);
    m_favoritesObserver.reset();
    if (!m_favoriteManager) return;
    auto weak = weakSelf();
    m_favoritesObserver = base::NotificationCenter::defaultCenter().addObserver(
        kHTMLZipFavoriteListChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = weak.lock()) self->updateBookmarkButton(self->m_page);
        });
}

// ---- text zoom: one value for every HTML-zip document

double CRHTMLZipFormViewController::storedTextZoomValue() const {
    // Zero or less counts as nothing stored and gives the default zoom. Without a defaults store
    // the value lives in m_memoryZoom, for as long as this viewer does.
    double value = m_viewerServices.defaults ? m_viewerServices.defaults->doubleForKey(cTextZoomValueParamHTMLZip)
                                             : m_memoryZoom;
    return value > 0 ? value : kDefaultTextZoom;
}

// A value of zero or less clears the stored zoom. The base class is then given what
// storedTextZoomValue answers, not the argument: setting 0 with a defaults store hands it
// kDefaultTextZoom.
void CRHTMLZipFormViewController::setTextZoomValue(double value) {
    if (m_viewerServices.defaults) {
        if (value > 0)
            m_viewerServices.defaults->setDoubleForKey(value, cTextZoomValueParamHTMLZip);
        else
            m_viewerServices.defaults->removeObjectForKey(cTextZoomValueParamHTMLZip);
    } else {
        m_memoryZoom = value;
    }
    // The host applies and offers the value it holds.
    CRWebFormViewController::setTextZoomValue(storedTextZoomValue());
}

// ---- view

void CRHTMLZipFormViewController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("htmlzip.reader");
    // A package that brings its own night style needs no inverted page.
    if (frameView())
        frameView()->setAccessibilityIdentifier(m_dayNightStylesheetPath && !m_dayNightStylesheetPath->empty()
                                                    ? "htmlzip.styled"
                                                    : "htmlzip.content");
    // Configuring the host set its zoom to none; the stored one holds.
    CRWebFormViewController::setTextZoomValue(storedTextZoomValue());
    setupBarButtonItems();
    if (m_htmlZipManager) {
        auto weak = weakSelf();
        m_pageObserver = m_htmlZipManager->observePage([weak](const CRHTMLZipPage& page) {
            if (auto self = weak.lock()) self->showPage(page);
        });
    }
    // While the view is not loaded, showPage and displayHTMLFromFileAndJumpMark only note the path
    // and URL, so the load they left out is done here. The manager's record is taken over only
    // when it names the same file; otherwise its scroll place would be applied to a different
    // page.
    if (!m_shownPath.empty() && url()) {
        // A page asked for before the view was there.
        if (m_htmlZipManager && m_htmlZipManager->page() && m_htmlZipManager->page()->path &&
            fs::path(*m_htmlZipManager->page()->path).lexically_normal() == fs::path(m_shownPath).lexically_normal())
            m_page = m_htmlZipManager->page();
        loadWithUrl(*url());
        updateBookmarkButton(m_page);
    } else if (m_htmlZipManager) {
        showPage(m_htmlZipManager->page());
    }
}

// The actions hold the viewer weakly, because the viewer owns the buttons and a strong pointer
// would close a ring. The bookmarks button is kept as a member since the popover hangs from it
// later.
void CRHTMLZipFormViewController::setupBarButtonItems() {
    auto weak = weakSelf();
    m_bookmarkButton = ui::BarButtonItem::withImage(m_viewerServices.icon("bookmarkIcon"),
                                                    ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                        if (auto self = weak.lock()) self->bookmarkButtonAction();
                                                    });
    m_bookmarkButton->setAccessibilityIdentifier("htmlzip.bookmark");
    m_bookmarkButton->setAccessibilityLabel(base::localized("Add Bookmark"));
    m_bookmarkPopupButton = ui::BarButtonItem::withImage(
        m_viewerServices.icon("menuSettingsIcon"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->bookmarkPopupButtonAction();
        });
    m_bookmarkPopupButton->setAccessibilityIdentifier("htmlzip.bookmarks");
    m_bookmarkPopupButton->setAccessibilityLabel(base::localized("Bookmarks"));
    navigationItem().setLeftBarButtonItems({m_bookmarkPopupButton});
    navigationItem().setRightBarButtonItems({textZoomButton(), searchButton(), m_bookmarkButton});
}

// Callers may come before viewDidLoad has made the button, hence the early return. Without a
// manager, a page or a path the page counts as not bookmarked. The label names what a tap will do,
// so it reads "Remove Bookmark" on a bookmarked page.
void CRHTMLZipFormViewController::updateBookmarkButton(const std::optional<CRHTMLZipPage>& page) {
    if (!m_bookmarkButton) return;
    bool favourite = m_favoriteManager && page && page->path && m_favoriteManager->isFavorite(*page->path);
    m_bookmarkButton->setImage(m_viewerServices.icon(favourite ? "bookmarkFilledIcon" : "bookmarkIcon"));
    m_bookmarkButton->setAccessibilityLabel(base::localized(favourite ? "Remove Bookmark" : "Add Bookmark"));
}

// ---- pages

void CRHTMLZipFormViewController::showPage(const std::optional<CRHTMLZipPage>& record) {
    if (record && record->path && !record->path->empty()) {
        // "a.html#s2" becomes "a.html"; without a '#' the whole path stays. m_shownPath therefore
        // holds plain file paths that can be compared.
        std::string path = record->path->substr(0, record->path->find('#'));
        // The page shown is asked for again (the table of contents and a
        // followed link announce what is already loading): nothing reloads.
        // Whole paths are compared: "1.html" is not "11.html".
        if (m_shownPath.empty() || fs::path(path).lexically_normal() != fs::path(m_shownPath).lexically_normal()) {
            // A file outside the package, a missing file or a missing package folder changes
            // nothing: the page shown and its record stay as they are.
            auto file = m_baseURL ? packageFileInside(*m_baseURL, path) : std::nullopt;
            if (file) {
                m_page = *record;
                // didFinishNavigation compares this path with the file really shown. With a
                // fragment left on, the two would differ, the page would be taken for a followed
                // link, and its stored scroll place would be replaced by the top.
                m_page->path = path;
                m_shownPath = path;
                // A mark left from an earlier request would win over this page's scroll place once
                // loading ends.
                m_pendingMark.clear();
                m_pageLoaded = false;
                setUrl(file->string());
                if (isViewLoaded()) loadWithUrl(file->string());
                updateBookmarkButton(m_page);
            }
        } else if (!m_page) {
            // displayHTMLFromFileAndJumpMark notes the path but sets no record. When the manager
            // announces that same page, its record is adopted here without loading again.
            m_page = *record;
            m_page->path = path;
            updateBookmarkButton(m_page);
        }
    }
    if (isSearchToolbarShown() && searchBar() && !searchBar()->text().empty()) updateSearchNavigationButtons();
}

bool CRHTMLZipFormViewController::displayHTMLFromFileAndJumpMark(const std::string& file, const std::string& mark) {
    if (!m_baseURL) return false;
    std::string path = file.substr(0, file.find('#'));
    // The separate mark wins over a fragment in the file name. Both ("a.html", "#s2") and
    // ("a.html#s2", "") end as the id "s2", because the leading '#' is removed below.
    std::string id = !mark.empty() ? mark : (file.find('#') != std::string::npos ? file.substr(file.find('#')) : "");
    if (id.starts_with("#")) id.erase(0, 1);
    auto full = packageFileInside(*m_baseURL, path);
    if (!full) return false;
    // The page is only scrolled when it has finished loading. While it is still loading, the
    // request falls through and loads again, with the new mark pending.
    bool samePage = !m_shownPath.empty() && fs::path(path).lexically_normal() == fs::path(m_shownPath).lexically_normal();
    if (samePage && m_pageLoaded && webView()) {
        // A mark in the page shown moves the page, as following such a link would.
        if (!id.empty()) webView()->evaluateJavaScript(scrollToMarkScript(id), [](base::Result<base::Value>) {});
        else webView()->scrollTo(0, 0);
        updateBookmarkButton(m_page);
        return true;
    }
    // m_page is left alone here. If it names another page, didFinishNavigation sees the
    // difference, replaces it and tells the manager.
    m_shownPath = path;
    m_pendingMark = id;
    m_pageLoaded = false;
    setUrl(full->string());
    if (isViewLoaded()) loadWithUrl(full->string());
    updateBookmarkButton(m_page);
    return true;
}

void CRHTMLZipFormViewController::tocSelected(const CRTOCNode& node) { setTitle(node.nodeTitle); }

void CRHTMLZipFormViewController::load() {
    CRWebFormViewController::load();
    updateBookmarkButton(m_page);
}

std::string CRHTMLZipFormViewController::readAccessFolderURL() {
    // Every page of the package, in a subfolder too, reads the whole package and nothing else.
    return m_baseURL.value_or(CRWebFormViewController::readAccessFolderURL());
}

// The way back from packageFileInside: with the base "/p/book", the file "/p/book/ch/1.html" gives
// "ch/1.html". The folder itself and anything outside it give none. Unlike there, the file need
// not exist.
std::optional<std::string> CRHTMLZipFormViewController::packageRelativePath(const std::string& filePath) const {
    if (!m_baseURL || filePath.empty()) return std::nullopt;
    std::error_code ec;
    auto base = fs::weakly_canonical(*m_baseURL, ec);
    if (ec) return std::nullopt;
    auto path = fs::weakly_canonical(filePath, ec);
    if (ec) return std::nullopt;
    auto [f, b] = std::mismatch(path.begin(), path.end(), base.begin(), base.end());
    if (b != base.end()) return std::nullopt;
    auto relative = path.lexically_relative(base).generic_string();
    if (relative.empty() || relative == ".") return std::nullopt;
    return relative;
}

std::optional<std::string> CRHTMLZipFormViewController::readPackageFile(const std::string& relativePath) const {
    if (!m_baseURL) return std::nullopt;
    auto file = packageFileInside(*m_baseURL, relativePath);
    // A missing file is an ordinary answer and is not logged; only a file that is there but cannot
    // be read is.
    if (!file) return std::nullopt;
    auto text = base::FileManager::readText(file->string());
    if (!text) {
        LOG_ERROR("Error reading the file: %@", text.error().localizedDescription());
        return std::nullopt;
    }
    return *text;
}

// ---- before a page loads

void CRHTMLZipFormViewController::injectHandlerScript() {
    CRWebFormViewController::injectHandlerScript();
    injectCorvaneFiles();
}

// Runs when the handler script is injected and again for allowed file navigations, so it has to
// bear repetition. The script is looked for among those installed, and the style sheet link in the
// start of the page, before either is added.
void CRHTMLZipFormViewController::injectCorvaneFiles() {
    if (!webView()) return;
    if (m_utilityScriptName && !m_utilityScriptName->empty() && m_baseURL) {
        // One plain name among the system files, never a path from the server.
        const std::string& name = *m_utilityScriptName;
        bool plain = name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
                     name != ".." && name.find('\0') == std::string::npos;
        const std::string& folder = m_systemFilesFolder;
        std::string copy = (fs::path(*m_baseURL) / name).string();
        // The script is read from the copy just placed in the package folder. When the name is not
        // plain, no system folder is set or the copy fails, the page goes without this script, and
        // the style sheet part below still runs.
        if (plain && !folder.empty() &&
            CRUtilities::copyFileToDestinationOverwrite((fs::path(folder) / name).string(), copy, true)) {
            auto text = base::FileManager::readText(copy);
            if (!text) {
                LOG_INFO("Cannot inject corvane files %@", text.error().localizedDescription());
            } else {
                bool installed = false;
                // User scripts stay with the web view across pages, so adding the same source on
                // each navigation would run it several times per page.
                for (auto& script : webView()->userScripts()) installed = installed || script.source == *text;
                // Into the page only: a frame inside it may be another site's.
                if (!installed)
                    webView()->addUserScript(
                        web::UserScript{*text, web::UserScriptInjectionTime::AtDocumentStart, true});
            }
        }
    }
    if (m_dayNightStylesheetPath && !m_dayNightStylesheetPath->empty() && url()) {
        // This exact text is also what the check below searches for, so changing how the link is
        // written makes pages rewritten earlier look as if they had none.
        std::string link = "<link rel=\"stylesheet\" href=\"" + base::htmlAttributeEscaped(*m_dayNightStylesheetPath) + "\" />";
        std::string file = filePathOfURL(*url());
        // Only the package's own pages are ever rewritten.
        if (!packageRelativePath(file)) return;
        auto text = base::FileManager::readText(file);
        if (!text || text->empty()) return;
        if (leadingCharacters(*text, kLinkCheckLength).find(link) != std::string_view::npos) return;
        std::string changed;
        std::string_view rest = *text;
        const std::string_view head = "<head>";
        // Each literal "<head>" gets the link right behind it: "<html><head><title>" becomes
        // "<html><head>", the link, then "<title>". `rest` shrinks past each match, so text
        // already handled is not searched again.
        for (auto at = rest.find(head); at != std::string_view::npos; at = rest.find(head)) {
            changed.append(rest.substr(0, at + head.size()));
            changed += link;
            rest.remove_prefix(at + head.size());
        }
        // Still empty means that no "<head>" was found, and the file is not rewritten.
        if (changed.empty()) return;
        changed.append(rest);
        if (auto written = base::FileManager::writeAtomically(file, changed); !written)
            LOG_INFO("[htmlzip] the style sheet link was not written: %@", written.error().localizedDescription());
    }
}

web::NavigationActionPolicy CRHTMLZipFormViewController::decidePolicyForNavigationAction(
    const web::NavigationAction& action) {
    auto policy = CRWebFormViewController::decidePolicyForNavigationAction(action);
    // Limited to file pages that the base class lets through; a refused navigation leaves the
    // scripts and the page files as they were.
    if (policy == web::NavigationActionPolicy::Allow && schemeOfURL(action.url) == "file") injectCorvaneFiles();
    return policy;
}

// ---- after a page has loaded

void CRHTMLZipFormViewController::applyDayNightStyle() {
    if (!webView()) return;
    // Read once and kept. A script that cannot be read is kept as empty text, so the resource is
    // not tried again for each page.
    if (!m_changeCSSJSCommand) m_changeCSSJSCommand = readScriptResource("changeCSS").value_or("");
    if (m_changeCSSJSCommand->empty()) return;
    // Without a theme the day style is used.
    auto theme = currentTheme();
    std::string command = theme && theme->name() == "night" ? "changeCSS('night',getIndexForThemeLink());"
                                                            : "changeCSS('day',getIndexForThemeLink());";
    std::weak_ptr<CRHTMLZipFormViewController> weak = weakSelf();
    // The command calls a function that this script defines, so it is sent only from the
    // completion, and not at all when the definition failed. The script is evaluated again for
    // each page, as a new document starts without the functions of the last.
    webView()->evaluateJavaScript(*m_changeCSSJSCommand, [weak, command](base::Result<base::Value> defined) {
        auto self = weak.lock();
        if (!self || !defined || !self->webView()) return;
        self->webView()->evaluateJavaScript(command, [](base::Result<base::Value>) {});
    });
}

void CRHTMLZipFormViewController::didFinishNavigation() {
    CRWebFormViewController::didFinishNavigation();
    // From here on displayHTMLFromFileAndJumpMark may scroll within the page, and applyTheme may
    // restyle it.
    m_pageLoaded = true;
    applyDayNightStyle();
    auto weak = weakSelf();
    if (isSearchToolbarShown() && searchBar() && !searchBar()->text().empty()) {
        // A search left open is highlighted again in the new page. The waiting block runs after
        // that, because stepping to the first or last hit needs the hits to be there. It is taken
        // out of the member first, so it runs once.
        highlightAllOccurrences(searchBar()->text(), [weak](const base::Value&) {
            auto self = weak.lock();
            if (!self) return;
            if (auto block = std::exchange(self->m_loadCompletionBlock, nullptr)) block(std::nullopt);
        });
    }
    if (!webView()) return;
    // The web view's own URL comes first, as a followed link can have led away from the one asked
    // for.
    std::string shownFile = filePathOfURL(webView()->url());
    if (shownFile.empty() && url()) shownFile = filePathOfURL(*url());
    auto relative = packageRelativePath(shownFile);
    auto toc = m_tocManager.lock();
    // A link followed to another page of the package: that page is the one shown now.
    if (relative && m_page && m_page->path &&
        fs::path(*relative).lexically_normal() != fs::path(*m_page->path).lexically_normal()) {
        std::optional<std::string> title;
        if (toc) {
            // The path within the package is tried first, then the bare file name: "ch/3.html",
            // then "3.html". With no node found the record has no title.
            auto nodes = toc->nodesForFile(*relative);
            if (nodes.empty()) nodes = toc->nodesForFile(fs::path(*relative).filename().string());
            if (!nodes.empty()) title = nodes.front()->nodeTitle;
        }
        // The 0.0 counts as a given place, unlike an empty one, so the hit marking further down
        // does not scroll to the first hit after a followed link.
        m_page = CRHTMLZipPage{title, *relative, 0.0};
        // Set before the manager is told: if its announcement comes back to showPage, the path is
        // already the one shown and nothing loads again.
        m_shownPath = *relative;
        if (m_htmlZipManager) m_htmlZipManager->setPage(*m_page);
        updateBookmarkButton(m_page);
    }
    auto pane = m_tocPane.lock();
    // Only a pane that shows no node yet is moved to the page; one with a node displayed keeps it.
    if (pane && toc && relative && !pane->displayedTOCNode()) {
        auto nodes = toc->nodesForFile(*relative);
        if (!nodes.empty()) pane->revealNode(nodes.front());
        updateSearchNavigationButtons();
    }
    // A title set by the page itself replaces one taken from the table of contents; an empty one
    // changes nothing.
    std::string pageTitle = webView()->title();
    if (!pageTitle.empty() && pageTitle != title()) setTitle(pageTitle);
    // The mark asked for, else the page's stored place.
    if (!m_pendingMark.empty())
        webView()->evaluateJavaScript(scrollToMarkScript(std::exchange(m_pendingMark, {})),
                                      [](base::Result<base::Value>) {});
    else
        webView()->scrollTo(0, m_page && m_page->scrollPosition ? *m_page->scrollPosition : 0);
    // The table of contents is handed to the page's scripts as Base64, so its quotes, line breaks
    // and other characters need no care in the script text. A package without that file sets
    // nothing.
    if (auto contents = readPackageFile(CRXMLTOCManager::kTOCFileName)) {
        std::string encoded = base::Base64::encode(std::string_view(*contents));
        webView()->evaluateJavaScript("window.corvaneTOCEntries = corvaneUtils.b64DecodeUnicode(" +
                                          web::ScriptCall::stringLiteral(encoded) + ");",
                                      [](base::Result<base::Value>) {});
    }
    // Opened while the table of contents is filtered by a search: the
    // places are marked in the text, the first shown unless a section was asked for.
    if (pane && !pane->searchTerm().empty() && !isSearchToolbarShown())
        webView()->evaluateJavaScript(markHitsScript(pane->searchTerm(), m_page && !m_page->scrollPosition),
                                      [](base::Result<base::Value>) {});
    // Called last, when the record, the title and the scroll request for this page have been dealt
    // with.
    if (m_pageShown) m_pageShown();
}

void CRHTMLZipFormViewController::didFailNavigation(const base::Error& error) {
    CRWebFormViewController::didFailNavigation(error);
    // Taken out before it is called, so that a later page cannot run the block meant for the one
    // that failed.
    if (auto block = std::exchange(m_loadCompletionBlock, nullptr)) block(error);
}

void CRHTMLZipFormViewController::applyTheme() {
    CRWebFormViewController::applyTheme();
    // A page still loading needs nothing here, as didFinishNavigation applies the style of the
    // theme current by then.
    if (m_pageLoaded) applyDayNightStyle();
}

// ---- search across pages

bool CRHTMLZipFormViewController::isSearchToolbarShown() const {
    // There is no separate flag: a disabled search button counts as an open toolbar. Code that
    // disables the button for another reason would change what this answers.
    return searchButton() && !searchButton()->isEnabled();
}

void CRHTMLZipFormViewController::setSearchToolbarVisible(bool visible) {
    CRWebFormViewController::setSearchToolbarVisible(visible);
}

void CRHTMLZipFormViewController::searchToolbarTextDidChange(const std::string& text) {
    CRWebFormViewController::searchToolbarTextDidChange(text);
    // The filter decides which nodes count as hits, so the buttons are updated after the settle
    // time instead of at once. Each change of the text schedules its own update; an early or late
    // one does no harm, as it reads the state of its moment.
    if (auto pane = m_tocPane.lock()) pane->filterContentForTerm(text);
    auto weak = weakSelf();
    base::DispatchQueue::main().after(base::Duration(kSearchSettleSeconds), [weak] {
        if (auto self = weak.lock()) self->updateSearchNavigationButtons();
    });
}

// The page's search script wraps around at its last hit; this reader goes
// on to the next page with hits instead, so it steps with the functions that
// say when the page has none left that way (0, 2 or 1).
void CRHTMLZipFormViewController::nextSearchHit() {
    if (!webView()) return;
    auto weak = weakSelf();
    webView()->evaluateJavaScript("CRJS_NextEntryInPage()", [weak](base::Result<base::Value> result) {
        // A script that fails, or a viewer gone by the time it answers, takes no step.
        if (auto self = weak.lock(); self && result) self->stepOn(*result, true);
    });
}

void CRHTMLZipFormViewController::previousSearchHit() {
    if (!webView()) return;
    auto weak = weakSelf();
    webView()->evaluateJavaScript("CRJS_PreviousEntryInPage()", [weak](base::Result<base::Value> result) {
        if (auto self = weak.lock(); self && result) self->stepOn(*result, false);
    });
}

std::shared_ptr<CRTOCNode> CRHTMLZipFormViewController::hitNode(bool forward) const {
    auto pane = m_tocPane.lock();
    return pane ? pane->nextVisibleTOCNodeWithTextFile(forward) : nullptr;
}

void CRHTMLZipFormViewController::stepOn(const base::Value& result, bool forward) {
    // Only a whole number says where the search stands.
    auto number = result.asReal();
    // The cast drops the fraction, so 2 passes and 2.5 does not, since it comes back as 2. Values
    // that are not numbers are refused as well.
    if (!result.isNumber() || !number || *number != static_cast<double>(static_cast<long long>(*number))) return;
    auto step = static_cast<long long>(*number);
    // The buttons belong to the base class's toolbar and are found by their accessibility
    // identifiers, so those strings must match the ones given there.
    auto buttons = [this](bool on) {
        if (!searchToolbar()) return;
        for (auto& child : searchToolbar()->subviews())
            if (child->accessibilityIdentifier() == "webform.search.next" ||
                child->accessibilityIdentifier() == "webform.search.previous")
                if (auto* control = dynamic_cast<ui::Control*>(child.get())) control->setEnabled(on);
    };
    // 0 turns both buttons off and moves nowhere. 2 goes on to another page below, and any other
    // number leaves page and buttons as they are.
    if (step == 0) {
        buttons(false);
        return;
    }
    if (step != 2) return;
    auto pane = m_tocPane.lock();
    // The displayed node is the point to step from; without one only the buttons are refreshed.
    if (pane && pane->displayedTOCNode()) {
        if (auto node = hitNode(forward); node && !node->nodeFile.empty()) {
            // The pane moves first, so that the button update at the end, and the next step, start
            // from the new node.
            pane->revealNode(node);
            auto weak = weakSelf();
            std::string mark = forward ? "CRJS_MarkFirstEntry()" : "CRJS_MarkLastEntry()";
            // Set before the load is started, for didFinishNavigation to run once the hits are
            // highlighted. Going forward enters the new page at its first hit, going back at its
            // last. The extra delay gives the page time to settle before the hit is marked.
            m_loadCompletionBlock = [weak, mark](const std::optional<base::Error>&) {
                base::DispatchQueue::main().after(base::Duration(kSearchSettleSeconds), [weak, mark] {
                    auto self = weak.lock();
                    if (self && self->webView()) self->webView()->evaluateJavaScript(mark, [](base::Result<base::Value>) {});
                });
            };
            std::string file = node->nodeFile.substr(0, node->nodeFile.find('#'));
            // Reached by stepping: the page loads again even when it is the one shown.
            m_pageLoaded = false;
            // The fragment in nodeFile was cut off above; the section comes from nodeID alone.
            // "a.html#x" with the id "s3" is opened as "a.html" with the mark "#s3".
            displayHTMLFromFileAndJumpMark(file, node->nodeID.empty() ? "" : "#" + node->nodeID);
            setTitle(node->nodeTitle);
        }
    }
    updateSearchNavigationButtons();
}

void CRHTMLZipFormViewController::searchToolbarDidTapCancel() {
    CRWebFormViewController::searchToolbarDidTapCancel();
    if (auto pane = m_tocPane.lock()) pane->didFinishSearch();
    // Stepping and the button updates may have disabled some controls, so all of them are turned
    // on again for the next search.
    if (searchToolbar())
        for (auto& child : searchToolbar()->subviews())
            if (auto* control = dynamic_cast<ui::Control*>(child.get())) control->setEnabled(true);
}

void CRHTMLZipFormViewController::updateSearchNavigationButtons() {
    if (!isSearchToolbarShown() || !searchToolbar()) return;
    // Both states come from the pane, not from the hits inside the page: a button is on when the
    // pane has another node to go to in that direction.
    bool next = hasNextHitPage(), previous = hasPreviousHitPage();
    for (auto& child : searchToolbar()->subviews()) {
        auto* control = dynamic_cast<ui::Control*>(child.get());
        if (!control) continue;
        if (child->accessibilityIdentifier() == "webform.search.next") control->setEnabled(next);
        if (child->accessibilityIdentifier() == "webform.search.previous") control->setEnabled(previous);
    }
}

bool CRHTMLZipFormViewController::hasNextHitPage() const {
    auto pane = m_tocPane.lock();
    if (!pane || !pane->displayedTOCNode()) return false;
    auto node = hitNode(true);
    // The pane may answer the node already displayed. That is no other page, so it counts as none;
    // hasPreviousHitPage applies the same rule the other way.
    return node && node != pane->displayedTOCNode();
}

bool CRHTMLZipFormViewController::hasPreviousHitPage() const {
    auto pane = m_tocPane.lock();
    if (!pane || !pane->displayedTOCNode()) return false;
    auto node = hitNode(false);
    return node && node != pane->displayedTOCNode();
}

// ---- favourites

void CRHTMLZipFormViewController::bookmarkButtonAction() {
    if (!webView() || !m_favoriteManager) return;
    std::string shownFile = filePathOfURL(webView()->url());
    if (shownFile.empty() && url()) shownFile = filePathOfURL(*url());
    std::string urlPath = packageRelativePath(shownFile).value_or("");
    auto pane = m_tocPane.lock();
    auto active = pane ? pane->displayedTOCNode() : nullptr;
    std::string tocPath = active ? active->nodeFile.substr(0, active->nodeFile.find('#')) : "";
    // The node's file is used only when its file name differs from that of the page shown. With
    // "ch/2.html" shown, a node file "2.html" keeps "ch/2.html", which has the full path, while a
    // node file "3.html" gives "3.html". Without a node the shown page is used.
    std::string path = !tocPath.empty() && fs::path(tocPath).filename() != fs::path(urlPath).filename() ? tocPath
                                                                                                          : urlPath;
    if (path.empty()) return;
    std::string title = active ? active->nodeTitle : path;
    // The current scroll offset is stored with the bookmark. Without a displayed node the path
    // serves as the title.
    CRHTMLZipPage page{title, path, webView()->scrollState().y};
    // One button both adds and removes. Its picture is not changed here; the favourites observer
    // does that through updateBookmarkButton.
    if (m_favoriteManager->isFavorite(path))
        m_favoriteManager->removeFavoriteWithFavorite(page);
    else
        m_favoriteManager->addFavoriteWithFavorite(page);
}

void CRHTMLZipFormViewController::bookmarkPopupButtonAction() {
    if (!m_favoriteManager) return;
    auto list = std::make_shared<CRHTMLZipFavoriteTableViewController>(m_viewerServices.themeManager);
    // Given before the list is presented, because its viewDidLoad fills the rows from the manager.
    list->setFavoriteManager(m_favoriteManager);
    list->setPreferredContentSize(ui::Size(250, 300));
    auto navigation = std::make_shared<ui::NavigationController>(list);
    navigation->setPreferredContentSize(ui::Size(250, 300));
    // The split view's bar shows this viewer's buttons: the list hangs from there.
    ui::ViewController* presenter = parent() ? parent() : this;
    CRUtilitiesUI::showControllerAsPopoverFromParentControllerBarButtonItem(navigation, presenter,
                                                                            m_bookmarkPopupButton);
}

} // namespace corvane
