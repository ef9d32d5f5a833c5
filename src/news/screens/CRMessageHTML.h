#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The library item a status message's attachment points to, as the store
// finds it: its name and the part of its address the link carries (a
// document's folder path and file name, an eForm's server path, a weblink's
// id; nothing for the news).
struct CRMessageAttachmentItem {
    std::string name;
    std::string address;
};

// One attachment of a message: its kind ("document", "eform-definition",
// "weblink", "news") and the id of its item.
struct CRMessageAttachmentRef {
    std::optional<std::string> type;
    std::optional<std::string> guid;
};

// Finds an attachment's item in the store; none when there is no such item.
using CRMessageAttachmentResolver =
    std::function<std::optional<CRMessageAttachmentItem>(const std::string& type, const std::string& guid)>;

// The HTML of a message as the viewer shows it. The server's text is the
// operator's HTML and stays as it is; everything this code adds from the
// store (item names, paths, ids) is escaped for HTML and percent-encoded in
// links, so that a name never becomes markup or leaves its link.
namespace CRMessageHTML {

std::string escapeHTML(std::string_view text);
// Percent-encodes every byte but the unreserved ones; `keepSlashes` keeps
// "/" so a path stays a path.
std::string percentEncode(std::string_view text, bool keepSlashes);

// The link into the app of an attachment kind and its item; none for a kind
// the app does not know.
std::optional<std::string> linkOfItem(const std::string& type, const CRMessageAttachmentItem& item);

// One line per attachment: its kind's label, the paperclip, a link; `note`
// for one that cannot be resolved.
std::string attachmentLinksHTML(const std::vector<CRMessageAttachmentRef>& attachments, const std::string& note,
                                const CRMessageAttachmentResolver& resolve, const std::string& paperclipTag);

// A status message's HTML from its Base64 text and its attachments: the
// server's "@3%" marks the place of the attachment lines, "@4%" that of the
// note about attachments not found. None without text and attachments.
std::optional<std::string> composeMessageHTML(const std::optional<std::string>& base64Text,
                                              const std::vector<CRMessageAttachmentRef>& attachments,
                                              const std::string& note, const CRMessageAttachmentResolver& resolve,
                                              const std::string& paperclipTag);

// The page the viewer loads: a head of the app's (the content policy, the
// theme's style sheet on one line with the body font size, the app's
// script), then `html` as it stands in the body. Without the script, `html`
// as it stands.
std::string styledHTML(const std::string& html, const std::string& themeCSS, const std::optional<std::string>& script,
                       const std::string& nonce);

// The page's content policy: the app's script (by `nonce`) and the web
// view's own run, no script the message brings. The viewer serves it as the
// page's header too.
std::string contentPolicy(const std::string& nonce);

} // namespace CRMessageHTML

} // namespace corvane
