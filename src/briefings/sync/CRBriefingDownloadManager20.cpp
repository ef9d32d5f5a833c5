#include "briefings/sync/CRBriefingDownloadManager20.h"

#include "briefings/sync/CRBriefingSynchronizer.h"
#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "server/CRRequestBuilder.h"

namespace corvane {

std::shared_ptr<CRBriefingDownloadManager20> CRBriefingDownloadManager20::create(const CRPreferences& preferences,
                                                                                 Services services,
                                                                                 CompletionHandler completion) {
    auto manager = makeManager<CRBriefingDownloadManager20>(std::move(completion), services);
    manager->m_preferences = &preferences;
    manager->m_transfer = std::move(services);
    return manager;
}

std::optional<net::URLRequest> CRBriefingDownloadManager20::downloadRequestForItem(
    const CRBriefingDownloadItem& item) const {
    if (!m_preferences || item.versionGuid.empty()) return std::nullopt;
    auto endpoint = m_transfer.currentEndpoint();
    if (endpoint.isEmpty()) return std::nullopt;
    auto host = CRRequestBuilder::prependServiceNameToURLWithTenant(CRBriefingSynchronizer::kServiceName,
                                                                    endpoint.baseURL, endpoint.tenant);
    if (!host) return std::nullopt;
    auto url = base::URLComponents::fromString(*host);
    if (!url) return std::nullopt;
    const bool briefing = item.kind == CRBriefingDownloadItem::Kind::Briefing;
    auto crID = CRBriefingSynchronizer::pathSegment(item.crID);
    auto version = CRBriefingSynchronizer::pathSegment(item.versionGuid);
    if (!crID || !version) return std::nullopt;
    std::string path = url->percentEncodedPath();
    if (path.empty() || path.back() != '/') path += "/";
    path += std::string(briefing ? "briefings/" : "definitions/") + *crID + "/versions/" + *version + "/download";
    if (!url->setPercentEncodedPath(path)) return std::nullopt;
    auto request = CRRequestBuilder::getBaseRequestWithToken(m_preferences->accessToken().value_or(""));
    request.setURL(url->string());
    if (briefing) request.setValueForHTTPHeaderField(isArchivedHeaderValue(item), "isArchived");
    return request;
}

} // namespace corvane
