/*
 * Builds the listening panel in viewDidLoad and turns taps on it into calls on the read-aloud
 * player, the reader's settings and the page shown. Each control's action goes through a weak
 * reference to the menu, then either straight to the player (previous, play, next) or to a method
 * here (speed, mark style, close). The player is looked up afresh at each use and may be null, and
 * the audio centre may be gone, so both are checked first. Speed changes count only between
 * viewDidAppear and viewDidDisappear; the other controls have no such condition.
 */
#include "reader/audio/QuirebookPlayerMenu.h"

#include <algorithm>
#include <cmath>

#include "base/Localization.h"
#include "ui/Button.h"
#include "ui/MainThread.h"
#include "ui/SegmentedControl.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

constexpr double kPanelHeight = 165;
constexpr int kTransportButton = 55;
constexpr int kTransportSpacing = 32;

ui::Color playerMenuNormalColor() {
    return ui::Color::white(0.5, 0.7);
}

} // namespace

// A null config is replaced by a default one, so the rest of the class uses m_config without a
// check. The views are built in viewDidLoad and not here, because weak_from_this() still gives an
// empty pointer during construction.
QuirebookPlayerMenu::QuirebookPlayerMenu(std::shared_ptr<QuirebookConfig> config, QuirebookSettings settings,
                                         std::function<QuirebookReadAloudPlayer*()> player,
                                         std::weak_ptr<QuirebookAudioPlayerCenter> center,
                                         std::function<void()> onClose)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_settings(std::move(settings)),
      m_player(std::move(player)),
      m_center(std::move(center)),
      m_onClose(std::move(onClose)) {}

// Centres three buttons of 55 and four gaps of 32. The first and last gap lie outside the buttons,
// so the first button starts one gap further right than the value returned. For a width of 390
// this is (390 - 165 - 128) / 2 = 48, which puts the buttons at 80, 167 and 254. Below a width of
// 293 the result is zero or negative.
int QuirebookPlayerMenu::transportGutter(int width) {
    return (width - 3 * kTransportButton - 4 * kTransportSpacing) / 2;
}

