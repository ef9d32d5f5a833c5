/*
 * Drives the player menu through its real controls in a test window and checks what reaches the
 * stored settings, the page and the player. The fixture's present() shows a fresh menu on the root
 * controller, and the tests then send taps to its buttons and segments. Stored choices are read
 * back through a new settings object over the same defaults, while page scripts and chapter turns
 * are read from a recording center shared by the menu and the player. Presenting and dismissing
 * take effect through the main loop, so it is drained before the results are checked.
 */
#include "reader/audio/QuirebookPlayerMenu.h"

#include <gtest/gtest.h>

#include "base/UserDefaults.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/MainThread.h"
#include "ui/SegmentedControl.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

// Stands in for the page: scripts are kept in call order, and turns is a net count, +1 for a next
// and -1 for a previous. Completions passed to it are never called, so nothing that waits for the
// page's answer goes on.
struct ScriptCenter : QuirebookAudioPlayerCenter {
    std::optional<std::string> currentChapterHref() const override { return std::nullopt; }
    void runPageScript(const std::string& script) override { scripts.push_back(script); }
    void evaluatePageScript(const std::string&, std::function<void(std::optional<std::string>)>) override {}
    bool isOnLastChapter() const override { return false; }
    void goToHrefWithAudioMark(const std::string&, const std::string&) override {}
    void audioMarkPlaybackEnded() override {}
    void goToNextChapter(std::function<void()>) override { ++turns; }
    void goToPreviousChapter(std::function<void()>) override { --turns; }
    std::vector<std::string> scripts;
    int turns = 0;
};

class QuirebookPlayerMenuTest : public ::testing::Test {
protected:
    // The application is a shared singleton, so it is reset before the scene is connected and
    // again in TearDown; otherwise one test's scene and windows would carry over into the next.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
        QuirebookSettings(m_defaults, std::nullopt).registerDefaults();
        // One overlay entry is enough to make this a book with recordings, so play asks the page
        // for "playAudio()" instead of reading sentences aloud.
        m_book->smils.smils.emplace("c1.smil", QBSmilFile{});
        m_player = std::make_unique<QuirebookReadAloudPlayer>(m_book, QuirebookReadAloudServices{media::AudioOutput::null(), {}, {}, {}});
        m_player->setCenter(m_center);
    }
    void TearDown() override {
        // Work still queued may refer to the window or the menu, so it runs before they are torn
        // down.
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    // With withPlayer false the menu's getter returns null although m_player still exists. The
    // getter and the closing callback capture the fixture, and the player pointer is borrowed, so
    // the menu must not call them once the fixture is gone.
    std::shared_ptr<QuirebookPlayerMenu> present(bool withPlayer = true) {
        auto menu = std::make_shared<QuirebookPlayerMenu>(
            m_config, QuirebookSettings(m_defaults, std::nullopt),
            [this, withPlayer]() -> QuirebookReadAloudPlayer* { return withPlayer ? m_player.get() : nullptr; },
            m_center, [this] { ++m_closed; });
        m_root->presentViewController(menu, false);
        ui::runMainLoopUntilIdle();
        return menu;
    }
    QuirebookSettings settings() { return QuirebookSettings(m_defaults, std::nullopt); }

    testsupport::TempDir m_tmp;
    // Built from m_tmp's path, so it must stay declared after m_tmp; members are initialised in
    // declaration order.
    base::UserDefaults m_defaults{m_tmp.path() / "defaults.plist"};
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root = std::make_shared<ui::ViewController>();
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    std::shared_ptr<QBBook> m_book = std::make_shared<QBBook>();
    std::shared_ptr<ScriptCenter> m_center = std::make_shared<ScriptCenter>();
    std::unique_ptr<QuirebookReadAloudPlayer> m_player;
    int m_closed = 0;
};

TEST_F(QuirebookPlayerMenuTest, OpensOnTheStoredChoicesAndStoresOnlyWhatIsChanged) {
    auto menu = present();
    EXPECT_EQ(menu->speedControl()->selectedSegmentIndex(), 1) << "the registered default";
    EXPECT_TRUE(menu->styleOptionBtns()[0]->isSelected());
    EXPECT_EQ(settings().currentAudioRate(), 1);

    // The segment index is what gets stored, not the rate: 3 is stored here, which the player maps
    // to 2.0x.
    ASSERT_TRUE(menu->speedControl()->tapSegment(3));
    EXPECT_EQ(settings().currentAudioRate(), 3);

    menu->styleOptionBtns()[1]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(settings().mediaOverlayStyle(), MediaOverlayStyle::underline);
    EXPECT_FALSE(menu->styleOptionBtns()[0]->isSelected());
    EXPECT_TRUE(menu->styleOptionBtns()[1]->isSelected());
    // Comparing the whole list also shows that neither opening the menu nor changing the speed ran
    // a page script.
    EXPECT_EQ(m_center->scripts, std::vector<std::string>{"setMediaOverlayStyle(\"mediaOverlayStyle1\")"});

    menu->nextButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    menu->previousButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    menu->previousButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    // One next and two previous: 1 - 1 - 1 = -1.
    EXPECT_EQ(m_center->turns, -1);
    menu->playButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_TRUE(menu->playButton()->isSelected());
    EXPECT_EQ(m_center->scripts.back(), "playAudio()");
    EXPECT_EQ(m_closed, 0) << "the panel's controls never close it";

    menu->closeArea()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_root->presentedViewController(), nullptr);
    EXPECT_EQ(m_closed, 1);
}

