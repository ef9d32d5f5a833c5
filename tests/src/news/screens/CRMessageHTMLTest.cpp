/*
 * Checks that the HTML built for a message's attachments, text and page head matches exact
 * expected strings, and that a clicked link's scheme decides what navigation does. The link and
 * marker tests share one in-memory table and one note text, so a change to either moves their
 * expectations together. Link format is pinned in the first test; the marker test reuses the
 * produced line and looks only at where it lands. The page tests compare positions inside the
 * finished page, because order in the head matters there.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/Base64.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "news/screens/CRMessageHTML.h"

namespace html = corvane::CRMessageHTML;
using corvane::CRMessageAttachmentItem;
using corvane::CRMessageAttachmentRef;

namespace {

// Has no character that HTML escaping changes, so the expected strings can hold it verbatim.
const std::string kNote = "NOTE";

// A store of one item per kind, hostile names included.
std::optional<CRMessageAttachmentItem> resolve(const std::string& type, const std::string& guid) {
    // Keyed by the exact pair of type and guid, so "Document" with "d1" finds nothing although
    // "document" with "d1" does. In each value the shown name comes first and the part that goes
    // into the link's address second.
    static const std::map<std::pair<std::string, std::string>, CRMessageAttachmentItem> items = {
        {{"document", "d1"}, {"Manual \"A\" & B", "Manuals/Ops & Co/manual 1.pdf"}},
        {{"document", "d2"}, {"<script>alert(1)</script>", "/../x\"><script>.pdf"}},
        {{"eform-definition", "e1"}, {"Fuel", "forms/fuel?x=1#y"}},
        {{"weblink", "w1"}, {"Crew portal", "a&b=c"}},
        {{"news", "n1"}, {"News 'one'", ""}},
    };
    auto found = items.find({type, guid});
    if (found == items.end()) return std::nullopt;
    return found->second;
}

std::string linesOf(std::vector<CRMessageAttachmentRef> attachments) {
    return html::attachmentLinksHTML(attachments, kNote, resolve, "");
}

} // namespace

TEST(MessageHTML, EachKindLinksIntoTheAppWithItsNameEscapedAndItsAddressEncoded) {
    const struct {
        const char* type;
        const char* guid;
        // Name and address are escaped differently. For d1 the "&" becomes "&amp;" in the name but
        // "%26" in the address, where slashes stay as separators. The leading slash of d2 is not
        // doubled: "/../x" after "viewer/" gives "viewer/../x". In e1 "?" and "#" turn into %3F
        // and %23, so they cannot start a query or a fragment.
        std::string expected;
    } rows[] = {
        {"document", "d1",
         "Document:  <a href=\"corvane://documentation/viewer/Manuals/Ops%20%26%20Co/manual%201.pdf?page=1\">"
         "Manual &quot;A&quot; &amp; B</a><p class=\"ex2\"></p>"},
        // A name never becomes markup, a path never leaves its attribute (the link handler confines the path).
        {"document", "d2",
         "Document:  <a href=\"corvane://documentation/viewer/../x%22%3E%3Cscript%3E.pdf?page=1\">"
         "&lt;script&gt;alert(1)&lt;/script&gt;</a><p class=\"ex2\"></p>"},
        {"eform-definition", "e1",
         "eForm:  <a href=\"corvane://eforms/editor/forms/fuel%3Fx%3D1%23y\">Fuel</a><p class=\"ex2\"></p>"},
        {"weblink", "w1",
         "Weblink:  <a href=\"corvane://weblinks/viewer?linkEntryID=a%26b%3Dc\">Crew portal</a><p class=\"ex2\"></p>"},
        {"news", "n1", "News:  <a href=\"corvane://news\">News &#39;one&#39;</a><p class=\"ex2\"></p>"},
        // Not found, a kind in another case, no kind: the note.
        {"document", "missing", kNote},
        {"Document", "d1", kNote},
        {nullptr, "d1", kNote},
    };
    for (const auto& row : rows) {
        // A std::string must not be built from a null pointer, so the row without a type becomes
        // nullopt; the failure text below needs the same check.
        CRMessageAttachmentRef ref{row.type ? std::optional<std::string>(row.type) : std::nullopt, row.guid};
        EXPECT_EQ(linesOf({ref}), row.expected) << (row.type ? row.type : "(none)") << " " << row.guid;
    }
    // An empty list gives an empty string, not the note: the note stands for an item that was not
    // found.
    EXPECT_EQ(linesOf({}), "");
}

TEST(MessageHTML, TheServersMarkersPlaceTheLinesAndTheNote) {
    // Message texts arrive as Base64, so each readable row is encoded first.
    auto b64 = [](std::string_view text) { return base::Base64::encode(text); };
    const std::vector<CRMessageAttachmentRef> news{{"news", "n1"}};
    const std::vector<CRMessageAttachmentRef> missing{{"news", "gone"}};
    // Taken from the link builder, so a new link format does not break the placement rows.
    const std::string line = linesOf(news);
    const struct {
        // The marker @3% is replaced by the link lines and @4% by the note. Without @3% the lines
        // follow the text after " <br> <br>", a break that the "a @4% b" row gets even with no
        // line to show. With no attachments both markers vanish and no break is added: "x @3% y
        // @4%" gives "x  y ". An absent text and one that is not Base64 both give nullopt.
        std::optional<std::string> text;
        std::vector<CRMessageAttachmentRef> attachments;
        std::optional<std::string> expected;
    } rows[] = {
        {b64("see @3% here"), news, "see " + line + " here <br> "},
        {b64("see"), news, "see <br> <br>" + line},
        {b64("a @4% b"), missing, "a " + kNote + " b <br> <br>"},
        // Without a place for the note it stands with the lines: a missing item is never left unsaid.
        {b64("a b"), missing, "a b <br> <br>" + kNote},
        {b64("read: @3%"), missing, "read: " + kNote + " <br> "},
        {b64("x @3% y @4%"), {}, "x  y "},
        {std::nullopt, {}, std::nullopt},
        {std::string("not base64 !!"), {}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(html::composeMessageHTML(row.text, row.attachments, kNote, resolve, ""), row.expected)
            << row.text.value_or("(none)");
}

TEST(MessageHTML, ThePageCarriesTheStyleAndOnlyTheAppsScript) {
    const std::string css = "body {\ncolor: red;\n}</style>";
    auto page = html::styledHTML("<p>hi</p>", css, std::string("bridge();"), "N1");
    EXPECT_EQ(page.find("<html><head><meta http-equiv=\"Content-Security-Policy\""), 0u);
    EXPECT_NE(page.find("script-src 'self' 'unsafe-eval' 'nonce-N1'\""), std::string::npos);
    // Line feeds are dropped from the style and "</" becomes "<\/", so the style text cannot close
    // its own element early. The font-size rule comes after it and so wins over a body rule of
    // equal specificity.
    EXPECT_NE(page.find("<style>body {color: red;}<\\/style>body { font-size: 28px; }</style>"), std::string::npos);
    // The script's nonce must equal the one in the policy, or the browser refuses to run the
    // inline script.
    EXPECT_NE(page.find("<script nonce=\"N1\">bridge();</script></head><body><p>hi</p></body></html>"),
              std::string::npos);
    // A document's head takes them; an upper-case head is wrapped like a fragment.
    EXPECT_EQ(html::styledHTML("<html><head></head><body>x</body></html>", "", std::string("s"), "N")
                  .find("<html><head><meta"),
              0u);
    EXPECT_EQ(html::styledHTML("<HEAD></HEAD>", "", std::string("s"), "N").find("<html><head><meta"), 0u);
    // Without the script the page stands as it is.
    EXPECT_EQ(html::styledHTML("<p>hi</p>", css, std::nullopt, "N"), "<p>hi</p>");
}

// Whatever a message holds comes after the app's head and its policy, as
// it stands: nothing of it is searched for a place of its own. The first
// two layouts came from an outside attack on the viewer.
TEST(MessageHTML, NoTextOfTheMessageComesBeforeThePolicy) {
    // Each message needs the word "alert", since the last check in the loop searches for its first
    // occurrence.
    const std::vector<std::string> messages = {
        "<script>alert(document.title)</script><head>",
        "<p title=\"<head>\">x</p><script>alert(1)</script>",
        "<img src=x onerror=alert(1)><html><head><title>t</title></head><body>b</body></html>",
    };
    const std::string policy = html::contentPolicy("N1");
    EXPECT_NE(policy.find("script-src 'self' 'unsafe-eval' 'nonce-N1'"), std::string::npos);
    // The nonce here tries to add a directive of its own. Looking for "*" works as a check because
    // the policy has no wildcard itself.
    EXPECT_EQ(html::contentPolicy("N1'; script-src *").find('*'), std::string::npos) << "a nonce stays a nonce";
    for (const auto& message : messages) {
        SCOPED_TRACE(message);
        const auto page = html::styledHTML(message, "", std::string("bridge();"), "N1");
        EXPECT_EQ(page.find("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">"),
                  0u);
        const auto body = page.find("</head><body>");
        ASSERT_NE(body, std::string::npos);
        // 13 is the length of "</head><body>". Everything after it must be the unchanged message
        // and then the closing tags, even when the message brings its own.
        EXPECT_EQ(page.substr(body + 13), message + "</body></html>");
        // The first "alert" of the page must be the message's own, so no part of the message was
        // copied into the head.
        EXPECT_EQ(page.find("alert"), page.find(message) + message.find("alert"));
    }
}

TEST(MessageHTML, AScriptLinkIsRefusedAndAnUnknownSchemeAsked) {
    corvane::CRNavigationFacts facts;
    facts.navigationType = web::NavigationType::LinkActivated;
    // Only the scheme changes between the three decisions; the link click set above applies to all
    // of them.
    facts.scheme = "javascript";
    EXPECT_EQ(corvane::decideNavigation(facts, "corvane", {}), corvane::CRNavigationDecision::Refuse);
    facts.scheme = "corvane";
    EXPECT_EQ(corvane::decideNavigation(facts, "corvane", {}), corvane::CRNavigationDecision::AppLink);
    facts.scheme = "ftp";
    EXPECT_EQ(corvane::decideNavigation(facts, "corvane", {}), corvane::CRNavigationDecision::AskBeforeOpening);
}
