#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reader/config/QuirebookConfig.h"
#include "reader/marks/Highlight.h"
#include "ui/TextViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class Label;
class ScrollView;
class TextView;
class View;
} // namespace ui

namespace corvane {

// The screen on which the crew write the note of a highlight: a new one,
// made by the page's text menu and not yet stored, or a stored one
// (`isEditHighlight`). A new highlight enters the store only with a note;
// when the screen goes without one, the page takes its element away again.
// A note that cannot be written keeps the screen open with the reason, so
// nothing typed is lost. Main thread only.
class QuirebookAddHighlightNote : public ui::ViewController, public ui::TextViewDelegate {
public:
    // `removeUnsavedHighlight` takes the new highlight's element out of the
    // page shown (the page script's "removeThisHighlight()"); the caller
    // holds the page weakly in it. None: there is no page to clean.
    QuirebookAddHighlightNote(Highlight highlight, std::shared_ptr<QuirebookConfig> config,
                              std::function<void()> removeUnsavedHighlight = {});
    const char* typeName() const override { return "QuirebookAddHighlightNote"; }

    bool isEditHighlight() const { return m_isEditHighlight; }
    void setIsEditHighlight(bool editing) { m_isEditHighlight = editing; }
    bool highlightSaved() const { return m_highlightSaved; }
    const Highlight& highlight() const { return m_highlight; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;

    // The Save button: an empty note stores nothing and closes; a note that
    // is stored closes; one that is not stays, with the error shown.
    void saveNote();

    bool textViewShouldChangeTextInRange(ui::TextView& view, ui::TextRange range, const std::string& text) override;
    void textViewDidChange(ui::TextView& view) override;

    const std::shared_ptr<ui::TextView>& textView() const { return m_textView; }
    const std::shared_ptr<ui::Label>& highlightLabel() const { return m_highlightLabel; }
    // Empty and hidden until a note could not be written.
    const std::shared_ptr<ui::Label>& errorLabel() const { return m_errorLabel; }
    const std::shared_ptr<ui::BarButtonItem>& saveButton() const { return m_saveButton; }

    // The highlighted text as the label shows it: tags taken out, its first
    // 250 characters, line feeds taken out.
    static std::string labelText(std::string_view content);

    // The longest note kept, in characters. A note this long of written
    // text reaches the app from the browser in one typing message (at most
    // 4 bytes a character, under the page's cap of 256 KiB); one of escaped
    // control characters (6 bytes each) can pass the cap first, and the
    // page then refuses the change where it is typed. A longer note stays
    // in the editor, told as too long, and Save waits until it is
    // shortened: nothing typed is cut or lost.
    static constexpr std::size_t kMaxNoteCharacters = 60000;
    static std::size_t characterCount(std::string_view text);

private:
    void close();
    // Shows or clears the too-long message and enables Save to match.
    void checkNoteLength();
    bool m_tooLong = false;

    Highlight m_highlight;
    std::shared_ptr<QuirebookConfig> m_config;
    std::function<void()> m_removeUnsavedHighlight;
    bool m_highlightSaved = false;
    bool m_isEditHighlight = false;
    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::View> m_containerView;
    std::shared_ptr<ui::TextView> m_textView;
    std::shared_ptr<ui::Label> m_highlightLabel;
    std::shared_ptr<ui::Label> m_errorLabel;
    std::shared_ptr<ui::BarButtonItem> m_saveButton;
};

} // namespace corvane
