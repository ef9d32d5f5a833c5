#pragma once

#include <string>
#include <string_view>

#include "base/Result.h"

namespace corvane {

// The file steps every writer of the transfer area shares: nothing is
// replaced, nothing half written shows under its final name, and what is
// made is private to the user (0600 files, 0700 folders).
class CRTransferFiles {
public:
    CRTransferFiles() = delete;

    // True when `path` is `folder` or lies below it, by whole components.
    static bool isInside(const std::string& path, const std::string& folder);

    // Copies `source` to `destination` through a hidden temporary file in
    // the destination's folder, then links it in place only if the name is
    // still free (nameExists otherwise). An unreadable source is an error.
    static base::Result<void> copyFileNoReplace(const std::string& source, const std::string& destination);
    // Renames without replacing (nameExists when the name is taken).
    static base::Result<void> renameNoReplace(const std::string& source, const std::string& destination);

    // Puts `source` into `folder` under `name`, or under the first free
    // numbered form of it ("name (2).ext", ...), copying or moving; answers
    // the path it got. Never replaces an existing file.
    static base::Result<std::string> placeNumbered(const std::string& source, const std::string& folder,
                                                   const std::string& name, bool move);

    // Writes `bytes` into `folder` under `name` or its first free numbered
    // form, whole or not at all; answers the path.
    static base::Result<std::string> writeNumbered(std::string_view bytes, const std::string& folder,
                                                   const std::string& name);

    // Makes `path` (and missing parents) as private folders.
    static base::Result<void> makePrivateFolder(const std::string& path);

    // Removes the files (and links) of a package's packing name
    // (CRPackingName) directly in `folder`, where a packing cut short left
    // them, and nothing else: no folder, nothing below it, no other hidden
    // file.
    static void removePackingLeftovers(const std::string& folder);

    // The hidden names the area's writers work under before a file or
    // folder is whole: a copy or a write ".<UUID>.partial" in the folder it
    // goes to, an archive's extraction ".intake-<UUID>" at the top of the
    // area. A writer cut short (the app was ended) leaves them behind.
    static std::string partialFileName();
    static bool isPartialFileName(std::string_view fileName);
    static std::string intakeStagingName();
    static bool isIntakeStagingName(std::string_view folderName);
    // Removes those leftovers where the writers make them, and nothing else:
    // staging folders (with what they hold) at the top of `documents`,
    // partial files in `documents` and its folders but the peer-sync
    // store's, and at the top of `certificates` (empty: none). A link of
    // such a name is removed as a link, never followed. Run at start-up,
    // before any writer runs.
    static void removeWorkingLeftovers(const std::string& documents, const std::string& certificates);
};

} // namespace corvane
