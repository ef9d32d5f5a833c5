#include "reader/marks/QuirebookAddHighlightNote.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/UUID.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/ScreenDriver.h"
#include "ui/TextView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The note editor presented over a screen in a window, as the reading screen
// presents it, over a store in a folder of its own.
class QuirebookAddHighlightNoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
        m_folder = fs::temp_directory_path() / ("note-" + base::UUID::random().uuidString());
        fs::create_directories(m_folder);
        m_config->highlightStoreConfiguration.filePath = (m_folder / "highlights.sqlite").string();
        m_config->localizedSave = "Save";
        m_highlight.highlightId = "h1";
        m_highlight.bookId = "book";
        m_highlight.content = "marked";
    }
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
        fs::remove_all(m_folder);
    }

    std::shared_ptr<QuirebookAddHighlightNote> present(bool editing) {
        auto editor = std::make_shared<QuirebookAddHighlightNote>(m_highlight, m_config, [this] { ++m_removed; });
        editor->setIsEditHighlight(editing);
        m_root->presentViewController(editor, false);
        ui::runMainLoopUntilIdle();
        return editor;
    }
    void type(QuirebookAddHighlightNote& editor, const std::string& text) {
        for (char c : text) ASSERT_TRUE(editor.textView()->insertText(std::string(1, c)));
    }
    bool isOpen() const { return m_root->presentedViewController() != nullptr; }

    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root = std::make_shared<ui::ViewController>();
    fs::path m_folder;
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    Highlight m_highlight;
    int m_removed = 0;
};

TEST_F(QuirebookAddHighlightNoteTest, ANewHighlightIsStoredOnlyWithANote) {
    auto editor = present(false);
    EXPECT_TRUE(editor->textView()->isFirstResponder());
    editor->saveNote(); // empty: like the close button
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(m_removed, 1) << "the unsaved element leaves the page";
    EXPECT_FALSE(Highlight::findWithId(*m_config, "h1"));

    editor = present(false);
    type(*editor, "  ");
    ASSERT_TRUE(editor->saveButton()->performAction());
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(m_removed, 1);
    EXPECT_TRUE(editor->highlightSaved());
    EXPECT_EQ(Highlight::findWithId(*m_config, "h1")->noteForHighlight, "  ") << "spaces are a note";
}

TEST_F(QuirebookAddHighlightNoteTest, AStoredHighlightKeepsItsNoteUnlessANewOneIsSaved) {
    m_highlight.noteForHighlight = "old";
    ASSERT_TRUE(m_highlight.save(*m_config));
    auto editor = present(true);
    EXPECT_EQ(editor->textView()->text(), "old");
    editor->textView()->setText("");
    editor->saveNote();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(m_removed, 0) << "a stored highlight stays in the page";
    EXPECT_EQ(Highlight::findWithId(*m_config, "h1")->noteForHighlight, "old");

    editor = present(true);
    type(*editor, " and new");
    editor->saveNote();
    EXPECT_EQ(Highlight::findWithId(*m_config, "h1")->noteForHighlight, "old and new");
}

TEST_F(QuirebookAddHighlightNoteTest, AFailedWriteKeepsTheEditorOpenWithTheError) {
    m_config->highlightStoreConfiguration.filePath = (m_folder / "gone" / "highlights.sqlite").string();
    auto editor = present(false);
    type(*editor, "keep me");
    editor->saveNote();
    EXPECT_TRUE(isOpen());
    EXPECT_FALSE(editor->highlightSaved());
    EXPECT_FALSE(editor->errorLabel()->isHidden());
    EXPECT_NE(editor->errorLabel()->text().find("could not be saved"), std::string::npos);
    EXPECT_EQ(editor->textView()->text(), "keep me");
    EXPECT_EQ(m_removed, 0);

    // The folder is back: the second try stores the note and closes.
    fs::create_directories(m_folder / "gone");
    editor->saveNote();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(Highlight::findWithId(*m_config, "h1")->noteForHighlight, "keep me");
    EXPECT_EQ(m_removed, 0);
}

TEST_F(QuirebookAddHighlightNoteTest, ANoteTooLongToKeepStaysInTheEditorToldAsSuchUntilShortened) {
    EXPECT_EQ(QuirebookAddHighlightNote::characterCount("a\xF0\x9F\x98\x80\xC3\xA9"), 3u);
    auto editor = present(false);
    // Characters of two bytes: the limit counts characters, not bytes.
    std::string longest;
    for (std::size_t i = 0; i < QuirebookAddHighlightNote::kMaxNoteCharacters; ++i) longest += "\xC3\xA9";
    ASSERT_TRUE(editor->textView()->insertText(longest));
    EXPECT_TRUE(editor->errorLabel()->isHidden());
    EXPECT_TRUE(editor->saveButton()->isEnabled());

    // One more (a pasted line): told at once, and Save waits.
    ASSERT_TRUE(editor->textView()->insertText("!"));
    EXPECT_FALSE(editor->errorLabel()->isHidden());
    EXPECT_NE(editor->errorLabel()->text().find("too long"), std::string::npos);
    EXPECT_NE(editor->errorLabel()->text().find("by 1 "), std::string::npos);
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->saveNote();
    EXPECT_TRUE(isOpen());
    EXPECT_FALSE(editor->highlightSaved());
    EXPECT_EQ(editor->textView()->text(), longest + "!") << "nothing typed is cut";
    EXPECT_FALSE(Highlight::findWithId(*m_config, "h1"));

    // Shortened, it is kept whole.
    ASSERT_TRUE(editor->textView()->deleteBackward());
    EXPECT_TRUE(editor->errorLabel()->isHidden());
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->saveNote();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(Highlight::findWithId(*m_config, "h1")->noteForHighlight, longest);
}

TEST_F(QuirebookAddHighlightNoteTest, LabelAndTextViewGrowth) {
    std::string content = "<p>" + std::string(200, 'a') + "\n<b>" + std::string(200, 'b') + "</b></p>";
    EXPECT_EQ(QuirebookAddHighlightNote::labelText(content), std::string(200, 'a') + std::string(49, 'b'));
    EXPECT_EQ(QuirebookAddHighlightNote::labelText("short"), "short");

    auto editor = present(false);
    EXPECT_EQ(editor->highlightLabel()->text(), "marked");
    EXPECT_EQ(editor->highlightLabel()->numberOfLines(), 3);
    const double before = editor->textView()->frame().height();
    EXPECT_TRUE(editor->textViewShouldChangeTextInRange(*editor->textView(), {}, "x"));
    EXPECT_EQ(editor->textView()->frame().height(), before + 30);
}

} // namespace
} // namespace corvane
