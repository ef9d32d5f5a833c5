#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "net/URLRequest.h"
#include "server/CRServerEndpointSource.h"
#include "server/CRSynchronizeModule.h"

namespace corvane {

using CRSynchronizerProgressHandler = std::function<void(const std::string& report)>;
using CRSynchronizerCompletionHandler = std::function<void(std::optional<base::Error> error)>;
using CRCheckChangesCompletion = std::function<void(bool hasChanges)>;

// A module synchroniser of the second-generation back end: a synchronise
// module that fetches its module's changed metadata into the store, asks
// whether the server has changes, and stops the work under way. The base
// builds the authorised requests (bearer token in the header only) and the
// check for changes of its service.
class CRSynchronizer : public CRSynchronizeModule {
public:
    // Checks the server for changes, downloads and imports the module's
    // metadata; calls `completion` once at the end with the error that stopped
    // the fetch, or none.
    virtual void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                                   CRSynchronizerCompletionHandler completion) = 0;
    // Answers whether the server reports changes since the stored release.
    virtual void checkChanges(CRCheckChangesCompletion completion) = 0;
    // Stops the running work; a running fetch still calls its completion.
    void stop() override {}

    // Where the synchroniser reads the server of the moment (none: no server).
    void setEndpointSource(std::shared_ptr<const CRServerEndpointSource> source) { m_endpointSource = std::move(source); }
    CRServerEndpoint currentEndpoint() const { return CRServerEndpointSource::endpointOf(m_endpointSource); }
    // The service's base address; the base answers the current server's URL.
    virtual std::optional<std::string> serviceURL() const;
    // A GET with the stored access token as bearer (an empty token when none).
    net::URLRequest authorizedRequest() const;
    // `url` with the query items added (in name order).
    static std::optional<std::string> urlWithQueryItems(const std::string& url,
                                                       const std::map<std::string, std::string>& items);
    // None without a service URL or a stored token; else a GET of
    // "<service>changes/check", with "since" = the stored release id when one is kept.
    std::optional<net::URLRequest> createCheckChangesRequest() override;
    // A change check's reply into the module's new-content count of the
    // server status: "true" sets 1, "false" and no body 0; any other answer
    // leaves the count as it is.
    static void applyCheckChangesReply(const std::optional<base::Data>& data, std::int64_t& newContent);

private:
    std::shared_ptr<const CRServerEndpointSource> m_endpointSource;
};

} // namespace corvane
