/*
 * Builds the user scripts the reader puts into a web view and keeps repeats out of the view's
 * list. Loading reads the page script and the style sheet, embeds the sheet's fonts as data and
 * wraps the sheet in a script that appends a style element. The overflow rule gets the same
 * wrapping but opens with a marker comment, by which a later replacement finds the earlier ones
 * among the scripts the view holds. A resource that cannot be read or a font reference that is
 * refused ends the load with an error.
 */
#include "reader/web/QuirebookScript.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "base/Base64.h"
#include "base/Error.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace {

// Must stay the very start of an overflow script's source, because isOverflowScript tests only the
// prefix. Without it, replaceOverflowScript would keep the old rule as if it were some other
// script.
constexpr std::string_view kOverflowMarker = "/* corvane-reader-overflow */";

base::Result<std::string> readResource(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return base::Error(base::kCocoaErrorDomain, 260, "The reader's resource is missing: " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A font file of the bundle; the reader ships files of well under 1 MB.
constexpr std::uintmax_t kMaxFontFileSize = 4u * 1024 * 1024;
// Matched letter for letter, so a reference with single quotes or none is not found and stays in
// the sheet as it was.
constexpr std::string_view kFontReference = "url(\"fonts/";

// The endings are compared with their case: "a.ttf" gives "font/ttf", while "a.TTF" gives an empty
// view, which inlineFonts refuses as an unknown font file.
std::string_view fontMimeType(std::string_view name) {
    if (name.ends_with(".ttf")) return "font/ttf";
    if (name.ends_with(".otf")) return "font/otf";
    if (name.ends_with(".woff2")) return "font/woff2";
    if (name.ends_with(".woff")) return "font/woff";
    return {};
}

// With no slash allowed and no leading dot, a name cannot lead out of the "fonts" folder: both
// ".." and "a/b.ttf" are refused.
bool plainFileName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Every url("fonts/NAME") of the style sheet becomes a data address of the
// file: the sheet lives in the book's frame, which reads only its own folder.
base::Result<std::string> inlineFonts(std::string_view css, const std::filesystem::path& resourcesFolder) {
    std::string out;
    out.reserve(css.size());
    // Everything before `at` has been copied or replaced. In a{src:url("fonts/x.woff")} the
    // reference is found at 6, the name runs from 17 to 23, and `at` moves to 25, past the closing
    // quote and bracket, so only the final brace is left to copy.
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = css.find(kFontReference, at);
        if (found == std::string_view::npos) break;
        const std::size_t nameStart = found + kFontReference.size();
        const std::size_t nameEnd = css.find("\")", nameStart);
        if (nameEnd == std::string_view::npos) {
            return base::Error(base::kCocoaErrorDomain, 259, "The reader's style names a font without its end");
        }
        const std::string_view name = css.substr(nameStart, nameEnd - nameStart);
        const std::string_view mimeType = fontMimeType(name);
        if (!plainFileName(name) || mimeType.empty()) {
            return base::Error(base::kCocoaErrorDomain, 259, "The reader's style names an unknown font file: " +
                                                                 std::string(name));
        }
        const std::filesystem::path file = resourcesFolder / "fonts" / std::string(name);
        std::error_code ec;
        // The size is asked for before the file is read, so an oversized font is never taken into
        // memory. The error_code form reports a missing file without throwing, and both cases end
        // in the same error.
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (ec || size > kMaxFontFileSize) {
            return base::Error(base::kCocoaErrorDomain, 260, "The reader's font is missing or too large: " +
                                                                 file.string());
        }
        auto bytes = readResource(file);
        if (!bytes) return bytes.error();
        out.append(css.substr(at, found - at));
        out.append("url(\"data:");
        out.append(mimeType);
        out.append(";base64,");
        out.append(base::Base64::encode(std::string_view(*bytes)));
        out.append("\")");
        at = nameEnd + 2;
    }
    out.append(css.substr(at));
    return out;
}

bool sameScript(const web::UserScript& a, const web::UserScript& b) {
    return a.source == b.source && a.injectionTime == b.injectionTime && a.forMainFrameOnly == b.forMainFrameOnly;
}

} // namespace

