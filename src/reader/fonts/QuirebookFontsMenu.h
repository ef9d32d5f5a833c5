#pragma once

#include <memory>

#include "reader/config/QuirebookConfig.h"
#include "reader/config/QuirebookFont.h"
#include "reader/config/QuirebookScrollDirection.h"
#include "reader/state/QuirebookSettings.h"
#include "ui/ViewController.h"

namespace ui {
class SegmentedControl;
class Slider;
} // namespace ui

namespace corvane {

// What the fonts menu changes in the open book: the reading screen (the
// page collection, once there is one) carries each change to its pages.
class QuirebookFontsMenuTarget {
public:
    virtual ~QuirebookFontsMenuTarget() = default;
    virtual void fontsMenuChangedNightMode(bool on) = 0;
    virtual void fontsMenuChangedFont(QuirebookFont font) = 0;
    virtual void fontsMenuChangedFontSize(QuirebookFontSize size) = 0;
    virtual void fontsMenuChangedScrollDirection(QuirebookScrollDirection direction) = 0;
};

// The reader's display settings: day or night, the font family, the text
// size in five steps and the layout direction. The controls show the stored
// settings; only what the crew change is stored and applied, so opening
// the menu switches nothing.
class QuirebookFontsMenu : public ui::ViewController {
public:
    QuirebookFontsMenu(std::shared_ptr<QuirebookConfig> config, QuirebookSettings settings,
                       std::weak_ptr<QuirebookFontsMenuTarget> target);
    const char* typeName() const override { return "QuirebookFontsMenu"; }

    void viewDidLoad() override;

    const std::shared_ptr<ui::SegmentedControl>& modeControl() const { return m_mode; }
    const std::shared_ptr<ui::SegmentedControl>& familyControl() const { return m_family; }
    const std::shared_ptr<ui::Slider>& sizeSlider() const { return m_size; }
    const std::shared_ptr<ui::SegmentedControl>& layoutControl() const { return m_layout; }

    // The layout the stored direction stands for: the configuration's when
    // the stored one is the default; 0 vertical, 1 horizontal.
    static int layoutSegment(std::int64_t storedDirection, QuirebookScrollDirection configured);

private:
    void segmentSelected(int tag, int index);
    void sliderValueChanged();

    std::shared_ptr<QuirebookConfig> m_config;
    QuirebookSettings m_settings;
    std::weak_ptr<QuirebookFontsMenuTarget> m_target;
    std::shared_ptr<ui::SegmentedControl> m_mode;
    std::shared_ptr<ui::SegmentedControl> m_family;
    std::shared_ptr<ui::Slider> m_size;
    std::shared_ptr<ui::SegmentedControl> m_layout;
};

} // namespace corvane
