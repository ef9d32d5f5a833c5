#pragma once

#include <memory>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/ViewController.h"

namespace ui {
class Label;
class SegmentedControl;
class Slider;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The brightness and mood screen: a slider for the screen's brightness and
// the choice of the day or night look. Made, it turns the screen's software
// dimming on, so the pages can be darker than their own brightness allows.
// Re-colours itself with the theme. Main thread.
class CRBrightnessPopUpViewController : public ui::ViewController {
public:
    static constexpr double kMinimumBrightness = 0.1;

    // `themes`: the day and night looks it switches between (none: the
    // choice is off and the screen keeps the platform's colours).
    explicit CRBrightnessPopUpViewController(std::shared_ptr<CRThemeManager> themes);
    ~CRBrightnessPopUpViewController() override;
    // The screen as the brightness popover and the "Adjust Brightness" action show it.
    static std::shared_ptr<CRBrightnessPopUpViewController> brightnessViewController(
        std::shared_ptr<CRThemeManager> themes);

    const char* typeName() const override { return "CRBrightnessPopUpViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    const std::shared_ptr<ui::Slider>& brightnessSlider() const { return m_slider; }
    const std::shared_ptr<ui::SegmentedControl>& moodControl() const { return m_mood; }
    // Reads the screen's brightness and the current look into the controls.
    void updateControls();
    void applyTheme();

private:
    void brightnessChanged();
    void moodChanged();

    std::shared_ptr<CRThemeManager> m_themes;
    std::shared_ptr<ui::Slider> m_slider;
    std::shared_ptr<ui::SegmentedControl> m_mood;
    std::shared_ptr<ui::Label> m_title;
    std::vector<base::ObserverToken> m_observations;
};

} // namespace corvane
