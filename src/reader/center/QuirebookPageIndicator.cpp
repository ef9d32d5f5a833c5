/*
 * Turns a screen page number and the chapter's totals into two labels set side by side. The totals
 * are plain stored values: set them, and the reading direction, before showRemainingForPage, which
 * computes both texts and then lays the labels out. Changing a total alone does not refresh the
 * texts.
 */
#include "reader/center/QuirebookPageIndicator.h"

#include <algorithm>

#include "ui/Font.h"
#include "ui/Label.h"

namespace corvane {

// A null config is replaced by a default one, since the other methods use m_config without a
// check.
QuirebookPageIndicator::QuirebookPageIndicator(ui::Rect frame, std::shared_ptr<QuirebookConfig> config,
                                               bool nightMode, bool rightToLeft)
    : ui::View(frame),
      m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_pagesLabel(std::make_shared<ui::Label>()),
      m_minutesLabel(std::make_shared<ui::Label>()),
      m_rightToLeft(rightToLeft) {
    setAccessibilityIdentifier("reader.pageIndicator");
    m_pagesLabel->setAccessibilityIdentifier("reader.pagesLeft");
    m_minutesLabel->setAccessibilityIdentifier("reader.minutesLeft");
    for (const auto& label : {m_minutesLabel, m_pagesLabel}) {
        label->setFont(ui::Font("Avenir-Light", 10));
        label->setTextAlignment(ui::TextAlignment::Right);
        addSubview(label);
    }
    applyNightModeColors(nightMode);
}

// With 10 pages and 20 minutes in total, page 4 leaves 6 pages and 6 * 20 / 10 = 12 minutes. Right
// to left, the same page leaves 3 pages and 6 minutes. A page beyond the total leaves 0.
void QuirebookPageIndicator::showRemainingForPage(int page) {
    const int left = std::max(0, m_rightToLeft ? page - 1 : m_totalPages - page);
    m_pagesLabel->setText(left == 1 ? " " + m_config->localizedReaderOnePageLeft
                                    : " " + std::to_string(left) + " " + m_config->localizedReaderManyPagesLeft);
    // Widened before multiplying so the product does not overflow an int. The division rounds
    // down, and a chapter with no pages yet gives 0 instead of dividing by zero.
    const long long minutes = m_totalPages <= 0 ? 0 : static_cast<long long>(left) * m_totalMinutes / m_totalPages;
    if (minutes >= 2) m_minutesLabel->setText(std::to_string(minutes) + " " + m_config->localizedReaderManyMinutes + " \u00B7");
    else if (minutes == 1) m_minutesLabel->setText(m_config->localizedReaderOneMinute + " \u00B7");
    else m_minutesLabel->setText(m_config->localizedReaderLessThanOneMinute + " \u00B7");
    layoutLabelsUpdatingShadow(false);
}

void QuirebookPageIndicator::layoutLabelsUpdatingShadow(bool updateShadow) {
    // About the width of the texts at 10 points; the front end draws them as one line.
    auto width = [](const ui::Label& label) { return 5.5 * static_cast<double>(label.text().size()); };
    const double minutesWidth = width(*m_minutesLabel);
    const double pagesWidth = width(*m_pagesLabel);
    // Centres both labels as one line: widths of 110 each in a strip 300 wide put the minutes at
    // 40 and the pages at 150.
    const double x = bounds().width() / 2 - (minutesWidth + pagesWidth) / 2;
    m_minutesLabel->setFrame(ui::Rect(x, 2, minutesWidth, 14));
    m_pagesLabel->setFrame(ui::Rect(x + minutesWidth, 2, pagesWidth, 14));
    if (updateShadow) applyNightModeColors(m_nightMode);
}

void QuirebookPageIndicator::applyNightModeColors(bool nightMode) {
    // Remembered so that a layout with updateShadow set can apply the same colours again.
    m_nightMode = nightMode;
    setBackgroundColor(nightMode ? m_config->nightModeBackground : ui::Color::white(1));
    m_minutesLabel->setTextColor(nightMode ? ui::Color::white(1, 0.3) : ui::Color::white(0, 0.6));
    m_pagesLabel->setTextColor(nightMode ? ui::Color::white(1, 0.6) : ui::Color::white(0, 0.9));
}

} // namespace corvane
