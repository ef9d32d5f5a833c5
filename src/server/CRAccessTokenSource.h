#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/OnceCallback.h"
#include "base/Result.h"

namespace corvane {

// Where the server connection obtains a fresh access token of the
// second-generation back end (refreshing or signing in when needed). The
// sign-in implements it; the app's start-up hands it to every service that
// sends a bearer token. The completion is called exactly once, on any thread;
// it is a once-callback, so a source cannot answer twice by mistake.
class CRAccessTokenSource {
public:
    using Completion = base::OnceCallback<void(std::optional<std::string> token, std::optional<base::Error> error)>;

    virtual ~CRAccessTokenSource() = default;
    virtual void acquireTokenWithCompletionHandler(Completion completion) = 0;

    // The error of a service that was given no token source.
    static base::Error unavailableError() { return base::Error("CRAccessTokenSource", -1, "No sign-in available"); }
    // The error of a source that answered no token and no error.
    static base::Error noTokenError() { return base::Error("CRAccessTokenSource", -2, "No access token"); }

    using TokenHandler = base::OnceCallback<void(base::Result<std::string> token)>;
    // Asks `source` for the token of a request about to be built: `then` gets
    // a token that is not empty, or why there is none (the source's error,
    // unavailableError() without a source, noTokenError() for an empty
    // answer). A request is never sent with an empty bearer. `then` runs
    // once, on the thread the source answers on (at once for a valid token).
    static void tokenForRequest(const std::shared_ptr<CRAccessTokenSource>& source, TokenHandler then) {
        if (!source) return then(unavailableError());
        source->acquireTokenWithCompletionHandler(
            [then = std::move(then)](std::optional<std::string> token, std::optional<base::Error> error) mutable {
                if (error) return then(std::move(*error));
                if (!token || token->empty()) return then(noTokenError());
                then(std::move(*token));
            });
    }
};

} // namespace corvane
