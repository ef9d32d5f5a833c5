#pragma once

#include <memory>

#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

// One web link in a web-page host, with its navigation bar: back, forward
// and home, and in popup mode a close button. (The least of the weblinks'
// form that the passport form builds on.)
class CRWebLinkWebFormViewController : public CRWebFormViewController {
public:
    using CRWebFormViewController::CRWebFormViewController;
    const char* typeName() const override { return "CRWebLinkWebFormViewController"; }

    bool isPopupMode() const { return m_popupMode; }
    void setPopupMode(bool popup) { m_popupMode = popup; }
    const std::shared_ptr<ui::BarButtonItem>& closeButton() const { return m_closeButton; }

    void viewDidLoad() override;
    // The right bar items: in popup mode a close button, then forward, back and home.
    virtual void setUpBarButtonItems();
    virtual void closeAction();
    void didFinishNavigation() override;
    void didFailNavigation(const base::Error& error) override;
    void applyTheme() override;

protected:
    std::shared_ptr<ui::BarButtonItem> makeCloseButton();

private:
    bool m_popupMode = false;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
};

} // namespace corvane
