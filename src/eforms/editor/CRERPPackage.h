#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace corvane {

// The ERP package: a filled eForm as it travels outside the server (through
// the transfer area, by mail). A zip archive of the form's folder, one entry
// per file with its path relative to the folder, "template.xml" at the top.
//
// Packing writes a new archive beside the target and renames it over the
// target, so a crash (or kill -9) mid-way leaves the previous package or the
// new one, never a torn file. Unpacking takes a package from anywhere: the
// whole archive is checked first (no absolute, ".." or link entries, bounded
// count and size), expanded into a temporary folder beside the destination
// and moved into place only when complete and holding "template.xml".
class CRERPPackage {
public:
    CRERPPackage() = delete;

    static constexpr const char* kExtension = ".erp";
    static constexpr const char* kMimeType = "application/zip";

    static base::Result<void> pack(const std::filesystem::path& folder, const std::filesystem::path& package);
    // Packs the form's folder into the top of the transfer area `area` as
    // "<name>.erp", or where a file of that name lies (a crew member's, or
    // the one opened) as the first free "<name> (n).erp": nothing there is
    // ever replaced. Packed under a hidden packing name first and moved to
    // its name whole; answers where it went.
    static base::Result<std::filesystem::path> packIntoArea(const std::filesystem::path& folder,
                                                            const std::filesystem::path& area,
                                                            const std::string& name);
    // Replaces `destination` whole with the package's content.
    static base::Result<void> unpack(const std::filesystem::path& package, const std::filesystem::path& destination);
    // Puts back what an unpack killed between its two renames left in
    // `folder` (a file system without the one-step exchange): a form moved
    // aside whose replacement never came goes back to its name; one whose
    // replacement is in place is removed.
    static void recoverInterruptedReplacements(const std::filesystem::path& folder);

    // A plain file name for a form's display name: one path component, no
    // separators, control characters or leading dots; "Unknown eform" when
    // nothing is left. Spaces stay.
    static std::string fileNameForDisplayName(std::string_view displayName);
};

} // namespace corvane
