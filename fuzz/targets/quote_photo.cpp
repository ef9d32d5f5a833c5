// fuzz-deps: corvane_reader_share
// A picture file the crew chose for a quote card's background: whatever it
// holds, it becomes a square photo of at most the edited side or a clear
// error, in bounded time and memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "reader/share/QuirebookQuotePhoto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto photo = corvane::QuirebookQuotePhoto::editedPhoto(base::ByteView(data, size));
    if (!photo) {
        if (photo.error().domain() != corvane::QuirebookQuotePhoto::kErrorDomain) std::abort();
        return 0;
    }
    const auto side = photo->size().width;
    if (side <= 0 || side > corvane::QuirebookQuotePhoto::kEditedSide || photo->size().height != side) std::abort();
    auto pixels = corvane::QuirebookQuotePhoto::pixelsOf(*photo);
    if (!pixels || pixels->width != static_cast<int>(side)) std::abort();
    return 0;
}
