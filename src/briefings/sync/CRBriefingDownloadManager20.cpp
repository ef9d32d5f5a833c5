/*
 * Builds the download requests for the briefing service; queueing, staging and the package check
 * are inherited, since addDownload calls the virtual downloadRequestForItem. The bearer token is
 * fixed when the manager is made, so one manager serves one batch.
 */
#include "briefings/sync/CRBriefingDownloadManager20.h"

#include "briefings/sync/CRBriefingSynchronizer.h"
#include "core/services/CRPreferences.h"
#include "server/CRServiceRequests.h"

namespace corvane {

std::shared_ptr<CRBriefingDownloadManager20> CRBriefingDownloadManager20::create(const CRPreferences& preferences,
                                                                                 const CRContainerPaths& paths,
                                                                                 Services services, std::string token,
                                                                                 CompletionHandler completion) {
    auto manager = makeManager<CRBriefingDownloadManager20>(std::move(completion), services);
    manager->m_preferences = &preferences;
    manager->m_paths = paths;
    manager->m_transfer = std::move(services);
    manager->m_token = std::move(token);
    return manager;
}

std::optional<net::URLRequest> CRBriefingDownloadManager20::downloadRequestForItem(
    const CRBriefingDownloadItem& item) const {
    // The service finds a package by its ids, so `serverPath` is not needed here. Without a
    // version id or token there is no request, and addDownload then queues nothing.
    if (!m_preferences || item.versionGuid.empty() || m_token.empty()) return std::nullopt;
    const bool briefing = item.kind == CRBriefingDownloadItem::Kind::Briefing;
    // A definition with crID "d1" and version "v2" gives the segments definitions, d1, versions,
    // v2, download.
    auto request = CRServiceRequests(m_preferences, m_transfer.currentEndpoint(), m_token)
                       .get(CRBriefingSynchronizer::kServiceName, {briefing ? "briefings" : "definitions", item.crID,
                                                                    "versions", item.versionGuid, "download"});
    if (!request) return std::nullopt;
    if (briefing) request->setValueForHTTPHeaderField(isArchivedHeaderValue(item), "isArchived");
    return request;
}

} // namespace corvane
