#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "base/Timer.h"
#include "ui/ViewController.h"

namespace ui {
class Button;
class Label;
class SwipeGestureRecognizer;
} // namespace ui

namespace corvane {

class CRThemeManager;

// What the banner reads when it is shown, handed down by the start-up.
struct CRMessageAlertServices {
    // The root view controller of the window in use (none: no window yet;
    // the banner then shows nothing).
    std::function<std::shared_ptr<ui::ViewController>()> rootViewController;
    // The application's icon badge number: new server content when not 0.
    std::function<long()> iconBadgeNumber;
    // The number of messages not read yet.
    std::function<std::int64_t()> newMessageCount;
    // Whether the server asks for a newer app.
    std::function<bool()> isAppUpdateAvailable;
    // Where theme changes are posted (none: the default centre).
    base::NotificationCenter* center = nullptr;
    // Optional: the app's themes (none: the banner keeps the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;

    base::Result<void> verify() const;
};

// A small banner at the top of the window that says new content is
// waiting: new server content, the number of new messages, an app update.
// It shows counts only, never a message's text, and hides itself after
// 4 s, or at once when it is swiped up or closed. At most one is shown at a
// time; a request while one is shown is dropped and that one keeps its
// texts. While shown the root view controller owns it as a child; the
// creator keeps no reference. Main thread.
class CRMessageAlertViewController : public ui::ViewController {
public:
    static constexpr const char* kTypeName = "CRMessageAlertViewController";
    static constexpr double kShownSeconds = 4.0;
    static constexpr double kAnimationSeconds = 0.4;
    static constexpr double kHeight = 61;
    // Room left on each side of the banner in a regular-width window.
    static constexpr double kSideInset = 259;

    explicit CRMessageAlertViewController(CRMessageAlertServices services);
    ~CRMessageAlertViewController() override;
    const char* typeName() const override { return kTypeName; }
    void loadView() override;
    void viewDidLoad() override;

    // Shows the banner on the next turn of the main queue, unless one is shown.
    void showMessageAlertOnTop();
    // The timer's action, the swipe and the close control: all hide it.
    void hideMessageAlert();
    void swipeNotificationUp() { hideMessageAlert(); }
    // What it announced has changed (a synchronisation brought the content):
    // the lines follow, and a banner left with nothing to say goes.
    void contentChanged();
    // The same for the banner `root` shows, when it shows one.
    static void contentChangedInShownBanner(ui::ViewController& root);
    void closeAction() { hideMessageAlert(); }
    void applyTheme();

    ui::Label& messageLabel() const { return *m_messageLabel; }
    ui::Label& contentLabel() const { return *m_contentLabel; }
    ui::Label& appUpdateAlertLabel() const { return *m_appUpdateAlertLabel; }
    ui::Button& closeButton() const { return *m_closeButton; }
    bool isTimerRunning() const { return m_timer != nullptr; }

private:
    void present(const std::shared_ptr<ui::ViewController>& root);
    void placeBanner(ui::ViewController& root);
    void updateLabels();
    void remove();

    CRMessageAlertServices m_services;
    std::shared_ptr<ui::Label> m_messageLabel, m_contentLabel, m_appUpdateAlertLabel;
    std::shared_ptr<ui::Button> m_closeButton;
    std::shared_ptr<ui::SwipeGestureRecognizer> m_swipeUp;
    std::unique_ptr<base::Timer> m_timer;
    base::ObserverToken m_themeObservation;
    bool m_hiding = false;
    base::SequenceChecker m_sequence{kTypeName};
};

} // namespace corvane
