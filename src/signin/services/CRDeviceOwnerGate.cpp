/*
 * Decides whether the owner must prove presence again and drives the prompts until that succeeds.
 * A stored success that is recent enough ends the run at once; otherwise the content is covered
 * and biometrics are asked for first. Most other biometric outcomes lead to the passcode prompt,
 * and alerts lead back into one of the prompts or to the settings. Only a success records a new
 * date and lifts the cover.
 */
#include "signin/services/CRDeviceOwnerGate.h"

#include "base/Clock.h"
#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace corvane {

// A null authenticator or clock is replaced by a default, while a null presenter is kept and
// checked before each use. The preferences are held by reference and must outlive the gate.
CRDeviceOwnerGate::CRDeviceOwnerGate(CRPreferences& preferences,
                                     std::shared_ptr<CRDeviceOwnerAuthenticator> authenticator,
                                     std::shared_ptr<Presenter> presenter, std::shared_ptr<base::Clock> clock)
    : m_preferences(preferences),
      m_authenticator(authenticator ? std::move(authenticator) : std::make_shared<CRDeviceOwnerAuthenticator>()),
      m_presenter(std::move(presenter)),
      m_clock(clock ? std::move(clock) : std::make_shared<base::SystemClock>()) {}

bool CRDeviceOwnerGate::isWithinReuseWindow() const {
    auto last = m_preferences.successfullPassodeAuthenticationDate();
    if (!last) return false;
    const double now = m_clock->now().timeIntervalSince1970();
    const double at = last->timeIntervalSince1970();
    // A success "in the future" comes from a clock that was set back: it proves nothing.
    if (at > now) return false;
    // The end of the window is exclusive: with a success at 1000 and a duration of 300, a check at
    // 1299 passes and one at 1300 prompts again. A duration of 0 prompts every time.
    return at + m_preferences.passcodeReuseDuration() > now;
}

void CRDeviceOwnerGate::authenticateWithBioMetrics() {
    if (isWithinReuseWindow()) return;
    if (m_presenter) m_presenter->setContentCovered(true);
    // The result may arrive after the gate is gone; the weak pointer then drops it. This needs a
    // gate owned by a shared_ptr, since otherwise the pointer is empty and no result is ever
    // handled.
    std::weak_ptr<CRDeviceOwnerGate> weak = weak_from_this();
    m_authenticator->evaluateBiometrics("", "", "", [weak](CRDeviceOwnerAuthenticationResult result) {
        if (auto self = weak.lock()) self->handleBiometricResult(result);
    });
}

// Doesn't look at the reuse window, so a call here prompts even right after a success.
void CRDeviceOwnerGate::showPasscodeAuthenticationWithMessage(const std::string& message) {
    if (m_presenter) m_presenter->setContentCovered(true);
    std::weak_ptr<CRDeviceOwnerGate> weak = weak_from_this();
    m_authenticator->evaluatePasscode(message, "", [weak](CRDeviceOwnerAuthenticationResult result) {
        if (auto self = weak.lock()) self->handlePasscodeResult(result);
    });
}

void CRDeviceOwnerGate::succeeded() {
    m_preferences.setSuccessfullPassodeAuthenticationDate(m_clock->now());
    if (m_presenter) m_presenter->setContentCovered(false);
}

void CRDeviceOwnerGate::alert(const std::string& message, std::function<void()> onOK) {
    // Without a presenter onOK is not run, so the flow stops here and the content state is left as
    // it is.
    if (!m_presenter) {
        LOG_WARN("[DeviceOwner] No presenter for the gate's alert");
        return;
    }
    m_presenter->showAlert(base::localized(kAlertTitle), message, std::move(onOK));
}

void CRDeviceOwnerGate::showRetryAlert() {
    std::weak_ptr<CRDeviceOwnerGate> weak = weak_from_this();
    alert(base::localized("In order to proceed you must pass biometric authentication. Please, try again"), [weak] {
        if (auto self = weak.lock()) self->authenticateWithBioMetrics();
    });
}

void CRDeviceOwnerGate::handleBiometricResult(CRDeviceOwnerAuthenticationResult result) {
    using R = CRDeviceOwnerAuthenticationResult;
    std::weak_ptr<CRDeviceOwnerGate> weak = weak_from_this();
    switch (result) {
    case R::Success: return succeeded();
    case R::UserCancel: return showRetryAlert();
    case R::SystemCancel:
        // The content stays covered; the next activation asks again.
        return;
    case R::BiometryNotEnrolled:
        return alert(base::localized("Please, configure biometric authentication of the iPad"), [weak] {
            if (auto self = weak.lock()) self->showPasscodeAuthenticationWithMessage("Enter your passcode");
        });
    // With the default provider the path is BiometryNotAvailable, this passcode prompt,
    // PasscodeNotSet, and then the alert whose OK opens the settings.
    default: return showPasscodeAuthenticationWithMessage(m_authenticator->messageForResult(result));
    }
}

void CRDeviceOwnerGate::handlePasscodeResult(CRDeviceOwnerAuthenticationResult result) {
    using R = CRDeviceOwnerAuthenticationResult;
    std::weak_ptr<CRDeviceOwnerGate> weak = weak_from_this();
    switch (result) {
    case R::Success: return succeeded();
    case R::PasscodeNotSet:
        return alert(base::localized("In order to proceed you must first set the passcode of the iPad"), [weak] {
            // The presenter is checked again because it can be replaced between showing the alert
            // and the tap.
            if (auto self = weak.lock(); self && self->m_presenter) self->m_presenter->openURL(kSettingsURL);
        });
    // The retry starts over with biometrics, even though the passcode prompt was the one
    // cancelled.
    case R::UserCancel: return showRetryAlert();
    default:
        // The app stays covered: OK asks again instead of letting the user in.
        return alert("Unhandled error: " + CRDeviceOwnerAuthenticator::nameOfResult(result), [weak] {
            if (auto self = weak.lock()) self->authenticateWithBioMetrics();
        });
    }
}

} // namespace corvane
