// fuzz-deps: platform_net corvane_viewers_formats
// fuzz-sources: src/server/CRResponse.cpp
// fuzz-headers: corvane_server
// Replies of the classic server judged as the connection does: a SOAP body
// with or without a fault's "ErrorCode", or an error text with "[N]". The
// first byte picks the HTTP status class.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/HTTPURLResponse.h"
#include "server/CRResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const int kStatus[] = {200, 500, 404, 302};
    const int status = kStatus[data[0] % 4];
    auto response = std::make_shared<net::HTTPURLResponse>(
        "https://content.example.com/service.asmx", status,
        std::map<std::string, std::string>{{"Content-Type", "text/xml; charset=utf-8"}},
        static_cast<std::int64_t>(size - 1));
    corvane::CRResponse reply(std::nullopt, response, base::Data(data + 1, data + size), std::nullopt);
    auto error = reply.validationError();
    if (error) {
        (void)error->debugDescription();
    }
    return 0;
}
