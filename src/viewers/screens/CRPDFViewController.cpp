/*
 * Lets a reader keep several PDF files open in tabs and see one at a time, with page, zoom, search
 * marks and unsaved notes held per file. `openDocument` loads a file, has it served and makes it
 * current; `showCurrent` then sends that state to the PDF view, whose callbacks write page turns
 * and zoom changes back. `m_current` is an index into `m_documents`, and methods that work on the
 * shown file reach it through `current()`, which is null when nothing is open. Notes wait in
 * memory until `saveAnnotations` writes them into the file and serves it anew.
 */
#include "viewers/screens/CRPDFViewController.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "pdf/BookmarkStore.h"
#include "pdf/Document.h"
#include "pdf/Editor.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Action.h"
#include "ui/Menu.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/DocumentPublisher.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/PDFDocumentView.h"
#include "ui/StackView.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "viewers/screens/CRDocumentViewer.h"
#include "viewers/screens/CRPDFOpenInBarButton.h"
#include "viewers/screens/CRPDFSearchViewController.h"
#include "viewers/screens/CRPDFWebViewController.h"
#include "viewers/screens/CRViewerListController.h"

namespace corvane {

namespace fs = std::filesystem;

// The state of one tab. It outlives a switch to another tab, so that `showCurrent` can put the
// reader back at the same page, zoom and search text.
struct CRPDFViewController::OpenDocument {
    std::string title;
    std::string filePath;
    // Names the bookmark list; empty: the file keeps none.
    std::string bookmarkKey;
    // Set together with `versionID` by `openVersion`; a document that came through `openFile` has
    // neither, and `version()` is then null.
    store::ManagedObjectContext* context = nullptr;
    std::optional<store::ObjectID> versionID;
    // Filled by `openDocument` before the entry joins `m_documents`, so code that got its entry
    // from `current()` uses it without a null check.
    std::unique_ptr<pdf::Document> pdf;
    // Counted from 0 and clamped to the page count wherever this class chooses the page; only
    // labels add 1.
    int page = 0;
    // The zoom the reader chose; none: the page fitted to the view.
    std::optional<double> zoom;
    std::string searchText;
    // The page whose search hits are marked; turning to another lets the marks go.
    std::optional<int> marksPage;
    // Where the file's bytes are served for the view to fetch; empty while nothing is served.
    std::string publishedPath;
    // Notes taken but not yet written into the file; emptied once a write has succeeded.
    std::vector<pdf::Annotation> pendingAnnotations;

