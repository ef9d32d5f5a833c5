/*
 * Builds the editor for a highlight's note and decides whether what was typed may be stored. Each
 * edit passes through the two text view callbacks, which size the editor and then measure the note
 * against the limit. Saving works on a copy of the record, which replaces m_highlight only once
 * the store has accepted it. The flag m_highlightSaved, set at that moment, is what
 * viewWillDisappear reads to decide whether a new highlight's element must leave the page. The
 * edit mode has to be set before the view loads, because the stored note is filled in only then.
 */
#include "reader/marks/QuirebookAddHighlightNote.h"

#include "base/Format.h"
#include "base/Localization.h"
#include "base/RegularExpression.h"
#include "base/Unicode.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/ScrollView.h"
#include "ui/TextView.h"

namespace corvane {

namespace {

// Counted in UTF-16 code units, so an emoji outside the basic plane uses up two of the 250.
constexpr std::size_t kNoteLabelUnits = 250;
// Each change first gives the text room for another line, then the view is
// fitted to its text with this much to spare.
constexpr double kNoteGrowthBeforeChange = 30;
constexpr double kNoteSpareHeight = 15;

} // namespace

// A null configuration is replaced by a default one, so the other methods dereference m_config
// without a check. The container made here is a placeholder until viewDidLoad puts the real one in
// its place.
QuirebookAddHighlightNote::QuirebookAddHighlightNote(Highlight highlight, std::shared_ptr<QuirebookConfig> config,
                                                     std::function<void()> removeUnsavedHighlight)
    : m_highlight(std::move(highlight)),
      m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_removeUnsavedHighlight(std::move(removeUnsavedHighlight)),
      m_containerView(std::make_shared<ui::View>()) {}

// The order of steps shapes the result: tags go first and so do not count towards the limit, while
// line feeds go last and do. A cut text with 10 line feeds among its 250 units therefore shows
// 240. A "<" with no later ">" stays as text.
std::string QuirebookAddHighlightNote::labelText(std::string_view content) {
    // Compiled once, on the first call, and shared by later ones. Should the pattern not compile,
    // the text is used with its tags.
    static const auto tags = base::RegularExpression::create("<[^>]+>");
    std::string text = tags ? tags->stringByReplacingMatches(content, "") : std::string(content);
    std::u16string units = base::utf16FromUTF8(text);
    if (units.size() > kNoteLabelUnits) {
        std::size_t cut = kNoteLabelUnits;
        // Never half a surrogate pair.
        if (units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
        // When unit 249, the last one to be kept, opens a surrogate pair, cut is 249 and the whole
        // pair is dropped.
        units.resize(cut);
        text = base::utf8FromUTF16(units);
    }
    std::erase(text, '\n');
    return text;
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. The two
// bytes C3 A9 of "é" count as one, and so does a four-byte emoji, but a letter followed by a
// combining accent counts as two.
std::size_t QuirebookAddHighlightNote::characterCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Runs on load, after each change and again before a save, and leaves its verdict in m_tooLong. A
// note of exactly 60000 characters passes; one of 60003 is told to lose 3.
void QuirebookAddHighlightNote::checkNoteLength() {
    if (!m_textView || !m_errorLabel) return;
    const std::size_t count = characterCount(m_textView->text());
    const bool tooLong = count > kMaxNoteCharacters;
    if (tooLong) {
        // One sentence to translate, so that a language may put the numbers where it needs them.
        m_errorLabel->setText(base::format(base::localized("This note is too long to keep: a note holds at most %@ "
                                                           "characters. Shorten it by %@ to save it."),
                                           std::to_string(kMaxNoteCharacters),
                                           std::to_string(count - kMaxNoteCharacters)));
        m_errorLabel->setHidden(false);
    } else if (m_tooLong) {
        // Cleared only when the previous check found the note too long. A message from a failed
        // save uses the same label and so stays while the crew go on typing within the limit.
        m_errorLabel->setText("");
        m_errorLabel->setHidden(true);
    }
    // Must be worked out before m_tooLong is overwritten on the next line.
    const bool changed = tooLong != m_tooLong;
    m_tooLong = tooLong;
    // Equality means the button is in the wrong state: enabled with a note too long, or disabled
    // with one that fits.
    if (m_saveButton && m_saveButton->isEnabled() == tooLong) {
        m_saveButton->setEnabled(!tooLong);
        // The bar draws its items anew once told they changed.
        if (changed && navigationItem().rightBarButtonItem() == m_saveButton)
            navigationItem().setRightBarButtonItem(m_saveButton);
    }
}

void QuirebookAddHighlightNote::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("QuirebookAddHighlightNote::viewDidLoad");
    view()->setAccessibilityIdentifier("reader.note");
    // The button handlers reach the screen weakly, because the screen owns the save button and a
    // strong capture would keep both alive for good.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<QuirebookAddHighlightNote>(weak.lock()); };

    auto close = ui::BarButtonItem::withImage(ui::Image::named("icon-navbar-close"), ui::BarButtonItemStyle::Plain,
                                              [self](ui::BarButtonItem&) {
                                                  if (auto s = self()) s->close();
                                              });
    close->setTintColor(m_config->tintColor);
    close->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setLeftBarButtonItem(close);

    const ui::Rect bounds = view()->bounds();
    m_scrollView = std::make_shared<ui::ScrollView>(bounds);
    m_scrollView->setContentSize(bounds.size);
    m_scrollView->setBounces(false);
    m_containerView = std::make_shared<ui::View>(bounds);
    m_containerView->setBackgroundColor(ui::Color::whiteColor());
    m_scrollView->addSubview(m_containerView);
    view()->addSubview(m_scrollView);

    m_highlightLabel = std::make_shared<ui::Label>(labelText(m_highlight.content.value_or("")));
    m_highlightLabel->setNumberOfLines(3);
    m_highlightLabel->setFont(ui::Font::systemFont(15));
    m_highlightLabel->setAccessibilityIdentifier("reader.note.highlight");
    m_highlightLabel->setFrame(ui::Rect(20, 20, bounds.width() - 40, 70));
    m_containerView->addSubview(m_highlightLabel);

    m_textView = std::make_shared<ui::TextView>(ui::Rect(20, 100, bounds.width() - 40, bounds.height() - 100));
    m_textView->setTextColor(ui::Color::black());
    m_textView->setBackgroundColor(ui::Color::clear());
    m_textView->setFont(ui::Font::boldSystemFont(15));
    m_textView->setAccessibilityIdentifier("reader.note.text");
    m_textView->setAccessibilityLabel(m_config->localizedHighlightNote);
    // A new highlight opens with an empty editor, whatever note its record carries.
    if (m_isEditHighlight) m_textView->setText(m_highlight.noteForHighlight.value_or(""));
    m_textView->setDelegate(std::static_pointer_cast<QuirebookAddHighlightNote>(shared_from_this()));
    m_containerView->addSubview(m_textView);

    m_errorLabel = std::make_shared<ui::Label>();
    m_errorLabel->setNumberOfLines(0);
    m_errorLabel->setFont(ui::Font::systemFont(13));
    m_errorLabel->setTextColor(ui::Color::named("systemRed"));
    m_errorLabel->setAccessibilityIdentifier("reader.note.error");
    // Fills the gap between the highlight label, which ends at 20 + 70 = 90, and the text view,
    // which starts at 100.
    m_errorLabel->setFrame(ui::Rect(20, 90, bounds.width() - 40, 10));
    m_errorLabel->setHidden(true);
    m_containerView->addSubview(m_errorLabel);

    m_saveButton = ui::BarButtonItem::withTitle(m_config->localizedSave, ui::BarButtonItemStyle::Plain,
                                                [self](ui::BarButtonItem&) {
                                                    if (auto s = self()) s->saveNote();
                                                });
    m_saveButton->setTintColor(m_config->tintColor);
    m_saveButton->setAccessibilityIdentifier("reader.note.save");
    navigationItem().setRightBarButtonItem(m_saveButton);
    // A stored note longer than the editor keeps (written by another build)
    // opens told as such, never cut.
    checkNoteLength();
}

void QuirebookAddHighlightNote::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (m_textView) m_textView->becomeFirstResponder();
}

// Does nothing until viewDidLoad has made the scroll view. The text view's frame is not touched
// here, since its height belongs to the typing callbacks.
void QuirebookAddHighlightNote::viewWillLayoutSubviews() {
    ui::ViewController::viewWillLayoutSubviews();
    if (!m_scrollView) return;
    const ui::Rect bounds = view()->bounds();
    m_scrollView->setFrame(bounds);
    m_containerView->setFrame(bounds);
    m_scrollView->setContentSize(bounds.size);
}

void QuirebookAddHighlightNote::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // A new highlight that got no note was never stored: its element leaves
    // the page with the screen.
    if (!m_highlightSaved && !m_isEditHighlight && m_removeUnsavedHighlight) {
        // Moved out and emptied before the call, so the element is removed at most once even if
        // the screen disappears again. The explicit reset is needed because a moved-from
        // std::function has an unspecified value.
        auto remove = std::move(m_removeUnsavedHighlight);
        m_removeUnsavedHighlight = {};
        remove();
    }
}

