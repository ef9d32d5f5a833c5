#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/Error.h"

namespace corvane {

// Where the server connection obtains a fresh access token of the
// second-generation back end (refreshing or signing in when needed). The
// sign-in installs its authentication controller; until then every request
// answers an error.
class CRAccessTokenSource {
public:
    using Completion = std::function<void(std::optional<std::string> token, std::optional<base::Error> error)>;
    using Acquirer = std::function<void(Completion)>;

    static void setAcquirer(Acquirer acquirer) {
        std::lock_guard lock(mutex());
        slot() = std::move(acquirer);
    }
    static void acquireTokenWithCompletionHandler(Completion completion) {
        Acquirer acquirer;
        {
            std::lock_guard lock(mutex());
            acquirer = slot();
        }
        if (!acquirer) {
            completion(std::nullopt, base::Error("CRAccessTokenSource", -1, "No sign-in available"));
            return;
        }
        acquirer(std::move(completion));
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Acquirer& slot() {
        static Acquirer a;
        return a;
    }
};

} // namespace corvane
