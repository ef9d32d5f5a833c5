/*
 * Shows a section's PDF in an embedded viewer and relates its pages to the briefing documents the
 * section is made of. configureView replaces the viewer, configureToolbar joins the viewer's bar
 * items with the clipboard and rotate buttons, and updateTitle names the briefing's state or the
 * current document. The page-to-document lookup drives the title, the clipboard mark and the
 * modified date, while the reverse lookup drives jumps to a document. Peer sync events arrive on
 * the main queue and end in a throttled reload or a progress overlay.
 */
#include "briefings/open/BriefingDetailPDFViewController.h"

#include <algorithm>
#include <filesystem>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/AsciiCase.h"
#include "base/Date.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "log/Log.h"
#include "pdf/Document.h"
#include "store/ManagedObjectContext.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/PDFDocumentView.h"
#include "ui/StackView.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The overload with an error code does not throw for a missing or unreadable path; such a path
// simply counts as no file.
bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

BriefingDetailPDFViewController::BriefingDetailPDFViewController(
    std::shared_ptr<store::ManagedObjectContext> mainContext, CRViewerServices viewer)
    : m_mainContext(std::move(mainContext)), m_viewer(std::move(viewer)) {}

BriefingDetailPDFViewController::~BriefingDetailPDFViewController() = default;

store::ManagedObject* BriefingDetailPDFViewController::briefingDetail() const {
    if (!m_mainContext || m_detail.isNull()) return nullptr;
    auto* object = m_mainContext->objectRegisteredForID(m_detail);
    // An object can still be registered after its deletion, so a deleted one is treated as no
    // detail.
    return object && !object->isDeleted() ? object : nullptr;
}

void BriefingDetailPDFViewController::setBriefingDetail(store::ManagedObject* detail) {
    // Stores the ID and redraws nothing; the new section shows once configureView runs, in
    // viewDidLoad or through reloadPage.
    m_detail = detail ? detail->objectID() : store::ObjectID();
}

BriefingSection* BriefingDetailPDFViewController::section() const {
    return dynamic_cast<BriefingSection*>(briefingDetail());
}

// Needs the section, its briefing, the briefing's temporary folder and a file name; if one of them
// is lacking there is no path. The file itself need not exist, which configureView tests
// separately.
std::optional<std::string> BriefingDetailPDFViewController::sectionFilePath() const {
    auto* s = section();
    auto* briefing = s ? s->briefing() : nullptr;
    auto folder = briefing ? briefing->temporaryFolderPath(m_viewer.paths) : std::nullopt;
    auto file = s ? s->documentFile() : std::nullopt;
    if (!folder || !file) return std::nullopt;
    return (fs::path(*folder) / *file).string();
}

// Works out where each document ends in the combined PDF by opening the documents one by one and
// keeping a running total of pages. Documents of 3, 2 and 4 pages give 3, 5, 9, so each entry is
// the first page index, counted from 0, after its document.
void BriefingDetailPDFViewController::configureDocumentPagesMapping() {
    auto* s = section();
    if (!s) return;
    std::vector<int> mapping;
    int total = 0;
    for (auto* document : s->documentsSorted()) {
        auto* arinc = document->arincDocument();
        auto type = arinc ? arinc->type().value_or("") : std::string();
        auto path = s->filePathForBriefingDocument(m_viewer.paths, *document);
        // A document that is no PDF, or whose file is gone, leaves the pages unmapped.
        if (!base::asciiEqualsIgnoringCase(type, "application/pdf") || !path || !isFile(*path)) return;
        auto opened = pdf::Document::open(*path);
        if (!opened.ok()) return;
        total += opened.value()->pageCount();
        mapping.push_back(total);
    }
    // Stored after the loop has passed every document, so entry i belongs to document i of
    // documentsSorted and a half-built list does not reach the lookups.
    m_documentPagesMapping = std::move(mapping);
}

// Finds the document that owns a page, counted from 0. A single document owns all pages; with as
// many documents as pages, page n is document n; otherwise the running totals decide. Null means
// that the owner is not known, and callers then leave out whatever depends on a document.
BriefingDocument* BriefingDetailPDFViewController::briefingDocumentForPage(int page) const {
    auto* s = section();
    if (!s || page < 0) return nullptr;
    const auto documents = s->documentsSorted();
    if (documents.size() < 2) return documents.empty() ? nullptr : documents.front();
    if (static_cast<int>(documents.size()) == m_pdfPageCount)
        return page < m_pdfPageCount ? documents[static_cast<std::size_t>(page)] : nullptr;
    if (m_documentPagesMapping && !m_documentPagesMapping->empty()) {
        const auto& mapping = *m_documentPagesMapping;
        // The first total greater than the page marks the owner. With totals 3, 5, 9, page 4 fails
        // against 3 and passes against 5, so it belongs to the second document; page 9 lies past
        // the end and finds none.
        for (std::size_t i = 0; i < mapping.size() && i < documents.size(); ++i)
            if (mapping[i] > page) return documents[i];
    }
    return nullptr;
}

