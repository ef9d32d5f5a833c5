/*
 * Opens a document version in a screen chosen by the document's type and passes viewer events on
 * to the delegate. The long open method picks the kind with appTypeForDocument, prepares the
 * matching screen and hands it to push, which places it on the navigation stack or returns to it
 * if it is already there. A failed open shows an error screen and also returns the error. The PDF
 * screen is created on first use and shared by later opens until resetViewer releases it. A stored
 * search text serves one open and is then cleared.
 */
#include "viewers/screens/CRDocumentViewer.h"

#include <algorithm>
#include <filesystem>

#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "store/ManagedObjectContext.h"
#include "ui/NavigationController.h"
#include "viewers/formats/CRVersionFiles.h"
#include "viewers/screens/CRPDFViewController.h"
#include "viewers/screens/CRViewerErrorViewController.h"
#include "viewers/screens/CREpubOpener.h"
#include "viewers/screens/CRWebPreviewController.h"
#include "viewers/screens/CRXMLDocumentSplitViewController.h"
#include "viewers/screens/CRXMLTOCDocumentViewController.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// An empty display name counts as missing, so the file name takes its place.
std::string titleOf(DocumentVersion& version) {
    if (auto* document = version.document())
        if (auto name = document->displayName(); name && !name->empty()) return *name;
    return version.fileName().value_or(base::localized("Document"));
}

} // namespace

// Returns the folder the page may read and the path of the file inside it. Error 13 means there is
// no file to show, error 14 that the folder or the file in it could not be prepared.
base::Result<std::pair<std::string, std::string>> CRDocumentViewer::previewFolder(const CRContainerPaths& paths, DocumentVersion& version) {
    auto file = version.filePath(paths);
    auto folder = version.workingFolder(paths);
    std::error_code ec;
    if (!file || !folder || !fs::is_regular_file(*file, ec))
        return base::Error(CRPDFViewController::kErrorDomain, 13, base::localized("The document could not be opened."),
                           "The version has no file.");
    // The page may read its own file and nothing beside it: the file gets a
    // folder of its own (the version's working folder), linked when the file
    // system allows and copied otherwise.
    fs::path target = fs::path(*folder) / fs::path(*file).filename();
    // A folder that already exists is no error here, so opening the same version again passes.
    fs::create_directories(*folder, ec);
    if (ec) return base::Error(CRPDFViewController::kErrorDomain, 14, base::localized("The document could not be opened."), ec.message());
    // A hard link left by an earlier open is the same file, and nothing more is done. A missing
    // target, an earlier copy, or a link to a file since replaced is not, and the target is made
    // anew.
    auto same = fs::equivalent(*file, target, ec);
    if (ec || !same) {
        // The file is built under a temporary name and then renamed, so a copy that breaks off
        // never stands under the target's name. A leftover temporary file is removed first,
        // because a hard link cannot be created over an existing name.
        fs::path temporary = target;
        temporary += ".tmp";
        fs::remove(temporary, ec);
        fs::create_hard_link(*file, temporary, ec);
        // Linking fails, for instance, when the two folders lie on different file systems. From
        // here only the copy's outcome counts.
        if (ec) {
            ec.clear();
            fs::copy_file(*file, temporary, fs::copy_options::overwrite_existing, ec);
        }
        if (!ec) fs::rename(temporary, target, ec);
        // Removing the temporary file overwrites `ec`, so the error returned has a fixed text
        // instead of the system's message.
        if (ec) {
            fs::remove(temporary, ec);
            return base::Error(CRPDFViewController::kErrorDomain, 14, base::localized("The document could not be opened."),
                               "The document's file could not be prepared for viewing.");
        }
    }
    return std::pair{fs::path(*folder).string(), target.string()};
}

// The object has to be held by a shared pointer: pdfViewer and the confirmation callbacks use
// weak_from_this, which gives an empty pointer otherwise.
std::shared_ptr<CRDocumentViewer> CRDocumentViewer::create(CRViewerServices services) {
    return std::shared_ptr<CRDocumentViewer>(new CRDocumentViewer(std::move(services)));
}

CRDocumentViewer::CRDocumentViewer(CRViewerServices services) : m_services(std::move(services)) {}

CRDocumentViewer::~CRDocumentViewer() = default;

