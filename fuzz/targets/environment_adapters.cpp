// fuzz-deps: corvane_synchronizing20
// The second-generation environment service's adapter list: JSON from the
// server whose entries name folders and files on the device. Every entry read
// must be one whose GUID and name the run can check.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Synchronizing20/CREnvironmentSynchronizer.h"

using corvane::CREnvironmentSynchronizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::Data bytes(data, data + size);
    auto adapters = CREnvironmentSynchronizer::parseAdapterList(bytes);
    for (const auto& [guid, name] : adapters) {
        // Whatever was read, the path check decides on it without failing.
        (void)CREnvironmentSynchronizer::isPlainPathComponent(guid);
        (void)CREnvironmentSynchronizer::isPlainPathComponent(name);
    }
    return 0;
}