// The reverse of briefingDocumentForPage: the first page of a document, or -1 when it is not in
// this section or its start cannot be worked out. With totals 3, 5, 9, the third document starts
// at page 5.
int BriefingDetailPDFViewController::pageForBriefngDocument(const BriefingDocument& document) const {
    auto* s = section();
    if (!s) return -1;
    const auto documents = s->documentsSorted();
    // Compares addresses, so the caller must pass the very object the section lists, not a copy of
    // it.
    auto it = std::find(documents.begin(), documents.end(), &document);
    if (it == documents.end()) return -1;
    const auto index = static_cast<std::size_t>(it - documents.begin());
    // The document starts where the ones before it end.
    if (m_documentPagesMapping && m_documentPagesMapping->size() == documents.size())
        return index == 0 ? 0 : (*m_documentPagesMapping)[index - 1];
    // Without a full mapping the first document still starts at page 0. For the others the index
    // serves as the page when there is one page for each document.
    if (index == 0) return 0;
    return static_cast<int>(documents.size()) == m_pdfPageCount ? static_cast<int>(index) : -1;
}

// May be called before the viewer exists. The page is then kept, and the task queued at the end of
// viewDidLoad makes the jump; with a viewer in place the jump happens at once. A page of -1 moves
// nothing.
void BriefingDetailPDFViewController::openBriefingDocument(const BriefingDocument& document) {
    m_sequence.check();
    if (!m_documentPagesMapping) configureDocumentPagesMapping();
    m_pageToJumpImmediately = pageForBriefngDocument(document);
    if (m_pdfViewController && m_pageToJumpImmediately >= 0) m_pdfViewController->goToPage(m_pageToJumpImmediately);
}

void BriefingDetailPDFViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("openBriefing.pdfSection");
    m_noDocumentLabel = std::make_shared<ui::Label>();
    m_noDocumentLabel->setText(base::localized("No document loaded."));
    m_noDocumentLabel->setAccessibilityIdentifier("openBriefing.pdfSection.empty");
    m_noDocumentLabel->setHidden(true);
    view()->addSubview(m_noDocumentLabel);
    // Must come after the label is made, because configureView sets the label's visibility without
    // testing for null.
    configureView();
    if (auto* navigation = navigationController()) navigation->navigationBar().setTranslucent(false);
    // Observers and queued tasks hold the page weakly, so a pending one does not keep a closed
    // page alive; each does nothing once the page is gone.
    std::weak_ptr<BriefingDetailPDFViewController> weak =
        std::static_pointer_cast<BriefingDetailPDFViewController>(shared_from_this());
    // What peer sync brings of this section: a collection update reloads it,
    // a download of its file shows its progress until the sync finishes.
    if (m_peerSync) {
        auto& main = base::DispatchQueue::main();
        m_peerSyncObservers.push_back(m_peerSync->addObserver(
            kDittoCollectionUpdated, nullptr, &main, [weak] {
                if (auto self = weak.lock()) self->reloadPage();
            }));
        m_peerSyncObservers.push_back(m_peerSync->addObserver(
            kDittoSynchronizeProgressUpdated, nullptr, &main, [weak](const std::string& fileName) {
                if (auto self = weak.lock()) self->updateDittoSynchronizeProgress(fileName);
            }));
        m_peerSyncObservers.push_back(m_peerSync->addObserver(
            kDittoSynchronizeFinished, nullptr, &main, [weak] {
                if (auto self = weak.lock()) self->dittoSynchronizeDidFinish();
            }));
    }
    // Once the viewer has its document: the page a document was asked for.
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self || !self->m_pdfViewController || self->m_pageToJumpImmediately < 0) return;
        self->m_pdfViewController->goToPage(self->m_pageToJumpImmediately);
    });
}

