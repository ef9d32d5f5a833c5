#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "base/Timer.h"
#include "ui/Image.h"
#include "ui/View.h"

namespace ui {
class ImageView;
class Label;
class ViewController;
} // namespace ui

namespace corvane {

class CRUITheme;

// A transient banner near the bottom of a screen: a text of up to two lines
// and an optional image, in the colours of the theme it is made with
// (re-coloured in the new theme's on "colorSchemaChanged").
class CRSnackbarView : public ui::View {
public:
    static constexpr double kHeight = 60;
    static constexpr double kBottomDistance = 100;
    static constexpr double kHorizontalPadding = 60;
    static constexpr double kWindowMargin = 30;

    // `theme` none: the platform's colours.
    static std::shared_ptr<CRSnackbarView> make(std::string text, std::optional<ui::Image> image,
                                                const CRUITheme* theme);
    const char* typeName() const override { return "Snackbar"; }

    // Adds the banner in front of the screen's view (the root screen when
    // none); false when there is no screen to show it on.
    bool showOn(ui::ViewController* controller);

    std::string text() const;
    ui::Label& label() { return *m_label; }
    ui::ImageView* imageView() { return m_imageView.get(); }

    // The hiding timer, kept by the banner so that it ends with it.
    void setTimer(std::unique_ptr<base::Timer> timer) { m_timer = std::move(timer); }

    void updateColorScheme(const CRUITheme* theme);

    CRSnackbarView();

private:
    std::shared_ptr<ui::Label> m_label;
    std::shared_ptr<ui::ImageView> m_imageView;
    std::unique_ptr<base::Timer> m_timer;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane
