// fuzz-sources: src/news/screens/CRMessageHTML.cpp
// fuzz-headers: corvane_news_screens
// A status message's text is the operator's HTML, read from a server: the
// viewer's page is the app's head (its content policy first), then the
// text as it stands. Whatever the text holds, nothing of it comes before
// the policy, the policy is the one for the page's nonce, the text is not
// searched or changed, and the attachment lines composed from the store's
// names never become markup; nothing may crash.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "news/screens/CRMessageHTML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace html = corvane::CRMessageHTML;
    const std::string nonce = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const auto page = html::styledHTML(text, "body { color: red; }", std::string("bridge();"), nonce);
    const std::string head =
        "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" + html::contentPolicy(nonce) + "\">";
    if (page.rfind(head, 0) != 0) std::abort();
    const std::string tail = "</head><body>" + text + "</body></html>";
    if (page.size() < tail.size() || page.compare(page.size() - tail.size(), tail.size(), tail) != 0) std::abort();
    // A nonce, whatever it is made of, adds no directive and no quote.
    const auto policy = html::contentPolicy(text);
    const auto count = [](const std::string& s, char c) { return std::count(s.begin(), s.end(), c); };
    if (count(policy, ';') != count(html::contentPolicy(""), ';') || count(policy, '\'') != count(html::contentPolicy(""), '\'') ||
        policy.find_first_of("\",\r\n") != std::string::npos)
        std::abort();

    // An attachment whose item's name and address are the input.
    const std::vector<corvane::CRMessageAttachmentRef> attachments = {
        {std::string("document"), std::string("g1")}, {std::string("weblink"), std::string("g2")}};
    const auto resolve = [&](const std::string&, const std::string&) {
        return std::optional<corvane::CRMessageAttachmentItem>(corvane::CRMessageAttachmentItem{text, text});
    };
    const auto lines = html::attachmentLinksHTML(attachments, "", resolve, "<img>");
    const auto escaped = html::escapeHTML(text);
    if (escaped.find_first_of("<>\"'") != std::string::npos) std::abort();
    // Only the app's own markup: the links and the spacer paragraphs.
    std::size_t tags = 0;
    for (std::size_t at = lines.find('<'); at != std::string::npos; at = lines.find('<', at + 1)) ++tags;
    if (tags != 2 * 5) std::abort();
    return 0;
}
