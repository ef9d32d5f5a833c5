/*
 * Fixes the viewer's page mode for briefing sections and passes two of its events on to the
 * embedding screen. The delegate is held weakly, so events after its end are dropped.
 */
#include "briefings/open/CRBriefingPDFViewController.h"

namespace corvane {

CRBriefingPDFViewController::CRBriefingPDFViewController(CRViewerServices services)
    : CRPDFViewController(std::move(services)) {}

void CRBriefingPDFViewController::configure() { setCurrentViewMode(DocumentHorizontal); }

void CRBriefingPDFViewController::didUpdateBarButtons() {
    if (auto delegate = m_delegate.lock()) delegate->pdfViewControllerDidUpdateBarButtons();
}

void CRBriefingPDFViewController::didSaveAnnotations() {
    if (auto delegate = m_delegate.lock()) delegate->pdfViewControllerDidSaveAnnotations();
}

} // namespace corvane
