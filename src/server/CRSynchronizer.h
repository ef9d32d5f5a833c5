#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Error.h"
#include "base/OnceCallback.h"
#include "net/URLRequest.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRDataTransferManager.h"
#include "server/CRServerEndpointSource.h"
#include "server/CRSynchronizeModule.h"

namespace corvane {

class CRServiceRequests;

// Called any number of times while a fetch runs, with the step it has reached.
using CRSynchronizerProgressHandler = std::function<void(const std::string& report)>;
// The end of a fetch and the answer of a change check: each runs once.
using CRSynchronizerCompletionHandler = base::OnceCallback<void(std::optional<base::Error> error)>;
using CRCheckChangesCompletion = base::OnceCallback<void(bool hasChanges)>;

// A module synchroniser of the second-generation back end: a synchronise
// module that fetches its module's changed metadata into the store, asks
// whether the server has changes, and stops the work under way.
//
// The base holds what every synchroniser reaches the server with, handed to
// its constructor: the settings, the transfer services (the server of the
// moment and the token source). It asks the token source before each
// exchange, builds the authorised requests (bearer token in the header only)
// and runs the change check of its module.
class CRSynchronizer : public CRSynchronizeModule {
public:
    // Checks the server for changes, downloads and imports the module's
    // metadata; calls `completion` once at the end with the error that stopped
    // the fetch, or none.
    virtual void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                                   CRSynchronizerCompletionHandler completion) = 0;
    // Answers whether the server reports changes since the stored release:
    // asks the token source, sends createCheckChangesRequest and reads the
    // reply ("false": none). No release kept (where the module needs one), no
    // token, no request or an answer that cannot be read count as a change.
    virtual void checkChanges(CRCheckChangesCompletion completion);
    // Stops the running work; a running fetch still calls its completion.
    void stop() override {}

    CRServerEndpoint currentEndpoint() const { return m_transfer.currentEndpoint(); }
    const CRTransferServices& transfer() const { return m_transfer; }
    // The service's base address: the named service's host on the current
    // server, or the current server's URL when the synchroniser names none.
    virtual std::optional<std::string> serviceURL() const;
    // A GET with `token` as bearer.
    net::URLRequest authorizedRequest(const std::string& token) const;
    // `url` with the query items added (in name order).
    static std::optional<std::string> urlWithQueryItems(const std::string& url,
                                                       const std::map<std::string, std::string>& items);
    // None without a service URL or a token; else a GET of the identity
    // service's "changes/check" for the named service's release key, or of
    // "<service>changes/check" when it names none, with "since" = the stored
    // release id when one is kept.
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override;
    // A change check's reply into the module's new-content count of the
    // server status: "true" sets 1, "false" and no body 0; any other answer
    // leaves the count as it is.
    static void applyCheckChangesReply(const std::optional<base::Data>& data, std::int64_t& newContent);

protected:
    // The service a synchroniser's requests go to on the server of the
    // moment, and the setting that keeps the release its change check asks
    // from. A synchroniser without a name asks the server's own address.
    struct Service {
        std::string name;
        std::string releaseIDKey;
    };
    CRSynchronizer(CRPreferences* preferences, CRTransferServices transfer, Service service = {});

    // Asks the token source for the token of the requests about to be built
    // (CRAccessTokenSource::tokenForRequest).
    void withAccessToken(CRAccessTokenSource::TokenHandler then) const;
    // Runs the first step of `self`'s fetch with a token for its requests, or
    // ends the fetch with the token source's error.
    template <class Self>
    static void fetchWithToken(std::shared_ptr<Self> self,
                               void (Self::*step)(const std::string& token, CRSynchronizerProgressHandler,
                                                  CRSynchronizerCompletionHandler),
                               CRSynchronizerProgressHandler progress, CRSynchronizerCompletionHandler completion) {
        const CRSynchronizer& synchronizer = *self;
        synchronizer.withAccessToken([self, step, progress = std::move(progress),
                                      completion = std::move(completion)](base::Result<std::string> token) mutable {
            if (!token.ok()) return completion(token.error());
            ((*self).*step)(*token, std::move(progress), std::move(completion));
        });
    }
    // The service requests over the settings, the server of the moment and `token`.
    CRServiceRequests requests(const std::string& token) const;
    // Whether checkChanges asks the server also when no release is kept.
    virtual bool checksChangesWithoutRelease() const { return false; }
    // Whether a change check's reply body says "no changes".
    virtual bool replyMeansUnchanged(std::string_view body) const { return body == "false"; }

private:
    CRTransferServices m_transfer;
    Service m_service;
};

} // namespace corvane
