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
// kind, the empty one included, the default page. The screen made has its
// detail set; its caller sets the search term and wraps it.
class SubstitutableDetailViewControllerFactory {
public:
    enum class ViewerKind { Web, PDF, Other };

    static ViewerKind viewerKindOfSection(const BriefingSection& section);
    static std::shared_ptr<ui::ViewController> detailViewControllerWithBriefing(const CRBriefingOpenServices& services,
                                                                                Briefing& briefing);
    static std::shared_ptr<ui::ViewController> detailViewControllerWithBriefingSection(
        const CRBriefingOpenServices& services, BriefingSection& section);
};

} // namespace corvane