// Throttles reloads, since sync can report many updates in a row. The first request reloads on the
// next turn of the main queue and blocks others for 2 seconds. Requests at 0.5 and 1.2 seconds are
// due at 1.5 and 2.2; the first is dropped as outdated, and the second finds the block lifted and
// reloads.
void BriefingDetailPDFViewController::reloadPage() {
    m_sequence.check();
    std::weak_ptr<BriefingDetailPDFViewController> weak =
        std::static_pointer_cast<BriefingDetailPDFViewController>(shared_from_this());
    auto& main = base::DispatchQueue::main();
    if (m_reloadingPage) {
        // Only the last request waits; it comes back once the reload has settled.
        const auto retry = ++m_reloadRetry;
        // The number taken above tells whether a newer request has come since. If the block still
        // stands when the wait ends, reloadPage takes a new number and waits another second, so
        // the last request is not lost.
        main.after(base::Duration(1.0), [weak, retry] {
            if (auto self = weak.lock(); self && self->m_reloadRetry == retry) self->reloadPage();
        });
        return;
    }
    m_reloadingPage = true;
    main.async([weak] {
        auto self = weak.lock();
        // The view may not be loaded yet, and then viewDidLoad builds the content. The block is
        // lifted by its own timer below either way.
        if (!self || !self->isViewLoaded()) return;
        self->configureView();
        // configureView puts in a new viewer with bar items of its own, so the bar has to be put
        // together again afterwards.
        self->configureToolbar();
    });
    main.after(base::Duration(2.0), [weak] {
        if (auto self = weak.lock()) self->m_reloadingPage = false;
    });
}

void BriefingDetailPDFViewController::updateDittoSynchronizeProgress(const std::string& fileName) {
    m_sequence.check();
    auto* s = section();
    // Progress is reported by file name for whatever is being synced; files other than this
    // section's are ignored, and so is every name when the section has no file.
    if (!s || !isViewLoaded() || s->documentFile() != fileName) return;
    // The overlay is built at the first progress event and afterwards just hidden and shown, so
    // repeated events do not stack up spinners.
    if (!m_progressView) {
        auto spinner = std::make_shared<ui::ActivityIndicatorView>();
        spinner->setStyle(ui::ActivityIndicatorStyle::Large);
        spinner->startAnimating();
        auto text = std::make_shared<ui::Label>();
        text->setText(base::localized("Synchronizing data"));
        auto overlay = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{spinner, text});
        overlay->setAxis(ui::LayoutAxis::Vertical);
        overlay->setAlignment(ui::StackAlignment::Center);
        overlay->setSpacing(8);
        overlay->setAccessibilityIdentifier("openBriefing.pdfSection.synchronizing");
        if (auto theme = currentThemeOf(m_viewer.themeManager)) theme->customizeLabel(*text);
        m_progressView = overlay;
        view()->addSubview(overlay);
    }
    m_progressView->setHidden(false);
}

void BriefingDetailPDFViewController::dittoSynchronizeDidFinish() {
    m_sequence.check();
    if (m_progressView) m_progressView->setHidden(true);
}

bool BriefingDetailPDFViewController::showsSynchronizeProgress() const {
    return m_progressView && !m_progressView->isHidden();
}

void BriefingDetailPDFViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (auto theme = currentThemeOf(m_viewer.themeManager)) {
        theme->customizeView(*view());
        if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
        if (m_addToClipboardButton) theme->customizeBarButtonItem(*m_addToClipboardButton);
        if (m_rotateButton) theme->customizeBarButtonItem(*m_rotateButton);
    }
    // Comes after the theming above, which also recolours the clipboard button; configureToolbar
    // gives a marked button its yellow back.
    configureToolbar();
}

// Rebuilds the content for the current section. Without a section it returns at once and leaves
// what is on screen untouched. Rotations are dropped because they apply to the viewer being
// replaced.
void BriefingDetailPDFViewController::configureView() {
    if (!section()) return;
    m_rotations.clear();
    auto path = sectionFilePath();
    configureDocumentPagesMapping();
    // The old viewer is taken out and reset before a new one is tried, so a missing file or a
    // failed opening ends with no viewer and the label visible instead of the previous PDF.
    if (m_pdfViewController) {
        m_pdfViewController->willMoveToParent(nullptr);
        m_pdfViewController->view()->removeFromSuperview();
        m_pdfViewController->removeFromParent();
        m_pdfViewController.reset();
    }
    if (path && isFile(*path)) createPdfController(*path);
    m_noDocumentLabel->setHidden(m_pdfViewController != nullptr);
    // With a viewer the title is set by configureToolbar, which viewWillAppear and reloadPage
    // call; without one it is set here.
    if (!m_pdfViewController) updateTitle();
}