base::Result<QuirebookScripts> QuirebookScript::load(const std::filesystem::path& resourcesFolder) {
    auto bridge = readResource(resourcesFolder / "Bridge.js");
    if (!bridge) return bridge.error();
    auto style = readResource(resourcesFolder / "Style.css");
    if (!style) return style.error();
    auto styleWithFonts = inlineFonts(*style, resourcesFolder);
    if (!styleWithFonts) return styleWithFonts.error();
    return QuirebookScripts{
        web::UserScript{std::move(*bridge), web::UserScriptInjectionTime::AtDocumentEnd, true},
        web::UserScript{styleInjectionSource(*styleWithFonts), web::UserScriptInjectionTime::AtDocumentEnd, true}};
}

std::string QuirebookScript::styleInjectionSource(std::string_view css) {
    std::string oneLine;
    oneLine.reserve(css.size());
    for (char c : css) {
        // Line feeds are dropped, not turned into spaces, so the sheet must not part two words by
        // a line break alone.
        if (c != '\n') oneLine += c;
    }
    return "var style = document.createElement('style');\nstyle.type = 'text/css';\nstyle.innerHTML = " +
           web::ScriptCall::stringLiteral(oneLine) + ";\n(document.head || document.documentElement).appendChild(style);";
}

// The value goes into the rule as it stands, so it must be a plain CSS value: "scroll" gives
// html{overflow:scroll}.
web::UserScript QuirebookScript::overflowScript(std::string_view overflow) {
    std::string rule = "html{overflow:";
    rule.append(overflow);
    rule.push_back('}');
    if (overflow == "-webkit-paged-x") {
        // Engines without that value lay the chapter out in columns one
        // screen wide and tall, which scroll sideways page by page. Their
        // own panning would leave a finger's sweep between two pages (and
        // fling on past several): the reader turns one page on a swipe.
        rule.append("html{height:100vh;overflow-x:scroll;overflow-y:hidden;column-width:100vw;column-gap:0;"
                    "column-fill:auto;touch-action:pan-y pinch-zoom}"
                    "html body{margin:0;padding:8px;box-sizing:border-box}");
    }
    std::string source(kOverflowMarker);
    source.push_back('\n');
    source.append(styleInjectionSource(rule));
    return web::UserScript{std::move(source), web::UserScriptInjectionTime::AtDocumentEnd, true};
}

bool QuirebookScript::isOverflowScript(const web::UserScript& script) {
    return script.source.starts_with(kOverflowMarker);
}

void QuirebookScript::installIfMissing(web::WebView* webView, const web::UserScript& script) {
    if (!webView) return;
    for (const web::UserScript& held : webView->userScripts()) {
        if (sameScript(held, script)) return;
    }
    webView->addUserScript(script);
}

void QuirebookScript::replaceOverflowScript(web::WebView* webView, std::string_view overflow) {
    if (!webView) return;
    const web::UserScript wanted = overflowScript(overflow);
    std::vector<web::UserScript> kept;
    bool present = false;
    bool stale = false;
    for (const web::UserScript& held : webView->userScripts()) {
        if (!isOverflowScript(held)) {
            kept.push_back(held);
        } else if (sameScript(held, wanted)) {
            present = true;
        } else {
            stale = true;
        }
    }
    // Nothing is touched when the wanted script is the only overflow script held. Otherwise the
    // whole list is emptied and rebuilt from the copies in `kept`, in their old order, with the
    // wanted script last. A view holding the bridge and a "scroll" rule, asked for the paged one,
    // ends with the bridge and the paged rule.
    if (present && !stale) return;
    webView->removeAllUserScripts();
    for (const web::UserScript& script : kept) webView->addUserScript(script);
    webView->addUserScript(wanted);
}

} // namespace corvane
