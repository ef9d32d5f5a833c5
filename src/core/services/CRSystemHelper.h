#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/services/CRContainerPaths.h"

namespace corvane {

// Facts about the device that the classic device registration sends.
class CRSystemHelper {
public:
    // Free space of the file system holding the container's Documents
    // folder, in whole mebibytes as decimal text; "0" when it cannot be read.
    static std::string getFreeDiskspace(const CRContainerPaths& paths);
    // The same text for a byte count (none gives "0").
    static std::string mebibytesText(std::optional<std::uint64_t> bytes);
};

} // namespace corvane
