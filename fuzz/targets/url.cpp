// URL parsing, resolution and editing. Input: a URL, then (after a newline) a
// reference or path component, then a host. Edits must keep every URL valid
// and never change the host it names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/URL.h"
#include "base/URLComponents.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

std::string_view nextLine(std::string_view& rest) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

// Every accessor answers, and the text reads back as the same URL.
void readAll(const base::URL& url) {
    (void)url.scheme();
    (void)url.user();
    (void)url.password();
    (void)url.port();
    (void)url.path();
    (void)url.pathComponents();
    (void)url.pathExtension();
    (void)url.isFileURL();
    (void)url.hasDirectoryPath();
    const auto again = base::URL::fromString(url.absoluteString());
    require(again && *again == url);
}

// What an edit of the path must leave as it was.
void requireSameAuthority(const base::URL& before, const base::URL& after) {
    readAll(after);
    require(after.scheme() == before.scheme());
    require(after.host() == before.host());
    require(after.port() == before.port());
    require(after.user() == before.user());
    require(after.password() == before.password());
    require(after.query() == before.query());
    require(after.fragment() == before.fragment());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view text = nextLine(rest);
    const std::string_view reference = nextLine(rest);
    const std::string host(nextLine(rest));

    const auto url = base::URL::fromString(text);
    if (!url) {
        return 0;
    }
    readAll(*url);
    for (bool isDirectory : {false, true}) {
        requireSameAuthority(*url, url->appendingPathComponent(reference, isDirectory));
    }
    requireSameAuthority(*url, url->deletingLastPathComponent());

    if (const auto resolved = base::URL::fromString(reference, *url)) {
        readAll(*resolved);
        require(resolved->scheme().has_value());
    }

    auto components = base::URLComponents::fromURL(*url);
    const auto assembled = components.url();
    require(assembled.has_value());
    require(assembled->host() == url->host());
    if (components.setHost(host)) {
        const auto edited = components.url();
        require(edited.has_value());
        readAll(*edited);
        // A URL answers no host for an empty one, the components answer "".
        require(edited->host().value_or("") == components.host().value_or(""));
        require(edited->port() == url->port());
    } else {
        require(components.url() == assembled);
    }
    return 0;
}