// The declared type is compared without regard to case and comes before the file's extension. A
// document of type "EPUB" whose file is "a.pdf" is Epub; with no type it is PDF. Whatever matches
// nothing is shown as a web page.
CRDocumentAppType CRDocumentViewer::appTypeForDocument(const Document& document) {
    auto type = base::asciiLowercase(document.appType().value_or(""));
    if (type == "htmlzip") return CRDocumentAppType::HTMLZip;
    if (type == "interaction") return CRDocumentAppType::Interaction;
    if (type == "epub") return CRDocumentAppType::Epub;
    if (type == "pdf" || CRVersionFiles::isPDF(document)) return CRDocumentAppType::PDF;
    return CRDocumentAppType::Web;
}

// The screen gets only a weak reference back to this viewer, so the two do not keep each other
// alive. After resetViewer the next call builds a new screen.
std::shared_ptr<CRPDFViewController> CRDocumentViewer::pdfViewer() {
    if (!m_pdfViewController)
        m_pdfViewController = std::make_shared<CRPDFViewController>(m_services, weak_from_this());
    return m_pdfViewController;
}

void CRDocumentViewer::push(ui::NavigationController& navigationController, std::shared_ptr<ui::ViewController> screen,
                            const DocumentVersion* version) {
    auto& stack = navigationController.viewControllers();
    // A screen below without a title of its own (the library's documents,
    // whose bar holds the view's title button) would have the reader's back
    // button read "Back": it reads the name of the document's folder.
    auto* below = navigationController.topViewController();
    // The navigation item's title, when set, is used even if empty; the screen's own title counts
    // only without one. `version` is null when the PDF screen is merely shown again, and the back
    // button is then left alone.
    if (version && below && below != screen.get() && below->navigationItem().title().value_or(below->title()).empty()) {
        const Document* document = version->document();
        const Folder* folder = document ? document->parentFolder() : nullptr;
        auto name = folder ? folder->displayName() : std::nullopt;
        // Without a usable folder name, none is passed on instead of an empty string.
        below->navigationItem().setBackButtonTitle(name && !name->empty() ? name : std::nullopt);
    }
    // The tabbed viewer is one screen: showing it again brings it to the top
    // instead of pushing it twice.
    if (std::find(stack.begin(), stack.end(), screen) != stack.end()) {
        navigationController.popToViewController(*screen, true);
        return;
    }
    navigationController.pushViewController(std::move(screen), true);
}

