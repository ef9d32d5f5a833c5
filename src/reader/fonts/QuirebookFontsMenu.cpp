/*
 * Builds the display panel and turns changes made in it into stored settings and calls on a
 * target. viewDidLoad creates the controls from the stored values; the segmented controls report
 * to segmentSelected with a tag, and the slider reports to sliderValueChanged. Both handlers write
 * the setting first and then notify the target, so the target finds the new value already stored.
 * The target is held weakly, and a change is stored even when it has gone. The family and layout
 * controls are made only if the configuration permits them, so their pointers can stay null.
 */
#include "reader/fonts/QuirebookFontsMenu.h"

#include <cmath>

#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/SegmentedControl.h"
#include "ui/Slider.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

// These tell segmentSelected which control a change came from. They are passed by the actions
// below and are not set on the views.
constexpr int kModeTag = 1;
constexpr int kFamilyTag = 2;
constexpr int kLayoutTag = 3;

} // namespace

QuirebookFontsMenu::QuirebookFontsMenu(std::shared_ptr<QuirebookConfig> config, QuirebookSettings settings,
                                       std::weak_ptr<QuirebookFontsMenuTarget> target)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_settings(std::move(settings)),
      m_target(std::move(target)) {}

// A raw value that is no known direction counts as vertical. The default defers to the
// configuration: stored defaultVertical with horizontal configured gives 1, and with
// defaultVertical configured as well it gives 0. Both horizontal kinds share segment 1.
int QuirebookFontsMenu::layoutSegment(std::int64_t storedDirection, QuirebookScrollDirection configured) {
    auto direction = quirebookScrollDirectionFromRawValue(storedDirection);
    if (!direction) return 0;
    if (*direction == QuirebookScrollDirection::defaultVertical) direction = configured;
    return *direction == QuirebookScrollDirection::horizontal ||
                   *direction == QuirebookScrollDirection::horizontalWithVerticalContent
               ? 1
               : 0;
}

void QuirebookFontsMenu::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle(base::localized("Display"));
    view()->setAccessibilityIdentifier("reader.fonts");
    // The panel takes the app theme's ground, in which its controls' texts
    // read in either theme; the book's night mode is the page's.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Captured by value in the actions below in place of a strong pointer, which would tie this
    // menu to controls it owns. It yields null once the menu has gone, hence the test in each
    // action.
    auto self = [weak] { return std::static_pointer_cast<QuirebookFontsMenu>(weak.lock()); };

    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(12);
    stack->setFrame(ui::Rect(16, 16, 328, 240));

    // Each control shows what is stored; setting a selection in code sends
    // nothing, so nothing is stored again.
    m_mode = std::make_shared<ui::SegmentedControl>(
        std::vector<std::string>{m_config->localizedFontMenuDay, m_config->localizedFontMenuNight});
    m_mode->setAccessibilityIdentifier("reader.fonts.mode");
    m_mode->setAccessibilityLabel(base::localized("Day or night"));
    m_mode->setSelectedSegmentIndex(m_settings.nightMode() ? 1 : 0);
    m_mode->addAction(ui::ControlEvent::ValueChanged, [self](ui::Control& control) {
        if (auto s = self()) s->segmentSelected(kModeTag, static_cast<ui::SegmentedControl&>(control).selectedSegmentIndex());
    });
    stack->addArrangedSubview(m_mode);

    if (m_config->canChangeFontStyle) {
        std::vector<std::string> families;
        // Segments are added in raw value order, so a segment's index is also the font's raw
        // value. The selection set below and the decoding in segmentSelected both depend on that.
        for (int raw = 0; raw < 4; ++raw) families.push_back(corvane::title(*quirebookFontFromRawValue(raw)));
        m_family = std::make_shared<ui::SegmentedControl>(families);
        m_family->setAccessibilityIdentifier("reader.fonts.family");
        m_family->setAccessibilityLabel(base::localized("Font"));
        m_family->setSelectedSegmentIndex(static_cast<int>(m_settings.currentFontFamily()));
        m_family->addAction(ui::ControlEvent::ValueChanged, [self](ui::Control& control) {
            if (auto s = self())
                s->segmentSelected(kFamilyTag, static_cast<ui::SegmentedControl&>(control).selectedSegmentIndex());
        });
        stack->addArrangedSubview(m_family);
    }

    m_size = std::make_shared<ui::Slider>();
    // The range covers the raw values 0 to 4 of the font sizes, so that a rounded slider position
    // can be decoded directly as a size.
    m_size->setMinimumValue(0);
    m_size->setMaximumValue(4);
    m_size->setValue(static_cast<double>(m_settings.currentFontSize()));
    m_size->setAccessibilityIdentifier("reader.fonts.size");
    m_size->setAccessibilityLabel(base::localized("Text size"));
    m_size->addAction(ui::ControlEvent::ValueChanged, [self](ui::Control&) {
        if (auto s = self()) s->sliderValueChanged();
    });
    stack->addArrangedSubview(m_size);

    if (m_config->canChangeScrollDirection) {
        m_layout = std::make_shared<ui::SegmentedControl>(
            std::vector<std::string>{m_config->localizedLayoutVertical, m_config->localizedLayoutHorizontal});
        m_layout->setAccessibilityIdentifier("reader.fonts.layout");
        m_layout->setAccessibilityLabel(base::localized("Layout"));
        // Selects the resolved layout rather than the raw setting, so a stored default shows as
        // whichever direction the configuration gives.
        m_layout->setSelectedSegmentIndex(layoutSegment(m_settings.currentScrollDirection(), m_config->scrollDirection));
        m_layout->addAction(ui::ControlEvent::ValueChanged, [self](ui::Control& control) {
            if (auto s = self())
                s->segmentSelected(kLayoutTag, static_cast<ui::SegmentedControl&>(control).selectedSegmentIndex());
        });
        stack->addArrangedSubview(m_layout);
    }
    view()->addSubview(stack);

    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, [self](ui::BarButtonItem&) {
            if (auto s = self()) s->dismissViewController(true);
        }));
}

