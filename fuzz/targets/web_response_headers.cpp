// fuzz-deps: platform_web
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/ResponseInfo.h"

// What a server says of a response or a login (Content-Type,
// Content-Disposition, the challenge's origin) comes from outside: every
// reader gives a bounded answer, and a suggested file name is never a path.
// The input is split at its first two newlines into the three header values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = text.find('\n');
    std::string_view contentType = text.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
    auto second = rest.find('\n');
    std::string_view disposition = rest.substr(0, second);
    std::string_view origin = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    auto response = web::makeNavigationResponse(std::string(origin), 200,
                                                {{"Content-Type", std::string(contentType)},
                                                 {"Content-Disposition", std::string(disposition)}},
                                                true);
    const std::string& name = response.suggestedFilename;
    if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.front() == '.')
        std::abort();
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) std::abort();
    if (response.mimeType.size() > 255) std::abort();
    if (!response.mimeType.empty() && web::mimeTypeOfContentType(response.mimeType) != response.mimeType) std::abort();

    auto space = web::protectionSpaceFor(origin, std::string(disposition), web::authenticationMethodFromScheme(contentType),
                                         false);
    if (space.port < 0 || space.port > 65535 || space.host.size() > origin.size()) std::abort();
    web::mimeTypeForPath(origin);
    return 0;
}