void BriefingDetailPDFViewController::createPdfController(const std::string& path) {
    // The viewer stays in a local variable until its file has opened. Bar callbacks that arrive
    // before then find no viewer and add no document buttons.
    auto viewer = std::make_shared<CRBriefingPDFViewController>(m_viewer);
    viewer->setDelegate(std::static_pointer_cast<BriefingDetailPDFViewController>(shared_from_this()));
    viewer->configure();
    auto* s = section();
    // No bookmark list of its own: the section's file is made anew with the briefing.
    if (auto opened = viewer->openFile(path, s ? s->displayTitle() : std::string(), "", 0); !opened) {
        LOG_ERROR("[Briefings] a PDF section did not open: %@", opened.error().localizedDescription());
        return;
    }
    // Kept for the page lookups, which compare it with the number of documents.
    m_pdfPageCount = viewer->pageCount();
    // Found by a search: its first hit, marked.
    if (m_searchTerm && !m_searchTerm->empty())
        if (auto hits = viewer->search(*m_searchTerm); hits.ok() && !hits.value().empty())
            viewer->showSearchHit(*m_searchTerm, hits.value().front().pageIndex);
    m_pdfViewController = viewer;
    addChild(viewer);
    viewer->view()->setFrame(view()->bounds());
    view()->addSubview(viewer->view());
    viewer->didMoveToParent(this);
}

// The delegate call for changed bar items: the viewer's items are read again and this page's
// buttons added behind them.
void BriefingDetailPDFViewController::pdfViewControllerDidUpdateBarButtons() { configureToolbar(); }

void BriefingDetailPDFViewController::configureToolbar() {
    // The viewer's bars are made anew below, which calls back here.
    if (m_configuringToolbar) return;
    m_configuringToolbar = true;
    std::weak_ptr<BriefingDetailPDFViewController> weak =
        std::static_pointer_cast<BriefingDetailPDFViewController>(shared_from_this());
    // Each run starts from the viewer's own items rather than from this page's bar, so the
    // clipboard and rotate buttons are not added twice.
    std::vector<std::shared_ptr<ui::BarButtonItem>> left, right;
    if (m_pdfViewController) {
        left = m_pdfViewController->navigationItem().leftBarButtonItems();
        right = m_pdfViewController->navigationItem().rightBarButtonItems();
    }
    // Without a known document for the page there is nothing to mark, and the clipboard button is
    // left out.
    auto* document = m_pdfViewController ? briefingDocumentForPage(m_pdfViewController->currentPage()) : nullptr;
    if (document) {
        // Both buttons are made once and reused; later runs change just the label and tint of the
        // clipboard button.
        if (!m_addToClipboardButton) {
            m_addToClipboardButton = ui::BarButtonItem::withImage(
                m_viewer.icon("addToClipboardIcon"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                    if (auto self = weak.lock()) self->addToClipboardAction();
                });
            m_addToClipboardButton->setAccessibilityIdentifier("openBriefing.pdf.clipboard");
        }
        auto* favorite = document->documentFavorite();
        // A document without a favourite object, or with an unset flag, counts as not marked.
        const bool marked = favorite && favorite->isFavorite().value_or(false);
        m_addToClipboardButton->setAccessibilityLabel(marked ? base::localized("Remove from Clipboard")
                                                             : base::localized("Add to Clipboard"));
        if (marked)
            m_addToClipboardButton->setTintColor(ui::Color::yellow());
        else if (auto theme = currentThemeOf(m_viewer.themeManager))
            theme->customizeBarButtonItem(*m_addToClipboardButton);
        right.push_back(m_addToClipboardButton);
    }
    if (!m_rotateButton) {
        m_rotateButton = ui::BarButtonItem::withImage(m_viewer.icon("rotateIcon"), ui::BarButtonItemStyle::Plain,
                                                      [weak](ui::BarButtonItem&) {
                                                          if (auto self = weak.lock()) self->rotateActivePage();
                                                      });
        m_rotateButton->setAccessibilityIdentifier("openBriefing.pdf.rotate");
        m_rotateButton->setAccessibilityLabel(base::localized("Rotate Page"));
    }
    // Rotating needs a page on screen, so the button is added when there is a viewer.
    if (m_pdfViewController) right.push_back(m_rotateButton);
    navigationItem().setLeftBarButtonItems(std::move(left));
    navigationItem().setLeftItemsSupplementBackButton(true);
    navigationItem().setRightBarButtonItems(std::move(right));
    updateTitle();
    m_configuringToolbar = false;
}

