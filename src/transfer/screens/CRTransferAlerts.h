#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ui {
class AlertAction;
class ViewController;
} // namespace ui

namespace corvane {

// The transfer screens' alerts: shown over whatever the screen's window
// shows on top, so they draw in the page that shows the screen.
class CRTransferAlerts {
public:
    CRTransferAlerts() = delete;

    static void present(ui::ViewController& from, const std::string& title, const std::string& message,
                        std::vector<std::shared_ptr<ui::AlertAction>> actions, bool actionSheet = false);
    // One "OK" button.
    static void inform(ui::ViewController& from, const std::string& title, const std::string& message);
};

} // namespace corvane