void QuirebookPlayerMenu::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("QuirebookPlayerMenu::viewDidLoad");
    view()->setAccessibilityIdentifier("reader.player");
    view()->setBackgroundColor(ui::Color::clear());
    const double width = view()->bounds().width();
    const double height = view()->bounds().height();
    // The actions are stored in controls that this menu owns. A strong reference in them would
    // form a cycle and keep the menu alive for good, so each action locks the weak pointer and
    // does nothing once the menu is gone.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<QuirebookPlayerMenu>(weak.lock()); };
    const bool night = m_settings.nightMode();
    const ui::Color selected = m_config->tintColor;
    const ui::Color normal = playerMenuNormalColor();

    // The transparent area above the panel closes the menu; the panel lies
    // over it, so a tap on the panel never does.
    m_closeArea = std::make_shared<ui::Button>();
    m_closeArea->setFrame(view()->bounds());
    m_closeArea->setAccessibilityIdentifier("reader.player.close");
    m_closeArea->setAccessibilityLabel(base::localized("Close"));
    m_closeArea->addAction(ui::ControlEvent::TouchUpInside, [self](ui::Control&) {
        if (auto s = self()) s->close();
    });
    view()->addSubview(m_closeArea);

    m_menuView = std::make_shared<ui::View>(ui::Rect(0, height - kPanelHeight, width, kPanelHeight));
    // The same colour goes to styleTitle below, which picks its greys by it, so the titles stay in
    // step with the panel.
    const ui::Color ground = night ? m_config->nightModeNavBackground : m_config->daysModeNavBackground;
    m_menuView->setBackgroundColor(ground);
    m_menuView->setAccessibilityIdentifier("reader.player.panel");
    view()->addSubview(m_menuView);

    const int gutter = transportGutter(static_cast<int>(width));
    // The transport buttons side by side, centred in the panel's width, and
    // the mark styles as one row of thirds below the speeds.
    auto transportRow = std::make_shared<ui::StackView>();
    transportRow->setFrame(ui::Rect(0, 0, width, kTransportButton));
    transportRow->setAxis(ui::LayoutAxis::Horizontal);
    transportRow->setDistribution(ui::StackDistribution::EqualCentering);
    transportRow->setAlignment(ui::StackAlignment::Center);
    transportRow->setSpacing(kTransportSpacing);
    transportRow->setAccessibilityIdentifier("reader.player.transport");
    m_menuView->addSubview(transportRow);
    // Makes one button, wires its action and adds it to the row in the order of the calls. The
    // helper may capture locals by reference because it is used only within viewDidLoad; the
    // stored action copies what it needs, since it runs after those locals are gone.
    auto transport = [&](const char* id, const char* label, const char* normalIcon, const char* selectedIcon, int x,
                         std::function<void(QuirebookPlayerMenu&)> action) {
        auto button = std::make_shared<ui::Button>();
        button->setFrame(ui::Rect(x, 0, kTransportButton, kTransportButton));
        button->setImageForState(ui::Image::named(normalIcon), ui::ControlState::Normal);
        button->setImageForState(ui::Image::named(selectedIcon), ui::ControlState::Selected);
        button->setTintColor(selected);
        button->setAccessibilityIdentifier(id);
        button->setAccessibilityLabel(base::localized(label));
        button->addAction(ui::ControlEvent::TouchUpInside, [self, action](ui::Control&) {
            if (auto s = self()) action(*s);
        });
        transportRow->addArrangedSubview(button);
        return button;
    };
    m_previous = transport("reader.player.previous", "Previous chapter", "prev-icon", "prev-icon",
                           gutter + kTransportSpacing, [](QuirebookPlayerMenu& menu) {
                               if (auto player = menu.player()) player->playPrevChapter();
                           });
    m_play = transport("reader.player.play", "Play", "play-icon", "pause-icon",
                       gutter + 2 * kTransportSpacing + kTransportButton, [](QuirebookPlayerMenu& menu) {
                           // The icon flips on each tap, before the player is asked and even if
                           // there is none. Whether to pause or play is decided by the player's
                           // own state, not by the icon.
                           menu.m_play->setSelected(!menu.m_play->isSelected());
                           if (auto player = menu.player()) {
                               if (player->playing()) player->pause();
                               else player->play();
                           }
                       });
    // If the book is already being read when the menu opens, the button starts with the pause
    // icon.
    if (auto* current = player(); current && current->playing()) m_play->setSelected(true);
    m_next = transport("reader.player.next", "Next chapter", "next-icon", "next-icon",
                       gutter + 3 * kTransportSpacing + 2 * kTransportButton, [](QuirebookPlayerMenu& menu) {
                           if (auto player = menu.player()) player->playNextChapter();
                       });

    m_speed = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"½x", "1x", "1½x", "2x"});
    m_speed->setFrame(ui::Rect(15, kTransportButton + 1, width - 30, 55));
    m_speed->setSelectedSegmentTintColor(selected);
    m_speed->setAccessibilityIdentifier("reader.player.speed");
    m_speed->setAccessibilityLabel(base::localized("Speed"));
    // A stored index outside the four speeds shows the nearest one.
    m_speed->setSelectedSegmentIndex(static_cast<int>(std::clamp<std::int64_t>(m_settings.currentAudioRate(), 0, 3)));
    m_speed->addAction(ui::ControlEvent::ValueChanged, [self](ui::Control& control) {
        if (auto s = self()) s->speedSelected(static_cast<ui::SegmentedControl&>(control).selectedSegmentIndex());
    });
    m_menuView->addSubview(m_speed);

    auto styleRow = std::make_shared<ui::StackView>();
    styleRow->setFrame(ui::Rect(0, 2 * kTransportButton + 2, width, 55));
    styleRow->setAxis(ui::LayoutAxis::Horizontal);
    styleRow->setDistribution(ui::StackDistribution::FillEqually);
    styleRow->setAccessibilityIdentifier("reader.player.styles");
    m_menuView->addSubview(styleRow);

    const double third = width / 3;
    const char* ids[] = {"reader.player.style.default", "reader.player.style.underline", "reader.player.style.color"};
    // The three show the same word, each marked as its style marks the text
    // read; their names tell them apart to the ear.
    const char* names[] = {"Mark with a background", "Mark with an underline", "Mark in colour"};
    const int current = static_cast<int>(m_settings.mediaOverlayStyle());
    // The tag is at once the MediaOverlayStyle value, the index into ids and names, and the
    // position in m_styles. changeStyle relies on this, so the order of the buttons cannot be
    // changed alone.
    for (int tag = 0; tag < 3; ++tag) {
        auto button = std::make_shared<ui::Button>();
        button->setFrame(ui::Rect(tag * third, 2 * kTransportButton + 2, third, 55));
        button->setTitleForState(m_config->localizedPlayerMenuStyle, ui::ControlState::Normal);
        button->setTitleColorForState(tag == 0 ? (night ? m_config->nightModeMenuBackground : ui::Color::whiteColor())
                                               : normal,
                                      ui::ControlState::Normal);
        button->setTitleColorForState(selected, ui::ControlState::Selected);
        // Both looks are made up front, so a later change of style only has to flip the selected
        // flag.
        for (auto state : {ui::ControlState::Normal, ui::ControlState::Selected})
            button->setAttributedTitleForState(styleTitle(tag, state == ui::ControlState::Selected, ground), state);
        button->setAccessibilityIdentifier(ids[tag]);
        button->setAccessibilityLabel(base::localized(names[tag]));
        button->setSelected(tag == current);
        button->addAction(ui::ControlEvent::TouchUpInside, [self, tag](ui::Control&) {
            if (auto s = self()) s->changeStyle(tag);
        });
        styleRow->addArrangedSubview(button);
        m_styles.push_back(button);
    }
}

