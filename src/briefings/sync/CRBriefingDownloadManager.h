#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDownloadManager.h"
#include "server/CRDownloadOperation.h"
#include "briefings/sync/CRBriefingDownloadItem.h"

namespace corvane {

class CRPreferences;

// Downloads briefing and definition packages of the classic back end into
// the briefings folder, one transfer at a time; its completion handler runs
// once after every queued transfer has ended ("Download cancelled" when
// cancelled).
//
// A package is stored under its hash: "<briefings folder>/<hash>.zip". The
// transfer writes "<hash>.zip.tmp" (its own partial file beside that), whose
// MD5 is taken while it arrives; placeDownloadedPackage checks it and only
// then moves it into place, so a package on disk is always a whole and
// checked one (a process killed mid-transfer leaves only ".tmp" files,
// which removeStaleDownloads clears).
class CRBriefingDownloadManager : public CRDownloadManager {
public:
    // The packages go into the briefings folder of `paths`.
    static std::shared_ptr<CRBriefingDownloadManager> create(const CRPreferences& preferences,
                                                             const CRContainerPaths& paths, Services services,
                                                             CompletionHandler completion = nullptr);

    // Queues the item's download; none (nothing queued, no block called)
    // when no request or destination can be made for it.
    std::shared_ptr<CRDownloadOperation> addDownload(const CRBriefingDownloadItem& item, CRDownloadProgressBlock progress,
                                                     CRDownloadCompletionBlock completion);
    // GET <server>/CorvaneDownload/GetBriefing/<server path as one segment>,
    // with the classic headers; a briefing also gets "isArchived".
    virtual std::optional<net::URLRequest> downloadRequestForItem(const CRBriefingDownloadItem& item) const;
    // "<briefings folder>/<hash>.zip"; none when the hash is not 32 hex digits.
    static std::optional<std::string> destinationURLForItem(const CRContainerPaths& paths,
                                                            const CRBriefingDownloadItem& item);
    static std::optional<std::string> stagingURLForItem(const CRContainerPaths& paths,
                                                        const CRBriefingDownloadItem& item);

    // Checks a finished transfer of `item` against its hash (letter case
    // aside) and moves it into place; on a mismatch the file is deleted.
    // Answers the package's path.
    static base::Result<std::string> placeDownloadedPackage(const CRContainerPaths& paths,
                                                            const CRBriefingDownloadItem& item,
                                                            const CRDownloadResult& result);
    // Removes what an interrupted transfer left in the briefings folder.
    static void removeStaleDownloads(const CRContainerPaths& paths);

    // "true" when the briefing's server status is exactly "Archived".
    static std::string isArchivedHeaderValue(const CRBriefingDownloadItem& item);

protected:
    friend class CRDataTransferManager;
    CRBriefingDownloadManager() = default;
    const CRPreferences* m_preferences = nullptr;
    CRContainerPaths m_paths;
    Services m_transfer;
};

} // namespace corvane
