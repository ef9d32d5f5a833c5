// fuzz-deps: corvane_briefings_sync
// The second-generation system-file service's list: JSON from the server
// whose names become file and folder names on the device and whose hashes
// check the downloads. Every file read must have a plain name and hashes of
// 32 hexadecimal digits; the rest is refused, never taken.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "briefings/sync/CRSystemFileMetadata.h"
#include "briefings/sync/CRSystemFileSynchronizer.h"

using corvane::CRSystemFileMetadata;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only computed, never touched.
    static const corvane::CRContainerPaths paths("/fuzz-container");
    auto listing = CRSystemFileMetadata::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!listing.ok()) return 0;
    for (const auto& file : listing->files) {
        if (!CRSystemFileMetadata::isPlainName(file.name) || file.typeID.empty()) std::abort();
        for (const auto& version : file.versions)
            if (version.fileHash.size() != 32 || version.versionID.empty()) std::abort();
        // Where it would lie follows from a name that passed.
        if (!corvane::CRSystemFileSynchronizer::expectedPathOf(paths, file.name, file.typeName) &&
            file.typeName != corvane::CRSystemFileSynchronizer::resourceTypeWeatherTileSet)
            std::abort();
    }
    return 0;
}
