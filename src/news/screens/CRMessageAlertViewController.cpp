/*
 * Shows a banner that slides down from the top of the window and leaves again. A request goes
 * through showMessageAlertOnTop() to the main queue, where present() attaches the banner to the
 * root above the edge, fills its lines and slides it in; the end of that slide starts the timer.
 * Timer, swipe and close control all end in hideMessageAlert(), which slides it out and then lets
 * remove() detach it. parent() and m_hiding tell which stage it is in, and the later steps test
 * them because a callback may arrive after the banner has gone.
 */
#include "news/screens/CRMessageAlertViewController.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/StackView.h"
#include "ui/SwipeGestureRecognizer.h"
#include "ui/TraitCollection.h"
#include "ui/View.h"

namespace corvane {

namespace {

// Where the banner waits above the window's top edge, and where it shows.
constexpr double kHiddenTop = -80;
// With a height of 61 the waiting banner ends at -19, wholly out of sight; shown, it covers 5 to
// 66.
constexpr double kShownTop = 5;

// The banner `top` points down from the window's top edge, centred on the
// root view and as wide as the room it leaves at the sides; a compact window
// gives it its whole width.
ui::Rect bannerFrame(const ui::ViewController* root, double top) {
    // Asks for the view only if it is loaded, so measuring never loads it; 1194 stands in until
    // then.
    const double width = root && root->viewIfLoaded() ? root->viewIfLoaded()->frame().width() : 1194;
    const bool compact = root && root->traitCollection().horizontalSizeClass == ui::SizeClass::Compact;
    // A regular width of 1194 leaves 1194 - 2 * 259 = 676, starting at x = 259. A compact 400
    // stays 400 at x = 0. Below 518 a regular width would turn negative, so it stops at 0.
    const double bannerWidth = std::max(0.0, width - (compact ? 0 : 2 * CRMessageAlertViewController::kSideInset));
    return ui::Rect((width - bannerWidth) / 2, top, bannerWidth, CRMessageAlertViewController::kHeight);
}

// Whether `root` shows a banner already.
bool showsBanner(const ui::ViewController& root) {
    // Compared as string_view, so the text of the names decides and not their addresses.
    for (const auto& child : root.children())
        if (child && std::string_view(child->typeName()) == CRMessageAlertViewController::kTypeName) return true;
    return false;
}

} // namespace

// The notification centre and the theme manager are left out because the banner works without
// them.
base::Result<void> CRMessageAlertServices::verify() const {
    return base::RequiredMembers(CRMessageAlertViewController::kTypeName, "The new-content banner was made without")
        .require(rootViewController, "rootViewController")
        .require(iconBadgeNumber, "iconBadgeNumber")
        .require(newMessageCount, "newMessageCount")
        .require(isAppUpdateAvailable, "isAppUpdateAvailable")
        .result();
}

CRMessageAlertViewController::CRMessageAlertViewController(CRMessageAlertServices services)
    : m_services(std::move(services)), m_swipeUp(std::make_shared<ui::SwipeGestureRecognizer>()) {}

CRMessageAlertViewController::~CRMessageAlertViewController() = default;

// Builds a row of the text lines and the close button. The labels and the button are created here,
// so their accessors may be used only once the view has loaded.
void CRMessageAlertViewController::loadView() {
    auto banner = std::make_shared<ui::StackView>();
    banner->setAxis(ui::LayoutAxis::Horizontal);
    banner->setSpacing(12);
    // The page places the banner over the top of the window by this name.
    banner->setAccessibilityIdentifier("messageAlert");
    auto lines = std::make_shared<ui::StackView>();
    lines->setAxis(ui::LayoutAxis::Vertical);
    lines->setSpacing(2);
    m_contentLabel = std::make_shared<ui::Label>();
    m_contentLabel->setAccessibilityIdentifier("messageAlert.content");
    m_messageLabel = std::make_shared<ui::Label>();
    m_messageLabel->setAccessibilityIdentifier("messageAlert.messages");
    m_appUpdateAlertLabel = std::make_shared<ui::Label>();
    m_appUpdateAlertLabel->setAccessibilityIdentifier("messageAlert.appUpdate");
    for (const auto& label : {m_contentLabel, m_messageLabel, m_appUpdateAlertLabel}) {
        // 0 means no limit on lines, so a long translation wraps instead of being cut.
        label->setNumberOfLines(0);
        lines->addArrangedSubview(label);
    }
    m_closeButton = std::make_shared<ui::Button>();
    m_closeButton->setAccessibilityIdentifier("messageAlert.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    m_closeButton->setImageForState(ui::Image::systemNamed("xmark"));
    banner->addArrangedSubview(lines);
    banner->addArrangedSubview(m_closeButton);
    setView(banner);
}

void CRMessageAlertViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The handlers below are kept by objects this banner owns. A strong pointer in them would form
    // a cycle and the banner would never be freed; this one gives null once it has gone.
    auto self = [weak] { return std::static_pointer_cast<CRMessageAlertViewController>(weak.lock()); };
    m_swipeUp->setDirection(ui::SwipeDirection::Up);
    m_swipeUp->setHandler([self](ui::GestureRecognizer&) {
        if (auto banner = self()) banner->swipeNotificationUp();
    });
    view()->addGestureRecognizer(m_swipeUp);
    m_closeButton->addAction(ui::ControlEvent::TouchUpInside, [self](ui::Control&) {
        if (auto banner = self()) banner->closeAction();
    });
    base::NotificationCenter& center =
        m_services.center ? *m_services.center : base::NotificationCenter::defaultCenter();
    m_themeObservation =
        center.addObserver(kColorSchemaChangedNotification, nullptr, nullptr, [self] {
            if (auto banner = self()) banner->applyTheme();
        });
    // The observer hears only of later changes, so the current theme is applied once here.
    applyTheme();
}

void CRMessageAlertViewController::showMessageAlertOnTop() {
    m_sequence.check();
    auto root = m_services.rootViewController ? m_services.rootViewController() : nullptr;
    if (!root || showsBanner(*root)) return;
    // The banner holds itself until the root owns it.
    auto self = std::static_pointer_cast<CRMessageAlertViewController>(shared_from_this());
    std::weak_ptr<ui::ViewController> weakRoot = root;
    // The root is held weakly: if it goes before this runs, nothing is shown.
    base::DispatchQueue::main().async([self, weakRoot] {
        if (auto root = weakRoot.lock()) self->present(root);
    });
}

void CRMessageAlertViewController::present(const std::shared_ptr<ui::ViewController>& root) {
    // Tests isViewLoaded() first, so that asking for the window does not load the view.
    if (isViewLoaded() && view()->window()) return;
    // Another banner may have come up since the request.
    if (showsBanner(*root)) return;
    // Placing comes first: it loads the view, and with it the labels that updateLabels() writes
    // to.
    placeBanner(*root);
    updateLabels();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    std::weak_ptr<ui::ViewController> weakRoot = root;
    ui::View::animate(
        kAnimationSeconds, [this, &root] { view()->setFrame(bannerFrame(root.get(), kShownTop)); },
        [weak](bool) {
            auto self = std::static_pointer_cast<CRMessageAlertViewController>(weak.lock());
            // The banner may have been swiped away or removed while it slid in; a timer started
            // then would have nothing to hide.
            if (!self || self->m_hiding || !self->parent()) return;
            // Started after the slide, so hiding begins about 0.4 + 4.0 = 4.4 s after the banner
            // starts to move. The first tick ends the timer, as hideMessageAlert() invalidates it.
            self->m_timer = base::Timer::schedule(
                std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(kShownSeconds)), true,
                [weak](base::Timer&) {
                    if (auto banner = std::static_pointer_cast<CRMessageAlertViewController>(weak.lock()))
                        banner->hideMessageAlert();
                });
        });
}

