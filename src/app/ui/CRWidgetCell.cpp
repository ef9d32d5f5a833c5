/*
 * Builds one table row as a horizontal stack of number field, prompt and spinner, and switches it
 * between its looks. The owner sets the texts and flags first and the colours last, because a
 * row's own text colour has to come after the theme's.
 */
#include "app/ui/CRWidgetCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/StackView.h"
#include "ui/TextField.h"

namespace corvane {

CRWidgetCell::CRWidgetCell(std::shared_ptr<CRThemeManager> themeManager)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier), m_themeManager(std::move(themeManager)) {
    textLabel().setHidden(true);
    imageView().setHidden(true);
    m_number = std::make_shared<ui::TextField>();
    m_number->setEnabled(false);
    m_number->setFont(ui::Font::boldSystemFont(14));
    m_number->setAccessibilityIdentifier("widget.number");
    m_prompt = std::make_shared<ui::Label>();
    m_prompt->setAccessibilityIdentifier("widget.prompt");
    m_prompt->setNumberOfLines(0);
    // Taken before a setShowsNumberAsText call can replace it, so that a cell reused after a
    // text-only row gets the label's own font back.
    m_promptFont = m_prompt->font();
    m_prompt->setLineBreakMode(ui::LineBreakMode::WordWrap);
    m_spinner = std::make_shared<ui::ActivityIndicatorView>();
    auto row = std::make_shared<ui::StackView>();
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setSpacing(8);
    row->addArrangedSubview(m_number);
    row->addArrangedSubview(m_prompt);
    row->addArrangedSubview(m_spinner);
    contentView().addSubview(row);
}

void CRWidgetCell::setActivityIndicatorVisible(bool visible) {
    m_spinnerVisible = visible;
    if (visible) {
        m_spinner->setHidden(false);
        m_spinnerWidth = 20;
        m_spinnerGap = 8;
        // A cell configured again while it spins keeps its running animation.
        if (!m_spinner->isAnimating()) m_spinner->startAnimating();
    } else {
        if (m_spinner->isAnimating()) m_spinner->stopAnimating();
        m_spinner->setHidden(true);
        m_spinnerWidth = 0;
        m_spinnerGap = 0;
    }
}

void CRWidgetCell::setNumberTextFieldNotBold(bool) { m_number->setFont(ui::Font::systemFont(14)); }

void CRWidgetCell::setShowsNumberAsText(bool shows) {
    // The number's font is read at the moment of the call, so setNumberTextFieldNotBold has to
    // come first.
    m_prompt->setFont(shows ? m_number->font() : m_promptFont);
}

void CRWidgetCell::updateColorScheme() {
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeLabel(*m_prompt);
        theme->customizeTextField(*m_number);
    }
    // Set after the theme, which may bring a background of its own; with alpha 0 the cell's colour
    // shows through.
    m_number->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0));
}

} // namespace corvane
