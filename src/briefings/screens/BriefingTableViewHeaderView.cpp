#include "briefings/screens/BriefingTableViewHeaderView.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

BriefingTableViewHeaderView::BriefingTableViewHeaderView(std::shared_ptr<CRThemeManager> themeManager)
    : m_themeManager(std::move(themeManager)) {
    setAccessibilityIdentifier("briefings.section");
    m_arrow = std::make_shared<ui::ImageView>();
    m_arrow->setImage(ui::Image::named("carat.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_arrow->setHidden(true);
    m_titleLabel = std::make_shared<ui::Label>();
    m_titleLabel->setFont(ui::Font::boldSystemFont(14));
    m_titleLabel->setAccessibilityIdentifier("briefings.section.title");
    m_countLabel = std::make_shared<ui::Label>();
    m_countLabel->setFont(ui::Font::boldSystemFont(11));
    m_countLabel->setTextAlignment(ui::TextAlignment::Center);
    m_countLabel->setTextColor(ui::Color::whiteColor());
    m_countLabel->setCornerRadius(10);
    m_countLabel->setClipsToBounds(true);
    m_countLabel->setAccessibilityIdentifier("briefings.section.count");
    m_countLabel->setHidden(true);
    m_row = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{m_arrow, m_titleLabel, m_countLabel});
    auto& row = m_row;
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setSpacing(10);
    row->setAlignment(ui::StackAlignment::Center);
    addSubview(row);
}

void BriefingTableViewHeaderView::setTitleControl(std::shared_ptr<ui::View> control) {
    // The control takes the title's place in the row, between the arrow and
    // the badge; a loose subview beside the row would be drawn nowhere.
    m_titleLabel->setHidden(true);
    m_row->insertArrangedSubview(std::move(control), 2);
    // The front end draws a row's views in their order as subviews, and the
    // control joined them after the badge: the badge goes after it again, so
    // that the title reads first.
    m_countLabel->removeFromSuperview();
    m_row->addArrangedSubview(m_countLabel);
}

void BriefingTableViewHeaderView::setTitle(const std::string& title) { m_titleLabel->setText(title); }

std::string BriefingTableViewHeaderView::title() const { return m_titleLabel->text(); }

void BriefingTableViewHeaderView::setNumberOfElements(std::int64_t count) {
    m_count = count;
    if (count != 1) m_countLabel->setText(std::to_string(count));
    m_countLabel->setHidden(count == 1);
}

void BriefingTableViewHeaderView::setCanCollapse(bool canCollapse) {
    m_canCollapse = canCollapse;
    m_arrow->setHidden(!canCollapse);
}

void BriefingTableViewHeaderView::setIsCollapsed(bool collapsed) {
    m_isCollapsed = collapsed;
    m_arrow->setImage(
        ui::Image::systemNamed(collapsed ? "chevron.right" : "chevron.down").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_arrow->setAccessibilityLabel(base::localized(collapsed ? "Expand" : "Collapse"));
}

void BriefingTableViewHeaderView::handleTap() {
    if (!m_canCollapse) return;
    if (auto delegate = m_delegate.lock()) delegate->didTapBriefingTableViewHeaderView(*this);
}

void BriefingTableViewHeaderView::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme) return;
    theme->customizeLabel(*m_titleLabel);
    theme->customizeUIImageView(*m_arrow);
    // The badge keeps the night theme's button colour under both themes, so
    // that its white count reads on it by day as well.
    auto badgeTheme = m_themeManager->nightTheme() ? m_themeManager->nightTheme() : theme;
    m_countLabel->setBackgroundColor(badgeTheme->colorForName("synchronizeButtonColor"));
}

} // namespace corvane
