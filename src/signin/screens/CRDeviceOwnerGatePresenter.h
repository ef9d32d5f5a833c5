#pragma once

#include <memory>
#include <string>
#include <utility>

#include "signin/services/CRDeviceOwnerGate.h"

namespace ui {
class View;
}

namespace corvane {

class CRThemeManager;

// Shows the device-owner gate on screen: its alerts (one "OK" button each, in
// their own windows above the app), the system settings link, and a cover
// over the main window's content while the owner has not proved presence.
// Main thread only.
class CRDeviceOwnerGatePresenter : public CRDeviceOwnerGate::Presenter {
public:
    static constexpr const char* kCoverIdentifier = "deviceOwnerCover";

    // The cover takes the background of the current one of `themes` (none: black).
    explicit CRDeviceOwnerGatePresenter(std::shared_ptr<CRThemeManager> themes) : m_themes(std::move(themes)) {}

    void showAlert(const std::string& title, const std::string& message, std::function<void()> onOK) override;
    void openURL(const std::string& url) override;
    void setContentCovered(bool covered) override;

    bool isContentCovered() const { return m_cover != nullptr; }

private:
    std::shared_ptr<CRThemeManager> m_themes;
    std::shared_ptr<ui::View> m_cover;
};

} // namespace corvane
