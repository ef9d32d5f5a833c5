/*
 * Keeps a label's text and the settings for drawing it. Plain and attributed text share one store,
 * m_attributed, so whichever setter ran last decides what both getters return. Setters that call
 * setNeedsDisplay store the new value first and then ask for the redraw.
 */
#pragma once

#include <optional>
#include <string>

#include "ui/AttributedString.h"
#include "ui/Font.h"
#include "ui/TextAlignment.h"
#include "ui/View.h"

namespace ui {

class Label : public View {
public:
    using View::View;
    // Goes through setText, so a new label starts as one plain run.
    explicit Label(std::string text) { setText(std::move(text)); }
    const char* typeName() const override { return "Label"; }

    // Plain text; setting it replaces attributed text with a single plain run.
    std::string text() const { return m_attributed.string(); }
    // Font, colour and alignment live in their own fields and survive a change of text.
    void setText(std::string text) { m_attributed = AttributedString(std::move(text)); setNeedsDisplay(); }
    const AttributedString& attributedText() const { return m_attributed; }
    void setAttributedText(AttributedString text) { m_attributed = std::move(text); setNeedsDisplay(); }
    const Font& font() const { return m_font; }
    void setFont(Font font) { m_font = std::move(font); setNeedsDisplay(); }
    const std::optional<Color>& textColor() const { return m_textColor; }
    void setTextColor(std::optional<Color> color) { m_textColor = std::move(color); setNeedsDisplay(); }
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment) { m_alignment = alignment; setNeedsDisplay(); }
    // 0 means as many lines as needed.
    int numberOfLines() const { return m_lines; }
    // Negative counts are clamped, so -3 is stored as 0 and means no limit.
    void setNumberOfLines(int lines) { m_lines = lines < 0 ? 0 : lines; setNeedsDisplay(); }
    LineBreakMode lineBreakMode() const { return m_lineBreak; }
    void setLineBreakMode(LineBreakMode mode) { m_lineBreak = mode; }
    bool adjustsFontSizeToFitWidth() const { return m_adjusts; }
    void setAdjustsFontSizeToFitWidth(bool adjusts) { m_adjusts = adjusts; }

private:
    AttributedString m_attributed;
    Font m_font = Font::systemFont(17);
    // Empty until a colour is set; the label itself names no fallback.
    std::optional<Color> m_textColor;
    TextAlignment m_alignment = TextAlignment::Natural;
    int m_lines = 1;
    LineBreakMode m_lineBreak = LineBreakMode::TruncateTail;
    bool m_adjusts = false;
};

} // namespace ui
