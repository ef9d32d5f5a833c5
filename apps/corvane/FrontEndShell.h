#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "signinui/CRSignInScreenContext.h"

namespace ui {
class ViewController;
class WindowScene;
} // namespace ui

namespace corvane {

struct FrontEndShellOptions {
    std::uint16_t port = 0;
    // The page's folder (resources/frontend).
    std::string assets;
    // Print the address and end at once (non-interactive runs).
    bool exitAfterStart = false;
    // Starts the app's window scene (the main window); none: the shell's own
    // first screen.
    std::function<void(const std::shared_ptr<ui::WindowScene>&)> startScene;
};

// The home tab's screen until the home screen of its own is built in: who is
// signed in, the UTC clock, and the ways to the account and the settings.
std::shared_ptr<ui::ViewController> makeShellHomeScreen(const CRSignInScreenContext& signIn);

// Shows the app's screens in a browser on this machine: a home screen with
// the account and settings, the login screen when nobody is signed in, and
// serves them until the process is interrupted. Answers the exit status.
// The app's life cycle follows the pages: a page attached makes the app
// active, none sends it to the background.
int runFrontEndShell(const FrontEndShellOptions& options, const CRSignInScreenContext& signIn);

} // namespace corvane
