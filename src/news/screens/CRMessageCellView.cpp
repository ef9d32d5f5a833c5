/*
 * Turns one message into the two lines of a list row. The constructor reads the message once and
 * keeps plain strings and a flag; body() then builds a new view tree from those copies on each
 * call, so it never goes back to the record. A later change to the message does not reach an
 * existing object: a new one has to be made from it.
 */
#include "news/screens/CRMessageCellView.h"

#include "base/Localization.h"
#include "core/services/CRDateFormatter.h"
#include "news/model/Message.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

CRMessageCellView::CRMessageCellView(const Message& message) {
    // A type that is neither of the two leaves the main and kind texts empty; body() still makes
    // their labels, just without words.
    if (message.type() == Message::kTypePush) {
        m_mainText = message.text().value_or("");
        m_kindText = base::localized("type: push");
    } else if (message.type() == Message::kTypeServerStatus) {
        // A status message's body is its page; the row names it by its title.
        m_mainText = message.title().value_or("");
        m_kindText = base::localized("type: status");
    }
    // A message that does not say whether it is new counts as read and is drawn in the regular
    // weight.
    m_bold = message.isNew().value_or(false);
    if (auto when = message.timestamp()) m_timeText = CRDateFormatter::utcDateTimeFormatter().stringFromDate(*when);
}

std::shared_ptr<ui::View> CRMessageCellView::body(const std::optional<ui::Color>& color) const {
    // Captures by reference, which holds because the lambda is called only within body(). One
    // place styles the three labels, so they share the colour and differ in text, font and
    // identifier.
    auto label = [&](const std::string& text, ui::Font font, const char* identifier) {
        auto made = std::make_shared<ui::Label>();
        made->setText(text);
        made->setFont(font);
        made->setTextColor(color);
        made->setNumberOfLines(0);
        made->setAccessibilityIdentifier(identifier);
        return made;
    };
    auto details = std::make_shared<ui::StackView>();
    details->setAxis(ui::LayoutAxis::Horizontal);
    details->setAlignment(ui::StackAlignment::Center);
    details->setSpacing(kSpacing);
    details->setAccessibilityIdentifier("message.details");
    details->addArrangedSubview(label(m_kindText, ui::Font::systemFont(kDetailFontSize), "message.kind"));
    details->addArrangedSubview(label(m_timeText, ui::Font::systemFont(kDetailFontSize), "message.time"));

    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setAlignment(ui::StackAlignment::Leading);
    stack->setSpacing(kSpacing);
    stack->addArrangedSubview(
        label(m_mainText, m_bold ? ui::Font::boldSystemFont(kMainFontSize) : ui::Font::systemFont(kMainFontSize),
              "message.text"));
    stack->addArrangedSubview(details);
    stack->setBackgroundColor(ui::Color::clear());
    stack->setAccessibilityIdentifier("message.cell");
    return stack;
}

} // namespace corvane
