/*
 * Runs a text view's editing: taking and giving up focus, and changing the text, with the delegate
 * asked before and told after. Typing, replacing and deleting all end in replace, and are refused
 * unless m_editing is set.
 */
#include "ui/TextView.h"

#include "ui/MainThread.h"
#include "ui/TextField.h"

namespace ui {

bool TextView::becomeFirstResponder() {
    checkMainThread("TextView::becomeFirstResponder");
    if (m_editing) return true;
    if (!m_editable) return false;
    // Keeps the view alive should a delegate call drop its last other owner.
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textViewShouldBeginEditing(*this)) return false;
    resignOtherFirstResponders(*this);
    m_editing = true;
    if (d) d->textViewDidBeginEditing(*this);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!m_editing) return true;
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textViewShouldEndEditing(*this)) return false;
    m_editing = false;
    if (d) d->textViewDidEndEditing(*this);
    return true;
}

bool TextView::replace(TextRange range, const std::string& replacement) {
    auto d = delegate();
    if (d && !d->textViewShouldChangeTextInRange(*this, range, replacement)) return false;
    std::string s = m_text.string();
    if (range.location > s.size()) return false;
    // The check above keeps the subtraction from wrapping; a length past the end is cut to what is
    // left.
    s.replace(range.location, std::min(range.length, s.size() - range.location), replacement);
    m_text = AttributedString(std::move(s));
    // A cut as well as typing is drawn again.
    setNeedsDisplay();
    if ((d = delegate())) d->textViewDidChange(*this);
    return true;
}

bool TextView::insertText(const std::string& text) {
    setNeedsDisplay();
    checkMainThread("TextView::insertText");
    if (!m_editing) return false;
    auto self = shared_from_this();
    // The end is worked out afresh for each character, so a refused one is skipped and the rest
    // still go in.
    for (const auto& ch : utf8Characters(text)) replace({m_text.string().size(), 0}, ch);
    return true;
}

bool TextView::replaceText(TextRange range, const std::string& text) {
    checkMainThread("TextView::replaceText");
    if (!m_editing) return false;
    auto self = shared_from_this();
    return replace(range, text);
}

bool TextView::deleteBackward() {
    if (!m_editing) return false;
    std::string s = m_text.string();
    if (s.empty()) return false;
    auto self = shared_from_this();
    // The last character's length in bytes: for "aé", 3 bytes, n is 2 and the range is {1, 2}.
    size_t n = utf8Characters(s).back().size();
    return replace({s.size() - n, n}, "");
}

} // namespace ui
