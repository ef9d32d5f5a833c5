// fuzz-deps: corvane_briefings_web
// What a briefing page and an imported briefing hand the attachment upload:
// the briefing's crID, which becomes one segment of the request's path, and
// the state word of any state text. No id may reach another path of the
// briefing service, and every state outside "1" to "7" has no word.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "briefings/web/CRBriefingAttachmentUploader.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "server/CRServerEndpointSource.h"

namespace {

struct FixedEndpoint : corvane::CRServerEndpointSource {
    corvane::CRServerEndpoint currentEndpoint() const override {
        corvane::CRServerEndpoint endpoint;
        endpoint.baseURL = "https://crew.example.com/api";
        return endpoint;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string id(reinterpret_cast<const char*>(data), size);
    static const auto uploader = [] {
        corvane::CRTransferServices transfer;
        transfer.endpoint = std::make_shared<FixedEndpoint>();
        return corvane::CRBriefingAttachmentUploader::create(transfer);
    }();
    if (auto url = uploader->attachmentURL(id)) {
        const std::string prefix = "https://briefing.default.crew.example.com/api/briefings/";
        const std::string suffix = "/attachments/new-file";
        if (url->rfind(prefix, 0) != 0 || url->size() < prefix.size() + suffix.size() ||
            url->compare(url->size() - suffix.size(), suffix.size(), suffix) != 0)
            std::abort();
        const std::string segment = url->substr(prefix.size(), url->size() - prefix.size() - suffix.size());
        if (segment.empty() || segment.find('/') != std::string::npos || segment.find('?') != std::string::npos ||
            segment.find('#') != std::string::npos || segment == "." || segment == "..")
            std::abort();
    } else if (!id.empty() && id != "." && id != "..") {
        // Only an empty id and the dot names have no address.
        std::abort();
    }
    auto word = corvane::CRBriefingCorvaneHandlerJS20::stateWord(corvane::briefingStateFromText(id));
    if (word.has_value() != (id.size() == 1 && id[0] >= '1' && id[0] <= '7')) std::abort();
    return 0;
}