    // Looks the version up by its ID on each call instead of keeping a pointer, so callers must
    // expect null whenever the context can't produce it or the object is of another type.
    DocumentVersion* version() const {
        if (!context || !versionID) return nullptr;
        auto object = context->existingObjectWithID(*versionID);
        return object.ok() ? dynamic_cast<DocumentVersion*>(object.value()) : nullptr;
    }
};

namespace {

// The description shown to the user is the same for each failure; the code and the reason tell
// them apart.
base::Error viewerError(long code, const std::string& reason) {
    return base::Error(CRPDFViewController::kErrorDomain, code, base::localized("The document could not be opened."),
                       reason);
}

// Takes an index from 0: index 4 is labelled as page 5.
std::string pageLabel(int page) { return base::localized("Page") + " " + std::to_string(page + 1); }

} // namespace

CRPDFViewController::CRPDFViewController(CRViewerServices services, std::weak_ptr<CRDocumentViewer> owner)
    : m_services(std::move(services)), m_owner(std::move(owner)) {
    setTitle(base::localized("Documents"));
}

CRPDFViewController::~CRPDFViewController() {
    // Documents still open here never passed through `closeAt`, so their served copies are
    // withdrawn now.
    for (auto& document : m_documents) unpublish(*document);
}

// Only gathers what the version knows about its file; loading, the tab limit and the display are
// left to `openDocument`. A version without a path fails before any tab is touched.
base::Result<void> CRPDFViewController::openVersion(DocumentVersion& version, std::optional<int> page,
                                                    std::optional<std::string> searchText) {
    auto path = version.filePath(m_services.paths);
    if (!path) return viewerError(1, "The version has no file.");
    auto document = std::make_unique<OpenDocument>();
    document->filePath = *path;
    document->context = version.managedObjectContext();
    document->versionID = version.objectID();
    // Without a hash the key is empty, and the bookmark methods then treat the document as one
    // that keeps none.
    document->bookmarkKey = version.fileHash().value_or("");
    if (auto* owner = version.document()) {
        document->title = owner->displayName().value_or("");
        // The mode is shared by all tabs, so a document's stored mode counts only when it is the
        // first one opened. The range check keeps a stored number that is no known mode from
        // reaching `m_viewMode`.
        if (auto mode = owner->viewMode(); mode && *mode >= DocumentVertical && *mode <= Thumbnails && m_documents.empty())
            m_viewMode = *mode;
    }
    // The title falls back from the document's display name to the version's file name, and from
    // there to the last part of the path, so a tab isn't left blank when one of them is missing.
    if (document->title.empty()) document->title = version.fileName().value_or(fs::path(*path).filename().string());
    return openDocument(std::move(document), page, std::move(searchText));
}

// Opens a file that no stored version stands behind: the owner isn't told of it, and the bar shows
// neither the confirm nor the favourites button. An empty `key` means no bookmarks.
base::Result<void> CRPDFViewController::openFile(const std::string& path, const std::string& title,
                                                 const std::string& key, std::optional<int> page) {
    auto document = std::make_unique<OpenDocument>();
    document->filePath = path;
    document->title = title.empty() ? fs::path(path).filename().string() : title;
    document->bookmarkKey = key;
    return openDocument(std::move(document), page, std::nullopt);
}

base::Result<void> CRPDFViewController::openDocument(std::unique_ptr<OpenDocument> document, std::optional<int> page,
                                                     std::optional<std::string> searchText) {
    // A file that is already open, judged by its path, gets its tab back, along with its zoom and
    // pending notes; the entry just built is dropped.
    for (std::size_t i = 0; i < m_documents.size(); ++i) {
        if (m_documents[i]->filePath != document->filePath) continue;
        // Must come before the calls below, since `goToPage` and `searchOnOpening` both act on the
        // current document.
        m_current = int(i);
        if (page) goToPage(*page);
        // An empty text is let through here, unlike for a newly opened file: it clears what an
        // earlier search left marked in this tab.
        if (searchText) searchOnOpening(*searchText, page.has_value());
        showCurrent();
        return {};
    }
    // Loading and the page check come before any change to the tabs, so a file that fails to open
    // leaves the viewer as it was.
    auto opened = pdf::Document::open(document->filePath);
    if (!opened.ok()) return viewerError(2, opened.error().localizedDescription());
    document->pdf = std::move(opened.value());
    if (document->pdf->pageCount() <= 0) return viewerError(3, "The document has no pages.");
    // No page given means the first; page 99 of a ten-page file becomes 9, the last index.
    document->page = std::clamp(page.value_or(0), 0, document->pdf->pageCount() - 1);
    // At the limit the front entry, the one opened longest ago, makes room. `closeAt` writes no
    // notes itself, so they are saved before it runs.
    if (m_documents.size() >= kMaxOpenDocuments) {
        (void)saveAnnotations(*m_documents.front());
        closeAt(0);
    }
    // Serving comes before `showCurrent`, which hands `publishedPath` to the view as its source.
    publish(*document);
    m_documents.push_back(std::move(document));
    m_current = int(m_documents.size()) - 1;
    if (searchText && !searchText->empty()) searchOnOpening(*searchText, page.has_value());
    if (auto* version = m_documents.back()->version())
        if (auto owner = m_owner.lock()) owner->viewerDidOpenVersion(*version);
    showCurrent();
    return {};
}

// Null when `m_current` is -1, as after the last tab closes. The entries sit behind unique
// pointers, so the result survives growth of `m_documents`, but not the closing of its own tab.
CRPDFViewController::OpenDocument* CRPDFViewController::current() const {
    if (m_current < 0 || std::size_t(m_current) >= m_documents.size()) return nullptr;
    return m_documents[std::size_t(m_current)].get();
}

std::vector<std::string> CRPDFViewController::documentTitles() const {
    std::vector<std::string> titles;
    for (auto& d : m_documents) titles.push_back(d->title);
    return titles;
}

void CRPDFViewController::selectDocument(int index) {
    if (index < 0 || std::size_t(index) >= m_documents.size() || index == m_current) return;
    m_current = index;
    showCurrent();
}

// The shared empty string gives the reference something to point at when nothing is open.
// Otherwise it refers into the open document and ends with it, so a caller that closes the tab
// needs a copy.
const std::string& CRPDFViewController::currentFilePath() const {
    static const std::string none;
    auto* d = current();
    return d ? d->filePath : none;
}

base::Result<void> CRPDFViewController::closeCurrentDocument() {
    auto* d = current();
    if (!d) return {};
    // Saving has to come first, because `closeAt` destroys what `d` points to. The tab closes
    // whatever the outcome, and a failed save reaches the caller through the result.
    auto saved = saveAnnotations(*d);
    closeAt(std::size_t(m_current));
    return saved;
}

// Goes from the last tab to the first and doesn't stop at a failure; the first error is the one
// returned. The loop ends because each round removes one entry.
base::Result<void> CRPDFViewController::closeAllDocuments() {
    base::Result<void> first;
    while (!m_documents.empty()) {
        m_current = int(m_documents.size()) - 1;
        auto closed = closeCurrentDocument();
        if (!closed.ok() && first.ok()) first = closed;
    }
    return first;
}

// Doesn't shift `m_current` when an earlier tab goes. That suits its two callers:
// `closeCurrentDocument` passes the current index, and `openDocument` sets `m_current` anew
// afterwards. Another caller would have to correct it.
void CRPDFViewController::closeAt(std::size_t index) {
    if (index >= m_documents.size()) return;
    // Taken out of the list but kept alive to the end of the method, since its served path and its
    // version are still needed below.
    auto document = std::move(m_documents[index]);
    m_documents.erase(m_documents.begin() + std::ptrdiff_t(index));
    unpublish(*document);
    // Closing the last of three tabs moves the index from 2 to 1; closing the only tab moves it
    // from 0 to -1, which `current()` reads as nothing open.
    if (m_current >= int(m_documents.size())) m_current = int(m_documents.size()) - 1;
    if (auto* version = document->version())
        if (auto owner = m_owner.lock()) owner->viewerDidCloseVersion(*version);
    showCurrent();
}

// Reads the whole file into memory and hands over the path it was served at so far.
// `publishedPath` changes only when a path comes back, and without a publisher it stays empty.
void CRPDFViewController::publish(OpenDocument& document) {
    if (!m_services.documents) return;
    std::ifstream in(document.filePath, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // A file too large to serve keeps what was served before, if anything.
    if (auto path = m_services.documents->publishToPage(std::move(bytes), "application/pdf", "document.pdf",
                                                        document.publishedPath))
        document.publishedPath = std::move(*path);
}

// Leaves `publishedPath` set, which does no harm to its callers: both the destructor and `closeAt`
// are about to drop the entry.
void CRPDFViewController::unpublish(OpenDocument& document) {
    if (!m_services.documents || document.publishedPath.empty()) return;
    m_services.documents->withdrawFromPage(document.publishedPath);
}

int CRPDFViewController::pageCount() const {
    auto* d = current();
    return d ? d->pdf->pageCount() : 0;
}

int CRPDFViewController::currentPage() const {
    auto* d = current();
    return d ? d->page : 0;
}

// Works before the view is loaded as well: the page is kept in the entry, and `showCurrent` sends
// it on later. With ten pages, 12 becomes 9 and -1 becomes 0.
void CRPDFViewController::goToPage(int page) {
    auto* d = current();
    if (!d) return;
    d->page = std::clamp(page, 0, d->pdf->pageCount() - 1);
    // Compared after clamping, so a request beyond the end that lands on the marked page keeps its
    // marks.
    if (d->marksPage && *d->marksPage != d->page) clearSearchMarks();
    if (m_pdfView) m_pdfView->goToPage(d->page);
    updateBarButtons();
}

// The page turn has to come first: `goToPage` clears marks that belong to another page and would
// otherwise wipe the text set here. `marksPage` takes the clamped page, not the one asked for.
void CRPDFViewController::showSearchHit(const std::string& text, int page) {
    auto* d = current();
    if (!d) return;
    goToPage(page);
    d->searchText = text;
    d->marksPage = d->page;
    if (m_pdfView) m_pdfView->setSearchText(text);
}

// Empties the entry as well as the view, as `showCurrent` would send a text left in the entry to
// the view again.
void CRPDFViewController::clearSearchMarks() {
    auto* d = current();
    if (!d) return;
    d->searchText.clear();
    d->marksPage.reset();
    if (m_pdfView) m_pdfView->setSearchText({});
}

void CRPDFViewController::setCurrentViewMode(int mode) {
    // The range test relies on `DocumentVertical` being the lowest mode value and `Thumbnails` the
    // highest. Turning away an unchanged mode also keeps `m_modeBeforeThumbnails` from ever
    // becoming `Thumbnails`, which would leave no way back from the pictures.
    if (mode < DocumentVertical || mode > Thumbnails || mode == m_viewMode) return;
    if (mode == Thumbnails) m_modeBeforeThumbnails = m_viewMode;
    m_viewMode = mode;
    // Stored with the document the version belongs to, where `openVersion` finds it next time. A
    // plain file has no such place, so its mode lasts only as long as the viewer.
    if (auto* d = current())
        if (auto* version = d->version())
            if (auto* owner = version->document()) owner->setViewMode(mode);
    showCurrent();
}

// An outline that can't be read looks the same to the caller as a document without one.
std::vector<pdf::OutlineItem> CRPDFViewController::outline() const {
    auto* d = current();
    if (!d) return {};
    auto items = d->pdf->outline();
    return items.ok() ? items.value() : std::vector<pdf::OutlineItem>{};
}

// Marks the text in the view and returns the hits of the whole document. An empty text removes the
// marks and finds nothing. `marksPage` is left alone: tying the marks to a page is up to
// `searchOnOpening` and `showSearchHit`.
base::Result<std::vector<pdf::SearchHit>> CRPDFViewController::search(const std::string& text) {
    auto* d = current();
    if (!d) return std::vector<pdf::SearchHit>{};
    d->searchText = text;
    if (m_pdfView) m_pdfView->setSearchText(text);
    if (text.empty()) return std::vector<pdf::SearchHit>{};
    return d->pdf->search(text);
}

void CRPDFViewController::searchOnOpening(const std::string& text, bool pageGiven) {
    auto hits = search(text);
    // Opened for what a search found, at no page of its own: the reader
    // starts where the text first stands rather than at the cover.
    auto* d = current();
    if (!d) return;
    // The page is set directly, because `goToPage` would clear the text just searched for if older
    // marks stood on another page. The view follows when the caller runs `showCurrent`.
    if (!pageGiven && hits.ok() && !hits.value().empty())
        d->page = std::clamp(hits.value().front().pageIndex, 0, d->pdf->pageCount() - 1);
    d->marksPage = d->page;
}

// Drops the document's caches after each page, so that a caller reading page after page doesn't
// pile them up. A page whose text can't be read gives an empty string, like a page without text.
std::string CRPDFViewController::pageText(int page) {
    auto* d = current();
    if (!d) return {};
    auto text = d->pdf->pageText(page);
    (void)d->pdf->dropCaches();
    return text.ok() ? text.value() : std::string();
}

base::Result<std::string> CRPDFViewController::thumbnailPNG(int page, int maxSide) {
    auto* d = current();
    if (!d) return viewerError(4, "No document is open.");
    // The longest side is held between 16 and 1024: a request for 5000 is drawn at 1024, one for 4
    // at 16.
    auto image = d->pdf->thumbnail(page, std::clamp(maxSide, 16, 1024));
    if (!image.ok()) return image.error();
    auto png = pdf::encodePNG(image.value());
    if (!png.ok()) return png.error();
    return std::string(png.value().begin(), png.value().end());
}

// Asks the store anew on each call, so a change is seen at once and nothing here can go stale. A
// list that can't be read counts as empty.
std::vector<pdf::Bookmark> CRPDFViewController::bookmarks() const {
    auto* d = current();
    if (!d || d->bookmarkKey.empty() || m_services.bookmarkFolder.empty()) return {};
    auto list = pdf::BookmarkStore(m_services.bookmarkFolder).bookmarks(d->bookmarkKey);
    return list.ok() ? list.value() : std::vector<pdf::Bookmark>{};
}

base::Result<void> CRPDFViewController::addBookmarkForCurrentPage(std::string title) {
    auto* d = current();
    if (!d) return viewerError(4, "No document is open.");
    if (d->bookmarkKey.empty() || m_services.bookmarkFolder.empty())
        return viewerError(5, "This document keeps no bookmarks.");
    auto list = bookmarks();
    // A page that already has a bookmark counts as done: no second entry is made, and the title
    // passed in is ignored.
    if (std::any_of(list.begin(), list.end(), [&](auto& b) { return b.pageIndex == d->page; })) return {};
    list.push_back({d->page, title.empty() ? pageLabel(d->page) : std::move(title)});
    // New entries go in at the back; sorting keeps the stored list, and with it the bookmark
    // screen, in page order.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.pageIndex < b.pageIndex; });
    auto saved = pdf::BookmarkStore(m_services.bookmarkFolder).setBookmarks(d->bookmarkKey, list);
    updateBarButtons();
    return saved;
}

// Removing a bookmark that isn't there succeeds, as does calling this on a document that keeps
// none; the error returned can only come from writing the list.
base::Result<void> CRPDFViewController::removeBookmark(int page) {
    auto* d = current();
    if (!d || d->bookmarkKey.empty() || m_services.bookmarkFolder.empty()) return {};
    auto list = bookmarks();
    std::erase_if(list, [&](auto& b) { return b.pageIndex == page; });
    auto saved = pdf::BookmarkStore(m_services.bookmarkFolder).setBookmarks(d->bookmarkKey, list);
    updateBarButtons();
    return saved;
}

// Reads the bookmark list each time. `updateBarButtons` calls this, so it runs on every page turn.
bool CRPDFViewController::isCurrentPageBookmarked() const {
    auto* d = current();
    if (!d) return false;
    auto list = bookmarks();
    return std::any_of(list.begin(), list.end(), [&](auto& b) { return b.pageIndex == d->page; });
}

// Only queues the note; the file changes when `saveAnnotations` runs. An empty text is dropped
// without a word.
void CRPDFViewController::addNoteToCurrentPage(std::string text) {
    auto* d = current();
    if (!d || text.empty()) return;
    pdf::Annotation note;
    note.kind = pdf::Annotation::Kind::Text;
    note.pageIndex = d->page;
    // Top left corner of the page, where a note icon covers no text in most layouts.
    auto info = d->pdf->pageInfo(d->page);
    double top = info.ok() ? info.value().mediaBox.y + info.value().mediaBox.height : 792;
    double left = info.ok() ? info.value().mediaBox.x : 0;
    // Vertical positions grow upwards, so the top edge is `y` plus height. The square has sides of
    // 24 and stays 20 clear of the left and top edges: with the fallback values it lies at 20, 748
    // and reaches up to 772.
    note.rect = {left + 20, top - 44, 24, 24};
    note.contents = std::move(text);
    d->pendingAnnotations.push_back(std::move(note));
}

std::size_t CRPDFViewController::pendingAnnotationCount() const {
    auto* d = current();
    return d ? d->pendingAnnotations.size() : 0;
}

base::Result<void> CRPDFViewController::saveAnnotations() {
    auto* d = current();
    if (!d) return {};
    return saveAnnotations(*d);
}

// Writes the pending notes into the file itself, loads it again so that `pdf` knows them, and
// serves the new bytes. The document needn't be the current one: `openDocument` also calls this
// for the tab it is about to close.
base::Result<void> CRPDFViewController::saveAnnotations(OpenDocument& document) {
    if (document.pendingAnnotations.empty()) return {};
    auto written = pdf::Editor::addAnnotations(document.filePath, document.filePath, document.pendingAnnotations);
    // The notes stay pending after a failed write, so a later save tries them again.
    if (!written.ok()) return written.error();
    // Cleared as soon as the file holds them and before the reload; otherwise a failed reload
    // would have the next save write them a second time.
    document.pendingAnnotations.clear();
    auto reopened = pdf::Document::open(document.filePath);
    // If the reload fails, the document loaded before stays in use, so `pdf` is never null.
    if (reopened.ok()) document.pdf = std::move(reopened.value());
    // Served at a new place: the page, which keeps what it read from the old
    // one, fetches the file with the notes and draws them.
    auto before = std::exchange(document.publishedPath, std::string());
    // With `publishedPath` emptied, this asks for a fresh place. If none is given, the old path is
    // put back and goes on being served; only after a success is it withdrawn.
    publish(document);
    if (document.publishedPath.empty())
        document.publishedPath = before;
    else if (!before.empty() && m_services.documents)
        m_services.documents->withdrawFromPage(before);
    // A tab in the background needs no push: `showCurrent` sees that the source differs and sets
    // it when the tab is chosen.
    if (&document == current() && m_pdfView) m_pdfView->setSource(document.publishedPath);
    if (&document == current()) didSaveAnnotations();
    return {};
}

// The setting is asked for through an optional callback; without one the colours stay as they are.
bool CRPDFViewController::colorsInverted() const { return m_services.pdfColorInverted && m_services.pdfColorInverted(); }

void CRPDFViewController::updateColorInversion() {
    if (m_pdfView) m_pdfView->setColorsInverted(colorsInverted());
}

std::shared_ptr<CRPDFSearchViewController> CRPDFViewController::makeSearchViewController() {
    // `shared_from_this` works only while a shared pointer owns the viewer, so it must not be
    // created as a plain object. `updateBarButtons` and the list screens need the same.
    auto self = std::static_pointer_cast<CRPDFViewController>(shared_from_this());
    return std::make_shared<CRPDFSearchViewController>(self, m_services.defaults);
}

// Documents may have been opened before this runs; until now they changed only the entries. The
// closing `showCurrent` brings the new views up to date with them.
void CRPDFViewController::viewDidLoad() {
    view()->setAccessibilityIdentifier("pdf.viewer");
    m_tabs = std::make_shared<ui::StackView>();
    m_tabs->setAxis(ui::LayoutAxis::Horizontal);
    m_tabs->setAccessibilityIdentifier("pdf.tabs");
    m_status = std::make_shared<ui::Label>();
    // Says why the page could not be drawn; hidden while all is well.
    m_status->setAccessibilityIdentifier("pdf.status");
    m_status->setHidden(true);
    m_pdfView = std::make_shared<ui::PDFDocumentView>(ui::Rect(0, 0, 800, 1000));
    m_pdfView->setAccessibilityIdentifier("pdf.document");
    // The callbacks are held by views that the viewer itself holds; a strong pointer in them would
    // form a cycle and keep the viewer alive for good.
    std::weak_ptr<CRPDFViewController> weak = std::static_pointer_cast<CRPDFViewController>(shared_from_this());
    m_pdfView->setDelegate({[weak](int page) {
                                if (auto self = weak.lock())
                                    if (auto* d = self->current()) {
                                        // Written straight to the entry, since the view has
                                        // already turned the page; going through `goToPage` would
                                        // send the same page back to it.
                                        d->page = page;
                                        if (d->marksPage && *d->marksPage != page) self->clearSearchMarks();
                                        self->updateBarButtons();
                                    }
                            },
                            {},
                            [weak](const std::string& message) {
                                if (auto self = weak.lock()) {
                                    self->m_status->setText(message);
                                    // Stays visible until `showCurrent` hides it again for a
                                    // document.
                                    self->m_status->setHidden(false);
                                }
                            },
                            [weak](const std::string& url) {
                                auto self = weak.lock();
                                // Links that `isOpenableURL` turns down are ignored without a
                                // message.
                                if (!self || !CRPDFWebViewController::isOpenableURL(url)) return;
                                if (auto* nav = self->navigationController())
                                    nav->pushViewController(
                                        std::make_shared<CRPDFWebViewController>(self->m_services, url), true);
                            },
                            [weak](int page) {
                                // A page picture chosen: that page, read as before the pictures.
                                auto self = weak.lock();
                                if (!self) return;
                                // The page goes first, because the mode change ends in
                                // `showCurrent`, which sends the entry's page to the view in its
                                // new layout.
                                self->goToPage(page);
                                self->setCurrentViewMode(self->m_modeBeforeThumbnails);
                            },
                            [weak](double zoom) {
                                if (auto self = weak.lock()) self->setZoom(zoom);
                            },
                            [weak] {
                                if (auto self = weak.lock()) self->setZoom(std::nullopt);
                            }});
    // The way back from full screen, where the bars are out of sight.
    m_exitFullScreenButton = std::make_shared<ui::Button>();
    m_exitFullScreenButton->setTitleForState(base::localized("Exit Full Screen"));
    m_exitFullScreenButton->setAccessibilityIdentifier("pdf.exitFullScreen");
    m_exitFullScreenButton->setHidden(true);
    m_exitFullScreenButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->setFullScreen(false);
    });
    view()->addSubview(m_exitFullScreenButton);
    view()->addSubview(m_tabs);
    view()->addSubview(m_status);
    view()->addSubview(m_pdfView);
    updateColorInversion();
    showCurrent();
}

void CRPDFViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The setting may have changed while the viewer was away.
    updateColorInversion();
}

void CRPDFViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // Whatever takes the viewer away finds the window as it was.
    if (m_fullScreen) setFullScreen(false);
}

void CRPDFViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // Only now is the window's size known.
    applyZoom();
}

void CRPDFViewController::setZoom(std::optional<double> zoom) {
    auto* d = current();
    if (!d) return;
    d->zoom = zoom;
    applyZoom();
    // What the view kept (within its limits) is what the reader reads at.
    if (zoom && m_pdfView) d->zoom = m_pdfView->zoom();
}

void CRPDFViewController::applyZoom() {
    auto* d = current();
    if (!m_pdfView || !d) return;
    // No zoom chosen: the page fits the view, which only the page can
    // measure (a pane of a split view is narrower than the window).
    m_pdfView->setFitsPage(!d->zoom);
    m_pdfView->setZoom(d->zoom.value_or(fitZoom()));
}

// No value can mean two things: nothing is open, or the page is fitted to the view.
std::optional<double> CRPDFViewController::chosenZoom() const {
    auto* d = current();
    return d ? d->zoom : std::nullopt;
}

void CRPDFViewController::rebuildTabs() {
    if (!m_tabs) return;
    // Walks a copy, because taking a view out changes the list of subviews.
    for (auto& v : std::vector<std::shared_ptr<ui::View>>(m_tabs->subviews())) v->removeFromSuperview();
    std::weak_ptr<CRPDFViewController> weak = std::static_pointer_cast<CRPDFViewController>(shared_from_this());
    // The buttons remember their index, which is only right while the row matches `m_documents`.
    // Any code that adds or removes a document must therefore end in `showCurrent`, which rebuilds
    // the row.
    for (std::size_t i = 0; i < m_documents.size(); ++i) {
        auto tab = std::make_shared<ui::Button>();
        tab->setTitleForState(m_documents[i]->title);
        tab->setSelected(int(i) == m_current);
        tab->setAccessibilityIdentifier("pdf.tab." + std::to_string(i));
        tab->addAction(ui::ControlEvent::TouchUpInside, [weak, i](ui::Control&) {
            if (auto self = weak.lock()) self->selectDocument(int(i));
        });
        m_tabs->addArrangedSubview(tab);
        auto close = std::make_shared<ui::Button>();
        close->setTitleForState("×");
        close->setAccessibilityLabel(base::localized("Close") + " " + m_documents[i]->title);
        close->setAccessibilityIdentifier("pdf.tab." + std::to_string(i) + ".close");
        close->addAction(ui::ControlEvent::TouchUpInside, [weak, i](ui::Control&) {
            auto self = weak.lock();
            if (!self) return;
            // `closeCurrentDocument` knows only the current tab, so this one is made current
            // first. The tab that moves into its place is then shown: closing tab 0 of three while
            // reading tab 2 brings up what was tab 1.
            self->m_current = int(i);
            // Closing rebuilds the row, this button included, so the code after it keeps to local
            // variables and touches no captures.
            auto closed = self->closeCurrentDocument();
            if (!closed.ok()) self->showError(closed.error().localizedDescription());
        });
        m_tabs->addArrangedSubview(close);
    }
}

