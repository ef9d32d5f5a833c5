#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "reader/config/QuirebookConfig.h"
#include "ui/Rect.h"

namespace ui {
class Slider;
}

namespace corvane {

// The vertical slider along the right edge of the reading screen: it fades
// in while the crew scroll a chapter that scrolls down (more than a fifth of
// a screen page from where the movement began), shows the place in the
// chapter, scrolls the chapter when dragged, and fades out a second after
// the scrolling stopped. A chapter with nothing to scroll leaves it at the top.
class ScrollScrubber {
public:
    // What the scrubber reads of the chapter page on screen.
    struct Page {
        double offset = 0;        // along the scroll axis
        double contentHeight = 0; // of the page's web view
        double pageHeight = 0;    // of the reading screen's page
    };
    static constexpr double kHideDelay = 1.0;

    ScrollScrubber(ui::Rect frame, std::shared_ptr<QuirebookConfig> config, bool nightMode,
                   std::function<std::optional<Page>()> page, std::function<void(double offset)> scrollPage);

    const std::shared_ptr<ui::Slider>& slider() const { return m_slider; }
    bool visible() const { return m_visible; }
    ui::Rect frame() const { return m_frame; }
    void setFrame(ui::Rect frame);
    void applyNightModeColors(bool nightMode);

    // The scroll range the slider covers: the page's content less a screen
    // page (and the bar's 44 points); 0 without a page or when nothing scrolls.
    double scrollableHeight() const;
    double currentScrollOffset() const;
    // The slider's value for the page's place: 0 ... 1, and 0 when nothing scrolls.
    double valueForCurrentOffset() const;

    void scrollViewDidScroll(double offset);
    void scrollViewDidEndDecelerating() { resetScrollDelta(); }
    void sliderChange(double value);
    void sliderTouchDown();
    void sliderTouchUp();
    void showSlider();
    void scheduleHide();
    void hide();
    void resetScrollDelta();

private:
    std::shared_ptr<QuirebookConfig> m_config;
    std::function<std::optional<Page>()> m_page;
    std::function<void(double)> m_scrollPage;
    std::shared_ptr<ui::Slider> m_slider;
    ui::Rect m_frame;
    bool m_visible = false;
    bool m_usingSlider = false;
    std::optional<double> m_scrollStart;
    double m_scrollDelta = 0;
    // A pending fade-out is the latest one armed.
    std::shared_ptr<std::uint64_t> m_hideGeneration = std::make_shared<std::uint64_t>(0);
};

} // namespace corvane
