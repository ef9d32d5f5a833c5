// fuzz-deps: corvane_viewers_formats
// fuzz-sources: src/server/CRServerStatus.cpp
// fuzz-headers: corvane_server
// The status document of the classic server: read into the status record,
// archived and read back as the settings store does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/CRServerStatus.h"
#include "core/services/CRXMLDocument.h"

using corvane::CRServerStatus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = corvane::CRXMLDocument::initWithData(base::ByteView(data, size));
    if (!doc) {
        return 0;
    }
    CRServerStatus status;
    status.configureWithXmlDocument(*doc);
    (void)status.description();
    auto archive = status.archivedData();
    if (!archive) {
        return 0;
    }
    auto back = CRServerStatus::fromArchive(*archive);
    if (!back || !back->isEqual(status)) {
        std::abort();  // the stored record must come back as it was
    }
    return 0;
}
