#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/Result.h"
#include "viewers/screens/CRViewerServices.h"

namespace ui {
class NavigationController;
class View;
class ViewController;
} // namespace ui

namespace corvane {

class CRPDFViewController;
class Document;
class DocumentVersion;

// How a document is presented, from its `appType`.
enum class CRDocumentAppType {
    PDF,         // the tabbed PDF viewer
    HTMLZip,     // the HTML-zip viewer with its table of contents
    Interaction, // opens in another app: nothing to show here
    Epub,        // the ePub reader
    Web,         // anything else: the web preview
};

// Told what the document viewer opens and closes. Every call has a default
// that does nothing, and all of them come on the main thread.
class CRDocumentViewerDelegate {
public:
    virtual ~CRDocumentViewerDelegate() = default;
    virtual void documentViewerWillOpenFullScreen() {}
    virtual void documentViewerDidOpenFullScreen() {}
    virtual void documentViewerWillCloseFullScreen() {}
    virtual void documentViewerDidCloseFullScreen() {}
    virtual void didOpenVersion(DocumentVersion&) {}
    virtual void didCloseVersion(DocumentVersion&) {}
    // The user asks to confirm having read the open document.
    virtual void confirmDocument(Document&) {}
};

// Opens document versions in the viewer their document's kind asks for and
// keeps the one tabbed PDF viewer, so that PDF files opened one after
// another show as tabs of it. Main thread only; versions belong to the main
// queue's context.
class CRDocumentViewer : public std::enable_shared_from_this<CRDocumentViewer> {
public:
    static std::shared_ptr<CRDocumentViewer> create(CRViewerServices services);
    ~CRDocumentViewer();

    const CRViewerServices& services() const { return m_services; }

    void setDelegate(std::weak_ptr<CRDocumentViewerDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<CRDocumentViewerDelegate> delegate() const { return m_delegate.lock(); }

    // The search text for the next opening only.
    void setSearchTextWithSearchText(std::optional<std::string> text) { m_nextSearchText = std::move(text); }

    // Pushes the viewer for the version on the navigation controller: the
    // tabbed PDF viewer, the HTML-zip viewer (at the chapter, when one is
    // given), or the web preview. A version that cannot be shown (no file,
    // a broken file) opens an error screen instead and answers the error.
    // `view` is where a popover would be anchored; it may be null.
    base::Result<void> openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
        DocumentVersion& version, ui::NavigationController& navigationController, ui::View* view,
        std::optional<std::string> searchText, std::optional<std::string> chapterName,
        std::optional<std::string> chapterId, std::optional<std::string> chapterFileName);
    // The same with nothing but the version.
    base::Result<void> openVersion(DocumentVersion& version, ui::NavigationController& navigationController) {
        return openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
            version, navigationController, nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    // Opens a PDF version in the tabbed viewer at the page (counted from 0).
    base::Result<void> openVersionWithPDFComponentAtPageWithNavigationController(
        DocumentVersion& version, int page, ui::NavigationController& navigationController);
    // Shows the tabbed PDF viewer again, with the documents it holds; false
    // when it holds none.
    bool openPDFComponentWithController(ui::NavigationController& navigationController);

    static CRDocumentAppType appTypeForDocument(const Document& document);

    // Saves the open PDF document's annotations and closes it.
    base::Result<void> closeDocument();
    // Leaves and drops the PDF viewer (its open documents are closed first).
    void resetViewer();

    // The tabbed PDF viewer, once a PDF was opened.
    const std::shared_ptr<CRPDFViewController>& pdfViewController() const { return m_pdfViewController; }

    // Called by the viewers.
    void viewerDidOpenVersion(DocumentVersion& version);
    void viewerDidCloseVersion(DocumentVersion& version);
    void viewerWantsFullScreen(bool fullScreen);
    void viewerWantsConfirmation(Document& document);

private:
    explicit CRDocumentViewer(CRViewerServices services);
    std::shared_ptr<CRPDFViewController> pdfViewer();
    // The folder a web preview may read and the file in it.
    static base::Result<std::pair<std::string, std::string>> previewFolder(const CRContainerPaths& paths,
                                                                             DocumentVersion& version);
    void push(ui::NavigationController& navigationController, std::shared_ptr<ui::ViewController> screen,
              const DocumentVersion* version = nullptr);

    CRViewerServices m_services;
    std::weak_ptr<CRDocumentViewerDelegate> m_delegate;
    std::optional<std::string> m_nextSearchText;
    std::shared_ptr<CRPDFViewController> m_pdfViewController;
    bool m_fullScreen = false;
};

} // namespace corvane
