/*
 * Cuts the decoded path at its last slash: "text/a.xhtml" gives "text", while "a.xhtml" gives
 * empty text, not none.
 */
#include "reader/book/QBResource.h"

namespace corvane {

std::optional<std::string> QBResource::folderPath() const {
    if (!href || href->empty() || !fullHref) return std::nullopt;
    const auto slash = fullHref->rfind('/');
    if (slash == std::string::npos) return std::string();
    return fullHref->substr(0, slash);
}

} // namespace corvane
