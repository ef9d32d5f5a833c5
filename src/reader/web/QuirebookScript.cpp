#include "reader/web/QuirebookScript.h"

#include <fstream>
#include <sstream>

#include "base/Error.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace {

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

bool sameScript(const web::UserScript& a, const web::UserScript& b) {
    return a.source == b.source && a.injectionTime == b.injectionTime && a.forMainFrameOnly == b.forMainFrameOnly;
}

} // namespace

base::Result<QuirebookScripts> QuirebookScript::load(const std::filesystem::path& resourcesFolder) {
    auto bridge = readResource(resourcesFolder / "Bridge.js");
    if (!bridge) return bridge.error();
    auto style = readResource(resourcesFolder / "Style.css");
    if (!style) return style.error();
    return QuirebookScripts{
        web::UserScript{std::move(*bridge), web::UserScriptInjectionTime::AtDocumentEnd, true},
        web::UserScript{styleInjectionSource(*style), web::UserScriptInjectionTime::AtDocumentEnd, true}};
}

std::string QuirebookScript::styleInjectionSource(std::string_view css) {
    std::string oneLine;
    oneLine.reserve(css.size());
    for (char c : css) {
        if (c != '\n') oneLine += c;
    }
    return "var style = document.createElement('style');\nstyle.type = 'text/css';\nstyle.innerHTML = " +
           web::ScriptCall::stringLiteral(oneLine) + ";\n(document.head || document.documentElement).appendChild(style);";
}

web::UserScript QuirebookScript::overflowScript(std::string_view overflow) {
    std::string rule = "html{overflow:";
    rule.append(overflow);
    rule.push_back('}');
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
    if (present && !stale) return;
    webView->removeAllUserScripts();
    for (const web::UserScript& script : kept) webView->addUserScript(script);
    webView->addUserScript(wanted);
}

} // namespace corvane
