#pragma once

#include <memory>
#include <string>

#include "ui/ViewController.h"

namespace corvane {

class CRThemeManager;

// The form that backs up the whole transfer area into "CorvaneBackup.crb"
// at its root. The archive is written under a hidden name and moved into
// place only when whole; the outcome (where it went, or why it failed) is
// said before the form closes.
class CRBackupViewController : public ui::ViewController {
public:
    CRBackupViewController(std::string documentsPath, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRBackupViewController"; }

    void backupAction();
    void cancelAction();
    void viewDidLoad() override;

private:
    std::string m_documentsPath;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
