#pragma once

#include <cstdint>
#include <memory>

#include "base/ObserverToken.h"
#include "ui/ViewController.h"

namespace corvane {

class CRThemeManager;

class CRWidgetViewController;

// The pager, as a widget sees it: a widget asks to be shown.
class WidgetViewControllerDelegate {
public:
    virtual ~WidgetViewControllerDelegate() = default;
    virtual void bringToFront(CRWidgetViewController& widget) = 0;
};

// The base of the home widgets: a delegate to ask for attention, and the
// position in the pager.
class CRWidgetViewController : public ui::ViewController {
public:
    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    explicit CRWidgetViewController(std::shared_ptr<CRThemeManager> themeManager)
        : m_themeManager(std::move(themeManager)) {}
    const char* typeName() const override { return "CRWidgetViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    virtual void updateColorScheme();

    std::shared_ptr<WidgetViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<WidgetViewControllerDelegate>& d) { m_delegate = d; }
    std::int64_t sortID() const { return m_sortID; }
    void setSortID(std::int64_t id) { m_sortID = id; }
    const std::shared_ptr<CRThemeManager>& themeManager() const { return m_themeManager; }

private:
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::weak_ptr<WidgetViewControllerDelegate> m_delegate;
    std::int64_t m_sortID = 0;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane
