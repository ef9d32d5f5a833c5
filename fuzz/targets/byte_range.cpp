// fuzz-deps: platform_ui
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/frontend/DocumentRegistry.h"

// A page's Range header is outside input: whatever it says, the part answered
// lies inside the document and is never empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes give the document's size, the rest is the header.
    const std::size_t documentSize = std::size_t(data[0]) << 8 | data[1];
    std::string_view header(reinterpret_cast<const char*>(data + 2), size - 2);
    auto range = ui::frontend::ByteRange::requested(header, documentSize);
    if (range.answer == ui::frontend::ByteRange::Answer::Part &&
        (range.length == 0 || range.first >= documentSize || range.length > documentSize - range.first))
        std::abort();
    return 0;
}
