/*
 * Fetches form archives in steps the caller joins: classicDownloadRequest builds the request,
 * addDownload queues the transfer into a staging file, and placeDownloadedArchive checks the
 * result and moves it to its final name. The last two derive the staging name from localURL, so
 * both must be given the same one. An archive gets its final name here only after its MD5 has
 * matched. removeStaleDownloads clears staging files left behind.
 */
#include "eforms/sync/CREFormsDownloadManager.h"

#include <filesystem>

#include "base/AsciiCase.h"
#include "base/FileUtils.h"
#include "base/URLCharacterSet.h"
#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "server/CRDownloadResult.h"
#include "server/CRRequestBuilder.h"

namespace fs = std::filesystem;

namespace corvane {

std::shared_ptr<CREFormsDownloadManager> CREFormsDownloadManager::create(Services services, CompletionHandler completion) {
    return makeManager<CREFormsDownloadManager>(std::move(completion), std::move(services));
}

// Gives none for an empty server path, an empty endpoint or a base URL that does not parse. With a
// base path of "/api", the server path "a/b c" ends up as
// "/api/CorvaneDownload/GetReportDefinitions/a%2Fb%20c".
std::optional<net::URLRequest> CREFormsDownloadManager::classicDownloadRequest(const CRPreferences& preferences,
                                                                               const Services& transfer,
                                                                               const std::string& serverPath) {
    if (serverPath.empty()) return std::nullopt;
    auto endpoint = transfer.currentEndpoint();
    if (endpoint.isEmpty()) return std::nullopt;
    auto url = base::URLComponents::fromString(endpoint.baseURL);
    if (!url) return std::nullopt;
    // One segment: "/" becomes %2F, a blank %20.
    const std::string segment = base::percentEncode(serverPath, base::URLCharacterSet::hostAllowed());
    // Percent-encoding leaves dots alone, and URL handling resolves these two segments as steps in
    // the path, so the request would go to another address.
    if (segment == "." || segment == "..") return std::nullopt;
    std::string path = url->percentEncodedPath();
    if (path.empty() || path.back() != '/') path += "/";
    path += "CorvaneDownload/GetReportDefinitions/" + segment;
    if (!url->setPercentEncodedPath(path)) return std::nullopt;
    CRRequestBuilder builder(preferences, endpoint);
    builder.setClassicCredentials(transfer.classicCredentials);
    return builder.downloadRequestWithURL(url->string());
}

std::shared_ptr<CRDownloadOperation> CREFormsDownloadManager::addDownload(const net::URLRequest& request,
                                                                          const std::string& localURL,
                                                                          CRDownloadProgressBlock progress,
                                                                          CRDownloadCompletionBlock completion) {
    const std::string staging = localURL + ".tmp";
    std::error_code ec;
    fs::create_directories(fs::path(staging).parent_path(), ec);
    auto operation = makeDownloadOperation(request, staging, nullptr, std::move(progress), std::move(completion));
    if (!operation) return nullptr;
    // Set before the operation is queued, so that the digest can be taken during the transfer and
    // placeDownloadedArchive need not read the file again.
    if (auto task = operation->task()) task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
    appendOperation(operation);
    return operation;
}

// Returns localURL on success. Each failure path tries to remove the downloaded file and leaves an
// archive already at localURL in place.
base::Result<std::string> CREFormsDownloadManager::placeDownloadedArchive(const std::string& expectedHash,
                                                                          const std::string& localURL,
                                                                          const CRDownloadResult& result) {
    const std::string staging = localURL + ".tmp";
    const std::string location = result.fileUrl().value_or(staging);
    std::error_code ec;
    if (result.error()) {
        fs::remove(location, ec);
        return *result.error();
    }
    // The digest from the transfer is preferred; the file is read only when there is none.
    auto md5 = result.fileMD5() ? base::Result<std::string>(*result.fileMD5()) : sec::md5HexOfFile(location);
    if (!md5.ok()) {
        fs::remove(location, ec);
        return md5.error();
    }
    // An expected value that is not a hex hash fails just like a mismatch. Letter case does not
    // matter.
    if (!base::FileUtils::isHexHash(expectedHash) || !base::asciiEqualsIgnoringCase(*md5, expectedHash)) {
        LOG_ERROR("eForm MD5 checksum error, expected:%@, received:%@", expectedHash, *md5);
        fs::remove(location, ec);
        return base::Error(CRPreferences::errorDomain(), -1, "Error", kDamagedText);
    }
    // The rename replaces an older archive of the same name.
    fs::rename(location, localURL, ec);
    if (ec) {
        // The message is taken first because the remove below reuses ec and would overwrite the
        // reason.
        const std::string why = ec.message();
        fs::remove(location, ec);
        return base::Error(CRPreferences::errorDomain(), -1, "Download Error", "Write returned error:" + why);
    }
    return localURL;
}

// Looks only at the folder's top level: "form.zip.tmp" goes, "form.zip" stays. It cannot tell a
// leftover from a transfer still writing, so it must not run while archives are downloading into
// this folder.
void CREFormsDownloadManager::removeStaleDownloads(const CRContainerPaths& paths) {
    std::error_code ec;
    const fs::path folder = paths.corvaneEReportsFolderPath();
    if (!fs::is_directory(folder, ec)) return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().ends_with(".zip.tmp")) {
            // A separate error code keeps one failed removal from ending the loop, which stops
            // when ec is set.
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

} // namespace corvane