void CRMessageAlertViewController::placeBanner(ui::ViewController& root) {
    auto rootView = root.view();
    // Its colours are the theme's since its view loaded (applyTheme).
    view()->setFrame(bannerFrame(&root, kHiddenTop));
    view()->setClipsToBounds(false);
    view()->setCornerRadius(4);
    // The order is that of view controller containment: add the child, add its view, then report
    // the move. From here the root owns the banner and parent() is set, which contentChanged() and
    // hideMessageAlert() rely on.
    root.addChild(std::static_pointer_cast<ui::ViewController>(shared_from_this()));
    if (rootView) rootView->addSubview(view());
    didMoveToParent(&root);
}

// Reads the services afresh and hides each line that has nothing to say: a badge of 3, no new
// messages and no update leave just the first line.
void CRMessageAlertViewController::updateLabels() {
    const bool newContent = m_services.iconBadgeNumber && m_services.iconBadgeNumber() != 0;
    m_contentLabel->setHidden(!newContent);
    if (newContent) m_contentLabel->setText(base::localized("New content available"));
    const std::int64_t messages = m_services.newMessageCount ? m_services.newMessageCount() : 0;
    m_messageLabel->setHidden(messages == 0);
    if (messages != 0)
        m_messageLabel->setText(
            base::format(base::localized("New notifications available: %d"), static_cast<long>(messages)));
    const bool update = m_services.isAppUpdateAvailable && m_services.isAppUpdateAvailable();
    m_appUpdateAlertLabel->setHidden(!update);
    if (update) m_appUpdateAlertLabel->setText(base::localized("Please, update your CorvaneApp"));
}