// Brings tabs, title, view and bar in line with the current entry. Call it after any change to
// `m_current` or `m_documents`; before the view is loaded it does next to nothing.
void CRPDFViewController::showCurrent() {
    rebuildTabs();
    if (!m_pdfView) return;
    auto* d = current();
    if (!d) {
        m_pdfView->setSource({});
        m_pdfView->setHidden(true);
        setTitle(base::localized("Documents"));
        updateBarButtons();
        return;
    }
    setTitle(d->title);
    m_status->setHidden(true);
    m_pdfView->setHidden(false);
    applyViewMode();
    // The page is sent before the source and once more after it, so that the view ends up there
    // whether or not a new source resets its place.
    m_pdfView->goToPage(d->page);
    m_pdfView->setSearchText(d->searchText);
    // Setting an unchanged source is skipped, so a mere change of mode doesn't ask the view to
    // load the file again.
    if (m_pdfView->source() != d->publishedPath) m_pdfView->setSource(d->publishedPath);
    m_pdfView->goToPage(d->page);
    applyZoom();
    updateBarButtons();
}

void CRPDFViewController::applyViewMode() {
    if (!m_pdfView) return;
    m_pdfView->setLayout(m_viewMode == Thumbnails           ? ui::PDFDocumentView::Layout::Thumbnails
                         : m_viewMode == DocumentHorizontal ? ui::PDFDocumentView::Layout::HorizontalStrip
                                                            : ui::PDFDocumentView::Layout::SinglePage);
}

