/*
 * Builds an alert or action sheet from its title, message, text fields and actions, and carries
 * out the user's choice. Actions and fields are collected first; loadView() then lays them out in
 * one vertical stack, with a button for each action. A tap on a button and a pick by title both
 * end in pickAction(AlertAction&), which checks the action, dismisses the alert and runs the
 * handler. Actions or fields added after loadView() has run get no place in the view it built.
 */
#include "ui/AlertController.h"

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/StackView.h"
#include "ui/TextField.h"

namespace ui {

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : m_message(std::move(message)), m_style(style) {
    setTitle(std::move(title));
    setModalPresentationStyle(style == AlertControllerStyle::ActionSheet ? ModalPresentationStyle::Popover
                                                                         : ModalPresentationStyle::Custom);
}

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message,
                                                       AlertControllerStyle style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action) return;
    // Only cancel actions are limited to one; the other styles may repeat, and so may titles.
    if (action->style() == AlertActionStyle::Cancel)
        for (auto& a : m_actions)
            if (a->style() == AlertActionStyle::Cancel) {
                warn("refused a second cancel action \"" + action->title() + "\" in an alert");
                return;
            }
    m_actions.push_back(std::move(action));
}

void AlertController::addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure) {
    if (m_style != AlertControllerStyle::Alert) {
        warn("refused a text field in an action sheet");
        return;
    }
    auto field = std::make_shared<TextField>(Rect(0, 0, 240, 30));
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    // The field is configured before it joins m_textFields, so the handler can override the border
    // style set above.
    if (configure) configure(*field);
    m_textFields.push_back(std::move(field));
}

bool AlertController::pickAction(const std::string& title) {
    // Disabled actions are passed over, so with two actions of the same title the first enabled
    // one is picked.
    for (auto& a : m_actions)
        if (a->title() == title && a->isEnabled()) return pickAction(*a);
    return false;
}

bool AlertController::pickAction(AlertAction& action) {
    checkMainThread("AlertController::pickAction");
    if (!action.isEnabled()) return false;
    // Looks the action up in this alert's own list. That refuses an action belonging to another
    // alert, and gives a shared reference that keeps the action alive through the dismissal and
    // its handler.
    std::shared_ptr<AlertAction> keep;
    for (auto& a : m_actions)
        if (a.get() == &action) keep = a;
    if (!keep) return false;
    // Dismissing may release the last outside reference to this controller, which must outlive the
    // rest of the call.
    auto self = shared_from_this();
    // An alert that is not being presented skips the dismissal but still runs the handler.
    if (presentingViewController()) dismissViewController(true);
    keep->runHandler();
    return true;
}

void AlertController::loadView() {
    auto stack = std::make_shared<StackView>();
    stack->setAxis(LayoutAxis::Vertical);
    stack->setSpacing(8);
    stack->setFrame(Rect(0, 0, 270, 0));
    if (!title().empty()) {
        auto label = std::make_shared<Label>(title());
        label->setFont(Font::systemFont(17, FontWeight::Semibold));
        label->setNumberOfLines(0);
        stack->addArrangedSubview(label);
    }
    if (!m_message.empty()) {
        auto label = std::make_shared<Label>(m_message);
        label->setFont(Font::systemFont(13));
        label->setNumberOfLines(0);
        stack->addArrangedSubview(label);
    }
    // The stack shares the very fields held in m_textFields, so a handler can read through
    // textFields() what was typed.
    for (auto& field : m_textFields) stack->addArrangedSubview(field);
    // The controller holds the view, the view its buttons, and each button its closure. A strong
    // reference here would close that circle and keep the alert alive for good.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    for (auto& action : m_actions) {
        auto button = std::make_shared<Button>();
        button->setTitleForState(action->title());
        // A colour set on the action wins over the red of the destructive style.
        if (action->titleTextColor()) button->setTitleColorForState(action->titleTextColor());
        else if (action->style() == AlertActionStyle::Destructive) button->setTitleColorForState(Color::systemRed());
        button->setEnabled(action->isEnabled());
        std::weak_ptr<AlertAction> weakAction = action;
        button->addAction(ControlEvent::TouchUpInside, [weakSelf, weakAction](Control&) {
            auto self = std::static_pointer_cast<AlertController>(weakSelf.lock());
            auto a = weakAction.lock();
            if (self && a) self->pickAction(*a);
        });
        stack->addArrangedSubview(button);
    }
    setView(stack);
}

} // namespace ui
