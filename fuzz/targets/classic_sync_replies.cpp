// fuzz-deps: corvane_sync_engine
// Classic replies read by the synchronise modules: the GetUpdates list of
// deployment items, and the typed "EnvironmentVars" element converted into
// property-list values (from GetEnvironmentVars or the catalogue). The first
// byte picks the reader.

#include <cstddef>
#include <cstdint>

#include "base/Value.h"
#include "base/XMLDocument.h"
#include "sync/engine/CRSynchronizeApplications.h"
#include "sync/engine/CRSynchronizeEnvironment.h"

using corvane::CRSynchronizeApplications;
using corvane::CRSynchronizeEnvironment;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    base::Data bytes(data + 1, data + size);
    if (data[0] % 2 == 0) {
        auto items = CRSynchronizeApplications::parseReply(bytes);
        if (items)
            for (const auto& item : *items) (void)CRSynchronizeApplications::sectionName(item.tiPadAppType);
        return 0;
    }
    auto document = base::XMLDocument::parse(base::ByteView(bytes));
    if (!document) return 0;
    base::Value target{base::ValueDictionary{}};
    CRSynchronizeEnvironment::parseElementToObject(document->rootElement(), target);
    return 0;
}