void QuirebookAddHighlightNote::saveNote() {
    ui::checkMainThread("QuirebookAddHighlightNote::saveNote");
    if (!m_textView) return;
    const std::string text = m_textView->text();
    // In edit mode this leaves the stored note as it was. For a new highlight, closing leads to
    // viewWillDisappear, which takes the element away. Spaces alone are not empty and are saved.
    if (text.empty()) {
        close();
        return;
    }
    // Too long: the editor stays, with its text and the message.
    checkNoteLength();
    if (m_tooLong) return;
    // Since save replaces every stored field, the copy carries the whole record and not just the
    // note. On failure m_highlight and m_highlightSaved stay unchanged, so closing a new highlight
    // afterwards still removes its element.
    Highlight updated = m_highlight;
    updated.noteForHighlight = text;
    if (auto saved = updated.save(*m_config); !saved) {
        // The crew's text stays in the editor; they may try again or close.
        std::string message = base::localized("The note could not be saved.");
        if (!saved.error().failureReason().empty()) message += " " + saved.error().failureReason();
        m_errorLabel->setText(message);
        m_errorLabel->setHidden(false);
        return;
    }
    m_highlight = std::move(updated);
    // Has to be set before close(), or the cleanup in viewWillDisappear would remove the element
    // of a highlight that is now stored.
    m_highlightSaved = true;
    m_errorLabel->setHidden(true);
    close();
}

