#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"

namespace corvane {

// How far one package may expand: the outer entries and the eff folder
// together. A briefing of a few hundred pages is tens of megabytes; the
// default leaves room for scanned charts and stays well under what a
// tablet's container can spare.
struct BriefingExpandLimits {
    std::uint64_t maxExpandedBytes = 2ull * 1024 * 1024 * 1024;
    std::uint64_t maxEntries = 100'000;

    // The limits an operator's setting of megabytes asks for: none (zero or
    // less) keeps the default, and a setting is held within 1 MiB and 64 GiB,
    // so that a typo neither refuses every briefing nor lifts the bound.
    static BriefingExpandLimits fromMegabytesSetting(std::int64_t megabytes);
};

// The EFF briefing package: an outer zip holding "eff.lst" (the hash list)
// and "eff.dat" (an inner zip of the eff folder). Packing and unpacking work
// on folders and files only; the briefing record drives them.
//
// Unpacking is strict: every entry of both zips must be a plain name inside
// its folder (no absolute path, "..", or link), the list must be there and
// agree with the files of the eff folder in both directions, and nothing
// lands in the working folder until all of it has been checked.
class BriefingPackage {
public:
    static constexpr const char* kUnpackErrorDomain = "CorvaneBriefingUnpack";
    enum UnpackErrorCode : long {
        kHashVerificationFailed = 1,
        kNotARINCConform = 2,
    };
    static constexpr const char* kListName = "eff.lst";
    static constexpr const char* kDataName = "eff.dat";
    static constexpr const char* kEffFolderName = "eff";
    // A hash list larger than this is not read.
    static constexpr std::uintmax_t kMaxListBytes = 16ull * 1024 * 1024;

    using ExpandLimits = BriefingExpandLimits;

    // One entry of the hash list: its name in the eff folder and its MD5
    // (empty for a folder, which has no bytes of its own).
    struct HashedFile {
        std::string hrefString;
        base::Data hashData;
    };

    // Writes "eff.dat" and "eff.lst" into `workingFolder` from the eff folder,
    // then the package at `target` (an older file there is removed first; a
    // failed pack leaves none). Entries of the eff folder whose names begin
    // with "." are left out of both.
    static base::Result<void> pack(const std::filesystem::path& effFolder, const std::filesystem::path& workingFolder,
                                   const std::filesystem::path& target);

    // Unpacks and verifies `package`; on success `workingFolder` (replaced)
    // holds "eff.dat", "eff.lst" and the "eff" folder. `displayName` goes
    // into the errors' failure reason.
    //
    // Nothing is written before it can be: the list is read into memory and
    // a compressed inner zip's checkcode is taken from the package itself,
    // so a package whose checkcode is wrong leaves no byte on disk (a stored
    // inner zip, which cannot expand, is checked as it is written, and the
    // files' digests are taken as they are expanded). Every entry
    // is expanded only up to the size its archive declares (the first byte
    // over refuses the package), and the declared sizes together stay
    // within `limits`.
    static base::Result<void> expand(const std::filesystem::path& package, const std::filesystem::path& workingFolder,
                                     const std::string& displayName, const ExpandLimits& limits = {});

    // Exactly two names, one with the extension "dat" and one "lst" (any case).
    static bool isARINCConformPackageContents(const std::vector<std::string>& names);

    // The hash list document for a checkcode and entries (sorted here).
    static std::string hashListXML(const base::Data& checkcode, std::vector<HashedFile> entries);

    static std::string base64md5FromFileAtPath(const std::filesystem::path& path);
    static std::optional<base::Data> md5BytesFromFileAtPath(const std::filesystem::path& path);
    static std::optional<std::string> MD5HashFromFile(const std::filesystem::path& path);
    static std::string hexStringFromData(const base::Data& bytes);
    static bool checkFileAtPathWithBase64MD5(const std::filesystem::path& path, std::string_view base64);
    static bool checkFileAtPathWithMD5HexString(const std::filesystem::path& path, std::string_view hex);

    static base::Error unpackError(UnpackErrorCode code, const std::string& displayName, const std::string& detail);
};

} // namespace corvane