// The briefing's state takes precedence over the document: a finalized or archived briefing shows
// its sending state on every page. The wording is set even without a navigation bar or theme; only
// the colours depend on them.
void BriefingDetailPDFViewController::updateTitle() {
    auto* s = section();
    auto* briefing = s ? s->briefing() : nullptr;
    const auto state = briefing ? briefing->state() : BriefingState::Unknown;
    auto* navigation = navigationController();
    auto theme = currentThemeOf(m_viewer.themeManager);
    if (state == BriefingState::Finalized) {
        if (navigation && theme) navigation->navigationBar().setTitleTextColor(theme->colorForName("warningColor"));
        setTitle(base::localized("briefing is not sent yet"));
        return;
    }
    if (state == BriefingState::Archived) {
        setTitle(base::localized("briefing sent"));
        if (navigation && theme) theme->customizeNavigationBar(navigation->navigationBar());
        return;
    }
    // Otherwise the title of the document the page belongs to.
    auto* document = m_pdfViewController ? briefingDocumentForPage(m_pdfViewController->currentPage()) : nullptr;
    auto* arinc = document ? document->arincDocument() : nullptr;
    // A page with a viewer but no known document gets an empty title; the text about no document
    // is kept for when there is no viewer.
    if (arinc)
        setTitle(arinc->title().value_or(""));
    else
        setTitle(m_pdfViewController ? std::string() : base::localized("No document loaded."));
}

// Toggles the clipboard mark of the document on the current page. The first use creates the
// favourite object and links it from both sides; later uses flip its flag and keep the object.
void BriefingDetailPDFViewController::addToClipboardAction() {
    m_sequence.check();
    if (!m_pdfViewController) return;
    auto* document = briefingDocumentForPage(m_pdfViewController->currentPage());
    if (!document) return;
    auto* favorite = document->documentFavorite();
    if (!favorite && m_mainContext) {
        favorite = BriefingDocumentFavorite::insertNewObjectInContext(*m_mainContext);
        document->setDocumentFavorite(favorite);
        favorite->setBriefingDocument(document);
    }
    if (!favorite) return;
    // An unset flag reads as false, so the first press on it marks the document.
    favorite->setIsFavorite(!favorite->isFavorite().value_or(false));
    // Unmarking counts as a change too, so the date moves with each press.
    document->setModifiedDate(base::Date::now());
    if (auto* context = document->managedObjectContext(); context && context->hasChanges())
        if (auto saved = context->save(); !saved)
            LOG_ERROR("[Briefings] the clipboard mark of a document was not saved: %@",
                      saved.error().localizedDescription());
    // Runs even after a failed save, so that the button shows the flag as it now stands in memory.
    configureToolbar();
}

// Rotations are kept as pairs of page and degrees; a page without a pair is upright.
int BriefingDetailPDFViewController::rotationOfPage(int page) const {
    for (auto& [p, degrees] : m_rotations)
        if (p == page) return degrees;
    return 0;
}

void BriefingDetailPDFViewController::rotateActivePage() {
    if (!m_pdfViewController) return;
    const int page = m_pdfViewController->currentPage();
    // Steps through 90, 180 and 270, and the next press gives (270 + 90) % 360 = 0, so the stored
    // value stays below a full turn.
    int degrees = (rotationOfPage(page) + 90) % 360;
    auto it = std::find_if(m_rotations.begin(), m_rotations.end(), [page](auto& r) { return r.first == page; });
    if (it != m_rotations.end())
        it->second = degrees;
    else
        m_rotations.emplace_back(page, degrees);
    // Passes the total angle, not the step of 90. The angle is held in memory and is not written
    // to the PDF here.
    if (auto pdfView = m_pdfViewController->documentView()) pdfView->setPageRotation(page, degrees);
}

// Stamps the document of the page now shown, so that saved notes count as a change of that
// document. If the page has no known document, nothing is stamped.
void BriefingDetailPDFViewController::pdfViewControllerDidSaveAnnotations() {
    if (!m_pdfViewController) return;
    auto* document = briefingDocumentForPage(m_pdfViewController->currentPage());
    if (!document) return;
    document->setModifiedDate(base::Date::now());
    // A failed save is logged and not passed on to the viewer.
    if (auto* context = document->managedObjectContext(); context && context->hasChanges())
        if (auto saved = context->save(); !saved)
            LOG_ERROR("[Briefings] the note stamp of a document was not saved: %@",
                      saved.error().localizedDescription());
}

} // namespace corvane
