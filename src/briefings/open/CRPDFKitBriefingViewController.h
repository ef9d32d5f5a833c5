#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "briefings/web/SubstitutableDetailViewController.h"
#include "store/ObjectID.h"
#include "ui/ViewController.h"
#include "viewers/screens/CRViewerServices.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class PDFDocumentView;
} // namespace ui

namespace corvane {

class CRPDFViewController;

// What the markup preview shows: the briefing's name and the file it edits
// (a copy of the section's file; the section's file changes only when the
// copy is taken over).
struct CRBriefingQuickLookPreviewItem {
    std::string displayName;
    std::string url;
};

// A "PDF" section shown page by page with a strip of page pictures under
// it (a tap on the page shows or hides the strip), for operators that chose
// the plain PDF view. Its markup button opens a copy of the section's file in
// the PDF viewer, where the crew member adds notes; "Done" takes the edited
// copy over as the section's file, written to a temporary file and renamed,
// so that a crash leaves the old file or the new one. A copy that could not
// be taken over is kept and the error shown.
class CRPDFKitBriefingViewController : public ui::ViewController, public SubstitutableDetailViewController {
public:
    static constexpr const char* kErrorDomain = "CRPDFKitBriefingViewController";

    CRPDFKitBriefingViewController(std::shared_ptr<store::ManagedObjectContext> mainContext, CRViewerServices viewer);
    ~CRPDFKitBriefingViewController() override;
    const char* typeName() const override { return "CRPDFKitBriefingViewController"; }

    store::ManagedObject* briefingDetail() const override;
    void setBriefingDetail(store::ManagedObject* detail) override;
    const std::optional<std::string>& searchTerm() const override { return m_searchTerm; }
    void setSearchTerm(std::optional<std::string> term) override { m_searchTerm = std::move(term); }
    void openBriefingDocument(const BriefingDocument&) override {}

    // The section's file in its briefing's temporary folder; none otherwise.
    std::optional<std::string> documentFilePath() const;
    // Opens the markup preview on a fresh copy of the section's file; false
    // when there is no section, briefing, folder or display name.
    bool quicklookButtonAction();
    // The user saved the edited copy at `copyPath`: it becomes the section's file.
    base::Result<void> didSaveEditedCopyOfPreviewItem(const std::string& copyPath);
    // Replaces `target` by the bytes of `copy` through a temporary file and a
    // rename, then removes the copy; on failure `target` and the copy stay.
    static base::Result<void> takeOverEditedCopy(const std::string& copy, const std::string& target);
    void tapGesture();

    const std::vector<CRBriefingQuickLookPreviewItem>& previews() const { return m_previews; }
    bool thumbnailsShown() const;
    const std::shared_ptr<ui::BarButtonItem>& quicklookButton() const { return m_quicklookButton; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void buildDocumentView();
    void showError(const std::string& message);

    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    CRViewerServices m_viewer;
    store::ObjectID m_detail;
    std::optional<std::string> m_searchTerm;
    std::vector<CRBriefingQuickLookPreviewItem> m_previews;
    std::shared_ptr<ui::PDFDocumentView> m_pdfView, m_pdfThumbnailView;
    std::string m_publishedPath;
    std::shared_ptr<ui::BarButtonItem> m_quicklookButton;
    std::shared_ptr<CRPDFViewController> m_markup;
};

} // namespace corvane
