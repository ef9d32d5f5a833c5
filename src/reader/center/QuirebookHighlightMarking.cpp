/*
 * Works through the highlights in the order given, editing one HTML string. Each is searched for
 * in the text as the earlier ones left it, so a highlight whose locator runs across an element
 * already inserted is no longer found there.
 */
#include "reader/center/QuirebookHighlightMarking.h"

#include "reader/share/QuirebookSharingProvider.h"

namespace corvane {

std::string QuirebookHighlightMarking::htmlMarkingHighlights(std::string html, const std::vector<Highlight>& highlights) {
    for (const auto& highlight : highlights) {
        // Both optionals are dereferenced below, and empty content would leave nothing to mark.
        if (!highlight.highlightId || !highlight.content || highlight.content->empty()) continue;
        const std::string content = *highlight.content;
        const std::string pre = highlight.contentPre.value_or("");
        const std::string post = highlight.contentPost.value_or("");
        // An empty note counts as no note when the tap handler is chosen.
        const std::string handler = highlight.noteForHighlight && !highlight.noteForHighlight->empty()
                                        ? "callHighlightWithNoteURL(this);"
                                        : "callHighlightURL(this);";
        // The id and class are the store's; written as attribute text all the same.
        const std::string tag = "<highlight id=\"" + QuirebookSharingProvider::escapedHTML(*highlight.highlightId) +
                                "\" onclick=\"" + handler + "\" class=\"" +
                                Highlight::styleClassName(highlight.type) + "\">" + content + "</highlight>";
        const std::string locator =
            Highlight::stripSentenceSpans(pre + content + post);
        if (locator.empty()) continue;
        // Only the first match is marked, so the text before and after is what tells repeated
        // passages apart.
        const auto at = html.find(locator);
        if (at == std::string::npos) continue;
        const std::size_t start = at + pre.size();
        // std::string::replace throws for a start past the end, so such a highlight is skipped.
        if (start > html.size()) continue;
        html.replace(start, std::min(content.size(), html.size() - start), tag);
    }
    return html;
}

} // namespace corvane
