#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/Result.h"

namespace corvane {

inline constexpr const char* kCRTransferErrorDomain = "CRTransferErrorDomain";
enum class CRTransferError : long {
    badName = 1,        // not one visible path component, or a reserved name
    nameExists = 2,     // the target name is taken
    fileSystem = 3,     // the file system refused (see the underlying error)
    unreadable = 4,     // a file to send or import could not be read
    unsafeArchive = 5,  // an archive with absolute, ".." or link entries
    notACertificate = 6,
    noActiveFolder = 7,
};

base::Error transferError(CRTransferError code, const std::string& reason);

// Names in the transfer area that come from outside (other apps, peers,
// pickers, the crew typing a folder name). One place decides what may
// become a file or folder name there.
class CRTransferNames {
public:
    CRTransferNames() = delete;

    // The peer-sync store's folder at the root of the area.
    static constexpr std::string_view kReservedFolderName = "ditto";

    // True for folder names the tree never shows (they contain the reserved
    // name), so a folder of that name would vanish as soon as it was made.
    static bool isHiddenFromTree(std::string_view folderName);

    // A name typed for a folder: exactly one visible component, not the
    // reserved name nor one the tree hides.
    static base::Result<std::string> folderName(std::string_view typed);

    // A received or imported file's name: only its last component is kept
    // (a sender's "a/b/../x.pdf" is "x.pdf"); empty, hidden (".x") and
    // reserved names are refused.
    static base::Result<std::string> incomingFileName(std::string_view received);

    // A camera picture's name: the full UTC time to the millisecond,
    // "IMG_20261220-013000-123.jpeg", so pictures sort by when they were taken.
    static std::string cameraPictureName(base::Date taken);

    // The n-th numbered form of a name: "report.pdf" -> "report (2).pdf".
    static std::string numberedName(std::string_view name, int number);
};

} // namespace corvane