// Accepts every change, also one that makes the note too long, which is reported after the fact.
// The extra height does not add up over many edits, because textViewDidChange sets the height
// outright.
bool QuirebookAddHighlightNote::textViewShouldChangeTextInRange(ui::TextView& view, ui::TextRange, const std::string&) {
    ui::Rect frame = view.frame();
    frame.size.height += kNoteGrowthBeforeChange;
    view.setFrame(frame);
    return true;
}

void QuirebookAddHighlightNote::textViewDidChange(ui::TextView& view) {
    // The headless view has no text measurement of its own: the height of
    // its lines at the font's line height stands for it.
    const double lineHeight = view.font().pointSize() * 1.2;
    std::size_t lines = 1;
    for (char c : view.text()) lines += c == '\n' ? 1 : 0;
    ui::Rect frame = view.frame();
    // With the 15-point font a line is 18 high, so a text with three line feeds has 4 lines and
    // gets 4 * 18 + 15 = 87.
    frame.size.height = static_cast<double>(lines) * lineHeight + kNoteSpareHeight;
    view.setFrame(frame);
    checkNoteLength();
}

// Cleanup is left to viewWillDisappear, so that it also happens when the screen goes by another
// route.
void QuirebookAddHighlightNote::close() {
    dismissViewController(true);
}

} // namespace corvane
