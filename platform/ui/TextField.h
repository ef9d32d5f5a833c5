#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/AttributedString.h"
#include "ui/Control.h"
#include "ui/Font.h"
#include "ui/TextAlignment.h"
#include "ui/TextFieldDelegate.h"
#include "ui/TextInputTraits.h"

namespace ui {

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

// A one-line text input. Setting the text in code sends no events; typing
// (insertText, deleteBackward, clear) asks the delegate and sends EditingChanged.
class TextField : public Control {
public:
    using Control::Control;
    const char* typeName() const override { return "TextField"; }

    const std::string& text() const { return m_text; }
    void setText(std::string text) { m_text = std::move(text); setNeedsDisplay(); }
    // What a person sees: bullets for secure entry.
    std::string displayText() const;
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::string placeholder) { m_placeholder = std::move(placeholder); setNeedsDisplay(); }
    const std::optional<AttributedString>& attributedPlaceholder() const { return m_attributedPlaceholder; }
    void setAttributedPlaceholder(std::optional<AttributedString> p) { m_attributedPlaceholder = std::move(p); }
    bool isSecureTextEntry() const { return m_secure; }
    void setSecureTextEntry(bool secure) { m_secure = secure; setNeedsDisplay(); }
    KeyboardType keyboardType() const { return m_keyboard; }
    void setKeyboardType(KeyboardType type) { m_keyboard = type; }
    ReturnKeyType returnKeyType() const { return m_returnKey; }
    void setReturnKeyType(ReturnKeyType type) { m_returnKey = type; }
    AutocapitalizationType autocapitalizationType() const { return m_autocap; }
    void setAutocapitalizationType(AutocapitalizationType type) { m_autocap = type; }
    bool autocorrectionEnabled() const { return m_autocorrect; }
    void setAutocorrectionEnabled(bool on) { m_autocorrect = on; }
    TextContentType textContentType() const { return m_contentType; }
    void setTextContentType(TextContentType type) { m_contentType = type; }
    const Font& font() const { return m_font; }
    void setFont(Font font) { set(m_font, std::move(font)); }
    const std::optional<Color>& textColor() const { return m_textColor; }
    void setTextColor(std::optional<Color> color) { m_textColor = std::move(color); }
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment) { m_alignment = alignment; }
    TextBorderStyle borderStyle() const { return m_border; }
    void setBorderStyle(TextBorderStyle style) { m_border = style; }
    TextFieldViewMode clearButtonMode() const { return m_clearMode; }
    void setClearButtonMode(TextFieldViewMode mode) { m_clearMode = mode; }
    // The clear button's colour; none follows the field's tint.
    const std::optional<Color>& clearButtonTintColor() const { return m_clearTint; }
    void setClearButtonTintColor(std::optional<Color> color) { m_clearTint = std::move(color); }
    // Whether the clear button shows now, by its mode, the editing state and the text.
    bool isClearButtonShown() const;
    const std::shared_ptr<View>& leftView() const { return m_leftView; }
    void setLeftView(std::shared_ptr<View> view) { m_leftView = std::move(view); }
    const std::shared_ptr<View>& rightView() const { return m_rightView; }
    void setRightView(std::shared_ptr<View> view) { m_rightView = std::move(view); }

    std::shared_ptr<TextFieldDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TextFieldDelegate>& d) { m_delegate = d; }

    // Editing.
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override { return m_editing; }
    bool isEditing() const { return m_editing; }
    // Types `text` one character at a time, each asked of the delegate. False when not editing.
    bool insertText(const std::string& text);
    bool deleteBackward();
    bool clear();
    // One edit of the text, as a paste or what a page typed since it last
    // told: asked of the delegate once, one EditingChanged. False when not
    // editing, refused, or the range is not whole characters of the text.
    bool replaceText(TextRange range, const std::string& text);
    // The return key: asks the delegate; when it agrees, sends EditingDidEndOnExit
    // and PrimaryActionTriggered. Returns the delegate's answer.
    bool pressReturn();

private:
    bool replace(TextRange range, const std::string& replacement);
    std::string m_text;
    std::string m_placeholder;
    std::optional<AttributedString> m_attributedPlaceholder;
    bool m_secure = false;
    KeyboardType m_keyboard = KeyboardType::Default;
    ReturnKeyType m_returnKey = ReturnKeyType::Default;
    AutocapitalizationType m_autocap = AutocapitalizationType::Sentences;
    bool m_autocorrect = true;
    TextContentType m_contentType = TextContentType::None;
    Font m_font = Font::systemFont(17);
    std::optional<Color> m_textColor;
    TextAlignment m_alignment = TextAlignment::Natural;
    TextBorderStyle m_border = TextBorderStyle::None;
    TextFieldViewMode m_clearMode = TextFieldViewMode::Never;
    std::optional<Color> m_clearTint;
    std::shared_ptr<View> m_leftView, m_rightView;
    std::weak_ptr<TextFieldDelegate> m_delegate;
    bool m_editing = false;
};

// Splits UTF-8 text into its characters (code points); bytes that are not
// valid UTF-8 become one character each.
std::vector<std::string> utf8Characters(const std::string& text);
// True when `range` lies in `text` and starts and ends between characters.
bool isWholeCharacters(const std::string& text, TextRange range);
// Resigns any other first responder in the window of `view`.
void resignOtherFirstResponders(View& view);

} // namespace ui
