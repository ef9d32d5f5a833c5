#pragma once

#include <optional>
#include <string>

namespace corvane {

// One page of an HTML-zip package: what the table of contents, the favourites
// and the viewer ask to show, and what the viewer says it shows.
struct CRHTMLZipPage {
    // The title shown for the page.
    std::optional<std::string> title;
    // The page file relative to the package folder ("a.html", "sub/b.html"), without "#mark".
    std::optional<std::string> path;
    // The page's vertical scroll offset, in points.
    std::optional<double> scrollPosition;

    // A record with all three set; an absent text becomes the empty text.
    static CRHTMLZipPage initWithTitlePathScrollPosition(const std::optional<std::string>& title,
                                                         const std::optional<std::string>& path, double scroll) {
        return CRHTMLZipPage{title.value_or(""), path.value_or(""), scroll};
    }
    bool operator==(const CRHTMLZipPage&) const = default;
};

} // namespace corvane
