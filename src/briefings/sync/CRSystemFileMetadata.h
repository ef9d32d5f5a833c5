#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace corvane {

// The reply of the second-generation system-file service ("system-files"
// with its versions), read as outside input: a JSON object whose "files"
// holds the system files, each with its "versions".
//
// A file's "name" becomes a file or folder name on the device and its
// versions' "file_hash" the check of what is downloaded, so a file is taken
// only when its "guid" is present, its name is one plain path component and
// every version has a "guid" and a hash of 32 hexadecimal digits. A file that
// fails is refused on its own (named in `refused`); the others are read.
class CRSystemFileMetadata {
public:
    // Limits on the reply: a list of a few dozen files is a few kilobytes.
    static constexpr std::size_t kMaxJsonDepth = 16;
    static constexpr std::size_t kMaxJsonBytes = 8u * 1024u * 1024u;

    struct Version {
        std::string versionID; // "guid"
        std::string fileGuid;  // "system_file_guid"
        std::string fileHash;  // "file_hash"
        std::string state;     // "state"
        std::string fileName;  // "file_name"
        // "created_at" as "yyyy-MM-dd HH:mm:ss" (UTC); none when unreadable.
        std::optional<std::string> fileModifiedAt;
        std::int64_t fileSize = 0; // "file_size"
    };
    struct File {
        std::string typeID;   // "guid"
        std::string typeName; // "type"
        std::string name;     // "name"
        std::vector<Version> versions;
    };
    struct Refusal {
        std::string typeID; // empty when the entry named none
        std::string reason;
    };
    struct Listing {
        // False when the reply has no "files" array: nothing is to change.
        bool hasFiles = false;
        std::vector<File> files;
        std::vector<Refusal> refused;
    };

    // The listing, or the error "Read Metadata Error" / "JSON file could not
    // be parsed" for text that is not JSON, is too large or nests too deep.
    static base::Result<Listing> parse(std::string_view text);

    // One path component: not empty, not "." or "..", no "/", "\" or NUL.
    static bool isPlainName(std::string_view name);
};

} // namespace corvane