void CRPDFViewController::setFullScreen(bool fullScreen) {
    // Set before anything else, as `updateBarButtons` and `fitZoom` below both read it.
    m_fullScreen = fullScreen;
    if (const auto& shown = viewIfLoaded()) {
        // The page covers the window: the sidebar, the folder tree, the bars
        // and the document tabs go out of sight until the button brings them back.
        shown->setCoversWindow(fullScreen);
        if (m_tabs) m_tabs->setHidden(fullScreen);
        if (m_exitFullScreenButton) m_exitFullScreenButton->setHidden(!fullScreen);
    }
    // The bar's own button would stand under the page: the floating one is the way back.
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(fullScreen);
    if (auto owner = m_owner.lock()) owner->viewerWantsFullScreen(fullScreen);
    updateBarButtons();
    if (m_pdfView && current()) m_pdfView->setZoom(fitZoom());
}

// Say the window is 1600 wide with 900 left under the controls, and the page measures 600 by 800.
// Fitted to the width it would be 2133 high, so the zoom is 900 / 2133, about 0.42. The result
// never exceeds the page's width and never falls below 0.25.
double CRPDFViewController::fitZoom() const {
    // Zoom 1 fits the page's width. On a wide screen that leaves most of a
    // page below the fold, so there the whole page is fitted instead.
    auto* d = current();
    auto* window = viewIfLoaded() ? viewIfLoaded()->window() : nullptr;
    // Before the view is in a window there is nothing to measure; `viewDidAppear` applies the zoom
    // again for that reason.
    if (!d || !window) return 1;
    auto info = d->pdf->pageInfo(d->page);
    // Full screen leaves only the page's own line of controls above it.
    double width = window->frame().width(),
           height = window->frame().height() - (m_fullScreen ? kFullScreenChromeHeight : kChromeHeight);
    // In an upright or square window the width is the tighter side, so the page keeps its full
    // width. The other tests keep the division below from running on a missing or zero size.
    if (!info.ok() || width <= height || height <= 0 || info.value().displayWidth() <= 0) return 1;
    double widthFitted = width * info.value().displayHeight() / info.value().displayWidth();
    return std::clamp(height / widthFitted, 0.25, 1.0);
}

