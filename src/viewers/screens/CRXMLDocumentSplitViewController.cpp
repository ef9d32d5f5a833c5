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
#include "ui/WebFrameView.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRHTMLZipManifest.h"
#include "viewers/formats/CRTOCNode.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/screens/CRXMLTOCDocumentViewController.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxManifestBytes = 1024 * 1024;
constexpr double kTOCWidth = 300;

base::Error packageError(long code, const std::string& reason) {
    return base::Error(CRXMLDocumentSplitViewController::kErrorDomain, code,
                       base::localized("The document could not be opened."), reason);
}

// The file part of a package path, without its "#mark".
std::string withoutMark(const std::string& file) { return file.substr(0, file.find('#')); }

// The file inside the folder, or none when the name would leave it.
std::optional<fs::path> insideFolder(const fs::path& folder, const std::string& file) {
    fs::path relative = fs::path(withoutMark(file)).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
    std::error_code ec;
    auto path = fs::weakly_canonical(folder / relative, ec);
    auto base = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    auto [f, b] = std::mismatch(path.begin(), path.end(), base.begin(), base.end());
    if (b != base.end()) return std::nullopt;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

// Marks the places of `term` in the page's text (case folded), at most
// kMaxMarks of them, so that a common word costs no long script; answers how
// many it marked. The term reaches the script as a string literal only.
constexpr int kMaxMarks = 500;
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

} // namespace

