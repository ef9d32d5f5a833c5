#include "briefings/open/BriefingDetailToolbarViewController.h"

#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingQueries.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"

namespace corvane {

BriefingDetailToolbarViewController::BriefingDetailToolbarViewController(
    std::shared_ptr<store::ManagedObjectContext> mainContext, store::ObjectID briefing)
    : m_mainContext(std::move(mainContext)), m_briefing(briefing) {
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

std::vector<std::shared_ptr<ui::BarButtonItem>> BriefingDetailToolbarViewController::leftBarButtonItems() const {
    std::vector<std::shared_ptr<ui::BarButtonItem>> items{m_maximizeMinimizeButton};
    auto* briefing = m_mainContext && !m_briefing.isNull()
                         ? dynamic_cast<Briefing*>(m_mainContext->objectRegisteredForID(m_briefing))
                         : nullptr;
    // Only while another briefing is the active one.
    if (briefing && briefing->state() != Briefing::kStateActive)
        if (auto* context = briefing->managedObjectContext();
            context && coredata::BriefingQueries::activeBriefingInContext(*context))
            items.push_back(m_activeBriefingButton);
    return items;
}

std::vector<std::shared_ptr<ui::BarButtonItem>> BriefingDetailToolbarViewController::rightBarButtonItems() const {
    return {m_brightnessButton};
}

void BriefingDetailToolbarViewController::changeMaximizeButtonWithState(bool maximized) {
    m_maximizeMinimizeButton->setImage(ui::Image::named(maximized ? "ScaleDown" : "Maximize"));
    m_maximizeMinimizeButton->setAccessibilityLabel(base::localized(maximized ? "Restore" : "Maximize"));
}

} // namespace corvane