// Stored choices from another version, or edited, outside the four speeds
// and three styles: the menu opens on the nearest speed and the default style.
TEST_F(QuirebookPlayerMenuTest, StoredChoicesOutOfRangeOpenOnTheNearest) {
    struct Case {
        std::int64_t stored;
        int shown;
    };
    // Indexes run from 0 to 3: 99 and 4, the first one past the end, clamp to 3, and -5 clamps to
    // 0.
    for (const Case c : {Case{99, 3}, Case{-5, 0}, Case{4, 3}}) {
        settings().setCurrentAudioRate(c.stored);
        auto menu = present();
        EXPECT_EQ(menu->speedControl()->selectedSegmentIndex(), c.shown) << c.stored;
        ASSERT_EQ(menu->styleOptionBtns().size(), 3u);
        EXPECT_TRUE(menu->styleOptionBtns()[0]->isSelected());
        // Each pass dismisses its menu and drains the loop, so the next present() starts from a
        // root that shows nothing.
        m_root->dismissViewController(false);
        ui::runMainLoopUntilIdle();
    }
}

TEST_F(QuirebookPlayerMenuTest, WithoutAPlayerTheControlsOnlyStoreTheMark) {
    auto menu = present(false);
    // The tap itself succeeds, yet the stored index stays at the registered 1.
    ASSERT_TRUE(menu->speedControl()->tapSegment(0));
    EXPECT_EQ(settings().currentAudioRate(), 1) << "no player: the speed is not taken";
    menu->playButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_TRUE(menu->playButton()->isSelected()) << "the button still flips";
    menu->styleOptionBtns()[2]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(settings().mediaOverlayStyle(), MediaOverlayStyle::textColor);
    EXPECT_EQ(m_center->turns, 0);
}

// Each style button shows the mark its style puts on the text read (a
// rounded ground, a dotted underline, the colour alone), and the chosen one
// shows it in the tint; a choice moves the tint to the button chosen.
TEST_F(QuirebookPlayerMenuTest, StyleButtonsShowTheirMarkAndTheChosenOne) {
    // The colours are set before present(), so the marks checked at opening already use them.
    m_config->tintColor = ui::Color::rgb(0.03, 0.31, 0.66);
    m_config->daysModeNavBackground = ui::Color::white(1.0);
    auto menu = present();
    // Reads the title anew on each call, so it sees the look after the latest tap. A missing or
    // empty title is reported and yields an empty run instead of being dereferenced; ASSERT_TRUE
    // can't be used here because the lambda returns a value.
    auto run = [&](int tag) {
        auto title = menu->styleOptionBtns()[tag]->currentAttributedTitle();
        EXPECT_TRUE(title && title->runs().size() == 1u) << tag;
        return title && !title->runs().empty() ? title->runs()[0] : ui::AttributedString::Run{};
    };
    for (int tag = 0; tag < 3; ++tag) EXPECT_EQ(run(tag).text, m_config->localizedPlayerMenuStyle) << tag;

    EXPECT_EQ(run(0).backgroundColor, m_config->tintColor) << "chosen at open";
    EXPECT_EQ(run(0).backgroundCornerRadius, 3);
    EXPECT_FALSE(run(0).underline);
    EXPECT_TRUE(run(1).underline);
    EXPECT_EQ(run(1).underlinePattern, ui::UnderlinePattern::Dot);
    EXPECT_FALSE(run(1).backgroundColor);
    EXPECT_FALSE(run(2).underline);
    EXPECT_FALSE(run(2).backgroundColor);
    EXPECT_NE(run(2).foregroundColor, m_config->tintColor);

    // Choosing style 2 must repaint two buttons: the old choice loses the tint but keeps its
    // ground, and the new one takes the tint in its text.
    menu->styleOptionBtns()[2]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_NE(run(0).backgroundColor, m_config->tintColor);
    EXPECT_TRUE(run(0).backgroundColor) << "the ground stays, in grey";
    EXPECT_EQ(run(2).foregroundColor, m_config->tintColor);
    menu->styleOptionBtns()[1]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    // For the underline style the tint goes to the line alone, and the text keeps the panel's own
    // colour.
    EXPECT_EQ(run(1).underlineColor, m_config->tintColor);
    EXPECT_EQ(run(1).foregroundColor, ui::Color::black()) << "on the light panel";
    EXPECT_NE(run(2).foregroundColor, m_config->tintColor);
}

// The function is called on the class, without a menu, so a plain TEST does without the fixture's
// window and player.
TEST(QuirebookPlayerMenuLayoutTest, TransportGutter) {
    EXPECT_EQ(QuirebookPlayerMenu::transportGutter(375), 41);
}

} // namespace
} // namespace corvane
