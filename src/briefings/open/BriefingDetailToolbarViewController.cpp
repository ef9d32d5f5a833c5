/*
 * Makes three bar buttons and decides which of them a briefing's page gets. Construction creates
 * the buttons; create() then attaches their taps, which hold the toolbar weakly and run the
 * callbacks in Actions. The left and right lists are worked out anew on each call, so the left one
 * follows the briefing's state at that moment. Both popover methods work through the toolbar's own
 * presented controller.
 */
#include "briefings/open/BriefingDetailToolbarViewController.h"

#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingQueries.h"
#include "core/screens/CRUtilitiesUI.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"

namespace corvane {

// Leaves the buttons without actions: a weak pointer to the toolbar can be had only once a
// shared_ptr owns it, so create() attaches them.
BriefingDetailToolbarViewController::BriefingDetailToolbarViewController(
    std::shared_ptr<store::ManagedObjectContext> mainContext, store::ObjectID briefing, Actions actions)
    : m_mainContext(std::move(mainContext)), m_briefing(briefing), m_actions(std::move(actions)) {
    m_maximizeMinimizeButton = ui::BarButtonItem::withImage(ui::Image::named("Maximize"));
    m_maximizeMinimizeButton->setAccessibilityIdentifier("openBriefing.detail.maximize");
    m_maximizeMinimizeButton->setAccessibilityLabel(base::localized("Maximize"));
    m_activeBriefingButton = ui::BarButtonItem::withImage(ui::Image::named("activeBriefingIcon.png"));
    m_activeBriefingButton->setAccessibilityIdentifier("openBriefing.detail.activeBriefing");
    m_activeBriefingButton->setAccessibilityLabel(base::localized("Active Briefing"));
    m_brightnessButton = ui::BarButtonItem::withImage(ui::Image::named("brightnessSmallIcon"));
    m_brightnessButton->setAccessibilityIdentifier("openBriefing.detail.brightness");
    m_brightnessButton->setAccessibilityLabel(base::localized("Brightness"));
}

std::shared_ptr<BriefingDetailToolbarViewController> BriefingDetailToolbarViewController::create(
    std::shared_ptr<store::ManagedObjectContext> mainContext, store::ObjectID briefing, Actions actions) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<BriefingDetailToolbarViewController> toolbar(
        new BriefingDetailToolbarViewController(std::move(mainContext), briefing, std::move(actions)));
    // The bar keeps the items, which may outlive the toolbar.
    std::weak_ptr<BriefingDetailToolbarViewController> weak = toolbar;
    toolbar->m_maximizeMinimizeButton->setAction([weak](ui::BarButtonItem&) {
        auto self = weak.lock();
        // The callback does the toggling and its answer picks the image, so the button follows the
        // real state and keeps none of its own.
        if (self && self->m_actions.toggleMaximized)
            self->changeMaximizeButtonWithState(self->m_actions.toggleMaximized());
    });
    toolbar->m_activeBriefingButton->setAction([weak](ui::BarButtonItem&) {
        auto self = weak.lock();
        if (self && self->m_actions.openActiveBriefing) self->m_actions.openActiveBriefing();
    });
    // Hands on the tapped item itself, as the popover is anchored to it.
    toolbar->m_brightnessButton->setAction([weak](ui::BarButtonItem& item) {
        if (auto self = weak.lock()) self->showBrightnessPopoverAction(item.shared_from_this());
    });
    return toolbar;
}

std::vector<std::shared_ptr<ui::BarButtonItem>> BriefingDetailToolbarViewController::leftBarButtonItems() const {
    std::vector<std::shared_ptr<ui::BarButtonItem>> items;
    if (m_actions.toggleMaximized) items.push_back(m_maximizeMinimizeButton);
    if (!m_actions.openActiveBriefing) return items;
    // The briefing is looked up by id on each call. A null context, a null id or an object of
    // another kind gives no briefing, and then the button is left out.
    auto* briefing = m_mainContext && !m_briefing.isNull()
                         ? dynamic_cast<Briefing*>(m_mainContext->objectRegisteredForID(m_briefing))
                         : nullptr;
    // Only while another briefing is the active one.
    if (briefing && briefing->state() != BriefingState::Active)
        if (auto* context = briefing->managedObjectContext();
            context && coredata::BriefingQueries::activeBriefingInContext(*context))
            items.push_back(m_activeBriefingButton);
    return items;
}

std::vector<std::shared_ptr<ui::BarButtonItem>> BriefingDetailToolbarViewController::rightBarButtonItems() const {
    // Tests only that the callback is set; whether it yields a screen is known when the button is
    // tapped.
    if (!m_actions.brightnessPopover) return {};
    return {m_brightnessButton};
}

// Image and spoken label change together, both naming what the next tap does: maximised gives
// "ScaleDown" and "Restore".
void BriefingDetailToolbarViewController::changeMaximizeButtonWithState(bool maximized) {
    m_maximizeMinimizeButton->setImage(ui::Image::named(maximized ? "ScaleDown" : "Maximize"));
    m_maximizeMinimizeButton->setAccessibilityLabel(base::localized(maximized ? "Restore" : "Maximize"));
}

void BriefingDetailToolbarViewController::showBrightnessPopoverAction(const std::shared_ptr<ui::BarButtonItem>& item) {
    // Comes before the new popover is made, so one already open closes even when the callback is
    // missing or returns null.
    dismissPopovers();
    auto popover = m_actions.brightnessPopover ? m_actions.brightnessPopover() : nullptr;
    if (!popover) return;
    CRUtilitiesUI::showControllerAsPopoverFromParentControllerBarButtonItem(popover, this, item);
}

void BriefingDetailToolbarViewController::dismissPopovers() {
    if (presentedViewController()) dismissViewController(true);
}

} // namespace corvane
