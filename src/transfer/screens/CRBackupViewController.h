#pragma once

#include <memory>
#include <string>

#include "ui/ViewController.h"

namespace corvane {

// The form that backs up the whole transfer area into "CorvaneBackup.crb"
// at its root. The archive is written under a hidden name and moved into
// place only when whole; the outcome (where it went, or why it failed) is
// said before the form closes.
class CRBackupViewController : public ui::ViewController {
public:
    explicit CRBackupViewController(std::string documentsPath);
    const char* typeName() const override { return "CRBackupViewController"; }

    void backupAction();
    void cancelAction();
    void viewDidLoad() override;

private:
    std::string m_documentsPath;
};

} // namespace corvane
