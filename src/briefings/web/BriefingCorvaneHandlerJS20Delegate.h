#pragma once

#include <optional>
#include <string>

namespace corvane {

// The briefing contents list, as far as a section page may steer it.
class CRBriefingContentsViewControllerProtocol {
public:
    virtual ~CRBriefingContentsViewControllerProtocol() = default;
    // Selects and opens the section whose mapping section has `sectionName`,
    // and has its viewer jump to `anchorName` when one is given.
    virtual void activateSectionAnchorName(const std::string& sectionName,
                                           const std::optional<std::string>& anchorName) = 0;
};

// The host of a briefing section page (the section viewer).
class BriefingCorvaneHandlerJS20Delegate {
public:
    struct Size {
        double width = 0;
        double height = 0;
    };

    virtual ~BriefingCorvaneHandlerJS20Delegate() = default;
    // The page the bridge prepared is written; the host loads the bridge's url().
    virtual void reloadFromHandlerURL() = 0;
    // The contents list the page's activateSection goes to; none when the
    // viewer stands alone.
    virtual CRBriefingContentsViewControllerProtocol* contentsListController() = 0;
    // The size of the web view showing the page, in points.
    virtual Size webControlSize() const = 0;
};

} // namespace corvane
