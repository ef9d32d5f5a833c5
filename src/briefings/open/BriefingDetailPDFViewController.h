#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationName.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "briefings/open/CRBriefingPDFViewController.h"
#include "briefings/web/SubstitutableDetailViewController.h"
#include "store/ObjectID.h"
#include "ui/ViewController.h"
#include "viewers/screens/CRViewerServices.h"

namespace store {
class ManagedObjectContext;
}
namespace base {
class NotificationCenter;
}
namespace ui {
class BarButtonItem;
class Label;
class View;
} // namespace ui

namespace corvane {

class BriefingDocument;
class BriefingSection;

// A "PDF" section of an open briefing: the section's documents, joined in
// the order of documentsSorted into the section's file in the briefing's
// temporary folder, in the briefing PDF viewer. The screen knows which
// document every page belongs to (documentPagesMapping: for the i-th
// document, the pages of documents 0 to i together), opens a document at its
// own first page, and offers beside the viewer's own tools the document's
// place on the clipboard (the star: the whole-document favourite) and the
// page turned a quarter.
//
// The reader's notes are written into the section's file by the viewer
// (a temporary file renamed over it); the document they are on is stamped
// as modified. A section opened from a search shows the term's first hit,
// marked. Main thread only; the section is held by object id.
class BriefingDetailPDFViewController : public ui::ViewController,
                                        public SubstitutableDetailViewController,
                                        public CRBriefingPDFViewControllerDelegate {
public:
    BriefingDetailPDFViewController(std::shared_ptr<store::ManagedObjectContext> mainContext, CRViewerServices viewer);
    ~BriefingDetailPDFViewController() override;
    const char* typeName() const override { return "BriefingDetailPDFViewController"; }

    // SubstitutableDetailViewController
    store::ManagedObject* briefingDetail() const override;
    void setBriefingDetail(store::ManagedObject* detail) override;
    const std::optional<std::string>& searchTerm() const override { return m_searchTerm; }
    void setSearchTerm(std::optional<std::string> term) override { m_searchTerm = std::move(term); }
    // Shows the document at its first page: at once when the viewer is
    // there, else when the view loads.
    void openBriefingDocument(const BriefingDocument& document) override;

    // -1 at creation; the page the viewer goes to when the view loads.
    int pageToJumpImmediately() const { return m_pageToJumpImmediately; }
    // The first page of `document` in the section's file; -1 when the detail
    // is no section or the document none of its documents. Without a page
    // mapping, the document's place only where every document has one page.
    int pageForBriefngDocument(const BriefingDocument& document) const;
    // The document a page of the section's file belongs to; none past the
    // last document or when the pages cannot be told apart.
    BriefingDocument* briefingDocumentForPage(int page) const;
    const std::optional<std::vector<int>>& documentPagesMapping() const { return m_documentPagesMapping; }

    void configureView();
    void configureDocumentPagesMapping();
    void configureToolbar();
    // The star: the current page's document on or off the clipboard.
    void addToClipboardAction();
    // The current page a quarter turn further, as shown (the file keeps its own).
    void rotateActivePage();
    int rotationOfPage(int page) const;

    const std::shared_ptr<CRBriefingPDFViewController>& pdfViewController() const { return m_pdfViewController; }
    const std::shared_ptr<ui::BarButtonItem>& addToClipboardButton() const { return m_addToClipboardButton; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // ---- peer sync
    // What peer sync tells: its collections were updated; it is downloading
    // a file (carries the generated PDF's file name); it finished.
    static constexpr base::NotificationName<void> kDittoCollectionUpdated{"dittoCollectionUpdated"};
    static constexpr base::NotificationName<std::string> kDittoSynchronizeProgressUpdated{
        "dittoSynchronizeProgressUpdated"};
    static constexpr base::NotificationName<void> kDittoSynchronizeFinished{"dittoSynchronizeFinished"};
    // Where peer sync tells of its updates and downloads; set before the
    // view loads, and only where the section follows them.
    void setPeerSyncNotifications(base::NotificationCenter* notifications) { m_peerSync = notifications; }
    // The document and the viewer made anew, at most once in 2 s: a request
    // within them is tried again 1 s later.
    void reloadPage();
    bool isReloadingPage() const { return m_reloadingPage; }
    // While a file of this section arrives: the progress over the page.
    void updateDittoSynchronizeProgress(const std::string& fileName);
    void dittoSynchronizeDidFinish();
    bool showsSynchronizeProgress() const;

    // CRBriefingPDFViewControllerDelegate
    void pdfViewControllerDidUpdateBarButtons() override;
    void pdfViewControllerDidSaveAnnotations() override;

private:
    BriefingSection* section() const;
    std::optional<std::string> sectionFilePath() const;
    void createPdfController(const std::string& path);
    void updateTitle();

    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    CRViewerServices m_viewer;
    store::ObjectID m_detail;
    std::optional<std::string> m_searchTerm;
    int m_pageToJumpImmediately = -1;
    std::optional<std::vector<int>> m_documentPagesMapping;
    int m_pdfPageCount = 0;
    std::vector<std::pair<int, int>> m_rotations;
    std::shared_ptr<CRBriefingPDFViewController> m_pdfViewController;
    std::shared_ptr<ui::Label> m_noDocumentLabel;
    std::shared_ptr<ui::BarButtonItem> m_addToClipboardButton, m_rotateButton;
    bool m_configuringToolbar = false;
    base::NotificationCenter* m_peerSync = nullptr;
    std::vector<base::ObserverToken> m_peerSyncObservers;
    bool m_reloadingPage = false;
    // Bumped to call off the retry that waits.
    std::uint64_t m_reloadRetry = 0;
    std::shared_ptr<ui::View> m_progressView;
    base::SequenceChecker m_sequence{"BriefingDetailPDFViewController"};
};

} // namespace corvane
