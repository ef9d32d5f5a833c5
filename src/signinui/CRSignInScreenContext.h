#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/CRPreferences.h"
#include "signin/CRAuthenticationController.h"

namespace corvane {

// The authentication controller and settings store that the sign-in screens
// work with, handed to each screen by whoever makes it (the app's start-up,
// or a test). A small value: copies share the same controller, which they
// keep alive for as long as a screen or a pending callback holds one.
class CRSignInScreenContext {
public:
    CRSignInScreenContext(std::shared_ptr<CRAuthenticationController> authentication, CRPreferences& preferences)
        : m_authentication(std::move(authentication)), m_preferences(&preferences) {
        if (!m_authentication) {
            // A wiring fault of the caller; no screen can work without it.
            std::fprintf(stderr, "fatal: a sign-in screen was made without an authentication controller\n");
            std::abort();
        }
    }

    CRAuthenticationController& authentication() const { return *m_authentication; }
    const std::shared_ptr<CRAuthenticationController>& authenticationPointer() const { return m_authentication; }
    CRPreferences& preferences() const { return *m_preferences; }

private:
    std::shared_ptr<CRAuthenticationController> m_authentication;
    CRPreferences* m_preferences;
};

} // namespace corvane
