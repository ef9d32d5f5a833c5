#pragma once

#include <filesystem>
#include <string>

#include "base/Result.h"
#include "zip/Archive.h"

namespace corvane {

class CRPreferences;

// Turns a downloaded archive into the folder the app reads, so that a reader
// (or a process killed half-way) sees the old folder or the complete new one,
// never a part of either:
//  - the archive is expanded into a hidden staging folder beside the target
//    (".<target>.partial"); an absolute, ".." or link entry refuses the whole
//    archive before anything is written (platform/zip);
//  - a top folder of the given name is merged into the staging folder's root,
//    so that packages made with and without it give the same layout;
//  - the staging folder then takes the target's place in one step (an
//    exchange of the two names), and the old content is removed.
// A failed expansion leaves the target as it was. What a killed run leaves
// (the staging folder, or the old folder between the two renames where the
// file system cannot exchange names) is tidied by `removeLeftovers`.
class CRResourceExtraction {
public:
    static base::Result<void> expandArchiveReplacingFolder(const std::filesystem::path& archive,
                                                           const std::filesystem::path& target,
                                                           const std::string& topFolder,
                                                           const archive::ExtractLimits& limits = {});
    // Removes the staging folder of `target`; puts an old folder back when a
    // swap was cut between its two renames.
    static void removeLeftovers(const std::filesystem::path& target);

    enum class ConfigurationOutcome { Applied, Missing, Unreadable, Managed };
    // Applies the configuration plist at `path` to the settings store, unless
    // the device has a managed configuration (even an empty one): that one is
    // never overridden. Each outcome is logged under "[SystemFileSync]".
    static ConfigurationOutcome importConfiguration(const std::string& path, CRPreferences& preferences);
};

} // namespace corvane
