#pragma once

#include <memory>
#include <string>

#include "briefings/open/CRBriefingOpenServices.h"

namespace ui {
class ViewController;
}

namespace corvane {

class Briefing;
class BriefingSection;

// Picks and makes the detail screen of an open briefing: the summary page
// for the briefing itself, and for a section the viewer its mapping
// section's kind asks for, compared without regard to case: "Web" (also a
// section with no kind at all) the section-page viewer, "PDF" the PDF
// viewer (the plain page-by-page one where the operator chose it), any other
// kind ("Native", the empty one included) the default page, which shows the
// section's first document whose file is there in the viewer that
// document's type asks for: text, an image or a web page in a read-only
// preview, PDF documents in the PDF viewer. The screen made has its detail
// set; its caller sets the search term and wraps it.
class SubstitutableDetailViewControllerFactory {
public:
    enum class ViewerKind { Web, PDF, Other };
    // The viewer a document asks for by its type (a MIME type) or, for a
    // type the app does not know, by its file name's extension.
    enum class DocumentKind { Preview, PDF, None };

    static ViewerKind viewerKindOfSection(const BriefingSection& section);
    static DocumentKind documentKindOf(const std::string& type, const std::string& fileName);
    static std::shared_ptr<ui::ViewController> detailViewControllerWithBriefing(const CRBriefingOpenServices& services,
                                                                                Briefing& briefing);
    static std::shared_ptr<ui::ViewController> detailViewControllerWithBriefingSection(
        const CRBriefingOpenServices& services, BriefingSection& section);
};

} // namespace corvane
