#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/AlertAction.h"
#include "ui/ViewController.h"

namespace ui {

class TextField;

enum class AlertControllerStyle { ActionSheet, Alert };

// An alert or action sheet: title, message, text fields and actions. Picking
// an action dismisses the alert and then runs the action's handler, so the
// handler may present the next screen.
class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> make(std::string title, std::string message, AlertControllerStyle style);
    const char* typeName() const override { return "AlertController"; }

    const std::string& message() const { return m_message; }
    void setMessage(std::string message) { m_message = std::move(message); }
    AlertControllerStyle preferredStyle() const { return m_style; }

    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return m_actions; }
    // A second cancel action is refused with a warning, as on the platform.
    void addAction(std::shared_ptr<AlertAction> action);
    const std::shared_ptr<AlertAction>& preferredAction() const { return m_preferred; }
    void setPreferredAction(std::shared_ptr<AlertAction> action) { m_preferred = std::move(action); }

    // Text fields exist in alerts only; the handler configures the new field.
    void addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure = {});
    const std::vector<std::shared_ptr<TextField>>& textFields() const { return m_textFields; }

    // Picks the enabled action with that title: dismisses, then runs its handler.
    // False when there is no such enabled action.
    bool pickAction(const std::string& title);
    bool pickAction(AlertAction& action);

    void loadView() override;

private:
    std::string m_message;
    AlertControllerStyle m_style;
    std::vector<std::shared_ptr<AlertAction>> m_actions;
    std::shared_ptr<AlertAction> m_preferred;
    std::vector<std::shared_ptr<TextField>> m_textFields;
};

} // namespace ui
