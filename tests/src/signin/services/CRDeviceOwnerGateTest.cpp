/*
 * Runs the device-owner gate against a scripted authenticator and a recording presenter, then
 * checks which prompts, alerts and URLs came out. Both fakes answer inside the call, so a whole
 * chain of prompt, alert and retry has ended by the time authenticateWithBioMetrics returns. One
 * table covers the reaction to authentication results, the other decides when an earlier success
 * spares the user a prompt.
 */
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "signin/services/CRDeviceOwnerGate.h"
#include "src/signin/services/SigninTestSupport.h"

namespace corvane {
namespace {

using R = CRDeviceOwnerAuthenticationResult;

// Answers prompts from a script, synchronously, and records them.
struct ScriptedAuthenticator : CRDeviceOwnerAuthenticator {
    // Consumed from the front, one per prompt. An empty script answers SystemCancel, which ends
    // the flow without a retry, so an unexpected extra prompt shows up in prompts instead of
    // looping.
    std::vector<R> biometricResults, passcodeResults;
    std::vector<std::string> prompts;
    CRBiometryType type = CRBiometryType::FaceID;
    CRBiometryType biometryType() const override { return type; }
    void evaluateBiometrics(const std::string&, const std::string&, const std::string&, ResultHandler h) override {
        prompts.push_back("biometrics");
        R r = biometricResults.empty() ? R::SystemCancel : biometricResults.front();
        // The result is removed before the handler runs, because the handler may prompt again from
        // inside this call and must then see the next entry.
        if (!biometricResults.empty()) biometricResults.erase(biometricResults.begin());
        h(r);
    }
    void evaluatePasscode(const std::string& reason, const std::string&, ResultHandler h) override {
        prompts.push_back("passcode:" + reason);
        R r = passcodeResults.empty() ? R::SystemCancel : passcodeResults.front();
        if (!passcodeResults.empty()) passcodeResults.erase(passcodeResults.begin());
        h(r);
    }
};

// Taps OK on every alert at once (a bounded number of times).
struct RecordingPresenter : CRDeviceOwnerGate::Presenter {
    std::vector<std::string> alerts, urls;
    bool covered = false;
    // Bounds the recursion: the first three alerts are answered, a fourth is recorded but left
    // open, so a gate that kept alerting and retrying would still return.
    int tapsLeft = 3;
    void showAlert(const std::string&, const std::string& message, std::function<void()> onOK) override {
        alerts.push_back(message);
        if (tapsLeft-- > 0 && onOK) onOK();
    }
    void openURL(const std::string& url) override { urls.push_back(url); }
    void setContentCovered(bool c) override { covered = c; }
};

class CRDeviceOwnerGateTest : public ::testing::Test {
protected:
    // Also called by hand for each table row. It replaces the fakes and the gate, but env and
    // clock live on, so preferences written by one row are still there in the next.
    void SetUp() override {
        auth = std::make_shared<ScriptedAuthenticator>();
        presenter = std::make_shared<RecordingPresenter>();
        gate = std::make_shared<CRDeviceOwnerGate>(prefs(), auth, presenter, clock);
    }
    CRPreferences& prefs() { return *env.prefs; }
    testing::SigninEnvironment env;
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<ScriptedAuthenticator> auth;
    std::shared_ptr<RecordingPresenter> presenter;
    std::shared_ptr<CRDeviceOwnerGate> gate;
};

// The stored success date serves as the sign of success, and the content must stay covered
// whenever it is missing. In the last row, Failed leads to the passcode prompt, Other raises an
// alert, and the tap on OK starts biometrics again, which succeeds.
TEST_F(CRDeviceOwnerGateTest, DecisionsPerResult) {
    struct Case {
        const char* what;
        std::vector<R> biometric, passcode;
        std::vector<std::string> prompts, alerts, urls;
        bool succeeded;
    };
    const std::string retry = "In order to proceed you must pass biometric authentication. Please, try again";
    const Case cases[] = {
        {"success", {R::Success}, {}, {"biometrics"}, {}, {}, true},
        {"system cancel stays covered", {R::SystemCancel}, {}, {"biometrics"}, {}, {}, false},
        {"user cancel retries", {R::UserCancel, R::Success}, {}, {"biometrics", "biometrics"}, {retry}, {}, true},
        {"not enrolled",
         {R::BiometryNotEnrolled},
         {R::Success},
         {"biometrics", "passcode:Enter your passcode"},
         {"Please, configure biometric authentication of the iPad"},
         {},
         true},
        {"locked out",
         {R::BiometryLockout},
         {R::Success},
         {"biometrics",
          "passcode:Face ID is locked now, because of too many failed attempts. Enter passcode to unlock Face ID."},
         {},
         {},
         true},
        {"no passcode",
         {R::BiometryNotAvailable},
         {R::PasscodeNotSet},
         {"biometrics", "passcode:Biometric authentication is not available for this device."},
         {"In order to proceed you must first set the passcode of the iPad"},
         {CRDeviceOwnerGate::kSettingsURL},
         false},
        {"passcode other asks again",
         {R::Failed, R::Success},
         {R::Other},
         {"biometrics", "passcode:Face ID does not recognize your face. Please try again with your enrolled face.",
          "biometrics"},
         {"Unhandled error: other"},
         {},
         true},
    };
    for (const auto& c : cases) {
        SetUp();
        // Clears the date left by the previous row; otherwise the gate could skip its prompts, and
        // the has_value check below would pass without a new success.
        prefs().setSuccessfullPassodeAuthenticationDate(std::nullopt);
        auth->biometricResults = c.biometric;
        auth->passcodeResults = c.passcode;
        gate->authenticateWithBioMetrics();
        EXPECT_EQ(auth->prompts, c.prompts) << c.what;
        EXPECT_EQ(presenter->alerts, c.alerts) << c.what;
        EXPECT_EQ(presenter->urls, c.urls) << c.what;
        EXPECT_EQ(prefs().successfullPassodeAuthenticationDate().has_value(), c.succeeded) << c.what;
        EXPECT_EQ(presenter->covered, !c.succeeded) << c.what;
    }
}

// A success is reused only while its age is below the duration: 10 seconds of 600 needs no prompt,
// but exactly 600 of 600 does. A zero duration, a missing date or a date in the future also
// prompts.
TEST_F(CRDeviceOwnerGateTest, ReuseWindow) {
    const base::Date now = clock->now();
    struct Case {
        std::optional<double> secondsAgo;
        double duration;
        bool prompts;
    };
    const Case cases[] = {
        {std::nullopt, 600, true}, {10, 0, true}, {10, 600, false}, {600, 600, true}, {-100, 600, true},
    };
    for (const auto& c : cases) {
        SetUp();
        prefs().setPasscodeReuseDuration(c.duration);
        // A negative secondsAgo gives a future date: -100 stores now plus 100 seconds, as after a
        // clock was set back.
        prefs().setSuccessfullPassodeAuthenticationDate(
            c.secondsAgo ? std::optional<base::Date>(now - base::Duration(*c.secondsAgo)) : std::nullopt);
        auth->biometricResults = {R::Success};
        gate->authenticateWithBioMetrics();
        EXPECT_EQ(!auth->prompts.empty(), c.prompts) << c.secondsAgo.value_or(-1) << " " << c.duration;
    }
}

} // namespace
} // namespace corvane
