#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ObserverToken.h"
#include "signin/services/CRDeviceOwnerGate.h"

namespace ui {
class View;
class Window;
} // namespace ui

namespace corvane {

class CRThemeManager;

// Shows the device-owner gate on screen: its alerts (one "OK" button each, in
// their own windows above the app), the system settings link, and a cover
// over the content of every window of the app while the owner has not proved
// presence: each page's window, those there when the cover goes on and those
// shown while it stands (a crew member's second tab). The alerts' windows
// stand above the content and stay uncovered. Main thread only.
class CRDeviceOwnerGatePresenter : public CRDeviceOwnerGate::Presenter,
                                   public std::enable_shared_from_this<CRDeviceOwnerGatePresenter> {
public:
    static constexpr const char* kCoverIdentifier = "deviceOwnerCover";

    // The cover takes the background of the current one of `themes` (none: black).
    explicit CRDeviceOwnerGatePresenter(std::shared_ptr<CRThemeManager> themes) : m_themes(std::move(themes)) {}

    void showAlert(const std::string& title, const std::string& message, std::function<void()> onOK) override;
    void openURL(const std::string& url) override;
    void setContentCovered(bool covered) override;

    bool isContentCovered() const { return m_covered; }

private:
    struct Cover {
        std::weak_ptr<ui::Window> window;
        std::shared_ptr<ui::View> view;
    };
    // Lays the cover over `window` (or brings it back to the front) when the
    // window shows the app's content.
    void cover(const std::shared_ptr<ui::Window>& window);

    std::shared_ptr<CRThemeManager> m_themes;
    bool m_covered = false;
    // One cover per window; a window that has gone takes its cover with it.
    std::vector<Cover> m_covers;
    // Windows shown while covered, from the application; held only then.
    base::ObserverToken m_windowsShown;
};

} // namespace corvane
