#pragma once

#include <optional>
#include <string>

namespace corvane {

// What the app core asks of the module framework, which is built above it:
// (re)load the modules from the settings, switch them by the server's
// permissions, and tell what a sign-out would lose. Main thread only.
class CRModuleServices {
public:
    virtual ~CRModuleServices() = default;
    // Loads the modules the settings enable (the first call also makes the
    // module manager, once the store is open).
    virtual void reloadModules() = 0;
    // Asks the server which modules the user may use and switches them
    // (asynchronous); does nothing on the classic back end.
    virtual void switchModulesOnOrOffViaPermissions() = 0;
    // The modules' note on data a sign-out would lose; none when nothing would be lost.
    virtual std::optional<std::string> checkModuleDataBeforeSignOut() const = 0;
};

} // namespace corvane
