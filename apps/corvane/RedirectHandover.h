#pragma once

#include <memory>
#include <string>

#include "AppArguments.h"
#include "oidc/ExternalUserAgent.h"
#include "oidc/RedirectForwarding.h"

namespace corvane {

class CRAuthenticationController;
class CRContainerPaths;

// The socket the running instance takes the addresses of the app's scheme
// on, in a private folder of its own in the container's Library folder.
std::string redirectSocketPath(const std::string& containerRoot);

// Hands `arguments.handOverURL` to the instance running on the container
// (the launch the desktop makes for the browser's redirect) and answers the
// process's exit code: 0 when the instance took it.
int handOverToRunningInstance(const AppArguments& arguments);

// Takes the addresses later launches hand over, for the app's life, and
// offers each on the main queue to the sign-in's running browser flow. None
// when the socket cannot be made (the reason is reported as a step).
std::unique_ptr<oidc::RedirectListener> listenForSignInRedirects(const CRContainerPaths& paths,
                                                                 std::weak_ptr<CRAuthenticationController> signIn);

// Shows the provider's pages where the app opens web addresses: a new tab
// of the browser that shows the app's screens, when a page is connected;
// otherwise (or when that tab cannot be opened) the desktop's browser.
class AppBrowserUserAgent : public oidc::ExternalUserAgent {
public:
    explicit AppBrowserUserAgent(std::shared_ptr<oidc::ExternalUserAgent> desktop) : m_desktop(std::move(desktop)) {}
    base::Result<void> presentURL(const std::string& url) override;

private:
    std::shared_ptr<oidc::ExternalUserAgent> m_desktop;
};

} // namespace corvane