// Builds both sides of the bar anew from the present state instead of changing single buttons, so
// whatever alters page, bookmarks, mode or full screen has to call it.
void CRPDFViewController::updateBarButtons() {
    auto* d = current();
    std::weak_ptr<CRPDFViewController> weak = std::static_pointer_cast<CRPDFViewController>(shared_from_this());
    auto item = [&](const std::string& title, const std::string& id, std::function<void(CRPDFViewController&)> f) {
        // The handler gets the viewer as an argument, so `f` needs no capture of its own that
        // might keep the viewer alive.
        auto b = ui::BarButtonItem::withTitle(title, ui::BarButtonItemStyle::Plain, [weak, f](ui::BarButtonItem&) {
            if (auto self = weak.lock()) f(*self);
        });
        b->setAccessibilityIdentifier(id);
        // Without a document the button stays in its place but can't be pressed.
        b->setEnabled(d != nullptr);
        return b;
    };
    // The reading tools are icons, so that the title keeps its room.
    auto tool = [&](const std::string& title, const std::string& symbol, const std::string& id,
                    std::function<void(CRPDFViewController&)> f) {
        auto b = ui::BarButtonItem::withImage(ui::Image::systemNamed(symbol), ui::BarButtonItemStyle::Plain,
                                              [weak, f](ui::BarButtonItem&) {
                                                  if (auto self = weak.lock()) f(*self);
                                              });
        b->setAccessibilityIdentifier(id);
        b->setAccessibilityLabel(title);
        b->setEnabled(d != nullptr);
        return b;
    };
    // The handler keeps this value, so a tap does what the icon promised; adding or removing a
    // bookmark rebuilds the button with the opposite one.
    bool marked = isCurrentPageBookmarked();
    m_bookmarkButton = tool(marked ? base::localized("Remove Bookmark") : base::localized("Add Bookmark"),
                            marked ? "bookmark.fill" : "bookmark", "pdf.bookmark", [marked](CRPDFViewController& self) {
                                auto done = marked ? self.removeBookmark(self.currentPage())
                                                   : self.addBookmarkForCurrentPage();
                                if (!done.ok()) self.showError(done.error().localizedDescription());
                            });
    std::vector<std::shared_ptr<ui::BarButtonItem>> left;
    auto* version = d ? d->version() : nullptr;
    auto* document = version ? version->document() : nullptr;
    // A document that says nothing about confirmation counts as needing none.
    if (document && document->confirmationRequired().value_or(0) != 0 && !document->isConfirmed())
        left.push_back(item(base::localized("Confirm"), "pdf.confirm", [](CRPDFViewController& self) {
            // Everything is looked up again at the tap rather than captured, as these pointers may
            // no longer hold by then.
            auto* d = self.current();
            auto* v = d ? d->version() : nullptr;
            auto* doc = v ? v->document() : nullptr;
            if (!doc) return;
            if (auto owner = self.m_owner.lock()) owner->viewerWantsConfirmation(*doc);
            self.updateBarButtons();
        }));
    left.push_back(item(m_fullScreen ? base::localized("Exit Full Screen") : base::localized("Full Screen"),
                        "pdf.fullscreen", [](CRPDFViewController& self) { self.setFullScreen(!self.m_fullScreen); }));
    if (m_services.shareFile && d)
        left.push_back(CRPDFOpenInBarButton::make(m_services, [weak](ui::BarButtonItem&) {
            auto self = weak.lock();
            if (self && self->current()) self->m_services.shareFile(self->current()->filePath, *self);
        }));
    navigationItem().setLeftBarButtonItems(std::move(left));
    navigationItem().setLeftItemsSupplementBackButton(true);
    // The three ways of reading, the current one checked.
    ui::Menu::Children modes;
    for (auto [mode, title, id] : {std::tuple{DocumentVertical, "Vertical", "pdf.mode.vertical"},
                                   std::tuple{DocumentHorizontal, "Horizontal", "pdf.mode.horizontal"},
                                   std::tuple{Thumbnails, "Thumbnails", "pdf.mode.thumbnails"}}) {
        // Each action takes its own copy of `mode`, since it outlives the loop. The check mark is
        // fixed here too and moves when the mode change rebuilds the bar.
        auto action = ui::Action::make(
            base::localized(title), std::nullopt,
            [weak, mode = mode](ui::Action&) {
                if (auto self = weak.lock()) self->setCurrentViewMode(mode);
            },
            d ? ui::MenuElementAttributes::None : ui::MenuElementAttributes::Disabled,
            mode == m_viewMode ? ui::MenuElementState::On : ui::MenuElementState::Off);
        action->setIdentifier(id);
        modes.push_back(action);
    }
    auto modeButton = ui::BarButtonItem::withMenu({}, ui::Image::systemNamed(m_viewMode == Thumbnails ? "square.grid.2x2"
                                                                             : m_viewMode == DocumentHorizontal
                                                                                 ? "rectangle.split.3x1"
                                                                                 : "doc.text"),
                                                  ui::Menu::make(base::localized("View"), std::move(modes)));
    modeButton->setAccessibilityIdentifier("pdf.mode");
    modeButton->setAccessibilityLabel(base::localized("View"));
    modeButton->setEnabled(d != nullptr);
    std::vector<std::shared_ptr<ui::BarButtonItem>> right = {
        tool(base::localized("Search"), "magnifyingglass", "pdf.search",
             [](CRPDFViewController& self) {
                 if (auto* nav = self.navigationController())
                     nav->pushViewController(self.makeSearchViewController(), true);
             }),
        tool(base::localized("Outline"), "list.bullet", "pdf.outline", [](CRPDFViewController& self) { self.showOutline(); }),
        tool(base::localized("Bookmarks"), "book", "pdf.bookmarks", [](CRPDFViewController& self) { self.showBookmarks(); }),
        m_bookmarkButton,
        tool(base::localized("Add Note"), "pencil", "pdf.note", [](CRPDFViewController& self) { self.showNoteEntry(); }),
        modeButton,
    };
    // The favourites, where the document on screen can be marked as one;
    // the way of reading stays last.
    if (m_services.favoritesPopover && document) {
        // The popover has to point at the very button whose handler opens it, and that button
        // doesn't exist yet. The shared holder is filled in below; it is weak inside so that the
        // button doesn't own itself through its handler.
        auto favorites = std::make_shared<std::weak_ptr<ui::BarButtonItem>>();
        auto button = tool(base::localized("Favorites"), "star", "pdf.favorites", [favorites](CRPDFViewController& self) {
            auto* shown = self.current();
            auto* version = shown ? shown->version() : nullptr;
            auto* item = version ? version->document() : nullptr;
            if (!item) return;
            if (auto popover = self.m_services.favoritesPopover(*item))
                CRUtilitiesUI::showControllerAsPopoverFromParentControllerBarButtonItem(popover, &self, favorites->lock());
        });
        *favorites = button;
        // The mode button is last in the list, so inserting one before the end puts the star just
        // ahead of it.
        right.insert(right.end() - 1, std::move(button));
    }
    navigationItem().setRightBarButtonItems(std::move(right));
    didUpdateBarButtons();
}

