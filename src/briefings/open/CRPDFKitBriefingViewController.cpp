/*
 * Shows a section's PDF by reading its file whole, publishing the bytes through the viewer
 * services and pointing a page view and a thumbnail strip at the published path. Loading the view,
 * its appearing, a new section and the end of a markup lead to the same rebuild, which reads the
 * file from disk again. Markup edits a copy in a folder beside the file: the pushed viewer reports
 * Done or Cancel through a callback, which takes the copy over or deletes it, closes the viewer,
 * pops back and rebuilds. A failed take-over leaves the viewer open.
 */
#include "briefings/open/CRPDFKitBriefingViewController.h"

#include <filesystem>
#include <fstream>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingSection.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/DocumentPublisher.h"
#include "ui/NavigationController.h"
#include "ui/PDFDocumentView.h"
#include "ui/TapGestureRecognizer.h"
#include "viewers/screens/CRPDFViewController.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The viewer on the copy being marked up, with the way back: "Done" keeps
// the notes, "Cancel" drops the copy.
class CRBriefingMarkupViewController : public CRPDFViewController {
public:
    CRBriefingMarkupViewController(CRViewerServices services, std::function<void(bool keep)> finish)
        : CRPDFViewController(std::move(services)), m_finish(std::move(finish)) {}
    const char* typeName() const override { return "CRBriefingMarkupViewController"; }

protected:
    void didUpdateBarButtons() override {
        // The buttons hang on this controller's own navigation item, so handlers that held a
        // shared pointer would keep the controller alive in a cycle.
        std::weak_ptr<CRBriefingMarkupViewController> weak =
            std::static_pointer_cast<CRBriefingMarkupViewController>(shared_from_this());
        auto done = ui::BarButtonItem::withTitle(base::localized("Done"), ui::BarButtonItemStyle::Done,
                                                 [weak](ui::BarButtonItem&) {
                                                     // The locked pointer also keeps this object, and
                                                     // with it the function being run, alive while the
                                                     // callback drops its owner's reference.
                                                     if (auto self = weak.lock()) self->m_finish(true);
                                                 });
        done->setAccessibilityIdentifier("openBriefing.markup.done");
        auto cancel = ui::BarButtonItem::withTitle(base::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                                   [weak](ui::BarButtonItem&) {
                                                       if (auto self = weak.lock()) self->m_finish(false);
                                                   });
        cancel->setAccessibilityIdentifier("openBriefing.markup.cancel");
        // The right-hand items already present are kept and Done is added after them; the
        // left-hand ones are replaced by Cancel.
        auto right = navigationItem().rightBarButtonItems();
        right.push_back(done);
        navigationItem().setRightBarButtonItems(std::move(right));
        navigationItem().setLeftBarButtonItems({cancel});
        // Leaving by a back button would skip the callback, so the copy would be neither taken
        // over nor removed.
        navigationItem().setHidesBackButton(true);
    }

private:
    // Gets true from Done and false from Cancel, and can run more than once, since a failed
    // take-over leaves this screen open.
    std::function<void(bool)> m_finish;
};

} // namespace

CRPDFKitBriefingViewController::CRPDFKitBriefingViewController(std::shared_ptr<store::ManagedObjectContext> mainContext,
                                                               CRViewerServices viewer)
    : m_mainContext(std::move(mainContext)), m_viewer(std::move(viewer)) {}

CRPDFKitBriefingViewController::~CRPDFKitBriefingViewController() {
    // An empty path means that nothing was published, so there is nothing to withdraw.
    if (m_viewer.documents && !m_publishedPath.empty()) m_viewer.documents->withdrawFromPage(m_publishedPath);
}

// Looks the object up by its ID on each call instead of holding a pointer, so a detail deleted in
// the meantime gives null rather than a dangling pointer. Callers must be ready for null even
// after a detail was set.
store::ManagedObject* CRPDFKitBriefingViewController::briefingDetail() const {
    if (!m_mainContext || m_detail.isNull()) return nullptr;
    auto* object = m_mainContext->objectRegisteredForID(m_detail);
    return object && !object->isDeleted() ? object : nullptr;
}

void CRPDFKitBriefingViewController::setBriefingDetail(store::ManagedObject* detail) {
    m_detail = detail ? detail->objectID() : store::ObjectID();
    // Before the view is loaded only the ID is stored; viewDidLoad then builds from it.
    if (isViewLoaded()) buildDocumentView();
}

