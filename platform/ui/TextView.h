#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/AttributedString.h"
#include "ui/Font.h"
#include "ui/TextAlignment.h"
#include "ui/TextInputTraits.h"
#include "ui/TextViewDelegate.h"
#include "ui/View.h"

namespace ui {

// Multi-line text, editable or read-only.
class TextView : public View {
public:
    using View::View;
    const char* typeName() const override { return "TextView"; }

    std::string text() const { return m_text.string(); }
    void setText(std::string text) { m_text = AttributedString(std::move(text)); setNeedsDisplay(); }
    const AttributedString& attributedText() const { return m_text; }
    void setAttributedText(AttributedString text) { m_text = std::move(text); setNeedsDisplay(); }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; setNeedsDisplay(); }
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }
    const Font& font() const { return m_font; }
    void setFont(Font font) { m_font = std::move(font); }
    const std::optional<Color>& textColor() const { return m_textColor; }
    void setTextColor(std::optional<Color> color) { m_textColor = std::move(color); }
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment) { m_alignment = alignment; }
    KeyboardType keyboardType() const { return m_keyboard; }
    void setKeyboardType(KeyboardType type) { m_keyboard = type; }
    ReturnKeyType returnKeyType() const { return m_returnKey; }
    void setReturnKeyType(ReturnKeyType type) { m_returnKey = type; }

    std::shared_ptr<TextViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TextViewDelegate>& d) { m_delegate = d; }

    bool canBecomeFirstResponder() const override { return m_editable; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override { return m_editing; }
    // Typing at the end; each character is asked of the delegate. Plain text only.
    bool insertText(const std::string& text);
    bool deleteBackward();
    // One edit of `range` (in bytes, on character boundaries), asked of the
    // delegate once, as a paste over a selection or a cut of it is: a long
    // text costs one change, not one per character. Plain text only.
    bool replaceText(TextRange range, const std::string& text);

private:
    bool replace(TextRange range, const std::string& replacement);
    AttributedString m_text;
    bool m_editable = true;
    bool m_selectable = true;
    Font m_font = Font::systemFont(17);
    std::optional<Color> m_textColor;
    TextAlignment m_alignment = TextAlignment::Natural;
    KeyboardType m_keyboard = KeyboardType::Default;
    ReturnKeyType m_returnKey = ReturnKeyType::Default;
    std::weak_ptr<TextViewDelegate> m_delegate;
    bool m_editing = false;
};

} // namespace ui
