#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"

namespace corvane {

enum class CRBackupChoice { cancel, onlyCopy, onlyRestore, copyAndRestore };

// What the intake asks of the crew; the screens above implement it.
class CRTransferIntakeDelegate {
public:
    virtual ~CRTransferIntakeDelegate() = default;
    // "Backup File": copy, restore, both or nothing.
    virtual void chooseBackupAction(const std::string& fileName, std::function<void(CRBackupChoice)> done) = 0;
    // A signing certificate: whether to store it, with its passphrase.
    virtual void confirmCertificate(const std::string& fileName,
                                    std::function<void(bool confirmed, std::string passphrase)> done) = 0;
    virtual void switchToTransfer() = 0;
};

// The folders the intake writes to, handed down by the composition root.
struct CRTransferIntakePaths {
    std::string documents;
    std::string certificates;
    // Folder names (one component each) inside the documents folder.
    std::string performanceToolFolder;
    std::string ePerfFolder;
    std::string performanceToolFile = "output.txt";
};

// Files other apps hand to the app, routed by name: backups, signing
// certificates, performance-tool packages and results, anything else into
// the transfer area.
//
// Trust: the file and its name come from outside. Only the name's last
// component is used; hidden and reserved names are refused; a file of the
// same name is never replaced but the new one numbered; archives are
// extracted confined into a staging folder and moved into place whole; a
// certificate is stored only once the crew confirm it and it reads. A
// refused file stays where the system put it, so nothing is lost. The
// fixed result files of the performance tools are the exception to the
// numbering: each new result replaces the last one by design.
class CRTransferIntake {
public:
    enum class Kind { backup, certificate, ePerfPackage, plain };
    using Completion = std::function<void(base::Result<std::string> placedPath)>;

    CRTransferIntake(CRTransferIntakePaths paths, std::weak_ptr<CRTransferIntakeDelegate> delegate);

    static Kind kindOfFileName(const std::string& name);

    // Routes the file at `path` (usually in "Inbox"); `sourceApplication` is
    // the handing app's identifier when the system names it. The completion
    // gets where the file went, or why it stayed.
    void openFile(const std::string& path, const std::optional<std::string>& sourceApplication,
                  Completion completion) const;

    // Deletes "Inbox" and "wrapper_exceptions" when they are empty.
    void removeObsoleteTransferFolders() const;

private:
    base::Result<std::string> handleBackup(const std::string& path, CRBackupChoice choice) const;
    // Restores the backup at `path`, and with `keepCopy` places the file
    // into the restored area; an error says which of the two failed.
    base::Result<std::string> restoreBackup(const std::string& path, bool keepCopy) const;
    base::Result<std::string> handleCertificate(const std::string& path, const std::string& passphrase) const;
    base::Result<std::string> handleEPerf(const std::string& path,
                                          const std::optional<std::string>& sourceApplication) const;
    base::Result<std::string> handleDefault(const std::string& path,
                                            const std::optional<std::string>& sourceApplication) const;

    CRTransferIntakePaths m_paths;
    std::weak_ptr<CRTransferIntakeDelegate> m_delegate;
};

} // namespace corvane
