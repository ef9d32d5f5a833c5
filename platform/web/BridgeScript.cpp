#include "web/BridgeScript.h"

#include "web/ScriptCall.h"
#include "web/internal/PageScripts.h"

namespace web {

namespace {

// The script's placeholders are plain names, so that the file reads as JavaScript.
void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

} // namespace

std::string BridgeScript::source(const std::string& nativeFunctionName,
                                 const std::vector<std::string>& foreignProtocols,
                                 const std::string& ownHostSuffix) {
    std::string list = "[";
    for (const auto& protocol : foreignProtocols)
        list += (list.size() > 1 ? ", " : "") + ScriptCall::stringLiteral(protocol);
    list += "]";
    return std::string(scripts::bridge()) + "(" + ScriptCall::stringLiteral(nativeFunctionName) + ", " + list + ", " +
           ScriptCall::stringLiteral(ownHostSuffix) + ");\n";
}

std::string BridgeScript::textZoomCall(int percent) {
    std::string p = std::to_string(percent < 25 ? 25 : percent > 400 ? 400 : percent);
    // Scales the root's own text size, so that text sized relative to it
    // (inherited, em, rem, %) follows; text the page fixed in px keeps its size.
    return "(function () { var d = document.documentElement; if (!d) return null; d.style.fontSize = '';"
           " var base = parseFloat(getComputedStyle(d).fontSize) || 16;"
           " if (" + p + " !== 100) d.style.fontSize = (base * " + p + " / 100) + 'px'; return null; })()";
}

std::string BridgeScript::viewStateSource(int percent, unsigned generation) {
    // A zoom set again while an earlier script was still being registered
    // leaves both in the browser, in no promised order: each records its
    // zoom with its generation, and the page takes the newest one.
    const std::string p = std::to_string(percent < 25 ? 25 : percent > 400 ? 400 : percent);
    const std::string g = std::to_string(generation);
    std::string text(scripts::viewState());
    replaceAll(text, "__GENERATION__", g);
    replaceAll(text, "__PERCENT__", p);
    replaceAll(text, "__SCROLL_HANDLER__", ScriptCall::stringLiteral(kScrollHandlerName));
    return text + "\n";
}

} // namespace web
