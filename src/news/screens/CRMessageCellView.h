#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/Color.h"

namespace ui {
class View;
}

namespace corvane {

class Message;

// One row of the message center: the message's text (a push message) or
// title (a server status message) in its main line, bold while the message
// is new, and under it the kind of message and the time it arrived (UTC).
// Taken from the message when made; the record is only read.
class CRMessageCellView {
public:
    static constexpr double kMainFontSize = 20;
    static constexpr double kDetailFontSize = 15; // the subheadline's size
    static constexpr double kSpacing = 16;

    explicit CRMessageCellView(const Message& message);

    const std::string& mainText() const { return m_mainText; }
    bool isBold() const { return m_bold; }
    const std::string& kindText() const { return m_kindText; }
    const std::string& timeText() const { return m_timeText; }

    // The row's content, its three texts in `color` (the theme's "textColor").
    std::shared_ptr<ui::View> body(const std::optional<ui::Color>& color) const;

private:
    std::string m_mainText, m_kindText, m_timeText;
    bool m_bold = false;
};

} // namespace corvane
