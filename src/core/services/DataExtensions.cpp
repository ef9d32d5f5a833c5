/*
 * Provides MD5 digests and a splitter that hands out consecutive views of a buffer without
 * copying, each valid only as long as the buffer.
 */
#include "core/services/DataExtensions.h"

#include <algorithm>

#include "sec/Digest.h"

namespace corvane {

std::string md5HexString(std::string_view text) { return sec::md5Hex(text); }

std::string md5HexString(base::ByteView data) { return sec::md5Hex(data); }

base::Data md5Bytes(base::ByteView data) { return sec::md5(data); }

void enumerateComponentsSeparatedBy(base::ByteView data, base::ByteView separator,
                                    const std::function<void(base::ByteView component, bool last)>& block) {
    std::size_t start = 0;
    // An empty separator would match at every position without advancing, so the whole data goes
    // out as one component.
    if (!separator.empty()) {
        auto searchFrom = data.begin();
        for (;;) {
            auto found = std::search(searchFrom, data.end(), separator.begin(), separator.end());
            if (found == data.end()) {
                break;
            }
            // The separator stays with its component: "a,b" split at "," gives "a," and then "b"
            // as the last.
            std::size_t end = static_cast<std::size_t>(found - data.begin()) + separator.size();
            block(data.subspan(start, end - start), false);
            start = end;
            searchFrom = data.begin() + static_cast<std::ptrdiff_t>(end);
        }
    }
    // Runs exactly once, with an empty view when the data is empty or ends in a separator.
    block(data.subspan(start), true);
}

} // namespace corvane
