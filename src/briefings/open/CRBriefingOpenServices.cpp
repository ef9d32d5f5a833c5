/*
 * Checks the bundle of dependencies before a briefing is opened. Empty required members are
 * returned by name, the bridge's own gaps prefixed with "briefing."; an empty list means nothing
 * required is missing.
 */
#include "briefings/open/CRBriefingOpenServices.h"

namespace corvane {

std::vector<std::string> CRBriefingOpenServices::verify() const {
    std::vector<std::string> missing;
    if (!mainContext) missing.push_back("mainContext");
    if (paths.empty()) missing.push_back("paths");
    if (!web.makeWebView) missing.push_back("web.makeWebView");
    if (!viewer.makeWebView) missing.push_back("viewer.makeWebView");
    if (!brightnessPopover) missing.push_back("brightnessPopover");
    for (auto& name : briefing.verify()) missing.push_back("briefing." + name);
    return missing;
}

} // namespace corvane
