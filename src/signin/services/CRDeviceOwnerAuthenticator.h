#pragma once

#include <functional>
#include <string>

namespace corvane {

// The outcome of one device-owner check, in the platform's nine failure kinds.
enum class CRDeviceOwnerAuthenticationResult {
    Success,
    Failed,
    UserCancel,
    UserFallback,
    SystemCancel,
    PasscodeNotSet,
    BiometryNotAvailable,
    BiometryNotEnrolled,
    BiometryLockout,
    Other,
};

enum class CRBiometryType { None, TouchID, FaceID };

// Proves that the device's owner is present: biometrics, or biometrics or the
// passcode. Linux has neither, so the default provider answers that no
// biometrics are available and that no passcode is set; a desktop session
// check or an app PIN can take its place behind this interface. Results are
// delivered on the main queue.
class CRDeviceOwnerAuthenticator {
public:
    using ResultHandler = std::function<void(CRDeviceOwnerAuthenticationResult)>;

    virtual ~CRDeviceOwnerAuthenticator() = default;
    virtual CRBiometryType biometryType() const { return CRBiometryType::None; }
    // Biometrics only; an empty reason uses the helper's own text.
    virtual void evaluateBiometrics(const std::string& reason, const std::string& fallbackTitle,
                                    const std::string& cancelTitle, ResultHandler handler);
    // Biometrics or the passcode; an empty reason uses the locked-out text.
    virtual void evaluatePasscode(const std::string& reason, const std::string& cancelTitle, ResultHandler handler);

    // The helper's message for a failure kind, in the wording of the device's biometry.
    std::string messageForResult(CRDeviceOwnerAuthenticationResult result) const;
    static std::string nameOfResult(CRDeviceOwnerAuthenticationResult result);
};

} // namespace corvane