void QuirebookFontsMenu::segmentSelected(int tag, int index) {
    auto target = m_target.lock();
    switch (tag) {
    case kModeTag: {
        const bool night = index == 1;
        m_settings.setNightMode(night);
        if (target) target->fontsMenuChangedNightMode(night);
        break;
    }
    case kFamilyTag: {
        const auto font = quirebookFontFromRawValue(index);
        // An index outside the known fonts, such as a negative one, stores nothing and notifies
        // nobody.
        if (!font) return;
        m_settings.setCurrentFontFamily(*font);
        if (target) target->fontsMenuChangedFont(*font);
        break;
    }
    case kLayoutTag: {
        if (index != 0 && index != 1) return;
        // Compares resolved segments, not raw directions, so choosing the layout already in force
        // keeps the stored value. A stored default with horizontal configured stays the default
        // when segment 1 is chosen, and goes on following the configuration; a stored
        // horizontalWithVerticalContent is likewise not overwritten with plain horizontal.
        if (index == layoutSegment(m_settings.currentScrollDirection(), m_config->scrollDirection)) return;
        const auto direction = index == 1 ? QuirebookScrollDirection::horizontal : QuirebookScrollDirection::vertical;
        m_settings.setCurrentScrollDirection(static_cast<std::int64_t>(direction));
        if (target) target->fontsMenuChangedScrollDirection(direction);
        break;
    }
    default: break;
    }
}

void QuirebookFontsMenu::sliderValueChanged() {
    // Rounds to the nearest step, halves upwards: 2.4 gives 2 and 2.5 gives 3.
    const auto size = quirebookFontSizeFromRawValue(std::lround(m_size->value()));
    if (!size) return;
    // Snaps the thumb to the step before the comparison below, so it also returns from 2.3 to 2
    // when the size itself has not changed.
    m_size->setValue(static_cast<double>(*size));
    // Values within the stored step end here. With 2 stored, a drag through 2.1, 2.4 and 2.6
    // stores and reports one change, to 3.
    if (*size == m_settings.currentFontSize()) return;
    m_settings.setCurrentFontSize(*size);
    if (auto target = m_target.lock()) target->fontsMenuChangedFontSize(*size);
}

} // namespace corvane
