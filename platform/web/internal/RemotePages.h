#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/RunLoop.h"
#include "ui/frontend/FrameRequestHandler.h"
#include "web/WebTypes.h"

namespace ui::frontend {
class DocumentRegistry;
}

namespace web::internal {

// What the pages of other sites that a frame shows ask of their web view.
// Called on the main loop.
class RemotePageClient {
public:
    virtual ~RemotePageClient() = default;
    virtual void remotePageChallenge(const AuthenticationChallenge& challenge,
                                     AuthenticationChallengeCompletion completion) = 0;
    virtual NavigationResponsePolicy remotePageResponse(const NavigationResponse& response) = 0;
    virtual void remotePageDownload(DownloadedResponse response) = 0;
    virtual void remotePagePanel(const JavaScriptPanel& panel, JavaScriptPanelCompletion completion) = 0;
    // The document of the frame's own navigation arrived (`error` empty) or
    // could not be had; `url` is the site's address.
    virtual void remotePageArrived(const std::string& url, const std::string& title, const std::string& error) = 0;
};

struct RemotePageOptions {
    std::uint16_t framePort = 0;
    // Loopback ports of the app's own services: never forwarded to.
    std::vector<std::uint16_t> ownLoopbackPorts;
    // Trust anchors (a PEM file) taken beside the system's; empty: the system's only.
    std::string trustAnchorsFile;
    // Limits of one answer of a site.
    std::size_t maxBodyBytes = 32u * 1024 * 1024;
    std::size_t maxHeaderBytes = 64u * 1024;
    double timeoutSeconds = 120;
};

// The loopback forwarder of one frame web view: pages of other sites (http
// and https only) that the view loads are fetched by the app and served to
// the frame from the frame port, each site at a host of its own,
// "<random>.localhost", that only this view knows of. So the app answers
// the sites' logins (the view's challenge handler), passes their document
// responses through the view's response policy (a 204 is seen), carries
// their alert, confirm and prompt to the view, and never lets the browser
// prompt.
//
// What it holds to:
//  - It forwards only to the sites this view loaded or was redirected to,
//    never to the app's own loopback ports or to another "localhost" name.
//  - Cookies stay in a jar of this view's; the frame's Cookie headers are
//    dropped and the sites' Set-Cookie never reach the browser.
//  - A credential is sent only to the protection space (scheme, host,
//    port, realm) it was given for; the browser's Authorization headers
//    are passed on only to the site they were sent to.
//  - Headers and bodies are bounded both ways; a server's certificate is
//    checked by the default evaluation with the system's anchors and the
//    trust anchors handed down, and a failed check is an error page.
//  - The sites' WWW-Authenticate headers never reach the browser.
// Limits: a link of such a page to a third site by its full address leaves
// the forwarder and is shown as the attached browser shows it (without the
// app); a page whose own Content-Security-Policy refuses same-origin
// scripts keeps the browser's own panels.
//
// Made, used and ended on the main loop; the frame origin's requests come in
// on the front end's network thread and the transfers run on a worker queue.
class RemotePages : public std::enable_shared_from_this<RemotePages> {
public:
    static std::shared_ptr<RemotePages> make(std::shared_ptr<ui::frontend::DocumentRegistry> documents,
                                             RemotePageOptions options, base::RunLoop& loop,
                                             std::weak_ptr<RemotePageClient> client);
    ~RemotePages();

    // The frame-origin address that shows `url`, the next navigation of the
    // view's own frame; an error for an address it does not forward.
    base::Result<std::string> frameURLFor(const std::string& url);
    // The site's address that a frame address of this view's sites stands
    // for (`frameOrigin` as the browser named the document's origin); none
    // for any other origin or an address that is not of that origin.
    std::optional<std::string> siteURLForFrameAddress(const std::string& frameOrigin,
                                                      const std::string& frameURL) const;

    struct Impl;

private:
    explicit RemotePages(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A panel question a frame's document posted (panels.js), handed to `client`
// with the frame it came from; the answer goes back as {"accepted", "text"}.
void answerPanelQuestion(RemotePageClient& client, const std::string& body, FrameInfo frame,
                         std::function<void(ui::frontend::FrameReply)> reply);

// Reading a server's WWW-Authenticate (exposed for tests).
struct AuthChallengeHeader {
    std::string scheme;                            // as written
    std::map<std::string, std::string> parameters; // names lower-cased
};
std::vector<AuthChallengeHeader> parseAuthenticateHeader(const std::string& value);

// The Authorization header of a Digest answer (MD5 or SHA-256, qop "auth" or none).
std::string digestAuthorization(const AuthChallengeHeader& challenge, const URLCredential& credential,
                                const std::string& method, const std::string& uri, unsigned nonceCount,
                                const std::string& clientNonce);

} // namespace web::internal
