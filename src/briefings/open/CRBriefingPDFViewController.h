#pragma once

#include <memory>

#include "viewers/screens/CRPDFViewController.h"

namespace corvane {

// What the screen that embeds a briefing's PDF viewer hears of it.
class CRBriefingPDFViewControllerDelegate {
public:
    virtual ~CRBriefingPDFViewControllerDelegate() = default;
    // A page was turned to, a document shown or a mode changed: the bars
    // were made anew.
    virtual void pdfViewControllerDidUpdateBarButtons() = 0;
    // The reader's notes were written into the shown file.
    virtual void pdfViewControllerDidSaveAnnotations() = 0;
};

// The app's PDF viewer set up for briefing sections: one page at a time,
// the pages side by side and turned one by one (the document view mode
// "horizontal"). It shows no read confirmation: a briefing's file is no
// library version.
class CRBriefingPDFViewController : public CRPDFViewController {
public:
    explicit CRBriefingPDFViewController(CRViewerServices services);
    const char* typeName() const override { return "CRBriefingPDFViewController"; }

    // The briefing view settings; call before the view is shown.
    void configure();
    void setDelegate(std::weak_ptr<CRBriefingPDFViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }

protected:
    void didUpdateBarButtons() override;
    void didSaveAnnotations() override;

private:
    std::weak_ptr<CRBriefingPDFViewControllerDelegate> m_delegate;
};

} // namespace corvane
