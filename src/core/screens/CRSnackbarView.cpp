/*
 * Builds a banner from a text and an optional image, colours it from a theme and places it over a
 * screen's view. The make function assembles the subviews, subscribes to theme changes and applies
 * the first colours; showOn then derives the frames from the text length and the host's size and
 * attaches the banner. The label exists from construction on, while the image view may stay null
 * and is checked before use.
 */
#include "core/screens/CRSnackbarView.h"

#include <algorithm>

#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace corvane {

namespace {
// No text measuring here: an average glyph width of the 17-point font.
constexpr double kAverageGlyphWidth = 8.5;
} // namespace

CRSnackbarView::CRSnackbarView() {
    m_label = std::make_shared<ui::Label>();
    m_label->setNumberOfLines(2);
    addSubview(m_label);
}

std::shared_ptr<CRSnackbarView> CRSnackbarView::make(std::string text, std::optional<ui::Image> image,
                                                     const CRUITheme* theme) {
    auto view = std::make_shared<CRSnackbarView>();
    view->m_label->setText(std::move(text));
    if (image) {
        view->m_imageView =
            std::make_shared<ui::ImageView>(image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        view->insertSubviewAtIndex(view->m_imageView, 0);
    }
    view->setAlpha(0.9);
    view->setCornerRadius(8);
    view->setAccessibilityIdentifier("snackbar");
    // The view keeps the observer token, so the callback holds the view weakly; a strong capture
    // would tie the two together and keep the banner alive.
    std::weak_ptr<View> weak = view;
    view->m_themeObserver = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak](const std::shared_ptr<CRUITheme>& next) {
            if (auto self = std::static_pointer_cast<CRSnackbarView>(weak.lock())) self->updateColorScheme(next.get());
        });
    view->updateColorScheme(theme);
    return view;
}

std::string CRSnackbarView::text() const { return m_label->text(); }

void CRSnackbarView::updateColorScheme(const CRUITheme* theme) {
    if (!theme) return;
    if (auto c = theme->colorForName("textColor")) {
        m_label->setTextColor(c);
        if (m_imageView) m_imageView->setTintColor(c);
    }
    if (auto c = theme->colorForName("tableDocumentSelectedItemColor")) setBackgroundColor(c);
}

bool CRSnackbarView::showOn(ui::ViewController* controller) {
    std::shared_ptr<ui::ViewController> fallback;
    if (!controller) {
        fallback = CRUtilitiesUI::rootViewController();
        controller = fallback.get();
    }
    if (!controller) return false;
    auto host = controller->view();
    // A text of 20 bytes gives 20 * 8.5 + 60 = 230 points; one of 40 gives 400, which a window 390
    // wide cuts to 360.
    double textWidth = double(m_label->text().size()) * kAverageGlyphWidth + kHorizontalPadding;
    double windowWidth = host->window() ? host->window()->bounds().width() : host->bounds().width();
    double width = textWidth > windowWidth - kWindowMargin ? windowWidth - kWindowMargin : textWidth;
    ui::Rect bounds = host->bounds();
    // Centred across the host; in a host 800 high the top is at 800 - 100 - 60 = 640, leaving 100
    // points below the banner.
    setFrame(ui::Rect(bounds.x() + (bounds.width() - width) / 2, bounds.height() - kBottomDistance - kHeight, width,
                      kHeight));
    double imageWidth = m_imageView ? kHeight / 2 : 0;
    if (m_imageView) m_imageView->setFrame(ui::Rect(12, (kHeight - imageWidth) / 2, imageWidth, imageWidth));
    // With an image, 30 points wide, the label starts at 12 + 30 + 8 = 50; without one it starts
    // at 12.
    m_label->setFrame(
        ui::Rect(12 + imageWidth + (m_imageView ? 8 : 0), 0, std::max(0.0, width - 24 - imageWidth), kHeight));
    host->addSubview(std::static_pointer_cast<View>(shared_from_this()));
    host->bringSubviewToFront(*this);
    return true;
}

} // namespace corvane