std::optional<std::string> CRPDFKitBriefingViewController::documentFilePath() const {
    // A detail that is not a section fails the cast and gives no path, as does a section without a
    // briefing or a briefing without a folder.
    auto* section = dynamic_cast<BriefingSection*>(briefingDetail());
    auto* briefing = section ? section->briefing() : nullptr;
    auto folder = briefing ? briefing->temporaryFolderPath(m_viewer.paths) : std::nullopt;
    if (!folder) return std::nullopt;
    return (fs::path(*folder) / section->documentFile().value_or("")).string();
}

void CRPDFKitBriefingViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("openBriefing.pdfKitSection");
    // The page view takes the top 900 units and the strip starts at y = 900, directly below it.
    m_pdfView = std::make_shared<ui::PDFDocumentView>(ui::Rect(0, 0, 800, 900));
    m_pdfView->setAccessibilityIdentifier("openBriefing.pdfKitSection.page");
    m_pdfThumbnailView = std::make_shared<ui::PDFDocumentView>(ui::Rect(0, 900, 800, 50));
    m_pdfThumbnailView->setLayout(ui::PDFDocumentView::Layout::Thumbnails);
    m_pdfThumbnailView->setAccessibilityIdentifier("openBriefing.pdfKitSection.thumbnails");
    std::weak_ptr<CRPDFKitBriefingViewController> weak =
        std::static_pointer_cast<CRPDFKitBriefingViewController>(shared_from_this());
    ui::PDFDocumentView::Delegate strip;
    strip.pageChosen = [weak](int page) {
        if (auto self = weak.lock()) self->m_pdfView->goToPage(page);
    };
    m_pdfThumbnailView->setDelegate(std::move(strip));
    auto tap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock()) self->tapGesture();
    });
    view()->addGestureRecognizer(tap);
    view()->addSubview(m_pdfView);
    view()->addSubview(m_pdfThumbnailView);
    // Must come after both views are made, as the build uses the two of them and returns early
    // without the page view.
    buildDocumentView();
}

void CRPDFKitBriefingViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The file may have been taken over from a marked-up copy meanwhile.
    buildDocumentView();
    if (auto theme = currentThemeOf(m_viewer.themeManager)) theme->customizeView(*view());
}

void CRPDFKitBriefingViewController::buildDocumentView() {
    if (!m_pdfView) return;
    // Stays empty unless the file is read and published; the rest of the method takes an empty
    // source as "nothing to show".
    std::string source;
    if (auto path = documentFilePath(); path && dynamic_cast<BriefingSection*>(briefingDetail())) {
        // A missing or unreadable file leaves the page empty.
        std::ifstream in(*path, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // If publishing fails, the source stays empty but the path published earlier is kept, so
        // the destructor can still withdraw it.
        if (in.good() || in.eof())
            if (!bytes.empty() && m_viewer.documents)
                if (auto published = m_viewer.documents->publishToPage(std::move(bytes), "application/pdf",
                                                                       "document.pdf", m_publishedPath))
                    source = m_publishedPath = *published;
    }
    if (m_pdfView->source() != source) m_pdfView->setSource(source);
    if (m_pdfThumbnailView->source() != source) m_pdfThumbnailView->setSource(source);
    m_pdfView->setHidden(source.empty());
    // Zero alpha is how the strip remembers that a tap put it away, so a rebuild does not bring it
    // back.
    m_pdfThumbnailView->setHidden(source.empty() || m_pdfThumbnailView->alpha() == 0);
    // The markup button exists only while a document is shown, and each build makes a new one.
    if (!source.empty()) {
        std::weak_ptr<CRPDFKitBriefingViewController> weak =
            std::static_pointer_cast<CRPDFKitBriefingViewController>(shared_from_this());
        m_quicklookButton = ui::BarButtonItem::withImage(m_viewer.icon("annotationIcon"), ui::BarButtonItemStyle::Plain,
                                                         [weak](ui::BarButtonItem&) {
                                                             if (auto self = weak.lock()) self->quicklookButtonAction();
                                                         });
        m_quicklookButton->setAccessibilityIdentifier("openBriefing.pdfKitSection.markup");
        m_quicklookButton->setAccessibilityLabel(base::localized("Mark Up"));
        navigationItem().setRightBarButtonItems({m_quicklookButton});
    } else {
        m_quicklookButton.reset();
        navigationItem().setRightBarButtonItems({});
    }
}

bool CRPDFKitBriefingViewController::thumbnailsShown() const {
    return m_pdfThumbnailView && !m_pdfThumbnailView->isHidden() && m_pdfThumbnailView->alpha() > 0;
}

void CRPDFKitBriefingViewController::tapGesture() {
    if (!m_pdfThumbnailView) return;
    // Flips between 1 and 0: a visible strip goes 1 - 1 = 0 and is hidden, the next tap gives 1 -
    // 0 = 1. With no source it stays hidden whatever the alpha.
    m_pdfThumbnailView->setAlpha(1 - m_pdfThumbnailView->alpha());
    m_pdfThumbnailView->setHidden(m_pdfThumbnailView->alpha() == 0 || m_pdfThumbnailView->source().empty());
}

bool CRPDFKitBriefingViewController::quicklookButtonAction() {
    auto* section = dynamic_cast<BriefingSection*>(briefingDetail());
    auto* briefing = section ? section->briefing() : nullptr;
    auto path = documentFilePath();
    auto name = briefing ? briefing->displayName() : std::nullopt;
    // Checked before anything is written, so a false from here leaves the disk untouched and shows
    // no alert.
    if (!path || !name) return false;
    // A copy of its own each time: the section's file changes only when it is taken over.
    std::error_code ec;
    // The copy gets a folder of its own so that it can keep the original's file name without
    // clashing with it.
    const fs::path folder = fs::path(*path).parent_path() / ".markup";
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path copy = folder / fs::path(*path).filename();
    // Clears a leftover of an earlier markup, because copy_file without options fails when the
    // target exists.
    fs::remove(copy, ec);
    // Failures of the folder steps above are not checked there; a folder that could not be made
    // shows up here as a failed copy.
    if (!fs::copy_file(*path, copy, ec) || ec) {
        showError(base::localized("The document could not be opened."));
        return false;
    }
    m_previews.push_back({*name, copy.string()});
    std::weak_ptr<CRPDFKitBriefingViewController> weak =
        std::static_pointer_cast<CRPDFKitBriefingViewController>(shared_from_this());
    // This controller owns the markup viewer, which owns this callback, so the capture is weak to
    // avoid a cycle. The copy's path is captured by value because the callback runs long after
    // this method has returned.
    auto markup = std::make_shared<CRBriefingMarkupViewController>(m_viewer, [weak, copy](bool keep) {
        auto self = weak.lock();
        if (!self) return;
        if (keep) {
            // The notes must reach the copy on disk first, since the take-over reads that file and
            // not the open viewer.
            if (self->m_markup) (void)self->m_markup->saveAnnotations();
            if (auto taken = self->didSaveEditedCopyOfPreviewItem(copy.string()); !taken) {
                // The copy stays where it is, with the notes, and the error says why.
                self->showError(taken.error().localizedDescription());
                return;
            }
        } else {
            std::error_code ignored;
            fs::remove(copy, ignored);
        }
        // The viewer is closed and popped while the member still refers to it; only then is the
        // reference dropped, and the rebuild picks up the section's file as it now stands.
        if (self->m_markup) (void)self->m_markup->closeAllDocuments();
        if (auto* navigation = self->navigationController()) navigation->popToViewController(*self, true);
        self->m_markup.reset();
        self->buildDocumentView();
    });
    // On failure nothing is pushed and the member stays unset; the copy remains until the next
    // markup of this file removes it.
    if (auto opened = markup->openFile(copy.string(), *name, ""); !opened) {
        showError(opened.error().localizedDescription());
        return false;
    }
    // Set before the push, because the callback saves and closes the viewer through this member.
    m_markup = markup;
    if (auto* navigation = navigationController()) navigation->pushViewController(markup, true);
    return true;
}

base::Result<void> CRPDFKitBriefingViewController::didSaveEditedCopyOfPreviewItem(const std::string& copyPath) {
    // The path is worked out anew at saving time, so a section deleted during the markup gives an
    // error here instead of a write to an old place.
    auto target = documentFilePath();
    if (!target) return base::Error(kErrorDomain, 1, base::localized("The document could not be saved."));
    return takeOverEditedCopy(copyPath, *target);
}

base::Result<void> CRPDFKitBriefingViewController::takeOverEditedCopy(const std::string& copy,
                                                                      const std::string& target) {
    auto bytes = base::FileManager::readFile(copy);
    if (!bytes) return bytes.error();
    // The copy is removed only after this write has succeeded, so the notes exist in at least one
    // file at each step.
    if (auto written = base::FileManager::writeAtomicallyPrivate(target, base::ByteView(*bytes)); !written)
        return written.error();
    std::error_code ec;
    // A failed removal is ignored: the target already holds the edited bytes.
    fs::remove(copy, ec);
    return {};
}

void CRPDFKitBriefingViewController::showError(const std::string& message) {
    auto alert = ui::AlertController::make(base::localized("Error"), message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
    presentViewController(alert, true);
}

} // namespace corvane
