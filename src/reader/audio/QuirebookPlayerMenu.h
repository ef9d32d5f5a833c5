#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "reader/audio/QuirebookReadAloudPlayer.h"
#include "reader/config/QuirebookConfig.h"
#include "reader/state/QuirebookSettings.h"
#include "ui/AttributedString.h"
#include "ui/ViewController.h"

namespace ui {
class Button;
class SegmentedControl;
class View;
} // namespace ui

namespace corvane {

// The listening panel at the bottom of the reading screen: previous and next
// chapter, play and pause, four speeds and three ways of marking the text
// being read. The speed and the mark are stored in the reader's settings; a
// new mark is also handed to the page shown. A tap above the panel closes
// it. Main thread only.
class QuirebookPlayerMenu : public ui::ViewController {
public:
    // `player` finds the open book's player at each use (the container owns
    // it) and `center` is held weakly: without them the controls only store
    // what is chosen. `onClose` runs after a tap has closed the menu
    // (the reading screen shows its bars again).
    QuirebookPlayerMenu(std::shared_ptr<QuirebookConfig> config, QuirebookSettings settings,
                        std::function<QuirebookReadAloudPlayer*()> player,
                        std::weak_ptr<QuirebookAudioPlayerCenter> center, std::function<void()> onClose = {});
    const char* typeName() const override { return "QuirebookPlayerMenu"; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    const std::shared_ptr<ui::Button>& playButton() const { return m_play; }
    const std::shared_ptr<ui::Button>& previousButton() const { return m_previous; }
    const std::shared_ptr<ui::Button>& nextButton() const { return m_next; }
    const std::shared_ptr<ui::SegmentedControl>& speedControl() const { return m_speed; }
    const std::vector<std::shared_ptr<ui::Button>>& styleOptionBtns() const { return m_styles; }
    const std::shared_ptr<ui::Button>& closeArea() const { return m_closeArea; }

    // The transport buttons' left edge on a panel `width` wide.
    static int transportGutter(int width);

private:
    void changeStyle(int tag);
    void speedSelected(int index);
    void close();
    // The styled title of a mark-style button, chosen or not, on the panel's ground.
    ui::AttributedString styleTitle(int tag, bool chosen, const ui::Color& ground) const;
    static bool isDarkColor(const ui::Color& color);
    QuirebookReadAloudPlayer* player() const { return m_player ? m_player() : nullptr; }

    std::shared_ptr<QuirebookConfig> m_config;
    QuirebookSettings m_settings;
    std::function<QuirebookReadAloudPlayer*()> m_player;
    std::weak_ptr<QuirebookAudioPlayerCenter> m_center;
    std::function<void()> m_onClose;
    bool m_viewDidAppear = false;
    std::shared_ptr<ui::View> m_menuView;
    std::shared_ptr<ui::Button> m_closeArea;
    std::shared_ptr<ui::Button> m_previous;
    std::shared_ptr<ui::Button> m_play;
    std::shared_ptr<ui::Button> m_next;
    std::shared_ptr<ui::SegmentedControl> m_speed;
    std::vector<std::shared_ptr<ui::Button>> m_styles;
};

} // namespace corvane