void CRMessageAlertViewController::applyTheme() {
    auto theme = m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
    // Without a loaded view there are no labels to colour; viewDidLoad() applies the theme later.
    if (!theme || !isViewLoaded()) return;
    // Slightly see-through over the screen, also after a change of theme.
    auto ground = theme->colorForName("newsTickerBackgroundColor");
    view()->setBackgroundColor(ground ? std::optional<ui::Color>(ground->withAlphaComponent(0.95)) : std::nullopt);
    for (const auto& label : {m_contentLabel, m_messageLabel, m_appUpdateAlertLabel}) theme->customizeLabel(*label);
    // Comes after customizeLabel(), so the warning colour has the last word on the update line.
    if (auto warning = theme->colorForName("warningColor")) {
        m_appUpdateAlertLabel->setTintColor(warning);
        m_appUpdateAlertLabel->setTextColor(warning);
    }
}

void CRMessageAlertViewController::contentChanged() {
    m_sequence.check();
    // A banner not yet attached reads its texts when presented, and one on its way out needs none.
    if (!parent() || m_hiding) return;
    updateLabels();
    // If only the badge was announced and it has dropped to 0, all three lines are now hidden and
    // the banner goes early.
    if (m_contentLabel->isHidden() && m_messageLabel->isHidden() && m_appUpdateAlertLabel->isHidden()) hideMessageAlert();
}

void CRMessageAlertViewController::contentChangedInShownBanner(ui::ViewController& root) {
    // A copy: the banner may leave the root while it is told.
    const auto children = root.children();
    // The matching type name is what makes the static cast valid; other children are passed over.
    for (const auto& child : children)
        if (child && std::string_view(child->typeName()) == kTypeName)
            std::static_pointer_cast<CRMessageAlertViewController>(child)->contentChanged();
}

void CRMessageAlertViewController::hideMessageAlert() {
    m_sequence.check();
    // The timer stops before the test below, so it is gone even when there is nothing to hide.
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
    // A swipe or tap during the slide out ends here, so the animation and remove() are not started
    // twice.
    if (m_hiding || !parent()) return;
    m_hiding = true;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    ui::ViewController* root = parent();
    ui::View::animate(
        kAnimationSeconds, [this, root] { view()->setFrame(bannerFrame(root, kHiddenTop)); },
        [weak](bool) {
            if (auto self = std::static_pointer_cast<CRMessageAlertViewController>(weak.lock())) self->remove();
        });
}

void CRMessageAlertViewController::remove() {
    if (!parent()) return;
    // The root holds the last reference: keep this alive until it has let go.
    auto keep = shared_from_this();
    // Undoes placeBanner() in the reverse order that containment asks for: announce the move, take
    // the view out, then leave the parent.
    willMoveToParent(nullptr);
    view()->removeFromSuperview();
    removeFromParent();
    // Cleared so that a banner still held elsewhere can be shown and hidden again.
    m_hiding = false;
}

} // namespace corvane