void CRPDFViewController::showOutline() {
    auto list = std::make_shared<CRViewerListController>(base::localized("Outline"), "pdf.outline.list");
    list->setEmptyText(base::localized("This document has no outline."));
    std::vector<CRViewerListController::Row> rows;
    std::weak_ptr<CRPDFViewController> weak = std::static_pointer_cast<CRPDFViewController>(shared_from_this());
    std::weak_ptr<CRViewerListController> weakList = list;
    // Depth-first, each entry indented by its level; entries without a page are shown but go nowhere.
    std::function<void(const std::vector<pdf::OutlineItem>&, unsigned)> walk = [&](auto& items, unsigned level) {
        for (auto& item : items) {
            CRViewerListController::Row row;
            row.title = item.title;
            row.indentation = level;
            if (item.pageIndex) {
                int page = *item.pageIndex;
                row.detail = pageLabel(page);
                // Turns the page first and then drops the list from the screen. The page number is
                // copied, so the row doesn't depend on the outline, which is gone by then.
                row.action = [weak, weakList, page] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->goToPage(page);
                    if (auto* nav = self->navigationController()) nav->popToViewController(*self, true);
                };
            }
            rows.push_back(std::move(row));
            // Runs after the parent's own row is added, so a chapter at level 0 is followed by its
            // sections at level 1 and then by the next chapter.
            walk(item.children, level + 1);
        }
    };
    walk(outline(), 0);
    list->setRows(std::move(rows));
    if (auto* nav = navigationController()) nav->pushViewController(list, true);
}

