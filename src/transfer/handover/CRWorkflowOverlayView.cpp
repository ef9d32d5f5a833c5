/*
 * Builds the overlay's views once and keeps their state up to date whether or not they are on
 * screen. show asks the host for a turn and the host calls layOver when it comes, so a text or
 * final message set while waiting appears then. hide gives the turn back, and the host calls
 * takeDown if this overlay had it. m_wanted marks the time between show and hide, when the host
 * may hold a pointer to this object.
 */
#include "transfer/handover/CRWorkflowOverlayView.h"

#include <utility>

#include "base/Localization.h"
#include "transfer/handover/CRWorkflowOverlayHost.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/Window.h"

namespace corvane {

CRWorkflowOverlayView::CRWorkflowOverlayView(std::weak_ptr<CRWorkflowOverlayHost> host) : m_host(std::move(host)) {
    m_container = std::make_shared<ui::View>();
    m_container->setBackgroundColor(ui::Color::white(0, 0.5));
    m_container->setAccessibilityIdentifier("handover.overlay");
    m_box = std::make_shared<ui::View>();
    m_box->setBackgroundColor(ui::Color::white(0, 0.3));
    m_box->setCornerRadius(10);
    // The page has no layout engine: it places the layer over the window
    // and the box in its centre by these names (style.css), as it does the
    // loader's. Without them the layer would be drawn after the window's
    // content, below the screen's bottom edge, where the crew never sees it.
    m_box->setAccessibilityIdentifier("handover.overlay.box");
    m_spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Large);
    m_label = std::make_shared<ui::Label>();
    m_label->setNumberOfLines(0);
    m_label->setTextAlignment(ui::TextAlignment::Center);
    m_label->setTextColor(ui::Color::whiteColor());
    m_label->setAccessibilityIdentifier("handover.overlay.text");
    m_button = std::make_shared<ui::Button>();
    m_button->setTitleForState(base::localized("OK"));
    m_button->setHidden(true);
    m_button->setAccessibilityIdentifier("handover.overlay.ok");
    // The button is shared and may outlive this object, so its handler first checks a token that
    // dies with the overlay before it touches `this`.
    std::weak_ptr<bool> alive = m_alive;
    m_button->addAction(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
        if (alive.lock()) tapConfirm();
    });
    m_box->addSubview(m_spinner);
    m_box->addSubview(m_label);
    m_box->addSubview(m_button);
    m_container->addSubview(m_box);
}

// The host keeps a plain pointer to a shown or waiting overlay; hiding here removes it before the
// object is gone.
CRWorkflowOverlayView::~CRWorkflowOverlayView() { hide(); }

void CRWorkflowOverlayView::show(const std::string& text) {
    setText(text);
    m_button->setHidden(true);
    m_confirmed = nullptr;
    m_spinner->startAnimating();
    m_wanted = true;
    if (auto host = m_host.lock()) host->requestTurn(*this);
}

void CRWorkflowOverlayView::setText(const std::string& text) {
    m_text = text;
    m_label->setText(text);
}

void CRWorkflowOverlayView::showFinal(const std::string& text, bool confirmButton, std::function<void()> confirmed) {
    m_spinner->stopAnimating();
    m_spinner->setHidden(true);
    m_label->setTextColor(ui::Color::whiteColor());
    setText(text);
    m_button->setHidden(!confirmButton);
    // Without a button nothing could run the callback, so it is dropped at once along with
    // whatever it captured.
    m_confirmed = confirmButton ? std::move(confirmed) : nullptr;
}

void CRWorkflowOverlayView::tapConfirm() {
    if (m_button->isHidden() || !m_confirmed) return;
    // Moved to a local first: a second tap then finds the member empty, and the function stays
    // alive even if it hides or destroys the overlay while it runs.
    auto confirmed = std::move(m_confirmed);
    m_confirmed = nullptr;
    confirmed();
}

void CRWorkflowOverlayView::hide() {
    if (!m_wanted) return;
    // Cleared first, so that a second hide, such as the destructor's, returns at once.
    m_wanted = false;
    m_confirmed = nullptr;
    m_spinner->stopAnimating();
    if (auto host = m_host.lock()) {
        host->leave(*this);
    } else {
        // With the host gone nobody else would remove the layer from the window.
        takeDown();
    }
}

void CRWorkflowOverlayView::layOver(ui::Window& window) {
    // Over everything the window shows, presented screens included; nothing
    // is dismissed for it.
    window.addSubview(m_container);
    const ui::Rect bounds = window.bounds();
    m_container->setFrame(bounds);
    // Centres the fixed box: in a window 400 wide it starts at x = (400 - 220) / 2 = 90. Inside
    // it, from the top, the spinner takes 20 to 45, the text 55 to 150 (220 - 55 - 50 - 20 = 95
    // high) and the button 160 to 210. A change to one constant or offset must keep these bands
    // apart.
    m_box->setFrame(ui::Rect((bounds.width() - kBoxSide) / 2, (bounds.height() - kBoxSide) / 2, kBoxSide, kBoxSide));
    m_spinner->setFrame(ui::Rect((kBoxSide - 25) / 2, 20, 25, 25));
    m_label->setFrame(ui::Rect(9, 55, kBoxSide - 18, kBoxSide - 55 - kButtonHeight - 20));
    m_button->setFrame(ui::Rect((kBoxSide - kButtonWidth) / 2, kBoxSide - kButtonHeight - 10, kButtonWidth, kButtonHeight));
}

void CRWorkflowOverlayView::takeDown() { m_container->removeFromSuperview(); }

bool CRWorkflowOverlayView::isOnScreen() const { return m_container->superview() != nullptr; }
bool CRWorkflowOverlayView::isSpinning() const { return m_spinner->isAnimating(); }
bool CRWorkflowOverlayView::isButtonShown() const { return !m_button->isHidden(); }

} // namespace corvane
