/*
 * Drives a vertical slider that appears while a chapter scrolls and fades from use after a delay.
 * The page's offset and sizes are asked for through one callback whenever needed, and slider moves
 * go back through another as offsets. Scroll reports first add up to a threshold that shows the
 * slider; after that each report keeps it up by arming the hide timer anew. A touch holds it
 * visible until the finger lifts.
 */
#include "reader/center/ScrollScrubber.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "ui/Slider.h"

namespace corvane {

ScrollScrubber::ScrollScrubber(ui::Rect frame, std::shared_ptr<QuirebookConfig> config, bool nightMode,
                               std::function<std::optional<Page>()> page, std::function<void(double)> scrollPage)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_page(std::move(page)),
      m_scrollPage(std::move(scrollPage)),
      m_slider(std::make_shared<ui::Slider>()),
      m_frame(frame) {
    m_slider->setAccessibilityIdentifier("reader.scrubber");
    m_slider->setAccessibilityLabel(base::localized("Place in the chapter"));
    m_slider->setRotation(std::numbers::pi / 2);
    // Starts hidden; scrollViewDidScroll reads the alpha to tell whether the slider is showing.
    m_slider->setAlpha(0);
    m_slider->setFrame(frame);
    applyNightModeColors(nightMode);
}

void ScrollScrubber::setFrame(ui::Rect frame) {
    m_frame = frame;
    m_slider->setFrame(frame);
}

void ScrollScrubber::applyNightModeColors(bool nightMode) {
    m_slider->setTintColor(m_config->tintColor);
    m_slider->setBackgroundColor(std::nullopt);
    (void)nightMode;
}

// Content of 2000 on a page of 600 gives 1444. A missing page, a non-finite size or a chapter too
// short to give a positive result yields 0, which callers take as nothing to scroll.
double ScrollScrubber::scrollableHeight() const {
    auto page = m_page ? m_page() : std::nullopt;
    if (!page) return 0;
    const double height = page->contentHeight - page->pageHeight + 44;
    return std::isfinite(height) && height > 0 ? height : 0;
}

double ScrollScrubber::currentScrollOffset() const {
    auto page = m_page ? m_page() : std::nullopt;
    return page ? page->offset : 0;
}

double ScrollScrubber::valueForCurrentOffset() const {
    const double height = scrollableHeight();
    // Also keeps the division below from dividing by zero.
    if (height <= 0) return 0;
    return std::clamp(currentScrollOffset() / height, 0.0, 1.0);
}

void ScrollScrubber::scrollViewDidScroll(double offset) {
    // The paged layout turns whole screen pages: no slider.
    if (m_config->scrollDirection == QuirebookScrollDirection::horizontal) return;
    if (m_visible && !m_usingSlider) m_slider->setValue(valueForCurrentOffset());
    if (m_slider->alpha() > 0) {
        showSlider();
        return;
    }
    auto page = m_page ? m_page() : std::nullopt;
    if (!page) return;
    // The first report only sets the starting point, as there is no distance to measure yet.
    if (!m_scrollStart) {
        m_scrollStart = offset;
        return;
    }
    m_scrollDelta = offset - *m_scrollStart;
    // Movement either way counts. On a page 600 high the threshold is 120, so going from 100 to
    // 221 shows the slider and stopping at 220 does not.
    if (std::abs(m_scrollDelta) > 0.2 * page->pageHeight) {
        showSlider();
        resetScrollDelta();
    }
}

void ScrollScrubber::sliderChange(double value) {
    const double height = scrollableHeight();
    if (height <= 0 || !m_scrollPage) return;
    // The inverse of valueForCurrentOffset: with a height of 1444, a value of 0.25 scrolls to 361.
    m_scrollPage(height * std::clamp(value, 0.0, 1.0));
}

void ScrollScrubber::sliderTouchDown() {
    // Set before showSlider, which would otherwise arm the hide timer during the touch.
    m_usingSlider = true;
    showSlider();
}

void ScrollScrubber::sliderTouchUp() {
    m_usingSlider = false;
    scheduleHide();
}

void ScrollScrubber::showSlider() {
    // Makes any timer already armed stale, even when no new one is armed because the slider is
    // being held.
    ++*m_hideGeneration;
    m_visible = true;
    m_slider->setValue(valueForCurrentOffset());
    m_slider->setAlpha(1);
    if (!m_usingSlider) scheduleHide();
}

void ScrollScrubber::scheduleHide() {
    // Each arming takes a new number: a timer armed at 5 finds a higher count after another scroll
    // and returns, so only the latest one hides the slider.
    const std::uint64_t generation = ++*m_hideGeneration;
    std::weak_ptr<std::uint64_t> armed = m_hideGeneration;
    std::weak_ptr<ui::Slider> slider = m_slider;
    // The scrubber lives as long as its reading screen; the timer holds
    // only weak handles and checks that it is still the latest one armed.
    base::DispatchQueue::main().after(std::chrono::milliseconds(static_cast<int>(kHideDelay * 1000)),
                                      [this, armed, generation, slider] {
                                          auto current = armed.lock();
                                          if (!current || *current != generation || !slider.lock()) return;
                                          hide();
                                      });
}

void ScrollScrubber::hide() {
    m_visible = false;
    resetScrollDelta();
    m_slider->setAlpha(0);
}

void ScrollScrubber::resetScrollDelta() {
    auto page = m_page ? m_page() : std::nullopt;
    // Distance is measured afresh from where the page now stands, so the slider needs another full
    // threshold of scrolling to return after hiding.
    m_scrollStart = page ? std::optional<double>(page->offset) : std::optional<double>(0);
    m_scrollDelta = 0;
}

} // namespace corvane
