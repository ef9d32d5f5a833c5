#pragma once

#include <memory>
#include <string>

#include "reader/config/QuirebookConfig.h"
#include "ui/View.h"

namespace ui {
class Label;
}

namespace corvane {

// The strip along the bottom of the reading screen: the reading time and
// the screen pages left in the chapter, as one centred line.
class QuirebookPageIndicator : public ui::View {
public:
    QuirebookPageIndicator(ui::Rect frame, std::shared_ptr<QuirebookConfig> config, bool nightMode,
                           bool rightToLeft);
    const char* typeName() const override { return "QuirebookPageIndicator"; }

    int totalMinutes() const { return m_totalMinutes; }
    void setTotalMinutes(int minutes) { m_totalMinutes = minutes; }
    int totalPages() const { return m_totalPages; }
    void setTotalPages(int pages) { m_totalPages = pages; }
    int currentPage() const { return m_currentPage; }
    void setCurrentPage(int page) { m_currentPage = page; }
    void setRightToLeft(bool on) { m_rightToLeft = on; }

    // Sets both texts for the screen page on display.
    void showRemainingForPage(int page);
    void layoutLabelsUpdatingShadow(bool updateShadow);
    void applyNightModeColors(bool nightMode);

    const std::shared_ptr<ui::Label>& pagesLabel() const { return m_pagesLabel; }
    const std::shared_ptr<ui::Label>& minutesLabel() const { return m_minutesLabel; }

private:
    std::shared_ptr<QuirebookConfig> m_config;
    std::shared_ptr<ui::Label> m_pagesLabel;
    std::shared_ptr<ui::Label> m_minutesLabel;
    int m_totalMinutes = 0;
    int m_totalPages = 0;
    int m_currentPage = 1;
    bool m_nightMode = false;
    bool m_rightToLeft = false;
};

} // namespace corvane
