#pragma once

#include <optional>

#include "base/Error.h"
#include "server/CRServerStatus.h"

namespace corvane {

// What one status check found, handed to whoever asked for it: the caller
// reads the answer here, not back from the settings, where a later check
// may already have replaced it.
struct CRServerStatusCheck {
    // Why the check failed; none when it succeeded or asked nothing.
    std::optional<base::Error> error;
    // The status the server answered (also stored as the latest one); none
    // when the check failed, asked nothing (no server, nobody signed in, or
    // the second-generation back end), or the reply was no status document.
    std::optional<CRServerStatus> status;

    bool succeeded() const { return !error.has_value(); }
};

} // namespace corvane
