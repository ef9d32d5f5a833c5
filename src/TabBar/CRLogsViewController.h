#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class TextView;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The "Logs" screen: the text of the app's log files, read once while the
// view loads, in a read-only text view with a close button. Shown as the
// root of a navigation controller of its own. Main thread.
class CRLogsViewController : public ui::ViewController {
public:
    // `logsText` gives the log text (the files of the rolling logger, newest
    // first); `themeManager` may be none (the platform's colours stay).
    CRLogsViewController(std::function<std::string()> logsText, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRLogsViewController"; }
    void viewDidLoad() override;

    void applyTheme();
    const std::shared_ptr<ui::TextView>& logsTextView() const { return m_logsTextView; }

private:
    void closeAction();

    std::function<std::string()> m_logsText;
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::shared_ptr<ui::TextView> m_logsTextView;
    std::shared_ptr<ui::BarButtonItem> m_cancelButton;
    std::vector<base::ObserverToken> m_observations;
};

} // namespace corvane
