/*
 * Turns a download item into a request, queues its transfer into a staging file and, once the
 * caller hands the result back, checks the package and moves it to its final name. addDownload and
 * placeDownloadedPackage share no record of the transfer: both work out the paths from the item's
 * hash, so they must be given the same item and folder. removeStaleDownloads deletes by file name
 * alone and would also take the files of a running transfer, so it belongs before the first
 * download.
 */
#include "briefings/sync/CRBriefingDownloadManager.h"

#include <filesystem>

#include "base/AsciiCase.h"
#include "base/FileUtils.h"
#include "base/URLCharacterSet.h"
#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "server/CRRequestBuilder.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

base::Error downloadError(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, "Could not download briefing", reason);
}

} // namespace

std::shared_ptr<CRBriefingDownloadManager> CRBriefingDownloadManager::create(const CRPreferences& preferences,
                                                                             const CRContainerPaths& paths,
                                                                             Services services,
                                                                             CompletionHandler completion) {
    // The services are passed on here before they are moved into m_transfer below; the other order
    // would hand over an emptied struct. The preferences are kept as a bare pointer and must
    // outlive the manager.
    auto manager = makeManager<CRBriefingDownloadManager>(std::move(completion), services);
    manager->m_preferences = &preferences;
    manager->m_paths = paths;
    manager->m_transfer = std::move(services);
    return manager;
}

std::string CRBriefingDownloadManager::isArchivedHeaderValue(const CRBriefingDownloadItem& item) {
    // The comparison is exact: no status and "archived" in small letters both give "false".
    return item.serverStatus && *item.serverStatus == "Archived" ? "true" : "false";
}

std::optional<std::string> CRBriefingDownloadManager::destinationURLForItem(const CRContainerPaths& paths,
                                                                           const CRBriefingDownloadItem& item) {
    // The hash names the file: only a real MD5 can.
    if (!base::FileUtils::isHexHash(item.packageHash)) return std::nullopt;
    return (fs::path(paths.corvaneBriefingsFolderPath()) / (item.packageHash + ".zip")).string();
}

std::optional<std::string> CRBriefingDownloadManager::stagingURLForItem(const CRContainerPaths& paths,
                                                                       const CRBriefingDownloadItem& item) {
    auto destination = destinationURLForItem(paths, item);
    if (!destination) return std::nullopt;
    // The staging file lies in the same folder as the package, so the later move is a rename
    // within one file system and not a copy.
    return *destination + ".tmp";
}

std::optional<net::URLRequest> CRBriefingDownloadManager::downloadRequestForItem(const CRBriefingDownloadItem& item) const {
    if (!m_preferences || item.serverPath.empty()) return std::nullopt;
    // The endpoint is read once, so that the URL and the builder's headers belong to the same
    // server even if the current one changes meanwhile.
    auto endpoint = m_transfer.currentEndpoint();
    if (endpoint.isEmpty()) return std::nullopt;
    auto url = base::URLComponents::fromString(endpoint.baseURL);
    if (!url) return std::nullopt;
    // The server path is one segment: "/" becomes %2F, a blank %20.
    const std::string segment = base::percentEncode(item.serverPath, base::URLCharacterSet::hostAllowed());
    // Dots are not percent-encoded, so these two would survive as path steps and change the
    // address instead of naming a package.
    if (segment == "." || segment == "..") return std::nullopt;
    std::string path = url->percentEncodedPath();
    // A base path "/app" becomes "/app/CorvaneDownload/GetBriefing/<segment>", an empty one
    // "/CorvaneDownload/GetBriefing/<segment>".
    if (path.empty() || path.back() != '/') path += "/";
    path += "CorvaneDownload/GetBriefing/" + segment;
    if (!url->setPercentEncodedPath(path)) return std::nullopt;
    CRRequestBuilder builder(*m_preferences, endpoint);
    builder.setClassicCredentials(m_transfer.classicCredentials);
    auto request = builder.downloadRequestWithURL(url->string());
    if (item.kind == CRBriefingDownloadItem::Kind::Briefing)
        request.setValueForHTTPHeaderField(isArchivedHeaderValue(item), "isArchived");
    return request;
}

std::shared_ptr<CRDownloadOperation> CRBriefingDownloadManager::addDownload(const CRBriefingDownloadItem& item,
                                                                            CRDownloadProgressBlock progress,
                                                                            CRDownloadCompletionBlock completion) {
    auto request = downloadRequestForItem(item);
    if (!request) return nullptr;
    auto staging = stagingURLForItem(m_paths, item);
    if (!staging) return nullptr;
    std::error_code ec;
    fs::create_directories(fs::path(*staging).parent_path(), ec);
    auto operation = makeDownloadOperation(*request, *staging, nullptr, std::move(progress), std::move(completion));
    if (!operation) return nullptr;
    // The package is hashed as it arrives, not read back afterwards.
    if (auto task = operation->task()) task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
    appendOperation(operation);
    return operation;
}

base::Result<std::string> CRBriefingDownloadManager::placeDownloadedPackage(const CRContainerPaths& paths,
                                                                          const CRBriefingDownloadItem& item,
                                                                          const CRDownloadResult& result) {
    auto staging = stagingURLForItem(paths, item);
    auto destination = destinationURLForItem(paths, item);
    std::error_code ec;
    // A failed transfer keeps its own error, even when the item's hash names no file.
    if (result.error()) {
        if (staging) fs::remove(*staging, ec);
        return *result.error();
    }
    if (!staging || !destination) return downloadError("The package hash '" + item.packageHash + "' names no file.");
    const std::string location = result.fileUrl().value_or(*staging);
    // The digest taken during the transfer is preferred; the file is read again when the result
    // carries none.
    auto md5 = result.fileMD5() ? base::Result<std::string>(*result.fileMD5()) : sec::md5HexOfFile(location);
    if (!md5.ok()) {
        fs::remove(location, ec);
        return md5.error();
    }
    if (!base::FileUtils::isHexHash(*md5) || !base::asciiEqualsIgnoringCase(*md5, item.packageHash)) {
        LOG_ERROR("%@ MD5 checksum error, expected:%@, received:%@",
                  item.kind == CRBriefingDownloadItem::Kind::Briefing ? "Briefing" : "BriefingDefinition",
                  item.packageHash, *md5);
        fs::remove(location, ec);
        return base::Error(CRPreferences::errorDomain(), -1, "Error: md5 checksum error",
                           "Briefing: MD5 checksumError. \n Display name: " + item.displayName +
                               " \n Server-Path: " + item.serverPath);
    }
    // Renaming replaces a package already stored under this hash.
    fs::rename(location, *destination, ec);
    if (ec) {
        // The message is taken first because the removal below writes to the same error code.
        const std::string why = ec.message();
        fs::remove(location, ec);
        return downloadError("The package of " + item.displayName + " could not be stored: " + why);
    }
    return *destination;
}

void CRBriefingDownloadManager::removeStaleDownloads(const CRContainerPaths& paths) {
    std::error_code ec;
    const fs::path folder = paths.corvaneBriefingsFolderPath();
    if (!fs::is_directory(folder, ec)) return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".tmp") || name.ends_with(".tmp.tmp")) {
            // The removal has an error code of its own: the loop ends when `ec` is set, and one
            // file that cannot be deleted must not stop the rest.
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

} // namespace corvane
