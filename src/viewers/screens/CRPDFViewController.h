#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "pdf/Types.h"
#include "store/ObjectID.h"
#include "ui/ViewController.h"
#include "viewers/screens/CRViewerServices.h"

namespace pdf {
class Document;
}
namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class Button;
class Label;
class PDFDocumentView;
class StackView;
class TableView;
} // namespace ui

namespace corvane {

class CRDocumentViewer;
class CRPDFSearchViewController;
class CRViewerListController;
class DocumentVersion;

// The tabbed PDF viewer: several PDF files open at once, one shown, each
// remembering its page. The app reads each file itself (page count, outline,
// search, thumbnails, bookmarks, annotations); the front end draws the page.
class CRPDFViewController : public ui::ViewController {
public:
    enum ViewMode { DocumentVertical = 0, DocumentHorizontal = 1, Thumbnails = 2 };
    static constexpr const char* kErrorDomain = "CRPDFViewController";
    // Open documents beyond this close the oldest tab first.
    static constexpr std::size_t kMaxOpenDocuments = 8;

    CRPDFViewController(CRViewerServices services, std::weak_ptr<CRDocumentViewer> owner = {});
    ~CRPDFViewController() override;
    const char* typeName() const override { return "CRPDFViewController"; }

    // Opens the version's file in a new tab, or shows its tab when it is
    // already open; at `page` (from 0) when given, else where it was.
    base::Result<void> openVersion(DocumentVersion& version, std::optional<int> page = std::nullopt,
                                   std::optional<std::string> searchText = std::nullopt);
    // A file without a library version; `key` names its bookmark list (empty:
    // no bookmarks).
    base::Result<void> openFile(const std::string& path, const std::string& title, const std::string& key,
                                std::optional<int> page = std::nullopt);

    std::size_t documentCount() const { return m_documents.size(); }
    // -1 when none is open.
    int currentDocumentIndex() const { return m_current; }
    std::vector<std::string> documentTitles() const;
    void selectDocument(int index);
    // Saves the shown document's annotations and closes its tab. The tab
    // closes even when saving fails; the error says what was not saved.
    base::Result<void> closeCurrentDocument();
    // Closes every tab, saving each one's annotations; the first error.
    base::Result<void> closeAllDocuments();
    const std::string& currentFilePath() const;

    // Pages count from 0.
    int pageCount() const;
    int currentPage() const;
    void goToPage(int page);
    // The shown document's zoom, 1 the page's width fitted; none gives the
    // page fitted to the view again. Each open document keeps its own.
    void setZoom(std::optional<double> zoom);
    std::optional<double> chosenZoom() const;
    // A hit chosen from the search: its page, with the text marked there
    // until the reader turns to another page.
    void showSearchHit(const std::string& text, int page);
    void clearSearchMarks();

    int currentViewMode() const { return m_viewMode; }
    // 0 document vertical, 1 document horizontal, 2 thumbnails. Nothing when
    // the mode is already set; stored on the library document when the shown
    // file has a version.
    void setCurrentViewMode(int mode);

    // The shown document's table of contents.
    std::vector<pdf::OutlineItem> outline() const;
    // Every place of `text` in the shown document, in page order; the text is
    // kept for the page's marks.
    base::Result<std::vector<pdf::SearchHit>> search(const std::string& text);
    // The text of a page of the shown document; empty when it has none.
    std::string pageText(int page);
    // The PNG picture of a page, at most `maxSide` pixels on its longer side.
    base::Result<std::string> thumbnailPNG(int page, int maxSide = 160);

    // The shown file's bookmarks, kept per file across launches.
    std::vector<pdf::Bookmark> bookmarks() const;
    base::Result<void> addBookmarkForCurrentPage(std::string title = {});
    base::Result<void> removeBookmark(int page);
    bool isCurrentPageBookmarked() const;

    // A text note on the current page, kept until the document is saved.
    void addNoteToCurrentPage(std::string text);
    std::size_t pendingAnnotationCount() const;
    // Writes the pending annotations into the shown file (through a
    // temporary file and a rename) and reloads it.
    base::Result<void> saveAnnotations();

    bool colorsInverted() const;
    void updateColorInversion();

    // The search screen pushed by the search button.
    std::shared_ptr<CRPDFSearchViewController> makeSearchViewController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The page in all three modes: one page at a time (vertical), a strip of
    // pages (horizontal), or page pictures to choose from (thumbnails).
    std::shared_ptr<ui::PDFDocumentView> documentView() const { return m_pdfView; }

protected:
    // After the bars were made anew: at every page turned to, document shown
    // and mode changed. A viewer embedded in another screen hands its items
    // on from here.
    virtual void didUpdateBarButtons() {}
    // After the shown document's notes were written into its file.
    virtual void didSaveAnnotations() {}

private:
    struct OpenDocument;
    base::Result<void> openDocument(std::unique_ptr<OpenDocument> document, std::optional<int> page,
                                    std::optional<std::string> searchText);
    // Marks the text in the document just shown; without a page asked for, goes to its first hit.
    void searchOnOpening(const std::string& text, bool pageGiven);
    OpenDocument* current() const;
    base::Result<void> saveAnnotations(OpenDocument& document);
    void closeAt(std::size_t index);
    void publish(OpenDocument& document);
    void unpublish(OpenDocument& document);
    void showCurrent();
    void rebuildTabs();
    void updateBarButtons();
    void showOutline();
    void showBookmarks();
    void showNoteEntry();
    void applyViewMode();
    void showError(const std::string& message);
    // Full screen: the page alone over the whole window, with one button back.
    void setFullScreen(bool fullScreen);
    double fitZoom() const;
    void applyZoom();
    // What the bars above a page take of the window's height.
    static constexpr double kChromeHeight = 190;
    static constexpr double kFullScreenChromeHeight = 60;

    CRViewerServices m_services;
    std::weak_ptr<CRDocumentViewer> m_owner;
    std::vector<std::unique_ptr<OpenDocument>> m_documents;
    int m_current = -1;
    int m_viewMode = DocumentVertical;
    // Where choosing a page picture goes back to.
    int m_modeBeforeThumbnails = DocumentVertical;
    bool m_fullScreen = false;

    std::shared_ptr<ui::StackView> m_tabs;
    std::shared_ptr<ui::Label> m_status;
    std::shared_ptr<ui::PDFDocumentView> m_pdfView;
    std::shared_ptr<ui::BarButtonItem> m_bookmarkButton;
    std::shared_ptr<ui::Button> m_exitFullScreenButton;
};

} // namespace corvane
