#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "web/WebTypes.h"

namespace web {
class WebView;
}

namespace corvane {

// The reader's two user scripts, read once from the app's resources:
// "Bridge.js" (the page script) and "Style.css" (the page style, put in by
// a small script). Both run at document end in the main frame only.
struct QuirebookScripts {
    web::UserScript bridgeScript;
    web::UserScript styleScript;
};

class QuirebookScript {
public:
    QuirebookScript() = delete;

    // Reads both resources from `resourcesFolder` (the app's "reader" folder).
    // The style sheet's url("fonts/NAME") references go in as data addresses
    // of the files in its "fonts" folder; a missing file fails the load.
    static base::Result<QuirebookScripts> load(const std::filesystem::path& resourcesFolder);

    // A script that adds `css` to the page as a style element. The style sheet
    // goes in as a JSON string literal, so quotes, backslashes and line breaks
    // in it cannot end the string.
    static std::string styleInjectionSource(std::string_view css);
    // The rule for the page's overflow ("scroll" or "-webkit-paged-x").
    static web::UserScript overflowScript(std::string_view overflow);
    static bool isOverflowScript(const web::UserScript& script);

    // Adds the script unless the view holds one of the same source, time and frames.
    static void installIfMissing(web::WebView* webView, const web::UserScript& script);
    // Puts the overflow rule in place of any earlier one, so a return to
    // vertical scrolling is not overruled by the paged rule added before.
    static void replaceOverflowScript(web::WebView* webView, std::string_view overflow);
};

} // namespace corvane
