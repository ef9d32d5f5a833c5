// fuzz-deps: platform_oidc
// What a later launch hands the running app over its socket: only a short,
// printable address of the app's own scheme passes, and what passes is the
// input itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oidc/RedirectForwarding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto checked = oidc::checkForwardedURL(text, "corvane");
    if (checked) {
        if (*checked != text || text.size() > oidc::kMaxForwardedURLLength) std::abort();
        for (unsigned char c : text)
            if (c <= 0x20 || c >= 0x7f) std::abort();
    }
    return 0;
}
