/*
 * Brings the browser's sign-in redirect back to the app that is already running. A later launch
 * checks the address and sends it over a local socket, where the running instance's listener
 * passes it to the sign-in controller. Both ends derive the socket from the container root, so
 * they meet only when they run on the same container.
 */
#include "RedirectHandover.h"

#include <cstdio>
#include <filesystem>

#include "StartUpReport.h"
#include "base/URL.h"
#include "core/services/CRContainerPaths.h"
#include "log/Log.h"
#include "oidc/RedirectForwarding.h"
#include "signin/services/CRAuthenticationController.h"
#include "ui/Application.h"

namespace corvane {

namespace {
constexpr const char* kAppScheme = "corvane";
}

// For a container root of "/data/app" this gives "/data/app/Library/signin-redirect/socket".
std::string redirectSocketPath(const std::string& containerRoot) {
    // A folder of its own, which the listener makes private (0700): the
    // Library folder's mode follows the user's umask.
    return (std::filesystem::path(containerRoot) / "Library" / "signin-redirect" / "socket").string();
}

// Answers 2 when no address was given, and 1 when the address is refused or cannot be delivered,
// with the reason on stderr.
int handOverToRunningInstance(const AppArguments& arguments) {
    if (!arguments.handOverURL) return 2;
    const std::string socket = redirectSocketPath(
        CRContainerPaths::resolve({arguments.container, arguments.managedConfig, arguments.resources}).containerRoot());
    auto checked = oidc::checkForwardedURL(*arguments.handOverURL, kAppScheme);
    if (!checked) {
        std::fprintf(stderr, "corvane: %s\n", checked.error().localizedDescription().c_str());
        return 1;
    }
    if (auto handed = oidc::forwardURL(socket, *checked); !handed) {
        std::fprintf(stderr, "corvane: %s\n", handed.error().localizedDescription().c_str());
        return 1;
    }
    return 0;
}

// Success means only that opening was started when the app's own page takes the address: the
// outcome arrives later, and a failure then falls back to the desktop's browser and is at most
// logged.
base::Result<void> AppBrowserUserAgent::presentURL(const std::string& url) {
    auto parsed = base::URL::fromString(url);
    auto& application = ui::Application::shared();
    if (!parsed || !application.canOpenURL(*parsed)) return m_desktop->presentURL(url);
    std::weak_ptr<oidc::ExternalUserAgent> desktop = m_desktop;
    application.openURL(*parsed, [desktop, url](bool opened) {
        if (opened) return;
        // No page to open the tab in: the desktop's browser shows it, and
        // its redirect comes back the same way.
        if (auto agent = desktop.lock(); agent && !agent->presentURL(url))
            LOG_WARN("The sign-in page could not be shown in any browser");
    });
    return {};
}

// The caller must keep the listener for as long as redirects are to be taken. The callback holds
// the controller weakly, so a listener that outlives it just drops addresses.
std::unique_ptr<oidc::RedirectListener> listenForSignInRedirects(const CRContainerPaths& paths,
                                                                 std::weak_ptr<CRAuthenticationController> signIn) {
    const std::string socket = redirectSocketPath(paths.containerRoot());
    auto listener = oidc::RedirectListener::listen(socket, kAppScheme, [signIn](const std::string& url) {
        auto controller = signIn.lock();
        // The address itself stays out of the log: a redirect carries the
        // sign-in's code.
        if (!controller || !controller->handleRedirectURL(url))
            LOG_INFO("An address handed over by another launch belongs to no running sign-in; it is dropped");
    });
    if (!listener) {
        reportStep("sign-in redirects", false, listener.error().localizedDescription());
        return nullptr;
    }
    reportStep("sign-in redirects", true, "taken on " + socket);
    return std::move(*listener);
}

} // namespace corvane
