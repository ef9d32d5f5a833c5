#pragma once

#include "core/CRPreferences.h"
#include "signin/CRAuthenticationController.h"

namespace corvane {

// The authentication controller and settings store that the sign-in screens
// work with: the shared ones, unless the app core or a test hands in others.
// Main thread only.
class CRSignInScreenContext {
public:
    static void set(CRAuthenticationController* authentication, CRPreferences* preferences) {
        authRef() = authentication;
        prefsRef() = preferences;
    }
    static CRAuthenticationController& authentication() {
        return authRef() ? *authRef() : CRAuthenticationController::sharedAuthenticationController();
    }
    static CRPreferences& preferences() { return prefsRef() ? *prefsRef() : CRPreferences::sharedInstance(); }

private:
    static CRAuthenticationController*& authRef() {
        static CRAuthenticationController* a = nullptr;
        return a;
    }
    static CRPreferences*& prefsRef() {
        static CRPreferences* p = nullptr;
        return p;
    }
};

} // namespace corvane