ui::AttributedString QuirebookPlayerMenu::styleTitle(int tag, bool chosen, const ui::Color& ground) const {
    // Each title shows the mark its style puts on the text read: a rounded
    // ground, a dotted underline, or the colour alone; the chosen one in the
    // tint. The unchosen grey is one that reads on the panel's ground (a
    // half-clear grey does not, on a light bar or a dark one).
    const bool dark = isDarkColor(ground);
    const ui::Color tint = m_config->tintColor;
    const ui::Color grey = dark ? ui::Color::white(0.68) : ui::Color::white(0.38);
    ui::AttributedString::Run run;
    run.text = m_config->localizedPlayerMenuStyle;
    run.font = ui::Font("Avenir-Light", 17);
    switch (tag) {
    case 0:
        // Letters in the panel's own colour look cut out of the block behind them.
        run.foregroundColor = ground;
        run.backgroundColor = chosen ? tint : grey;
        run.backgroundCornerRadius = 3;
        break;
    case 1:
        // When chosen, the letters turn plain white or black, whichever contrasts with the ground,
        // and the tint goes to the dots alone.
        run.foregroundColor = chosen ? (dark ? ui::Color::whiteColor() : ui::Color::black()) : grey;
        run.underline = true;
        run.underlinePattern = ui::UnderlinePattern::Dot;
        run.underlineColor = chosen ? tint : grey;
        break;
    default: run.foregroundColor = chosen ? tint : grey; break;
    }
    ui::AttributedString title;
    title.append(std::move(run));
    return title;
}

// Relative luminance after the sRGB formula: each channel is made linear, then weighted, with
// green counting most. The limit of 0.18 applies to linear light, so a grey of 0.4 gives about
// 0.13 and is dark, while 0.5 gives about 0.21 and is not. Alpha plays no part.
bool QuirebookPlayerMenu::isDarkColor(const ui::Color& color) {
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double luminance =
        0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
    return luminance < 0.18;
}

void QuirebookPlayerMenu::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // speedSelected tests this flag, so a value change reported before the panel has appeared
    // neither alters the rate nor is stored.
    m_viewDidAppear = true;
}

void QuirebookPlayerMenu::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    m_viewDidAppear = false;
}

// A tag outside 0 to 2 is dropped before the cast to the enum. The choice is stored first, then
// the buttons are updated so that just one is selected, and last the page is told.
void QuirebookPlayerMenu::changeStyle(int tag) {
    if (tag < 0 || tag > 2) return;
    m_settings.setMediaOverlayStyle(static_cast<MediaOverlayStyle>(tag));
    for (std::size_t i = 0; i < m_styles.size(); ++i) m_styles[i]->setSelected(static_cast<int>(i) == tag);
    if (auto center = m_center.lock()) {
        // Read back from the settings, so the page gets the style that is actually stored. Only a
        // number is put into the script, so nothing needs quoting; a stored 1 sends
        // "mediaOverlayStyle1".
        const int stored = static_cast<int>(m_settings.mediaOverlayStyle());
        center->runPageScript("setMediaOverlayStyle(\"mediaOverlayStyle" + std::to_string(stored) + "\")");
    }
}

// The index, 0 to 3 for the four segments, is passed on as it is, and the player turns it into a
// rate. Without a player the method returns early and the index is not stored.
void QuirebookPlayerMenu::speedSelected(int index) {
    if (!m_viewDidAppear) return;
    auto* current = player();
    if (!current) return;
    current->setRate(index);
    m_settings.setCurrentAudioRate(index);
}

void QuirebookPlayerMenu::close() {
    // Copied out of the member so that the completion does not touch the menu, which may be gone
    // by the time the dismissal has ended.
    auto onClose = m_onClose;
    dismissViewController(true, [onClose] {
        if (onClose) onClose();
    });
}

} // namespace corvane
