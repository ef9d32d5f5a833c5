/*
 * Keeps a brightness slider and a day or night choice in step with the screen and the theme
 * manager. viewDidLoad builds the controls and subscribes to colour scheme changes. The person's
 * changes go out through brightnessChanged and moodChanged, while updateControls reads the current
 * state back in at loading, at each appearance and after a scheme change. The theme manager may be
 * missing; the slider works without it.
 */
#include "TabBar/CRBrightnessPopUpViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationItem.h"
#include "ui/Screen.h"
#include "ui/SegmentedControl.h"
#include "ui/Slider.h"
#include "ui/StackView.h"

namespace corvane {

namespace {
// These are segment positions and must match the order of the titles given to the control in
// viewDidLoad: Day first, then Night.
constexpr int kDay = 0;
constexpr int kNight = 1;
} // namespace

CRBrightnessPopUpViewController::CRBrightnessPopUpViewController(std::shared_ptr<CRThemeManager> themes)
    : m_themes(std::move(themes)) {
    ui::Screen::main().setWantsSoftwareDimming(true);
    setPreferredContentSize(ui::Size{320, 150});
    setTitle(base::localized("Brightness"));
}

CRBrightnessPopUpViewController::~CRBrightnessPopUpViewController() = default;

std::shared_ptr<CRBrightnessPopUpViewController> CRBrightnessPopUpViewController::brightnessViewController(
    std::shared_ptr<CRThemeManager> themes) {
    return std::make_shared<CRBrightnessPopUpViewController>(std::move(themes));
}

void CRBrightnessPopUpViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("brightness.popup");
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(16);
    // The preferred size of 320 by 150 less a margin of 16 on each side: 320 - 32 = 288 and 150 -
    // 32 = 118.
    stack->setFrame(ui::Rect(16, 16, 288, 118));

    m_title = std::make_shared<ui::Label>();
    m_title->setText(base::localized("Brightness"));
    stack->addArrangedSubview(m_title);

    m_slider = std::make_shared<ui::Slider>();
    // Never quite black: a page dimmed to nothing could not be found again.
    m_slider->setMinimumValue(kMinimumBrightness);
    m_slider->setMaximumValue(1.0);
    m_slider->setAccessibilityLabel(base::localized("Brightness"));
    m_slider->setAccessibilityIdentifier("brightness.slider");
    // The blocks below are held by controls this screen owns, so they take it weakly; a strong
    // pointer would form a cycle and the screen would never be freed.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<CRBrightnessPopUpViewController>(weak.lock()); };
    m_slider->addAction(ui::ControlEvent::ValueChanged, [self](ui::Control&) {
        if (auto s = self()) s->brightnessChanged();
    });
    stack->addArrangedSubview(m_slider);

    m_mood = std::make_shared<ui::SegmentedControl>(
        std::vector<std::string>{base::localized("Day"), base::localized("Night")});
    m_mood->setAccessibilityLabel(base::localized("Mood"));
    m_mood->setAccessibilityIdentifier("brightness.mood");
    m_mood->addAction(ui::ControlEvent::ValueChanged, [self](ui::Control&) {
        if (auto s = self()) s->moodChanged();
    });
    stack->addArrangedSubview(m_mood);
    view()->addSubview(stack);
    // Shown as a sheet (the "Adjust Brightness" action) the screen closes
    // with its own button; in the popover its bar is hidden and a tap
    // outside closes it.
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, [self](ui::BarButtonItem&) {
            if (auto s = self()) s->dismissViewController(true);
        }));

    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [self] {
            if (auto s = self()) {
                s->updateControls();
                s->applyTheme();
            }
        }));
    updateControls();
    applyTheme();
}

void CRBrightnessPopUpViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The screen object can be kept between openings, and brightness or look may have changed
    // meanwhile, so the controls are read afresh.
    updateControls();
}

void CRBrightnessPopUpViewController::updateControls() {
    // Before viewDidLoad there are no controls to fill. The slider stands for the mood control
    // too, as both are made there.
    if (!m_slider) return;
    m_slider->setValue(ui::Screen::main().brightness());
    // Without a theme manager the control shows Day and is disabled.
    bool day = !m_themes || m_themes->isDayMode();
    m_mood->setSelectedSegmentIndex(day ? kDay : kNight);
    m_mood->setEnabled(m_themes != nullptr);
}

void CRBrightnessPopUpViewController::brightnessChanged() {
    ui::Screen::main().setBrightness(m_slider->value());
}

void CRBrightnessPopUpViewController::moodChanged() {
    if (!m_themes) return;
    bool wantDay = m_mood->selectedSegmentIndex() == kDay;
    // nextTheme steps on and takes no target, so it is called only when the choice differs from
    // the current look. Night chosen in day mode gives wantDay false against true and steps once;
    // choosing the look already in use must not step away from it.
    if (wantDay != m_themes->isDayMode()) m_themes->nextTheme();
}

void CRBrightnessPopUpViewController::applyTheme() {
    // Called too early, this returns before view() is touched; viewDidLoad applies the theme
    // itself.
    if (!isViewLoaded()) return;
    auto theme = m_themes ? m_themes->currentTheme() : nullptr;
    if (!theme) return;
    // Each colour is optional: one the theme does not name leaves the present colour in place.
    if (auto background = theme->colorForName("tableDocumentBackgroundColor")) view()->setBackgroundColor(*background);
    if (auto text = theme->colorForName("textColor")) m_title->setTextColor(*text);
}

} // namespace corvane
