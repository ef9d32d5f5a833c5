// fuzz-deps: corvane_reader_page corvane_reader_center
// What a chapter page reads from its page script and its book: the
// rectangle of a tapped highlight, the place of a listener's tap, and the
// chapter's text rewritten with the reader's classes. The first line of the
// input is the rectangle, the second the place, the rest the chapter.
// Whatever they hold, a rectangle or a place is finite or absent, and the
// rewrite keeps every byte of the chapter that is not a head end or a root
// element's start.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reader/center/QuirebookChapterHTML.h"
#include "reader/page/QuirebookPage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto line = [&input]() {
        const auto newline = input.find('\n');
        std::string_view head = input.substr(0, newline);
        input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
        return head;
    };
    const std::string_view rect = line();
    const std::string_view place = line();
    if (auto r = corvane::QuirebookPage::rectFromString(rect)) {
        if (!std::isfinite(r->x()) || !std::isfinite(r->y()) || !std::isfinite(r->width()) ||
            !std::isfinite(r->height()))
            std::abort();
    }
    if (auto p = corvane::QuirebookPage::clickPoint(place)) {
        if (!std::isfinite(p->x) || !std::isfinite(p->y)) std::abort();
    }
    const std::string chapter(input);
    const std::string prepared = corvane::QuirebookChapterHTML::prepare(chapter, "andada mediaOverlayStyle0 textSizeThree");
    if (prepared.size() < chapter.size()) std::abort();
    return 0;
}
