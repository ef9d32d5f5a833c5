#include "news/screens/CRMessageHTML.h"

#include "base/Localization.h"
#include "core/services/CRUtilities.h"

namespace corvane::CRMessageHTML {

namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

const char* labelKeyOfType(const std::string& type) {
    if (type == "document") return "Document";
    if (type == "eform-definition") return "eForm";
    if (type == "weblink") return "Weblink";
    if (type == "news") return "News";
    return nullptr;
}

} // namespace

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string percentEncode(std::string_view text, bool keepSlashes) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                c == '.' || c == '_' || c == '~' || (keepSlashes && c == '/');
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> linkOfItem(const std::string& type, const CRMessageAttachmentItem& item) {
    if (type == "document") {
        // The path names a file of the library; a leading "/" would read as the host's root.
        std::string_view path = item.address;
        while (path.starts_with('/')) path.remove_prefix(1);
        return "corvane://documentation/viewer/" + percentEncode(path, true) + "?page=1";
    }
    if (type == "eform-definition") {
        std::string_view path = item.address;
        while (path.starts_with('/')) path.remove_prefix(1);
        return "corvane://eforms/editor/" + percentEncode(path, true);
    }
    if (type == "weblink") return "corvane://weblinks/viewer?linkEntryID=" + percentEncode(item.address, false);
    if (type == "news") return std::string("corvane://news");
    return std::nullopt;
}

std::string attachmentLinksHTML(const std::vector<CRMessageAttachmentRef>& attachments, const std::string& note,
                                const CRMessageAttachmentResolver& resolve, const std::string& paperclipTag) {
    std::string out;
    for (const auto& attachment : attachments) {
        const char* label = attachment.type ? labelKeyOfType(*attachment.type) : nullptr;
        std::optional<CRMessageAttachmentItem> item;
        if (label && resolve) item = resolve(*attachment.type, attachment.guid.value_or(""));
        auto link = item ? linkOfItem(*attachment.type, *item) : std::nullopt;
        if (!link) {
            out += note;
            continue;
        }
        out += escapeHTML(base::localized(label)) + ": " + paperclipTag + " <a href=\"" + escapeHTML(*link) + "\">" +
               escapeHTML(item->name) + "</a><p class=\"ex2\"></p>";
    }
    return out;
}

std::optional<std::string> composeMessageHTML(const std::optional<std::string>& base64Text,
                                              const std::vector<CRMessageAttachmentRef>& attachments,
                                              const std::string& note, const CRMessageAttachmentResolver& resolve,
                                              const std::string& paperclipTag) {
    std::optional<std::string> text = base64Text ? CRUtilities::decodeBase64String(*base64Text) : std::nullopt;
    if (!attachments.empty()) {
        std::string links = attachmentLinksHTML(attachments, note, resolve, paperclipTag);
        std::string body = text.value_or("") + " <br> ";
        if (!note.empty() && links.find(note) != std::string::npos) {
            // The note goes where the server's text asks for it; a text that
            // does not keeps it among the lines, so that an item not on the
            // device is never left out without a word.
            if (body.find("@4%") != std::string::npos) {
                replaceAll(links, note, "");
                replaceAll(body, "@4%", note);
            }
        } else {
            replaceAll(body, "@4%", "");
        }
        if (body.find("@3%") != std::string::npos) replaceAll(body, "@3%", links);
        else body += "<br>" + links;
        return body;
    }
    if (!text) return std::nullopt;
    replaceAll(*text, "@3%", "");
    replaceAll(*text, "@4%", "");
    return text;
}

std::string styledHTML(const std::string& html, const std::string& themeCSS, const std::optional<std::string>& script,
                       const std::string& nonce) {
    if (!script) return html;
    std::string css = themeCSS;
    replaceAll(css, "\n", "");
    replaceAll(css, "</", "<\\/"); // a style sheet never closes its element
    std::string safeScript = *script;
    replaceAll(safeScript, "</script", "<\\/script");
    // The message's text is never searched for a place of its own: whatever
    // it holds (a script before its head, a "<head>" inside an attribute)
    // comes after the policy, which the viewer also serves as the page's
    // header. A head or html element of the message's is merged by the
    // parser into this one.
    const std::string head = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + contentPolicy(nonce) +
                             "\"><style>" + css + "body { font-size: 28px; }</style><script nonce=\"" + nonce +
                             "\">" + safeScript + "</script>";
    return "<html><head>" + head + "</head><body>" + html + "</body></html>";
}

std::string contentPolicy(const std::string& nonce) {
    // The web view's own scripts come from the page's origin and evaluate the
    // app's calls; no script written into the message runs (no inline
    // script, handler attribute or "javascript:" link without the nonce).
    std::string safeNonce;
    for (char c : nonce)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') safeNonce += c;
    return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; object-src 'none'; "
           "base-uri 'none'; script-src 'self' 'unsafe-eval' 'nonce-" + safeNonce + "'";
}

} // namespace corvane::CRMessageHTML
