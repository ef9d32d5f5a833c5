#include "web/internal/StillDocument.h"

#include "base/HTMLDocument.h"
#include "base/Localization.h"
#include "web/WebTypes.h"

namespace web::internal {

base::Result<std::string> stillDocument(std::string_view html) {
    if (html.size() > kMaxStillDocumentBytes)
        return webError(kWebErrorInvalidArgument, base::localized("The page is larger than the app shows without its scripts"));
    // An empty file is an empty page.
    if (html.find_first_not_of(" \t\r\n\f") == std::string_view::npos) return std::string("<!DOCTYPE html>");
    auto page = base::HTMLDocument::parse(html);
    if (!page) return webError(kWebErrorInvalidArgument, page.error().localizedDescription());
    if (!page->isComplete())
        return webError(kWebErrorInvalidArgument, base::localized("The page is nested too deeply to be shown"));
    // "_blank" on every element that follows a link or sends a form, whether
    // it names a target or not (an SVG link would ignore a base's target), and
    // on every other that names one.
    auto targeted = page->nodesForXPath("//a | //area | //form | //base | //*[@target]");
    auto formTargeted = page->nodesForXPath("//*[@formtarget]");
    if (!targeted || !formTargeted)
        return webError(kWebErrorInvalidArgument, base::localized("The page could not be shown"));
    for (auto& element : *targeted) element.setAttribute("target", "_blank");
    for (auto& element : *formTargeted) element.setAttribute("formtarget", "_blank");
    return page->inertMarkup();
}

} // namespace web::internal
