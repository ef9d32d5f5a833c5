/*
 * Asks the server whether a module has changed, and supplies the address, token and requests its
 * synchroniser needs. A check runs from the stored release id through the token source to a
 * request and its reply. Steps that fail on the way answer "changed", so that a failure leads to a
 * fetch and not to a missed update. The endpoint is read anew for each request, so a change of
 * server takes effect with the next one.
 */
#include "server/CRSynchronizer.h"

#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServiceRequests.h"

namespace corvane {

CRSynchronizer::CRSynchronizer(CRPreferences* preferences, CRTransferServices transfer, Service service)
    : CRSynchronizeModule(preferences), m_transfer(std::move(transfer)), m_service(std::move(service)) {}

std::optional<std::string> CRSynchronizer::serviceURL() const {
    // The token is empty because just a host address is asked for here.
    if (!m_service.name.empty()) return requests(std::string()).hostURL(m_service.name, {});
    auto url = currentEndpoint().baseURL;
    if (url.empty()) return std::nullopt;
    return url;
}

net::URLRequest CRSynchronizer::authorizedRequest(const std::string& token) const {
    return CRRequestBuilder::getBaseRequestWithToken(token);
}

void CRSynchronizer::withAccessToken(CRAccessTokenSource::TokenHandler then) const {
    CRAccessTokenSource::tokenForRequest(m_transfer.tokenSource, std::move(then));
}

CRServiceRequests CRSynchronizer::requests(const std::string& token) const {
    return CRServiceRequests(preferences(), currentEndpoint(), token);
}

std::optional<std::string> CRSynchronizer::urlWithQueryItems(const std::string& url,
                                                            const std::map<std::string, std::string>& items) {
    auto components = base::URLComponents::fromString(url);
    if (!components) return std::nullopt;
    // Items already in the URL stay in front and are not replaced: "?a=1" with {a: 2} ends up with
    // both a=1 and a=2.
    auto query = components->queryItems().value_or(std::vector<base::URLQueryItem>{});
    for (const auto& [name, value] : items) query.push_back(base::URLQueryItem{name, value});
    if (!query.empty()) components->setQueryItems(query);
    return components->string();
}

std::optional<net::URLRequest> CRSynchronizer::createCheckChangesRequest(const std::string& token) {
    // The release key, not the service name, picks the branch.
    if (!m_service.releaseIDKey.empty()) return requests(token).checkChangesRequest(m_service.releaseIDKey);
    return requests(token).checkChangesRequestBelow(serviceURL(), recentModuleReleaseIDAttributeName());
}

void CRSynchronizer::checkChanges(CRCheckChangesCompletion completion) {
    // Null preferences count as no stored release; the null test must come first, as the settings
    // are read right after it.
    if (!checksChangesWithoutRelease() &&
        (!preferences() || preferences()->stringForKey(recentModuleReleaseIDAttributeName()).value_or("").empty()))
        return completion(true);
    // Held weakly, so a pending token or reply does not keep the synchroniser alive. If it is gone
    // by then, the completion still runs, with true.
    std::weak_ptr<CRSynchronizeModule> weak = weak_from_this();
    withAccessToken([weak, completion = std::move(completion)](base::Result<std::string> token) mutable {
        auto self = std::static_pointer_cast<CRSynchronizer>(weak.lock());
        if (!self || !token.ok()) return completion(true);
        auto request = self->createCheckChangesRequest(*token);
        if (!request) return completion(true);
        auto manager = CRRequestManager::create(nullptr, self->m_transfer);
        manager->addWithRequestCompletionBlock(*request, [weak, completion = base::shareOnce(std::move(completion))](
                                                             std::shared_ptr<CRResponse> response) {
            // An answer that cannot be read counts as a change: the metadata
            // fetch then tells what really is the matter.
            auto self = std::static_pointer_cast<CRSynchronizer>(weak.lock());
            if (!self || response->validationError()) return completion(true);
            const auto& data = response->data();
            // A missing body is read as empty text, which the default replyMeansUnchanged does not
            // take for "false", so it counts as a change.
            completion(!self->replyMeansUnchanged(data ? base::textView(*data) : std::string_view()));
        });
    });
}

void CRSynchronizer::applyCheckChangesReply(const std::optional<base::Data>& data, std::int64_t& newContent) {
    if (!data) {
        newContent = 0;
        return;
    }
    const std::string_view text = base::textView(*data);
    // The match is exact: "True", or an empty body that is present, leaves newContent untouched.
    if (text == "true")
        newContent = 1;
    else if (text == "false")
        newContent = 0;
}

} // namespace corvane
