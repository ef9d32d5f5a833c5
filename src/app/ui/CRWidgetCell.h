#pragma once

#include <memory>

#include "ui/Font.h"
#include "ui/TableViewCell.h"

namespace ui {
class ActivityIndicatorView;
class Label;
class TextField;
} // namespace ui

namespace corvane {

class CRThemeManager;

// A row of a home widget: the number field, the prompt and a spinner.
class CRWidgetCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CRWidgetCell";
    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    explicit CRWidgetCell(std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRWidgetCell"; }

    ui::Label& promtpLabel() { return *m_prompt; }
    ui::TextField& numberTextField() { return *m_number; }
    ui::ActivityIndicatorView& activityIndicatorView() { return *m_spinner; }
    bool activityIndicatorVisible() const { return m_spinnerVisible; }
    // Widths of the spinner and of the gap before it, in points.
    double activityIndicatorWidth() const { return m_spinnerWidth; }
    double spaceToActivityIndicator() const { return m_spinnerGap; }

    void setActivityIndicatorVisible(bool visible);
    // The number always takes the regular 14-point system font.
    void setNumberTextFieldNotBold(bool notBold);
    // The prompt shows the number's text in the number's font (a row that is
    // only a text), or its own prompt in its own font.
    void setShowsNumberAsText(bool shows);
    void updateColorScheme();

private:
    std::shared_ptr<ui::Label> m_prompt;
    std::shared_ptr<ui::TextField> m_number;
    std::shared_ptr<ui::ActivityIndicatorView> m_spinner;
    bool m_spinnerVisible = false;
    ui::Font m_promptFont;
    double m_spinnerWidth = 0;
    double m_spinnerGap = 0;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
