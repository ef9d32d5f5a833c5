#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signin/screens/CRSignInScreenContext.h"

namespace ui {
class ViewController;
class WindowScene;
namespace frontend {
class DocumentRegistry;
class PageDownloads;
class PageUploads;
}
} // namespace ui

namespace corvane {

class CRLocalNotificationCenter;
class CRThemeManager;

struct FrontEndShellOptions {
    std::uint16_t port = 0;
    // The page's folder (resources/frontend).
    std::string assets;
    // The front end's caps on connections and pages; none: its own.
    std::optional<std::size_t> maxConnections;
    std::optional<std::size_t> maxPages;
    // Print the address and end at once (non-interactive runs).
    bool exitAfterStart = false;
    // The app's notifications, shown in the pages; none: no notices shown.
    std::shared_ptr<CRLocalNotificationCenter> notifications;
    // The themes of the shell's own screens; none: the platform's colours.
    std::shared_ptr<CRThemeManager> themeManager;
    // Starts a window scene of the app with its main window: the first
    // scene at start, and each further page's scene when it opens. What it
    // hands back keeps the scene's delegate alive: for the first scene as
    // long as the shell runs, for a page's scene until the page closes.
    // None: the shell's own first screen in every page.
    std::function<std::shared_ptr<void>(const std::shared_ptr<ui::WindowScene>&)> startScene;
    // What the front end serves besides its page (the viewers publish PDF
    // files and web content there); none: the front end makes its own.
    std::shared_ptr<ui::frontend::DocumentRegistry> documents;
    // The files screens hand the pages to save; none: the front end makes its own.
    std::shared_ptr<ui::frontend::PageDownloads> downloads;
    // Where the files the pages send go; none: the pages' uploads are refused.
    std::shared_ptr<ui::frontend::PageUploads> uploads;
    // Told the page origins once the front end has started (the viewers'
    // web frames talk only to those).
    std::function<void(const std::vector<std::string>& pageOrigins)> frontEndStarted;
    // Told the page's port and the frame port once the front end has
    // started (the viewers' frames load other sites' pages through the latter).
    std::function<void(std::uint16_t port, std::uint16_t framePort)> frontEndPortsKnown;
    // Told how to count the pages attached once the front end has started,
    // and told none again before it ends (the viewers' frames load only
    // while a page shows them).
    std::function<void(std::function<int()> connectedPages)> frontEndPagesKnown;
};

// Shows the app's screens in a browser on this machine: a home screen with
// the account and settings, the login screen when nobody is signed in, and
// serves them until the process is interrupted. Answers the exit status.
// The app's life cycle follows the pages: a page attached makes the app
// active, none sends it to the background. Each page is a window scene: the
// first page draws the app's main window (where the app presents its
// screens), each further page the main window of a scene of its own, which
// ends when the page closes.
int runFrontEndShell(const FrontEndShellOptions& options, const CRSignInScreenContext& signIn);

} // namespace corvane
