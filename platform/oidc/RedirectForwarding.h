#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace oidc {

// The browser hands the provider's redirect (an address of the app's own
// scheme) to a new launch of the app, which passes it over a Unix socket to
// the running instance and exits. The socket lies in a folder of the user's
// alone, is the user's alone (0600), and takes connections from processes of
// the same user only; what arrives is checked before the app sees it.

// The longest address taken: a redirect carries a code and a state, never
// more than a few hundred bytes.
inline constexpr std::size_t kMaxForwardedURLLength = 4096;

// `text` when it is an address that may be handed to the app: at most
// kMaxForwardedURLLength bytes of printable ASCII (no spaces, no controls),
// an absolute URL whose scheme is `scheme` (without regard to case).
base::Result<std::string> checkForwardedURL(std::string_view text, std::string_view scheme);

// Listens at `socketPath` for the addresses later launches hand over, and
// calls `onURL` with each one that passes checkForwardedURL, on the main
// queue. The socket's folder is made (0700) when there is none. A socket
// left by an instance that died is replaced; one an instance still answers
// on is an error, and so is a folder that other users may reach or that is
// a link, or a path too long for a Unix socket. The socket is removed, and
// no call is made any more, once the listener is gone.
class RedirectListener {
public:
    using Handler = std::function<void(const std::string& url)>;

    static base::Result<std::unique_ptr<RedirectListener>> listen(const std::string& socketPath, std::string scheme,
                                                                  Handler onURL);
    ~RedirectListener();
    RedirectListener(const RedirectListener&) = delete;
    RedirectListener& operator=(const RedirectListener&) = delete;

    const std::string& socketPath() const;

    struct Impl;

private:
    explicit RedirectListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Hands `url` to the instance listening at `socketPath`; an error when none
// listens, it refused the address, or the socket's folder is not private to
// this user or the socket not held by a process of this user.
base::Result<void> forwardURL(const std::string& socketPath, const std::string& url);

} // namespace oidc
