/*
 * Lays the widgets of the enabled modules side by side in a paging scroll view and keeps the page
 * control and the scroll offset in step. viewDidLoad collects and sorts the widgets and then
 * counts the pages; viewWillAppear gives them their frames and colours. A drag sets the page
 * number, while a number chosen on the control or through bringToFront moves the scroll view;
 * m_dragging keeps the second path from feeding back into the first.
 */
#include "app/ui/CRWidgetManagerViewController.h"

#include <algorithm>
#include <cmath>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "ui/NavigationController.h"
#include "ui/PageControl.h"
#include "ui/ScrollView.h"
#include "ui/TapGestureRecognizer.h"

namespace corvane {

CRWidgetManagerViewController::CRWidgetManagerViewController(std::function<std::vector<ModuleWidget>()> modules,
                                                             std::shared_ptr<CRThemeManager> themeManager,
                                                             NewContentFactory newContent)
    : m_modules(std::move(modules)), m_newContent(std::move(newContent)), m_themeManager(std::move(themeManager)) {
    // Made here rather than in loadView, so that scrollView() and pageControl() can hand out a
    // reference before the view is loaded.
    m_scroll = std::make_shared<ui::ScrollView>();
    m_scroll->setPagingEnabled(true);
    m_scroll->setAccessibilityIdentifier("widgets.pager");
    m_pageControl = std::make_shared<ui::PageControl>();
    m_pageControl->setAccessibilityIdentifier("widgets.pages");
    m_pageControl->setAccessibilityLabel("Widget pages");
}

void CRWidgetManagerViewController::loadView() {
    ViewController::loadView();
    view()->setFrame(ui::Rect(0, 0, 600, 180));
    view()->addSubview(m_scroll);
    view()->addSubview(m_pageControl);
}

void CRWidgetManagerViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<CRWidgetManagerViewController>(shared_from_this());
    m_scroll->setScrollDelegate(self);
    // The control and the tap recogniser belong to this object, so a strong capture in their
    // handlers would be a cycle that keeps the pager alive.
    std::weak_ptr<CRWidgetManagerViewController> weak = self;
    m_pageControl->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& sender) {
        if (auto s = weak.lock()) s->changePage(static_cast<ui::PageControl&>(sender));
    });
    setupWidgetControllers();
    setupPageControl();
    m_tap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto s = weak.lock()) s->showNewContentView();
    });
    view()->addGestureRecognizer(m_tap);
    m_themeObserver = observeColorSchemeChanges<CRWidgetManagerViewController>(
        self, [](CRWidgetManagerViewController& s) { s.updateColorScheme(); });
}

void CRWidgetManagerViewController::viewWillAppear(bool) {
    setupScrollView();
    updateColorScheme();
}

void CRWidgetManagerViewController::setupWidgetControllers() {
    std::vector<std::shared_ptr<CRWidgetViewController>> widgets;
    auto self = std::static_pointer_cast<CRWidgetManagerViewController>(shared_from_this());
    for (auto& module : m_modules ? m_modules() : std::vector<ModuleWidget>{}) {
        if (!module.enabled || !module.widget) continue;
        auto& widget = module.widget;
        widget->setDelegate(self);
        addChild(widget);
        m_scroll->addSubview(widget->view());
        widget->didMoveToParent(this);
        widgets.push_back(widget);
    }
    // Stable, so that widgets with equal sort ids, such as the default 0, stay in the order of the
    // module list.
    std::stable_sort(widgets.begin(), widgets.end(),
                     [](const auto& a, const auto& b) { return a->sortID() < b->sortID(); });
    m_widgets = std::move(widgets);
}

void CRWidgetManagerViewController::setupPageControl() { m_pageControl->setNumberOfPages(int(m_widgets.size())); }

void CRWidgetManagerViewController::setupScrollView() {
    ui::Rect b = view()->bounds();
    // Embedded into a section not laid out yet, the view has no size; the
    // pages still need distinct places, or every page number shows the first.
    if (b.width() <= 0 || b.height() <= 0) b = ui::Rect(0, 0, 600, 180);
    m_scroll->setFrame(ui::Rect(0, 0, b.width(), std::max(0.0, b.height() - kPageControlHeight)));
    m_pageControl->setFrame(ui::Rect(0, std::max(0.0, b.height() - kPageControlHeight), b.width(), kPageControlHeight));
    // With the fallback size of 600 by 180 the pager is 156 high, and three widgets sit at x 0,
    // 600 and 1200 in a content 1800 wide.
    double w = m_scroll->frame().width(), h = m_scroll->frame().height();
    for (size_t i = 0; i < m_widgets.size(); ++i) m_widgets[i]->view()->setFrame(ui::Rect(w * double(i), 0, w, h));
    m_scroll->setContentSize(ui::Size{w * double(m_widgets.size()), h});
    // A new width moves every page, so the offset is set again from the page number: page 2 is at
    // 1200 when the width is 600, but at 800 when it is 400.
    m_scroll->setContentOffset(ui::Point{w * m_pageControl->currentPage(), 0}, false);
}

void CRWidgetManagerViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // An animated move started by changePage passes over the pages in between; without this test
    // it would change the page number on its way.
    if (!m_dragging) return;
    double w = scrollView.frame().width();
    if (w <= 0) return;
    // The number changes where the next page fills half the width. At 600, an offset of 290 gives
    // floor(-0.02) + 1 = 0 and one of 310 gives floor(0.02) + 1 = 1.
    int page = int(std::floor((scrollView.contentOffset().x - w * 0.5) / w)) + 1;
    m_pageControl->setCurrentPage(page);
}

void CRWidgetManagerViewController::changePage(ui::PageControl& sender) {
    m_scroll->setContentOffset(ui::Point{m_scroll->frame().width() * sender.currentPage(), 0}, true);
}

void CRWidgetManagerViewController::bringToFront(CRWidgetViewController& widget) {
    auto it = std::find_if(m_widgets.begin(), m_widgets.end(), [&](const auto& w) { return w.get() == &widget; });
    // A widget that is not among the pages is ignored.
    if (it == m_widgets.end()) return;
    m_pageControl->setCurrentPage(int(it - m_widgets.begin()));
    changePage(*m_pageControl);
}

void CRWidgetManagerViewController::showNewContentView() {
    if (!m_newContent) return;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto overview = m_newContent([weak] {
        // Queued on the main thread, where views are handled, so the closure can be called from
        // another one, even after the pager is gone.
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->dismissViewController(true);
        });
    });
    if (!overview) return;
    ui::ViewController* presenter = navigationController();
    if (!presenter) presenter = this;
    presenter->presentViewController(overview, true);
}

void CRWidgetManagerViewController::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (theme) {
        theme->customizeView(*view());
        theme->customizeView(*m_scroll);
        theme->customizePageControl(*m_pageControl);
    }
    // Comes after customizeView, so that this colour has the last word; it is applied without a
    // theme as well.
    applyThemeBackground(*view(), theme, "newsTickerBackgroundColor");
    applyThemeBackground(*m_scroll, theme, "newsTickerBackgroundColor");
}

} // namespace corvane
