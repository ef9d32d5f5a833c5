#pragma once

#include <string>

#include "base/Result.h"

namespace oidc {

// Shows a provider page to the user (the system browser, or the app's own
// screen layer). The page's redirect back to the app comes through the app's
// URL handler, which hands it to the waiting session (AuthorizationSession).
class ExternalUserAgent {
public:
    virtual ~ExternalUserAgent() = default;
    // Opens `url`; an error when it could not be shown at all.
    virtual base::Result<void> presentURL(const std::string& url) = 0;
    // Closes what presentURL showed, if it can (a flow that ended or was cancelled).
    virtual void dismiss() {}
};

} // namespace oidc
