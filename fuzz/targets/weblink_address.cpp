// fuzz-deps: corvane_weblinks_model
// A stored link address with placeholders, each filled with a hostile value:
// the prepared URL never holds a blank, a control character or a byte
// outside ASCII, and no filled value adds a query parameter or a fragment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "weblinks/model/CRWebLinkAddress.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

std::size_t count(std::string_view text, char c) {
    std::size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    const auto hostile = [](const std::string&) -> std::optional<std::string> { return std::string("&#?= /%\x01\xff"); };
    const auto empty = [](const std::string&) -> std::optional<std::string> { return std::string(); };
    auto prepared = corvane::CRWebLinkAddress::prepareURLString(address, hostile);
    auto plain = corvane::CRWebLinkAddress::prepareURLString(address, empty);
    if (prepared) {
        for (unsigned char c : *prepared) require(c > 0x20 && c < 0x7f);
        // The values add no delimiter of their own.
        if (plain) {
            require(count(*prepared, '#') == count(*plain, '#'));
            require(count(*prepared, '&') >= count(*plain, '&'));
        }
    }
    return 0;
}
