#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Error.h"

namespace corvane {

// Where the server connection obtains a fresh access token of the
// second-generation back end (refreshing or signing in when needed). The
// sign-in implements it; the app's start-up hands it to every service that
// sends a bearer token. The completion is called exactly once, on any thread.
class CRAccessTokenSource {
public:
    using Completion = std::function<void(std::optional<std::string> token, std::optional<base::Error> error)>;

    virtual ~CRAccessTokenSource() = default;
    virtual void acquireTokenWithCompletionHandler(Completion completion) = 0;

    // The error of a service that was given no token source.
    static base::Error unavailableError() { return base::Error("CRAccessTokenSource", -1, "No sign-in available"); }
};

} // namespace corvane
