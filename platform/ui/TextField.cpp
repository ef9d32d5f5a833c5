/*
 * Editing behaviour of a one-line text field, with the UTF-8 helpers it relies on. Becoming first
 * responder sets m_editing, which typing, deleting and replacing require; clear and the return key
 * work without it. Typed characters, deletions and pasted edits all end in replace(), which asks
 * the delegate, changes the text, then sends EditingChanged and tells the delegate. Locations and
 * lengths count bytes, not characters.
 */
#include "ui/TextField.h"

#include "ui/MainThread.h"
#include "ui/Window.h"

namespace ui {

// A range of whole UTF-8 characters within `text`.
bool isWholeCharacters(const std::string& text, TextRange range) {
    // Subtracting, rather than adding location and length, cannot wrap around for a huge length,
    // because the first test has already bounded location.
    if (range.location > text.size() || range.length > text.size() - range.location) return false;
    auto starts = [&](std::size_t at) {
        return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    return starts(range.location) && starts(range.location + range.length);
}

std::vector<std::string> utf8Characters(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xE2 >> 4 is 0xE, so 3 bytes. Invalid or cut-off
        // sequences fall back to 1, so the loop moves on and the pieces joined together equal the
        // input.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (i + n > text.size()) n = 1;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                n = 1;
                break;
            }
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

static View* findFirstResponder(View& root) {
    if (root.isFirstResponder()) return &root;
    for (auto& sub : root.subviews())
        if (View* found = findFirstResponder(*sub)) return found;
    return nullptr;
}

void resignOtherFirstResponders(View& view) {
    View* root = &view;
    while (root->superview()) root = root->superview();
    View* current = findFirstResponder(*root);
    if (current && current != &view) current->resignFirstResponder();
}

std::string TextField::displayText() const {
    if (!m_secure) return m_text;
    std::string bullets;
    // One bullet per character, not per byte: "é1" takes three bytes and shows two bullets.
    for (size_t i = 0; i < utf8Characters(m_text).size(); ++i) bullets += "\u2022";
    return bullets;
}

bool TextField::becomeFirstResponder() {
    setNeedsDisplay();
    checkMainThread("TextField::becomeFirstResponder");
    if (m_editing) return true;
    if (!isEnabled()) return false;
    // Keeps the field alive if a delegate or action handler drops the last other reference during
    // the calls below.
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textFieldShouldBeginEditing(*this)) return false;
    // Must come before m_editing is set, or the search could find this field first and leave the
    // old responder editing.
    resignOtherFirstResponders(*this);
    m_editing = true;
    if (d) d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEvent::EditingDidBegin);
    return true;
}

bool TextField::resignFirstResponder() {
    setNeedsDisplay();
    checkMainThread("TextField::resignFirstResponder");
    if (!m_editing) return true;
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textFieldShouldEndEditing(*this)) return false;
    // Cleared before the notifications, so handlers see editing as over and a nested resign
    // returns at once.
    m_editing = false;
    if (d) d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEvent::EditingDidEnd);
    return true;
}

bool TextField::replace(TextRange range, const std::string& replacement) {
    auto d = delegate();
    if (d && !d->textFieldShouldChangeCharactersInRange(*this, range, replacement)) return false;
    // The delegate has just run and may have changed the text, so the range is checked against its
    // present size and the length cut to fit.
    if (range.location > m_text.size()) return false;
    m_text.replace(range.location, std::min(range.length, m_text.size() - range.location), replacement);
    sendActionsForControlEvents(ControlEvent::EditingChanged);
    // Fetched again because an action handler may have set another delegate.
    if ((d = delegate())) d->textFieldDidChangeSelection(*this);
    return true;
}

bool TextField::insertText(const std::string& text) {
    setNeedsDisplay();
    checkMainThread("TextField::insertText");
    if (!m_editing) return false;
    auto self = shared_from_this();
    // The end is read anew for each character, and a refused one is skipped: "abc" with "b"
    // refused appends "ac".
    for (const auto& ch : utf8Characters(text)) replace({m_text.size(), 0}, ch);
    return true;
}

bool TextField::deleteBackward() {
    checkMainThread("TextField::deleteBackward");
    if (!m_editing || m_text.empty()) return false;
    auto self = shared_from_this();
    auto chars = utf8Characters(m_text);
    size_t n = chars.back().size();
    return replace({m_text.size() - n, n}, "");
}

bool TextField::clear() {
    setNeedsDisplay();
    checkMainThread("TextField::clear");
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textFieldShouldClear(*this)) return false;
    m_text.clear();
    sendActionsForControlEvents(ControlEvent::EditingChanged);
    if ((d = delegate())) d->textFieldDidChangeSelection(*this);
    return true;
}

bool TextField::pressReturn() {
    checkMainThread("TextField::pressReturn");
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textFieldShouldReturn(*this)) return false;
    // Nothing here ends editing; the field stays first responder unless the delegate or a handler
    // resigns it.
    sendActionsForControlEvents(ControlEvent::EditingDidEndOnExit | ControlEvent::PrimaryActionTriggered);
    return true;
}

bool TextField::isClearButtonShown() const {
    if (m_text.empty()) return false;
    switch (m_clearMode) {
    case TextFieldViewMode::Never: return false;
    case TextFieldViewMode::WhileEditing: return m_editing;
    case TextFieldViewMode::UnlessEditing: return !m_editing;
    case TextFieldViewMode::Always: return true;
    }
    return false;
}

bool TextField::replaceText(TextRange range, const std::string& text) {
    checkMainThread("TextField::replaceText");
    if (!m_editing || !isWholeCharacters(m_text, range)) return false;
    setNeedsDisplay();
    auto self = shared_from_this();
    return replace(range, text);
}

} // namespace ui
