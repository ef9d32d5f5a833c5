#include "viewers/screens/CRDocumentViewer.h"

#include <algorithm>

#include "base/Localization.h"
#include "documents/Document.h"
#include "documents/DocumentVersion.h"
#include "ui/NavigationController.h"
#include "viewers/screens/CRPDFViewController.h"
#include "viewers/screens/CRViewerErrorViewController.h"

namespace corvane {

namespace {

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string titleOf(DocumentVersion& version) {
    if (auto* document = version.document())
        if (auto name = document->displayName(); name && !name->empty()) return *name;
    return version.fileName().value_or(base::localized("Document"));
}

} // namespace

std::shared_ptr<CRDocumentViewer> CRDocumentViewer::create(CRViewerServices services) {
    return std::shared_ptr<CRDocumentViewer>(new CRDocumentViewer(std::move(services)));
}

CRDocumentViewer::CRDocumentViewer(CRViewerServices services) : m_services(std::move(services)) {}

CRDocumentViewer::~CRDocumentViewer() = default;

CRDocumentAppType CRDocumentViewer::appTypeForDocument(const Document& document) {
    auto type = lowercased(document.appType().value_or(""));
    if (type == "htmlzip") return CRDocumentAppType::HTMLZip;
    if (type == "interaction") return CRDocumentAppType::Interaction;
    if (type == "pdf" || document.isPDF()) return CRDocumentAppType::PDF;
    return CRDocumentAppType::Web;
}

std::shared_ptr<CRPDFViewController> CRDocumentViewer::pdfViewer() {
    if (!m_pdfViewController)
        m_pdfViewController = std::make_shared<CRPDFViewController>(m_services, weak_from_this());
    return m_pdfViewController;
}

void CRDocumentViewer::push(ui::NavigationController& navigationController, std::shared_ptr<ui::ViewController> screen) {
    auto& stack = navigationController.viewControllers();
    // The tabbed viewer is one screen: showing it again brings it to the top
    // instead of pushing it twice.
    if (std::find(stack.begin(), stack.end(), screen) != stack.end()) {
        navigationController.popToViewController(*screen, true);
        return;
    }
    navigationController.pushViewController(std::move(screen), true);
}

base::Result<void>
CRDocumentViewer::openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
    DocumentVersion& version, ui::NavigationController& navigationController, ui::View*,
    std::optional<std::string> searchText, std::optional<std::string>, std::optional<std::string>,
    std::optional<std::string>) {
    if (!searchText) searchText = std::move(m_nextSearchText);
    m_nextSearchText.reset();
    auto* document = version.document();
    auto kind = document ? appTypeForDocument(*document) : CRDocumentAppType::Web;
    base::Result<void> opened;
    switch (kind) {
    case CRDocumentAppType::PDF: {
        auto viewer = pdfViewer();
        opened = viewer->openVersion(version, std::nullopt, searchText);
        if (opened.ok()) push(navigationController, viewer);
        break;
    }
    case CRDocumentAppType::Interaction:
        opened = base::Error(CRPDFViewController::kErrorDomain, 10,
                             base::localized("This document opens in another app."));
        break;
    case CRDocumentAppType::HTMLZip:
    case CRDocumentAppType::Web:
        opened = base::Error(CRPDFViewController::kErrorDomain, 11,
                             base::localized("This kind of document cannot be shown."));
        break;
    }
    if (!opened.ok())
        navigationController.pushViewController(
            std::make_shared<CRViewerErrorViewController>(titleOf(version), opened.error().localizedDescription(),
                                                          opened.error().failureReason()),
            true);
    return opened;
}

base::Result<void> CRDocumentViewer::openVersionWithPDFComponentAtPageWithNavigationController(
    DocumentVersion& version, int page, ui::NavigationController& navigationController) {
    auto viewer = pdfViewer();
    auto searchText = std::move(m_nextSearchText);
    m_nextSearchText.reset();
    auto opened = viewer->openVersion(version, page, searchText);
    if (opened.ok()) push(navigationController, viewer);
    else
        navigationController.pushViewController(
            std::make_shared<CRViewerErrorViewController>(titleOf(version), opened.error().localizedDescription(),
                                                          opened.error().failureReason()),
            true);
    return opened;
}

bool CRDocumentViewer::openPDFComponentWithController(ui::NavigationController& navigationController) {
    if (!m_pdfViewController || m_pdfViewController->documentCount() == 0) return false;
    push(navigationController, m_pdfViewController);
    return true;
}

base::Result<void> CRDocumentViewer::closeDocument() {
    if (!m_pdfViewController) return {};
    return m_pdfViewController->closeCurrentDocument();
}

void CRDocumentViewer::resetViewer() {
    if (!m_pdfViewController) return;
    auto viewer = std::move(m_pdfViewController);
    (void)viewer->closeAllDocuments();
    if (auto* nav = viewer->navigationController()) {
        auto& stack = nav->viewControllers();
        auto at = std::find(stack.begin(), stack.end(), viewer);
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
    if (fullScreen == m_fullScreen) return;
    auto d = delegate();
    if (d) fullScreen ? d->documentViewerWillOpenFullScreen() : d->documentViewerWillCloseFullScreen();
    m_fullScreen = fullScreen;
    if (d) fullScreen ? d->documentViewerDidOpenFullScreen() : d->documentViewerDidCloseFullScreen();
}

void CRDocumentViewer::viewerWantsConfirmation(Document& document) {
    if (auto d = delegate()) d->confirmDocument(document);
}

} // namespace corvane