// Each case either pushes its screen or leaves an error in `opened`, which the end of the method
// shows. The chapter arguments matter only for HTML-zip documents, the search text only for those
// and PDFs; the view argument is not used.
base::Result<void>
CRDocumentViewer::openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
    DocumentVersion& version, ui::NavigationController& navigationController, ui::View*,
    std::optional<std::string> searchText, std::optional<std::string> chapterName, std::optional<std::string> chapterId,
    std::optional<std::string> chapterFileName) {
    // A text passed in wins over the stored one. The stored one is dropped either way, even if the
    // open then fails, so it cannot turn up in a later document. The reset is needed because an
    // optional that was moved from still holds a value.
    if (!searchText) searchText = std::move(m_nextSearchText);
    m_nextSearchText.reset();
    auto* document = version.document();
    // A version without a document has no type to go by and is treated as a web page.
    auto kind = document ? appTypeForDocument(*document) : CRDocumentAppType::Web;
    base::Result<void> opened;
    switch (kind) {
    case CRDocumentAppType::PDF: {
        auto viewer = pdfViewer();
        // No page is given here. The shared screen is brought up only once the version has opened,
        // so a failure adds just the error screen to the stack.
        opened = viewer->openVersion(version, std::nullopt, searchText);
        if (opened.ok()) push(navigationController, viewer, &version);
        break;
    }
    case CRDocumentAppType::Interaction:
        // No screen is built for this kind; the message reaches the user through the error screen
        // below.
        opened = base::Error(CRPDFViewController::kErrorDomain, 10,
                             base::localized("This document opens in another app."));
        break;
    case CRDocumentAppType::HTMLZip: {
        auto file = version.filePath(m_services.paths);
        auto folder = version.workingFolder(m_services.paths);
        if (!file || !folder) {
            opened = base::Error(CRPDFViewController::kErrorDomain, 12, base::localized("The document could not be opened."),
                                 "The version has no file.");
            break;
        }
        auto viewer = CRXMLDocumentSplitViewController::make(m_services, *file, *folder, titleOf(version),
                                                             version.htmlZipUtilityJSScriptName(),
                                                             version.htmlZipDayNightStylesheetPath());
        if (!viewer.ok()) {
            opened = viewer.error();
            break;
        }
        auto screen = viewer.value();
        // One of the three is enough; all are passed on as they came.
        if (chapterName || chapterId || chapterFileName)
            screen->openChapterForNameOrIdOrFileName(chapterName, chapterId, chapterFileName);
        // Runs after the chapter request, and picks a chapter by its hits only when the caller
        // named none, so the two do not compete.
        if (searchText && !searchText->empty()) {
            screen->tocViewController()->filterContentForTerm(*searchText);
            // Opened from a search result: at the chapter the result named.
            if (!chapterName && !chapterId && !chapterFileName) screen->openFirstChapterWithHits();
        }
        // An absent value counts as no confirmation needed. The callbacks are set even if the
        // document is already confirmed, since the first one asks for the current state on every
        // call.
        if (auto* document = version.document(); document && document->confirmationRequired().value_or(0) != 0) {
            auto* context = version.managedObjectContext();
            // The context is captured as a plain pointer and therefore has to outlive the screen
            // that holds these callbacks.
            auto id = document->objectID();
            // Looked up again at each use: the viewer may outlive the record.
            auto find = [context, id]() -> Document* {
                if (!context) return nullptr;
                auto object = context->existingObjectWithID(id);
                auto* found = object.ok() ? dynamic_cast<Document*>(object.value()) : nullptr;
                // A deleted record gives null: the question below is then answered with no, and
                // the action does nothing.
                return found && !found->isDeleted() ? found : nullptr;
            };
            // Weak, so that a screen still on the stack does not keep this viewer alive.
            std::weak_ptr<CRDocumentViewer> weak = weak_from_this();
            screen->setConfirmation(
                [find] {
                    auto* d = find();
                    return d && !d->isConfirmed();
                },
                [weak, find] {
                    auto self = weak.lock();
                    if (auto* d = find(); self && d) self->viewerWantsConfirmation(*d);
                });
        }
        push(navigationController, screen, &version);
        // Reported after the push, so the delegate hears of it with the screen already handed to
        // the navigation controller.
        viewerDidOpenVersion(version);
        break;
    }
    case CRDocumentAppType::Epub: {
        auto file = version.filePath(m_services.paths);
        auto folder = version.workingFolder(m_services.paths);
        // The opener is an optional service. It is checked before the paths, so without it the
        // message is about ePub support even when the file is missing too.
        if (!m_services.epubOpener) {
            opened = base::Error(CRPDFViewController::kErrorDomain, 15,
                                 base::localized("ePub files cannot be opened in this version."));
            break;
        }
        if (!file || !folder) {
            opened = base::Error(CRPDFViewController::kErrorDomain, 12, base::localized("The document could not be opened."),
                                 "The version has no file.");
            break;
        }
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        CREpubOpening opening;
        opening.path = *file;
        opening.unzipFolder = *folder;
        // A missing document or an unset value means not exportable.
        opening.exportable = document && document->isExportable().value_or(false);
        // Unlike the HTML-zip case, the confirmed state is read once, at opening: a document
        // already confirmed gets no confirmation action.
        if (document && document->confirmationRequired().value_or(0) != 0 && !document->isConfirmed()) {
            opening.confirmationRequired = true;
            auto* context = version.managedObjectContext();
            auto id = document->objectID();
            std::weak_ptr<CRDocumentViewer> weak = weak_from_this();
            // The record is looked up by its ID when the action runs, and a viewer that is gone or
            // a record deleted by then makes it do nothing.
            opening.confirmationAction = [weak, context, id] {
                auto self = weak.lock();
                if (!self || !context) return;
                auto object = context->existingObjectWithID(id);
                auto* found = object.ok() ? dynamic_cast<Document*>(object.value()) : nullptr;
                if (found && !found->isDeleted()) self->viewerWantsConfirmation(*found);
            };
        }
        auto screen = m_services.epubOpener->openEpub(opening);
        if (!screen.ok()) {
            opened = screen.error();
            break;
        }
        push(navigationController, *screen, &version);
        viewerDidOpenVersion(version);
        break;
    }
    case CRDocumentAppType::Web: {
        auto folder = previewFolder(m_services.paths, version);
        if (!folder.ok()) {
            opened = folder.error();
            break;
        }
        auto screen = std::make_shared<CRWebPreviewController>(m_services);
        // The page is given the file in the working folder, not the stored one, so its read access
        // can be held to that folder alone.
        screen->setReadAccessFolder(folder.value().first);
        screen->setVersion(&version);
        screen->setUrl(folder.value().second);
        push(navigationController, screen, &version);
        viewerDidOpenVersion(version);
        break;
    }
    }
    // Reached by every kind. A case that failed has pushed nothing, so the error screen is the
    // only one added; callers get the error as well and need not show it again.
    if (!opened.ok())
        navigationController.pushViewController(
            std::make_shared<CRViewerErrorViewController>(titleOf(version), opened.error().localizedDescription(),
                                                          opened.error().failureReason()),
            true);
    return opened;
}

