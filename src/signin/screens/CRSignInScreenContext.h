#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "signin/services/CRAuthenticationController.h"

namespace corvane {

class CRSynchronizationManager;
class CRThemeManager;

// The authentication controller, settings store, container's folders,
// synchronisation state and themes that the sign-in screens work with, handed to each screen by
// whoever makes it (the app's start-up, or a test). A small value: copies
// share the same controller, which they keep alive for as long as a screen or
// a pending callback holds one. Without a synchronisation state the screens
// follow no runs; without themes they keep the platform's colours.
class CRSignInScreenContext {
public:
    CRSignInScreenContext(std::shared_ptr<CRAuthenticationController> authentication, CRPreferences& preferences,
                          CRContainerPaths paths, std::shared_ptr<CRSynchronizationManager> synchronization = nullptr,
                          std::shared_ptr<CRThemeManager> themes = nullptr)
        : m_authentication(std::move(authentication)), m_preferences(&preferences), m_paths(std::move(paths)),
          m_synchronization(std::move(synchronization)), m_themes(std::move(themes)) {
        if (!m_authentication) {
            // A wiring fault of the caller; no screen can work without it.
            std::fprintf(stderr, "fatal: a sign-in screen was made without an authentication controller\n");
            std::abort();
        }
    }

    CRAuthenticationController& authentication() const { return *m_authentication; }
    const std::shared_ptr<CRAuthenticationController>& authenticationPointer() const { return m_authentication; }
    CRPreferences& preferences() const { return *m_preferences; }
    // The login logo's folders: the documents and the bundle's images.
    const CRContainerPaths& paths() const { return m_paths; }
    const std::shared_ptr<CRSynchronizationManager>& synchronization() const { return m_synchronization; }
    const std::shared_ptr<CRThemeManager>& themes() const { return m_themes; }

private:
    std::shared_ptr<CRAuthenticationController> m_authentication;
    CRPreferences* m_preferences;
    CRContainerPaths m_paths;
    std::shared_ptr<CRSynchronizationManager> m_synchronization;
    std::shared_ptr<CRThemeManager> m_themes;
};

} // namespace corvane
