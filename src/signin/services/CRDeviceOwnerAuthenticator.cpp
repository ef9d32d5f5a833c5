/*
 * Supplies the default answers for a device with no biometrics and no passcode, and turns results
 * into text. Both checks ignore their texts and post one fixed result to the main queue. The
 * message lookup depends on the biometry type that the provider reports, while the name lookup
 * depends on the result alone.
 */
#include "signin/services/CRDeviceOwnerAuthenticator.h"

#include "base/DispatchQueue.h"

namespace corvane {

void CRDeviceOwnerAuthenticator::evaluateBiometrics(const std::string&, const std::string&, const std::string&,
                                                    ResultHandler handler) {
    // The handler is copied into the queued block, so it outlives this call, and a caller on the
    // main queue gets its answer after this method has returned.
    base::DispatchQueue::main().async([handler] { handler(CRDeviceOwnerAuthenticationResult::BiometryNotAvailable); });
}

void CRDeviceOwnerAuthenticator::evaluatePasscode(const std::string&, const std::string&, ResultHandler handler) {
    base::DispatchQueue::main().async([handler] { handler(CRDeviceOwnerAuthenticationResult::PasscodeNotSet); });
}

std::string CRDeviceOwnerAuthenticator::messageForResult(CRDeviceOwnerAuthenticationResult result) const {
    // Anything but FaceID takes the Touch ID wording, None included: with the default provider,
    // PasscodeNotSet reads "Please set device passcode to use Touch ID for authentication."
    const bool face = biometryType() == CRBiometryType::FaceID;
    using R = CRDeviceOwnerAuthenticationResult;
    switch (result) {
    case R::Failed:
    case R::Other:
        return face ? "Face ID does not recognize your face. Please try again with your enrolled face."
                    : "Touch ID does not recognize your fingerprint. Please try again with your enrolled fingerprint.";
    case R::PasscodeNotSet:
        return face ? "Please set device passcode to use Face ID for authentication."
                    : "Please set device passcode to use Touch ID for authentication.";
    case R::BiometryNotAvailable: return "Biometric authentication is not available for this device.";
    case R::BiometryNotEnrolled:
        return face ? "There is no face enrolled in the device. Please go to Device Settings -> Face ID & Passcode and "
                      "enroll your face."
                    : "There are no fingerprints enrolled in the device. Please go to Device Settings -> Touch ID & "
                      "Passcode and enroll your fingerprints.";
    case R::BiometryLockout:
        return face ? "Face ID is locked now, because of too many failed attempts. Enter passcode to unlock Face ID."
                    : "Touch ID is locked now, because of too many failed attempts. Enter passcode to unlock Touch ID.";
    // These outcomes have no text. The gate passes the empty string for UserFallback on to
    // evaluatePasscode, where an empty reason selects the provider's own wording.
    case R::Success:
    case R::UserCancel:
    case R::UserFallback:
    case R::SystemCancel: return "";
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new enumerator is left out of the switch.
    return "";
}

std::string CRDeviceOwnerAuthenticator::nameOfResult(CRDeviceOwnerAuthenticationResult result) {
    using R = CRDeviceOwnerAuthenticationResult;
    switch (result) {
    case R::Success: return "success";
    case R::Failed: return "authenticationFailed";
    case R::UserCancel: return "userCancel";
    case R::UserFallback: return "userFallback";
    case R::SystemCancel: return "systemCancel";
    case R::PasscodeNotSet: return "passcodeNotSet";
    case R::BiometryNotAvailable: return "biometryNotAvailable";
    case R::BiometryNotEnrolled: return "biometryNotEnrolled";
    case R::BiometryLockout: return "biometryLockout";
    case R::Other: return "other";
    }
    return "other";
}

} // namespace corvane
