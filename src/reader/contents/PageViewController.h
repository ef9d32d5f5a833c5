#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/config/QuirebookConfig.h"
#include "reader/state/QuirebookSettings.h"
#include "ui/ViewController.h"

namespace ui {
class SegmentedControl;
}

namespace corvane {

// The contents screen: the chapter list and the bookmark list as two pages
// with a segmented control in the bar, opening on the list last chosen for
// the book. A pager without a bookmark list shows the contents alone.
class PageViewController : public ui::ViewController {
public:
    // `settings`: where the last list chosen is kept; none: not kept.
    PageViewController(std::shared_ptr<QuirebookConfig> config, std::optional<QuirebookSettings> settings,
                       bool nightMode);
    const char* typeName() const override { return "PageViewController"; }

    std::shared_ptr<ui::ViewController> viewControllerOne;
    std::shared_ptr<ui::ViewController> viewControllerTwo;
    std::vector<std::string> segmentedControlItems;

    int index() const { return m_index; }
    const std::shared_ptr<ui::SegmentedControl>& segmentedControl() const { return m_segmentedControl; }
    // The segmented control's choice: shows that list and keeps the choice.
    void didSwitchMenu(int index);

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

private:
    void show(int index);

    std::shared_ptr<QuirebookConfig> m_config;
    std::optional<QuirebookSettings> m_settings;
    bool m_nightMode = false;
    std::vector<std::shared_ptr<ui::ViewController>> m_viewList;
    std::shared_ptr<ui::SegmentedControl> m_segmentedControl;
    std::shared_ptr<ui::ViewController> m_shown;
    int m_index = 0;
};

} // namespace corvane
