/*
 * Edits chapter markup as plain text by search and replace, without parsing it. The reader's
 * settings become one space-separated class string, which is then written into the HTML together
 * with the viewport element.
 */
#include "reader/center/QuirebookChapterHTML.h"

namespace corvane {

namespace {

// The search resumes behind the inserted text, so a replacement that contains its own search text,
// as the one for the closing head tag does, is not matched again. `from` must not be empty.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

const char* sizeName(QuirebookFontSize size) {
    switch (size) {
    case QuirebookFontSize::xs: return "One";
    case QuirebookFontSize::s: return "Two";
    case QuirebookFontSize::m: return "Three";
    case QuirebookFontSize::l: return "Four";
    case QuirebookFontSize::xl: return "Five";
    }
    // Reached only for a value outside the enumerators, which gets the same name as m.
    return "Three";
}

} // namespace

std::string QuirebookChapterHTML::classList(QuirebookFont font, MediaOverlayStyle style, bool nightMode,
                                            QuirebookFontSize size) {
    // Each later part brings its own leading space, so leaving out night mode leaves no gap.
    std::string list = cssClass(font);
    list += " mediaOverlayStyle" + std::to_string(static_cast<int>(style));
    if (nightMode) list += " nightMode";
    list += std::string(" textSize") + sizeName(size);
    return list;
}

std::string QuirebookChapterHTML::prepare(std::string html, const std::string& classList) {
    replaceAll(html, "</head>",
               "\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, shrink-to-fit=no\">\n</head>");
    // The class list is the reader's own (fixed names), never the book's.
    replaceAll(html, "<html ", "<html class=\"" + classList + "\"");
    return html;
}

} // namespace corvane
