/*
 * Hosts the list controllers handed in through two public fields and swaps their views inside its
 * own. The fields and the segment titles have to be set before the view loads, because viewDidLoad
 * reads them once to build m_viewList and the bar. From then on a segment change runs through
 * didSwitchMenu, which swaps the page with show and records the choice in the settings. m_shown
 * holds the page now attached, so that the next swap can detach it.
 */
#include "reader/contents/PageViewController.h"

#include <algorithm>

#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationItem.h"
#include "ui/SegmentedControl.h"

namespace corvane {

PageViewController::PageViewController(std::shared_ptr<QuirebookConfig> config,
                                       std::optional<QuirebookSettings> settings, bool nightMode)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_settings(std::move(settings)),
      m_nightMode(nightMode) {
    // The stored number is taken unchecked here, since the lists are not attached yet; viewDidLoad
    // brings it into range.
    if (m_settings) m_index = static_cast<int>(m_settings->currentTOCMenu());
}

void PageViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("reader.contents");
    view()->setBackgroundColor(m_nightMode ? m_config->nightModeMenuBackground : ui::Color::white(1));
    for (const auto& list : {viewControllerOne, viewControllerTwo})
        if (list) m_viewList.push_back(list);
    // A stored choice of a list this pager does not have is the first.
    m_index = m_viewList.empty() ? 0 : std::clamp(m_index, 0, static_cast<int>(m_viewList.size()) - 1);
    // Titles beyond the number of lists are cut: two titles with a single list leave one, which
    // becomes the screen title with no segmented control.
    std::vector<std::string> titles(segmentedControlItems.begin(),
                                    segmentedControlItems.begin() +
                                        std::min(segmentedControlItems.size(), m_viewList.size()));
    if (titles.size() > 1) {
        m_segmentedControl = std::make_shared<ui::SegmentedControl>(titles);
        m_segmentedControl->setAccessibilityIdentifier("reader.contents.segments");
        m_segmentedControl->setSelectedSegmentIndex(m_index);
        // The action lives in a control that this controller owns, so a strong pointer inside it
        // would keep both alive for good.
        std::weak_ptr<PageViewController> weak = std::static_pointer_cast<PageViewController>(shared_from_this());
        m_segmentedControl->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& control) {
            auto self = weak.lock();
            if (self) self->didSwitchMenu(static_cast<ui::SegmentedControl&>(control).selectedSegmentIndex());
        });
        navigationItem().setTitleView(m_segmentedControl);
    } else if (!titles.empty()) {
        setTitle(titles.front());
    }
    std::weak_ptr<PageViewController> weak = std::static_pointer_cast<PageViewController>(shared_from_this());
    auto close = ui::BarButtonItem::withTitle(base::localized("Close"), ui::BarButtonItemStyle::Plain,
                                              [weak](ui::BarButtonItem&) {
                                                  if (auto self = weak.lock()) self->dismissViewController(true);
                                              });
    close->setAccessibilityIdentifier("reader.contents.close");
    close->setTintColor(m_config->tintColor);
    navigationItem().setLeftBarButtonItem(close);
    // Goes straight to show rather than through didSwitchMenu, so opening the screen writes
    // nothing to the settings, even when the index was clamped.
    show(m_index);
}

void PageViewController::show(int index) {
    if (index < 0 || index >= static_cast<int>(m_viewList.size())) return;
    if (m_shown) {
        m_shown->view()->removeFromSuperview();
        m_shown->removeFromParent();
    }
    m_shown = m_viewList[static_cast<std::size_t>(index)];
    addChild(m_shown);
    m_shown->view()->setFrame(view()->bounds());
    view()->addSubview(m_shown->view());
    m_shown->didMoveToParent(this);
}

void PageViewController::didSwitchMenu(int index) {
    if (index < 0 || index >= static_cast<int>(m_viewList.size())) return;
    m_index = index;
    show(index);
    if (m_settings) m_settings->setCurrentTOCMenu(index);
}

void PageViewController::viewWillLayoutSubviews() {
    if (m_shown) {
        m_shown->view()->setFrame(view()->bounds());
        // Passed on by hand so that the page can refit its own content to the new frame, as
        // QuirebookChapterList does with its table.
        m_shown->viewWillLayoutSubviews();
    }
}

} // namespace corvane
