/*
 * Decides which names may enter the transfer area, and builds the names the app makes itself.
 * Names from outside pass one shared visibility check and then a test against the reserved folder
 * name, which is stricter for folders than for files. Refusals come back as badName errors built
 * by transferError; nothing here touches the file system.
 */
#include "transfer/model/CRTransferNames.h"

#include <cmath>
#include <cstdio>
#include <ctime>


namespace corvane {

base::Error transferError(CRTransferError code, const std::string& reason) {
    return base::Error(kCRTransferErrorDomain, static_cast<long>(code), reason);
}

namespace {

// A backslash counts as a separator too, and an embedded NUL is refused because C file calls would
// end the name there.
bool isOneVisibleComponent(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

bool CRTransferNames::isHiddenFromTree(std::string_view folderName) {
    return folderName.find(kReservedFolderName) != std::string_view::npos;
}

base::Result<std::string> CRTransferNames::folderName(std::string_view typed) {
    if (!isOneVisibleComponent(typed) || typed.size() > 255) {
        return transferError(CRTransferError::badName, "A folder name is one name without \"/\" and not hidden.");
    }
    if (isHiddenFromTree(typed)) {
        return transferError(CRTransferError::badName, "This folder name is reserved.");
    }
    return std::string(typed);
}

base::Result<std::string> CRTransferNames::incomingFileName(std::string_view received) {
    std::string_view name = received;
    // Trailing separators go first, or "a/b/" would leave nothing after its last slash; this way
    // it gives "b".
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
        name.remove_suffix(1);
    }
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (!isOneVisibleComponent(name) || name == ".." || name.size() > 255) {
        return transferError(CRTransferError::badName, "The file name \"" + std::string(received) + "\" is refused.");
    }
    // Only the exact name is refused here: a file "ditto.pdf" passes, while folderName refuses any
    // name containing "ditto".
    if (name == kReservedFolderName) {
        return transferError(CRTransferError::badName, "The file name is reserved.");
    }
    return std::string(name);
}

std::string CRTransferNames::cameraPictureName(base::Date taken) {
    // Floor, unlike a cast, also rounds down before 1970, so the millisecond part is never
    // negative.
    const double seconds = std::floor(taken.timeIntervalSince1970());
    const auto milliseconds = static_cast<int>(std::lround((taken.timeIntervalSince1970() - seconds) * 1000)) % 1000;
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "IMG_%04d%02d%02d-%02d%02d%02d-%03d.jpeg", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
    return text;
}

std::string CRTransferNames::numberedName(std::string_view name, int number) {
    // Only the last dot splits: "a.tar.gz" with 2 becomes "a.tar (2).gz". A leading dot starts no
    // extension, so ".x" becomes ".x (2)".
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
    return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

} // namespace corvane
