// fuzz-deps: platform_web
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/internal/RemotePages.h"

// A server's WWW-Authenticate reaches the frames' forwarder from outside:
// reading it gives a bounded list, and a Digest answer made from what was
// read never carries a line break into the request's headers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto challenges = web::internal::parseAuthenticateHeader(text);
    if (challenges.size() > 16) std::abort();
    for (const auto& challenge : challenges) {
        if (challenge.parameters.size() > 32) std::abort();
        auto header = web::internal::digestAuthorization(challenge, {"crew", "secret"}, "GET", "/page", 1, "c0ffee");
        if (header.find('\r') != std::string::npos || header.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
