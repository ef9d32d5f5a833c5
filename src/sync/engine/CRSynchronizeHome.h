#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRServerEndpointSource.h"
#include "server/CRSynchronizeModule.h"

namespace corvane {

class CRPreferences;
class CRServerStatusManager;

// Fetches the news of the home screen: on the second-generation back end
// through the news synchroniser, on a classic back end up to version 3.4
// through "GetNews", storing the news text as "news.json". Every run ends,
// also without a known back-end version. At the end of a run the stored
// server status no longer announces new news (when status checks are on).
class CRSynchronizeHome : public CRSynchronizeModule {
public:
    // `paths`: the container the news text is kept in.
    explicit CRSynchronizeHome(CRContainerPaths paths) : m_paths(std::move(paths)) {}
    // Where the cleared status goes; without one it is stored directly.
    void setServerStatusManager(std::weak_ptr<CRServerStatusManager> manager) { m_statusManager = std::move(manager); }
    // Where the server of the moment (and the version it reported) is read
    // at each run; none: no server, and the classic news are not asked.
    void setEndpointSource(std::shared_ptr<const CRServerEndpointSource> source) {
        m_endpointSource = std::move(source);
    }

    std::string className() const override { return "CRSynchronizeHome"; }
    void synchronize() override;

    // Reads a classic reply and stores its news text; a reply without one
    // leaves the stored news as it is.
    void readNewsData(const base::Data& data);
    // Whether a classic back end of this version still answers "GetNews".
    static bool backendServesNews(const std::optional<std::string>& backendVersion);

private:
    void endRun(std::int64_t state);
    void clearNewsFlag();

    const CRContainerPaths m_paths;
    std::weak_ptr<CRServerStatusManager> m_statusManager;
    std::shared_ptr<const CRServerEndpointSource> m_endpointSource;
};

// The synchroniser of the transfer area: it has nothing of its own to fetch
// and ends at once, through finalizeSynchronization on the main thread.
class CRSynchronizeTransfer : public CRSynchronizeModule {
public:
    std::string className() const override { return "CRSynchronizeTransfer"; }
    void synchronize() override;
    void finalizeSynchronization();
};

} // namespace corvane
