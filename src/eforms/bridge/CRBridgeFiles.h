#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Result.h"

namespace corvane {

// The files a page's bridge reads and writes for it: names resolved in the
// page's folder (or the transfer area) and the text, byte and transfer-area
// operations behind the page's file functions.
//
// Trust: every name comes from the page, so every name is confined before
// it touches the disk. It must be relative, hold no "..", NUL or backslash,
// and no part of the way below the base folder may be a symbolic link
// (whether it points inside or not: a page has no business with links). A
// refused name behaves like a missing file for readers and fails writers;
// nothing outside the base folder is ever read, written or removed.
//
// Writes are atomic (a temporary file renamed into place) and private to the
// user (files 0600, folders 0700). Reads are bounded by `kMaxReadBytes`.
class CRBridgeFiles {
public:
    CRBridgeFiles() = delete;

    // A form's files are small; anything larger is refused rather than held
    // in memory and sent into the page as script.
    static constexpr std::uintmax_t kMaxReadBytes = 64ull * 1024 * 1024;

    // The location text that selects the transfer area; any other names the page's folder.
    static constexpr const char* kTransferLocation = "Transfer";

    // `base`/`name` when `name` stays inside `base` (see above); the error says why not.
    static base::Result<std::filesystem::path> confinedPath(const std::filesystem::path& base, std::string_view name);

    // ---- reading
    // The UTF-8 text of the file; Base64 of its bytes with a line break
    // (CR LF) after every 64 characters when it is not UTF-8; none when
    // missing, refused or too large.
    static std::optional<std::string> readStringContent(const std::filesystem::path& path);
    static std::optional<std::string> readStringContent(const std::filesystem::path& base, std::string_view name);
    static std::optional<base::Data> readData(const std::filesystem::path& base, std::string_view name);
    // Transfer area: missing (or refused) gives ""; a folder the Base64 of its
    // entries' names joined by ","; a file the Base64 of its bytes.
    static std::string readAtTransferPath(const std::filesystem::path& documents, std::string_view relative);

    // ---- writing (the base folder must exist; missing folders below it are made)
    static base::Result<void> saveString(std::string_view text, const std::filesystem::path& base,
                                         std::string_view name);
    static base::Result<void> saveData(base::ByteView bytes, const std::filesystem::path& base, std::string_view name);
    // Writes to an already confined path, making its missing parent folders.
    static base::Result<void> writeAtPath(const std::filesystem::path& path, base::ByteView bytes);
    // Nothing to do (no folder, no name) is success; a name that is not there fails.
    static base::Result<void> deleteFile(const std::filesystem::path& base, std::string_view name);
    // Copies the transfer-area file into `working` under its last path
    // component, replacing a file of that name.
    static base::Result<void> copyFileAtTransferPath(const std::filesystem::path& documents, std::string_view relative,
                                                     const std::filesystem::path& working);
};

} // namespace corvane