// Uses the PDF screen whatever the document's type, as appTypeForDocument is not asked. The stored
// search text is used up here too, whether or not the version opens.
base::Result<void> CRDocumentViewer::openVersionWithPDFComponentAtPageWithNavigationController(
    DocumentVersion& version, int page, ui::NavigationController& navigationController) {
    auto viewer = pdfViewer();
    auto searchText = std::move(m_nextSearchText);
    m_nextSearchText.reset();
    auto opened = viewer->openVersion(version, page, searchText);
    if (opened.ok()) push(navigationController, viewer, &version);
    else
        navigationController.pushViewController(
            std::make_shared<CRViewerErrorViewController>(titleOf(version), opened.error().localizedDescription(),
                                                          opened.error().failureReason()),
            true);
    return opened;
}

bool CRDocumentViewer::openPDFComponentWithController(ui::NavigationController& navigationController) {
    // Returns false and leaves the stack untouched when no PDF screen exists or it holds no
    // documents.
    if (!m_pdfViewController || m_pdfViewController->documentCount() == 0) return false;
    push(navigationController, m_pdfViewController);
    return true;
}

base::Result<void> CRDocumentViewer::closeDocument() {
    // With no PDF screen there is nothing to close, which counts as success; none is created for
    // this.
    if (!m_pdfViewController) return {};
    return m_pdfViewController->closeCurrentDocument();
}

void CRDocumentViewer::resetViewer() {
    if (!m_pdfViewController) return;
    // Taken out of the member first, so a call that comes back to this viewer during closing finds
    // no PDF screen. The local pointer keeps the screen alive until it has left the stack.
    auto viewer = std::move(m_pdfViewController);
    (void)viewer->closeAllDocuments();
    if (auto* nav = viewer->navigationController()) {
        auto& stack = nav->viewControllers();
        auto at = std::find(stack.begin(), stack.end(), viewer);
        // Goes back to the screen just below, taking those above along: from library, PDF, error
        // only library remains. At the bottom of the stack there is nothing to go back to, and the
        // screen stays.
        if (at != stack.end() && at != stack.begin()) nav->popToViewController(**(at - 1), false);
    }
}

void CRDocumentViewer::viewerDidOpenVersion(DocumentVersion& version) {
    if (auto d = delegate()) d->didOpenVersion(version);
}

void CRDocumentViewer::viewerDidCloseVersion(DocumentVersion& version) {
    if (auto d = delegate()) d->didCloseVersion(version);
}

void CRDocumentViewer::viewerWantsFullScreen(bool fullScreen) {
    // A repeated request is ignored, so the delegate gets one pair of calls for each real change.
    if (fullScreen == m_fullScreen) return;
    auto d = delegate();
    // The state changes between the two calls: the "will" call still sees the old value, the "did"
    // call the new one. The delegate is fetched once, so both go to the same object.
    if (d) fullScreen ? d->documentViewerWillOpenFullScreen() : d->documentViewerWillCloseFullScreen();
    m_fullScreen = fullScreen;
    if (d) fullScreen ? d->documentViewerDidOpenFullScreen() : d->documentViewerDidCloseFullScreen();
}

// The confirmation actions of the HTML-zip and ePub screens end here. Confirming is left to the
// delegate; without one, nothing happens.
void CRDocumentViewer::viewerWantsConfirmation(Document& document) {
    if (auto d = delegate()) d->confirmDocument(document);
}

} // namespace corvane
