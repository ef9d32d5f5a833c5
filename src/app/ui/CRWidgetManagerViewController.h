#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/CRWidgetViewController.h"
#include "base/ObserverToken.h"
#include "ui/ScrollViewDelegate.h"

namespace ui {
class PageControl;
class ScrollView;
class TapGestureRecognizer;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The strip of home widgets: a horizontal pager with a page control, one page
// per enabled module that supplies a widget, ordered by the widgets' sort ids.
// A tap anywhere on it opens the new-content overview.
class CRWidgetManagerViewController : public ui::ViewController,
                                      public WidgetViewControllerDelegate,
                                      public ui::ScrollViewDelegate {
public:
    // What the pager reads of a module, in the module list's order.
    struct ModuleWidget {
        bool enabled = false;
        std::shared_ptr<CRWidgetViewController> widget;
    };
    // Makes the new-content overview; its argument dismisses it again.
    using NewContentFactory = std::function<std::shared_ptr<ui::ViewController>(std::function<void()> dismiss)>;

    static constexpr double kPageControlHeight = 24;

    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    CRWidgetManagerViewController(std::function<std::vector<ModuleWidget>()> modules,
                                  std::shared_ptr<CRThemeManager> themeManager, NewContentFactory newContent = {});
    const char* typeName() const override { return "CRWidgetManagerViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateColorScheme();

    void setupWidgetControllers();
    void setupPageControl();
    void setupScrollView();
    void changePage(ui::PageControl& sender);
    void bringToFront(CRWidgetViewController& widget) override;
    void showNewContentView();

    // Paging follows the user's drag only.
    void scrollViewWillBeginDragging(ui::ScrollView&) override { m_dragging = true; }
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ui::ScrollView&) override { m_dragging = false; }

    const std::vector<std::shared_ptr<CRWidgetViewController>>& widgetControllers() const { return m_widgets; }
    ui::ScrollView& scrollView() { return *m_scroll; }
    ui::PageControl& pageControl() { return *m_pageControl; }

private:
    std::function<std::vector<ModuleWidget>()> m_modules;
    NewContentFactory m_newContent;
    std::shared_ptr<ui::ScrollView> m_scroll;
    std::shared_ptr<ui::PageControl> m_pageControl;
    std::shared_ptr<ui::TapGestureRecognizer> m_tap;
    std::vector<std::shared_ptr<CRWidgetViewController>> m_widgets;
    bool m_dragging = false;
    base::ObserverToken m_themeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