base::Result<std::shared_ptr<CRXMLDocumentSplitViewController>>
CRXMLDocumentSplitViewController::make(CRViewerServices services, const std::string& zipPath,
                                       const std::string& expandFolderPath, std::string title) {
    auto manager = std::make_unique<CRHTMLZipManager>(zipPath, expandFolderPath);
    if (!manager->prepareHTMLZipSynchronously())
        return packageError(1, manager->lastError() ? manager->lastError()->localizedDescription()
                                                    : "The package could not be unpacked.");
    // A manifest that is there but broken is a damaged package, not one without a manifest.
    fs::path manifest = fs::path(expandFolderPath) / CRHTMLZipManifest::kManifestFileName;
    std::error_code ec;
    if (fs::exists(manifest, ec)) {
        if (!fs::is_regular_file(manifest, ec) || fs::file_size(manifest, ec) > kMaxManifestBytes || ec)
            return packageError(2, "The package's manifest cannot be read.");
        std::ifstream in(manifest, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (!CRXMLDocument::initWithData(base::byteView(bytes)).ok())
            return packageError(2, "The package's manifest is not well-formed.");
    }
    auto toc = std::make_shared<CRXMLTOCManager>(manager->tocFilePath(), manager->htmlFileMap());
    if (!toc->parseCRTOC()) return packageError(3, "The package's table of contents cannot be read.");

    std::string index;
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

    auto viewer = std::shared_ptr<CRXMLDocumentSplitViewController>(
        new CRXMLDocumentSplitViewController(std::move(services), std::move(manager), std::move(toc), index));
    if (auto& m = viewer->m_zipManager->manifest(); m && m->displayName() && !m->displayName()->empty())
        title = *m->displayName();
    viewer->setTitle(std::move(title));
    return viewer;
}

CRXMLDocumentSplitViewController::CRXMLDocumentSplitViewController(CRViewerServices services,
                                                                   std::unique_ptr<CRHTMLZipManager> manager,
                                                                   std::shared_ptr<CRXMLTOCManager> toc,
                                                                   std::string indexFile)
    : m_services(std::move(services)), m_zipManager(std::move(manager)), m_toc(std::move(toc)),
      m_indexFile(std::move(indexFile)) {
    m_tocPane = std::make_shared<CRXMLTOCDocumentViewController>(m_toc, m_zipManager->expandFolderPath());
}

CRXMLDocumentSplitViewController::~CRXMLDocumentSplitViewController() = default;

void CRXMLDocumentSplitViewController::viewDidLoad() {
    view()->setAccessibilityIdentifier("htmlzip.viewer");
    std::weak_ptr<CRXMLDocumentSplitViewController> weak =
        std::static_pointer_cast<CRXMLDocumentSplitViewController>(shared_from_this());
    m_tocPane->setFileChosenHandler([weak](const CRTOCNode& node) {
        if (auto self = weak.lock()) self->displayHTMLFromFile(node.nodeFile + (node.nodeID.empty() ? "" : "#" + node.nodeID));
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
    m_frame = std::make_shared<ui::WebFrameView>(
        ui::Rect(kTOCWidth, 0, std::max(0.0, view()->bounds().width() - kTOCWidth), view()->bounds().height()));
    m_frame->setAccessibilityIdentifier("htmlzip.content");
    columns->addSubview(m_frame);
    view()->addSubview(columns);
    if (m_services.makeWebView) m_webView = m_services.makeWebView(m_frame);
    if (m_displayedFile.empty()) displayHTMLFromFile(m_indexFile);
    else load();
}

void CRXMLDocumentSplitViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    updateConfirmButton();
}

void CRXMLDocumentSplitViewController::setConfirmation(std::function<bool()> pending, std::function<void()> confirm) {
    m_confirmationPending = std::move(pending);
    m_confirm = std::move(confirm);
    std::weak_ptr<CRXMLDocumentSplitViewController> weak =
        std::static_pointer_cast<CRXMLDocumentSplitViewController>(shared_from_this());
    // The confirmation is recorded after the dialog the tap opens, wherever it
    // was confirmed from; the bar follows.
    m_confirmObserver = base::NotificationCenter::defaultCenter().addObserver(
        kDocumentVersionDidConfirmNotification, nullptr, nullptr, [weak](const base::Notification&) {
            base::DispatchQueue::main().async([weak] {
                if (auto self = weak.lock()) self->updateConfirmButton();
            });
        });
    updateConfirmButton();
}

void CRXMLDocumentSplitViewController::updateConfirmButton() {
    if (!m_confirmationPending || !m_confirmationPending()) {
        navigationItem().setRightBarButtonItems({});
        return;
    }
    std::weak_ptr<CRXMLDocumentSplitViewController> weak =
        std::static_pointer_cast<CRXMLDocumentSplitViewController>(shared_from_this());
    auto button = ui::BarButtonItem::withTitle(base::localized("Confirm"), ui::BarButtonItemStyle::Plain,
                                               [weak](ui::BarButtonItem&) {
                                                   auto self = weak.lock();
                                                   if (self && self->m_confirm) self->m_confirm();
                                               });
    button->setAccessibilityIdentifier("htmlzip.confirm");
    navigationItem().setRightBarButtonItems({button});
}

bool CRXMLDocumentSplitViewController::displayHTMLFromFile(const std::string& file) {
    if (!insideFolder(m_zipManager->expandFolderPath(), file)) return false;
    m_displayedFile = file;
    auto nodes = m_toc->nodesForFile(withoutMark(file));
    if (!nodes.empty()) m_tocPane->revealNode(nodes.front());
    if (isViewLoaded()) load();
    return true;
}

void CRXMLDocumentSplitViewController::load() {
    auto path = insideFolder(m_zipManager->expandFolderPath(), m_displayedFile);
    if (!path) return;
    auto nodes = m_toc->nodesForFile(withoutMark(m_displayedFile));
    m_pageTitle->setText(nodes.empty() ? path->filename().string() : nodes.front()->nodeTitle);
    if (!m_webView) return;
    std::weak_ptr<CRXMLDocumentSplitViewController> weak =
        std::static_pointer_cast<CRXMLDocumentSplitViewController>(shared_from_this());
    auto hash = m_displayedFile.find('#');
    std::string mark = hash == std::string::npos ? "" : m_displayedFile.substr(hash + 1);
    // A page chosen while the last one still loads replaces it; the load it
    // cut short reports no error over the page that follows.
    const auto generation = ++m_loadGeneration;
    m_webView->loadFileURL(path->string(), m_zipManager->expandFolderPath(),
                           [weak, mark, generation](base::Result<void> loaded) {
                               auto self = weak.lock();
                               if (!self || generation != self->m_loadGeneration) return;
                               if (!loaded.ok()) {
                                   self->m_pageTitle->setText(loaded.error().localizedDescription());
                                   return;
                               }
                               if (!mark.empty() && self->m_webView)
                                   self->m_webView->evaluateJavaScript("var e = document.getElementById(" +
                                                                           web::ScriptCall::stringLiteral(mark) +
                                                                           "); if (e) e.scrollIntoView();",
                                                                       [](base::Result<base::Value>) {});
                               // Opened while a search filters the contents: its places are marked
                               // in the text, and the first is shown unless a section was asked for.
                               if (const auto& term = self->m_tocPane->searchTerm(); !term.empty() && self->m_webView)
                                   self->m_webView->evaluateJavaScript(markHitsScript(term, mark.empty()),
                                                                       [](base::Result<base::Value>) {});
                           });
}

bool CRXMLDocumentSplitViewController::openChapterForNameOrIdOrFileName(const std::optional<std::string>& name,
                                                                        const std::optional<std::string>& id,
                                                                        const std::optional<std::string>& fileName) {
    std::shared_ptr<CRTOCNode> found;
    std::function<void(const std::vector<std::shared_ptr<CRTOCNode>>&, const std::function<bool(const CRTOCNode&)>&)>
        find = [&](auto& nodes, auto& fits) {
            for (auto& node : nodes) {
                if (found) return;
                if (fits(*node)) found = node;
                else find(node->childNodes, fits);
            }
        };
    if (name && !name->empty()) find(m_toc->rootNodes(), [&](const CRTOCNode& n) { return n.nodeTitle == *name && !n.nodeFile.empty(); });
    if (!found && fileName && !fileName->empty())
        find(m_toc->rootNodes(), [&](const CRTOCNode& n) { return withoutMark(n.nodeFile) == withoutMark(*fileName); });
    if (!found && id && !id->empty()) {
        find(m_toc->rootNodes(), [&](const CRTOCNode& n) { return n.nodeID == *id && !n.nodeFile.empty(); });
    }
    if (found) return displayHTMLFromFile(found->nodeFile + (found->nodeID.empty() ? "" : "#" + found->nodeID));
    if (fileName && !fileName->empty()) return displayHTMLFromFile(*fileName);
    return false;
}

} // namespace corvane