// The rows are a copy of the bookmarks at the time of opening, in the order of the stored list.
// Like the outline, a row turns the page and returns to the viewer.
void CRPDFViewController::showBookmarks() {
    auto list = std::make_shared<CRViewerListController>(base::localized("Bookmarks"), "pdf.bookmarks.list");
    list->setEmptyText(base::localized("No bookmarks"));
    std::vector<CRViewerListController::Row> rows;
    std::weak_ptr<CRPDFViewController> weak = std::static_pointer_cast<CRPDFViewController>(shared_from_this());
    for (auto& b : bookmarks()) {
        int page = b.pageIndex;
        rows.push_back(CRViewerListController::Row::make(b.title, pageLabel(page), [weak, page] {
                            auto self = weak.lock();
                            if (!self) return;
                            self->goToPage(page);
                            if (auto* nav = self->navigationController()) nav->popToViewController(*self, true);
                        }));
    }
    list->setRows(std::move(rows));
    if (auto* nav = navigationController()) nav->pushViewController(list, true);
}

void CRPDFViewController::showNoteEntry() {
    auto alert = ui::AlertController::make(base::localized("Add Note"), pageLabel(currentPage()),
                                           ui::AlertControllerStyle::Alert);
    alert->addTextFieldWithConfigurationHandler([](ui::TextField& field) {
        field.setAccessibilityIdentifier("pdf.note.text");
        field.setAccessibilityLabel(base::localized("Note"));
        field.setPlaceholder(base::localized("Note"));
    });
    std::weak_ptr<CRPDFViewController> weak = std::static_pointer_cast<CRPDFViewController>(shared_from_this());
    // The alert holds this action, so a strong pointer to the alert inside it would keep both
    // alive.
    std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    alert->addAction(ui::AlertAction::make(base::localized("Save"), ui::AlertActionStyle::Default,
                                           [weak, weakAlert](ui::AlertAction&) {
                                               auto self = weak.lock();
                                               auto a = weakAlert.lock();
                                               if (!self || !a || a->textFields().empty()) return;
                                               // The note lands on the page current at the moment
                                               // of saving. An empty text queues nothing, but the
                                               // save that follows still writes notes left pending
                                               // by an earlier failure.
                                               self->addNoteToCurrentPage(a->textFields().front()->text());
                                               auto saved = self->saveAnnotations();
                                               if (!saved.ok()) self->showError(saved.error().localizedDescription());
                                           }));
    presentViewController(alert, true);
}

void CRPDFViewController::showError(const std::string& message) {
    auto alert = ui::AlertController::make(base::localized("Error"), message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
    presentViewController(alert, true);
}

} // namespace corvane
