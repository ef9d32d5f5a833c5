/*
 * Runs two modules that end by notifying their delegate. The news run picks its route by back-end
 * generation: a registry synchroniser reporting through a completion, or a classic request whose
 * reply goes through readNewsData into a file. While the module lives, both routes meet in endRun,
 * which publishes the state before clearing the news flag and notifying. An error is set before
 * endRun, since that is where it is read. The transfer module fetches nothing and only moves its
 * ending to the main thread.
 */
#include "sync/engine/CRSynchronizeHome.h"

#include <filesystem>
#include <fstream>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRVersionComparison.h"
#include "core/services/CRXMLDocument.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "server/CRSynchronizerRegistry.h"

namespace fs = std::filesystem;

namespace corvane {

// An unknown or empty version counts as unsupported, so no request goes to a server that has not
// reported one. The limit itself is included: "3.3" and "3.4" pass, "3.5" does not.
bool CRSynchronizeHome::backendServesNews(const std::optional<std::string>& backendVersion) {
    if (!backendVersion || backendVersion->empty()) return false;
    return CRVersionComparison().compareVersionToVersion(*backendVersion, "3.4") <= 0;
}

void CRSynchronizeHome::synchronize() {
    setReport(base::localized("downloading News"));
    if (!canSynchronize()) {
        setError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                             base::localized("Failed to download News")));
        return endRun(CRSyncStateFinished);
    }
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    auto* prefs = preferences();
    // Pending work holds the module weakly, so a slow server cannot keep it alive.
    std::weak_ptr<CRSynchronizeHome> weak = std::static_pointer_cast<CRSynchronizeHome>(shared_from_this());
    if (prefs && prefs->isCorvane20()) {
        auto news = CRSynchronizerRegistry::make("CRNewsSynchronizer");
        if (!news) {
            setError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                 base::localized("Failed to download News")));
            return endRun(CRSyncStateFinished);
        }
        // The registry's synchroniser comes with its settings, server and token source.
        news->fetchMetadataWithProgressHandlerCompletionHandler(nullptr, [weak, news](std::optional<base::Error> e) {
            // If the module is gone by now, nothing is reported. Otherwise an error is kept for
            // the delegate while the state still becomes finished.
            if (auto self = weak.lock()) {
                if (e) self->setError(e);
                self->endRun(CRSyncStateFinished);
            }
        });
        return;
    }
    auto endpoint = CRServerEndpointSource::endpointOf(m_endpointSource);
    // Having no server or an unsuitable version is no error: the run finishes at once and the
    // stored news stays.
    if (!prefs || endpoint.isEmpty() || !backendServesNews(endpoint.backendVersion)) return endRun(CRSyncStateFinished);
    // Built before the block is queued, so the request keeps the endpoint read at the start of
    // this run. The block also carries the preferences as a plain pointer, so they must outlive
    // it.
    auto request = CRRequestBuilder(*prefs, endpoint).getNewsRequest();
    base::DispatchQueue::global().async([weak, request, prefs] {
        auto connection = CRSOAPConnection::synchronousConnectionWithRequest(request, *prefs);
        // Locked only after the blocking call; a module released meanwhile drops the reply
        // unsaved.
        auto self = weak.lock();
        if (!self) return;
        if (auto e = connection->connectionError()) {
            self->setError(e);
            self->setReport(base::localized("error sync at News"));
            return self->endRun(CRSyncStateFailed);
        }
        if (auto data = connection->connectionData()) self->readNewsData(*data);
        self->endRun(CRSyncStateFinished);
    });
}

void CRSynchronizeHome::readNewsData(const base::Data& data) {
    auto document = CRXMLDocument::initWithData(base::ByteView(data.data(), data.size()));
    if (!document.ok()) return;
    // Matching on the local name finds the element whatever namespace prefix the reply uses. Only
    // the first text node is taken.
    auto nodes = document->nodesForXPath("//*[local-name()='GetNewsResult']/text()");
    if (!nodes.ok() || nodes->empty() || !nodes->front().stringValue || nodes->front().stringValue->empty()) return;
    const fs::path folder = m_paths.corvaneNewstickerFolderPath();
    std::error_code ec;
    // The error code is not examined here: a folder that could not be made shows up as a failed
    // stream below.
    fs::create_directories(folder, ec);
    const fs::path target = folder / "news.json";
    // The text goes to a neighbour in the same folder and is then renamed over the target, so a
    // failed write leaves the previous news.json in place.
    const fs::path temporary = folder / ".news.json.part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *nodes->front().stringValue;
        if (!out) {
            LOG_WARN("The news could not be written");
            fs::remove(temporary, ec);
            return;
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) fs::remove(temporary, ec);
}

// Does nothing with status checks off or no stored status. A living manager receives the changed
// status; otherwise it goes straight into the settings.
void CRSynchronizeHome::clearNewsFlag() {
    auto* prefs = preferences();
    if (!prefs || !prefs->checkServerStatusEnabled()) return;
    auto status = CRServerStatus::lastServerStatus(*prefs);
    if (!status) return;
    status->newContentNewsTicker = 0;
    if (auto manager = m_statusManager.lock())
        manager->setLatestServerStatus(status);
    else
        CRServerStatus::setLastServerStatus(*prefs, status);
}

void CRSynchronizeHome::endRun(std::int64_t state) {
    setSyncState(state);
    setProgress(1.0);
    clearNewsFlag();
    notifyDidSynch(error());
}

void CRSynchronizeTransfer::synchronize() {
    setReport(base::localized("sync transfer"));
    setSyncState(CRSyncStateRunning);
    finalizeSynchronization();
}

void CRSynchronizeTransfer::finalizeSynchronization() {
    // Off the main thread the method posts itself to the main run loop and returns, so state and
    // delegate call happen there. The posted call holds the module weakly and lapses with it.
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRSynchronizeModule> weak = weak_from_this();
        base::RunLoop::main().post([weak] {
            if (auto self = std::static_pointer_cast<CRSynchronizeTransfer>(weak.lock()))
                self->finalizeSynchronization();
        });
        return;
    }
    setProgress(1.0);
    setSyncState(error() ? CRSyncStateFailed : CRSyncStateFinished);
    notifyDidSynch(error());
}

} // namespace corvane
