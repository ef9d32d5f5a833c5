/*
 * Holds view pieces shared between screens: a section header with a count badge, a rounded
 * container and a navigation controller that picks its own size classes. The header is built by
 * make(), which colours it and subscribes it to scheme changes. The navigation controller
 * recomputes its traits when it appears and whenever they change, with a flag that stops the
 * update from triggering itself.
 */
#include "app/ui/CRSharedViews.h"

#include <string>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "ui/Font.h"
#include "ui/Label.h"

namespace corvane {

CRTableViewHeaderFooterView::CRTableViewHeaderFooterView() {
    m_text = std::make_shared<ui::Label>();
    m_text->setFont(ui::Font::boldSystemFont(14));
    m_count = std::make_shared<ui::Label>();
    m_count->setFont(ui::Font::boldSystemFont(11));
    m_count->setTextColor(ui::Color::rgb(1, 1, 1));
    m_count->setTextAlignment(ui::TextAlignment::Center);
    // Half of the 20 point side that layoutSubviews() gives the badge, which makes it a circle.
    m_count->setCornerRadius(10);
    m_count->setClipsToBounds(true);
    m_count->setHidden(true);
    m_count->setAccessibilityIdentifier("header.count");
    addSubview(m_text);
    addSubview(m_count);
}

// Headers that follow the theme come from here, not from the bare constructor: the observer needs
// a shared_ptr to the header, which does not exist until construction is over.
std::shared_ptr<CRTableViewHeaderFooterView> CRTableViewHeaderFooterView::make(
    std::string title, std::shared_ptr<CRThemeManager> themeManager) {
    auto header = std::make_shared<CRTableViewHeaderFooterView>();
    header->m_themeManager = std::move(themeManager);
    header->m_text->setText(std::move(title));
    // The badge takes the night theme's colour whatever theme is in force.
    if (auto night = header->m_themeManager ? header->m_themeManager->nightTheme() : nullptr)
        header->m_count->setBackgroundColor(night->colorForName("synchronizeButtonColor"));
    header->m_themeObserver = observeColorSchemeChanges<CRTableViewHeaderFooterView>(
        header, [](CRTableViewHeaderFooterView& h) { h.updateColorScheme(); });
    header->updateColorScheme();
    return header;
}

void CRTableViewHeaderFooterView::setNumberOfElements(std::int64_t number) {
    m_number = number;
    m_count->setHidden(false);
    m_count->setText(std::to_string(number));
}

// Puts the badge 10 points right of the title and centres it vertically. With a title at x 16, 100
// wide, in a header 40 high, it lands at x 126, y (40 - 30) * 0.5 + 5 = 10, and 10 + 20 + 10 fills
// the height. The title's frame is read, not set, so it must be right beforehand.
void CRTableViewHeaderFooterView::layoutSubviews() {
    ui::Rect t = m_text->frame();
    m_count->setFrame(ui::Rect(t.x() + t.width() + 10, (frame().height() - 30) * 0.5 + 5, 20, 20));
}

void CRTableViewHeaderFooterView::updateColorScheme() {
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeLabel(*m_text);
        theme->customizeTableHeaderView(*this);
    }
}

CRRoundedView::CRRoundedView(ui::Rect frame) : ui::View(frame) {
    setCornerRadius(10);
    setBorderColor(ui::Color::rgb(0, 0, 0));
    setBorderWidth(0);
    setClipsToBounds(true);
}

// On a pad, a width of exactly 400 is still compact. 401 by 800 gives regular width and height,
// 1000 by 700 gives regular width with compact height, and a square counts as not upright, so its
// height is compact too. Other devices get compact width and regular height at any size.
ui::TraitCollection CRHomeNavigationController::traitsForSize(ui::TraitCollection traits, double width, double height) {
    if (traits.userInterfaceIdiom != ui::UserInterfaceIdiom::Pad || width <= kMinimumWidthThreshold) {
        traits.horizontalSizeClass = ui::SizeClass::Compact;
        traits.verticalSizeClass = ui::SizeClass::Regular;
    } else {
        traits.horizontalSizeClass = ui::SizeClass::Regular;
        traits.verticalSizeClass = width < height ? ui::SizeClass::Regular : ui::SizeClass::Compact;
    }
    return traits;
}

void CRHomeNavigationController::updateTraits() {
    // Setting the override can lead back here through traitCollectionDidChange(); the flag ends
    // that recursion.
    if (m_updating || !isViewLoaded()) return;
    m_updating = true;
    ui::Rect b = view()->bounds();
    auto wanted = traitsForSize(traitCollection(), b.width(), b.height());
    // An override is set only when it would change something.
    if (!(wanted == traitCollection())) setOverrideTraitCollection(wanted);
    m_updating = false;
}

void CRHomeNavigationController::viewWillAppear(bool animated) {
    ui::NavigationController::viewWillAppear(animated);
    updateTraits();
}

void CRHomeNavigationController::traitCollectionDidChange(const ui::TraitCollection& previous) {
    ui::NavigationController::traitCollectionDidChange(previous);
    updateTraits();
}

} // namespace corvane
