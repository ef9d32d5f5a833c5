#pragma once

#include <filesystem>
#include <string>

#include "core/services/CRContainerPaths.h"

namespace corvane::testing {

// The container's folders under a test's own temporary folder, with the
// bundle's resources and the managed configuration as the test gives them
// (none by default).
inline CRContainerPaths containerPathsIn(const std::filesystem::path& root, const std::string& resources = {},
                                         std::optional<std::string> managedConfiguration = std::nullopt) {
    return CRContainerPaths(root.string(), resources, std::move(managedConfiguration));
}

} // namespace corvane::testing
