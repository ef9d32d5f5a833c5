// Query strings and query items: an encoded query read as items and written
// back reads as the same items, and items of any bytes survive the trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextEncoding.h"
#include "base/URL.h"
#include "base/URLComponents.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Writing `items` and reading them back gives them unchanged, in a valid URL.
// One empty item without value writes the empty query, which reads as no
// items; text that is not UTF-8 reads back still encoded.
void requireRoundTrip(const std::vector<base::URLQueryItem>& items) {
    if (items.size() == 1 && items[0].name.empty() && !items[0].value) {
        return;
    }
    for (const auto& item : items) {
        if (!base::TextEncoding::isValidUtf8(item.name) ||
            (item.value && !base::TextEncoding::isValidUtf8(*item.value))) {
            return;
        }
    }
    base::URLComponents c;
    c.setScheme("https");
    c.setHost("h");
    c.setQueryItems(items);
    require(c.queryItems() == items);
    const auto url = c.url();
    require(url.has_value());
    const auto reread = base::URLComponents::fromURL(*url).queryItems();
    require(reread == items);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // As an encoded query, when it is one.
    base::URLComponents encoded;
    if (encoded.setPercentEncodedQuery(text)) {
        const auto items = encoded.queryItems();
        require(items.has_value());
        requireRoundTrip(*items);
        encoded.setScheme("https");
        encoded.setHost("h");
        const auto url = encoded.url();
        require(url.has_value() && url->query() == text);
    }

    // As plain text, which is always encoded into a valid query.
    base::URLComponents plain;
    plain.setQuery(text);
    const auto url = plain.url();
    require(url.has_value());
    require(url->query() == plain.percentEncodedQuery());

    // As items: lines of "name" or "name" NUL "value".
    std::vector<base::URLQueryItem> items;
    std::string_view rest = text;
    while (!rest.empty() && items.size() < 64) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        base::URLQueryItem item;
        const auto split = line.find('\0');
        item.name = std::string(line.substr(0, split));
        if (split != std::string_view::npos) {
            item.value = std::string(line.substr(split + 1));
        }
        items.push_back(std::move(item));
    }
    requireRoundTrip(items);
    return 0;
}
