#pragma once

#include <string>

#include "base/Result.h"

namespace corvane {

// The backup of the transfer area, "CorvaneBackup.crb" at its root, and its
// restore.
//
// A backup is written under a hidden name beside its place and renamed
// over it only when whole, so the area holds the old backup or the new
// one, never a torn one. It leaves out older backups and the peer-sync
// store's live folder.
//
// A restore never writes into the area in use: it extracts the archive
// (refusing absolute, ".." and link entries) into a staging folder beside
// the area, fills the staging folder with links to the area's files that
// the archive does not hold (so files added since stay), and exchanges the
// two folders in one rename. Entries of the peer-sync folder are not
// restored: the store in use keeps its own files.
class CRTransferBackup {
public:
    static constexpr const char* kBackupFileName = "CorvaneBackup.crb";

    explicit CRTransferBackup(std::string documentsPath);

    // Makes the backup and answers its path.
    base::Result<std::string> makeBackup() const;
    // Restores the archive at `archivePath` into the area.
    base::Result<void> restoreBackup(const std::string& archivePath) const;
    // A copy of `path` under a hidden name beside the area, outside the tree
    // a restore swaps (so a backup that arrived inside the area survives its
    // own restore); answers its path. Removed by removeLeftovers if the app
    // ends before the caller removes it.
    base::Result<std::string> holdOutsideArea(const std::string& path) const;
    // Removes what an interrupted backup or restore left (hidden partial
    // archives, staging folders); run at start-up.
    void removeLeftovers() const;

private:
    std::string m_documentsPath;
};

} // namespace corvane
