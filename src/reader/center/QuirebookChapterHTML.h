#pragma once

#include <string>

#include "reader/config/QuirebookFont.h"
#include "reader/state/QuirebookSettings.h"

namespace corvane {

// The rewrite of a chapter's XHTML before its page loads it: a viewport
// element before every "</head>", and the reader's classes (font, media
// overlay style, night mode, text size) on the root element, which the
// reader's style sheet selects on.
class QuirebookChapterHTML {
public:
    QuirebookChapterHTML() = delete;

    // "andada mediaOverlayStyle0 textSizeThree" for the defaults.
    static std::string classList(QuirebookFont font, MediaOverlayStyle style, bool nightMode, QuirebookFontSize size);
    static std::string prepare(std::string html, const std::string& classList);
};

} // namespace corvane
