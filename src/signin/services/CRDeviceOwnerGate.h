#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "signin/services/CRDeviceOwnerAuthenticator.h"

namespace corvane {

class CRPreferences;

// The device-owner gate run each time the app becomes active (when the
// setting `isPasscodeEnabled` is on): it asks for biometrics or the passcode
// unless the last success lies less than `passcodeReuseDuration` seconds back,
// and records each success in `successfullPassodeAuthenticationDate`.
//
// The app's content stays covered from the first prompt until a success; a
// stored success date in the future counts as no success (a clock set back
// cannot switch the gate off), and a check the system cancelled leaves the
// content covered until the next activation asks again.
class CRDeviceOwnerGate : public std::enable_shared_from_this<CRDeviceOwnerGate> {
public:
    static constexpr const char* kAlertTitle = "Corvane Authentication";
    static constexpr const char* kSettingsURL = "App-Prefs:root=TOUCHID_PASSCODE";

    // What the gate shows; the screen layer implements it with its alerts.
    class Presenter {
    public:
        virtual ~Presenter() = default;
        // An alert with one OK button; `onOK` (may be empty) runs after the tap.
        virtual void showAlert(const std::string& title, const std::string& message, std::function<void()> onOK) = 0;
        virtual void openURL(const std::string& url) = 0;
        // Hides (true) or shows (false) the app's content behind the gate.
        virtual void setContentCovered(bool covered) = 0;
    };

    // Over the default provider (no biometrics, no passcode) and no presenter
    // until one is set; the reuse window is measured on `clock` (none: the
    // system's time).
    explicit CRDeviceOwnerGate(CRPreferences& preferences,
                               std::shared_ptr<CRDeviceOwnerAuthenticator> authenticator = nullptr,
                               std::shared_ptr<Presenter> presenter = nullptr,
                               std::shared_ptr<base::Clock> clock = nullptr);

    void setPresenter(std::shared_ptr<Presenter> presenter) { m_presenter = std::move(presenter); }
    void setAuthenticator(std::shared_ptr<CRDeviceOwnerAuthenticator> a) { m_authenticator = std::move(a); }

    // Whether a success lies within the reuse window now.
    bool isWithinReuseWindow() const;
    void authenticateWithBioMetrics();
    void showPasscodeAuthenticationWithMessage(const std::string& message);

private:
    void handleBiometricResult(CRDeviceOwnerAuthenticationResult result);
    void handlePasscodeResult(CRDeviceOwnerAuthenticationResult result);
    void succeeded();
    void showRetryAlert();
    void alert(const std::string& message, std::function<void()> onOK);

    CRPreferences& m_preferences;
    std::shared_ptr<CRDeviceOwnerAuthenticator> m_authenticator;
    std::shared_ptr<Presenter> m_presenter;
    std::shared_ptr<base::Clock> m_clock;
};

} // namespace corvane
