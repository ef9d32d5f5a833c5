#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Error.h"

namespace corvane {

using CRSynchronizerProgressHandler = std::function<void(const std::string& report)>;
using CRSynchronizerCompletionHandler = std::function<void(std::optional<base::Error> error)>;
using CRCheckChangesCompletion = std::function<void(bool hasChanges)>;

// A module synchroniser of the second-generation back end, as the server
// connection drives it: fetch the module's changed metadata into the store,
// ask whether the server has changes, stop the work under way.
class CRSynchronizer {
public:
    virtual ~CRSynchronizer() = default;

    // Checks the server for changes, downloads and imports the module's
    // metadata; calls `completion` once at the end with the error that stopped
    // the fetch, or none.
    virtual void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                                   CRSynchronizerCompletionHandler completion) = 0;
    // Answers whether the server reports changes since the stored release.
    virtual void checkChanges(CRCheckChangesCompletion completion) = 0;
    // Stops the running work; a running fetch still calls its completion.
    virtual void stop() = 0;
};

} // namespace corvane
