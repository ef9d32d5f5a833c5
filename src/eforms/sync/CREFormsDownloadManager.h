#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDownloadManager.h"
#include "server/CRDownloadOperation.h"

namespace corvane {

class CRPreferences;
class CRDownloadResult;

// Downloads eForm definition archives, one transfer at a time, for both back
// ends. An archive is stored under its hash (the template's localURL_); the
// transfer writes "<hash>.zip.tmp" beside it, and placeDownloadedArchive
// moves that into place only after its MD5 matched, so an archive on disk is
// always whole and checked (a killed transfer leaves only ".tmp" files,
// which removeStaleDownloads clears).
class CREFormsDownloadManager : public CRDownloadManager {
public:
    static std::shared_ptr<CREFormsDownloadManager> create(Services services, CompletionHandler completion = nullptr);

    // Queues the download of `request` for the archive at `localURL`; none
    // (nothing queued, no block called) when it cannot be made.
    std::shared_ptr<CRDownloadOperation> addDownload(const net::URLRequest& request, const std::string& localURL,
                                                     CRDownloadProgressBlock progress,
                                                     CRDownloadCompletionBlock completion);

    // Classic: GET <server>/CorvaneDownload/GetReportDefinitions/<server path
    // as one segment> with the classic download headers; none without a
    // server or a server path.
    static std::optional<net::URLRequest> classicDownloadRequest(const CRPreferences& preferences,
                                                                 const Services& transfer,
                                                                 const std::string& serverPath);

    // Checks the finished transfer against `expectedHash` (letter case aside)
    // and moves it to `localURL`; a mismatch deletes it and answers an error
    // whose reason is "Error:eForm's file is damaged, will be removed.".
    static base::Result<std::string> placeDownloadedArchive(const std::string& expectedHash,
                                                            const std::string& localURL,
                                                            const CRDownloadResult& result);
    // Clears what interrupted transfers left in the eForms folder of `paths`.
    static void removeStaleDownloads(const CRContainerPaths& paths);

    static constexpr const char* kDamagedText = "Error:eForm's file is damaged, will be removed.";

protected:
    friend class CRDataTransferManager;
    CREFormsDownloadManager() = default;
};

} // namespace corvane
