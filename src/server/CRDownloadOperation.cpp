#include "server/CRDownloadOperation.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "log/Log.h"
#include "net/HTTPURLResponse.h"
#include "sec/Digest.h"
#include "sec/Hex.h"
#include "server/CRResponse.h"

namespace corvane {

namespace fs = std::filesystem;

std::shared_ptr<CRDownloadOperation> CRDownloadOperation::create() {
    return std::shared_ptr<CRDownloadOperation>(new CRDownloadOperation());
}

namespace {

// Whether a file's first bytes start, after white space and a byte-order
// mark, with "<" (or are all white space).
bool startsAsMarkup(std::string_view head) {
    std::size_t i = 0;
    if (head.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    return i == head.size() || head[i] == '<';
}

// Whether a successful download may be a fault reply, and so has to be read
// back and parsed: markup that holds a fault's "ErrorCode" element. In an
// encoding that keeps ASCII as it is, the element's name stands in the file
// as these bytes, or comes out of an entity the file declares; a file with a
// NUL among its first bytes (UTF-16 or UTF-32) may spell it otherwise.
// Scanned in blocks, from one opening: a page or a document of a megabyte is
// not held, nor parsed, to find that it is no fault.
bool mayBeFaultReply(const std::string& path) {
    static constexpr std::string_view kNames[] = {"ErrorCode", "<!ENTITY"};
    static constexpr std::size_t kOverlap = 8; // the longest name but one byte
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    std::vector<char> block(64 * 1024);
    std::size_t kept = 0;
    bool first = true;
    while (in) {
        in.read(block.data() + kept, static_cast<std::streamsize>(block.size() - kept));
        const std::size_t n = kept + static_cast<std::size_t>(in.gcount());
        const std::string_view text(block.data(), n);
        if (first) {
            if (!startsAsMarkup(text.substr(0, 64))) return false;
            if (text.substr(0, 4).find('\0') != std::string_view::npos) return true;
            first = false;
        }
        for (std::string_view name : kNames)
            if (text.find(name) != std::string_view::npos) return true;
        kept = std::min(n, kOverlap);
        std::memmove(block.data(), block.data() + n - kept, kept);
    }
    return false;
}

} // namespace

std::optional<base::Data> CRDownloadOperation::readBodyToValidate(net::URLSessionTask& task,
                                                                 const std::string& path) const {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(task.response());
    bool success = http && http->statusCode() >= 200 && http->statusCode() <= 299;
    // Memory stays flat: a large successful file is not read back. Nor is
    // a successful one that cannot be a fault reply: faults are markup
    // that names an "ErrorCode" element.
    if (success && size <= kMaxValidatedBodySize && !mayBeFaultReply(path)) size = kMaxValidatedBodySize + 1;
    if (size > kMaxValidatedBodySize && success) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    base::Data bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxValidatedBodySize)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string CRDownloadOperation::temporaryPath() const {
    return destinationFileURL ? *destinationFileURL + ".tmp" : std::string();
}

void CRDownloadOperation::main() {
    if (downloadStartedBlock) downloadStartedBlock();
    CRDataTransferOperation::main();
}

void CRDownloadOperation::URLSessionDownloadTaskDidFinishDownloadingToURL(net::URLSession&, net::URLSessionTask& task,
                                                                          const std::string& location) {
    if (fileCheck && destinationFileURL) return placeCheckedFile(task, location);
    const std::string tmp = temporaryPath();
    if (tmp.empty()) return;
    std::error_code ec;
    fs::remove(tmp, ec);
    fs::rename(location, tmp, ec);
    if (!ec) task.setDownloadFileMoved();
    if (ec) {
        // Another file system: copy, then the session removes its own file.
        ec.clear();
        fs::copy_file(location, tmp, fs::copy_options::overwrite_existing, ec);
        // A copy that failed half-way must not pass for the file: its hash
        // was taken of the bytes as they came, not read back from here.
        if (ec) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
        }
    }
    if (ec) LOG_INFO("[DocSync] didFinishDownloadingTo move to temp failed destination=%@ from %@", tmp, location);
}

// With a file check the reply is validated and the file checked while it
// still has the session's hidden name, so that one rename puts it in place:
// nothing under the destination's name was ever unchecked.
void CRDownloadOperation::placeCheckedFile(net::URLSessionTask& task, const std::string& location) {
    m_checked = true;
    CRResponse reply(request, task.response(), readBodyToValidate(task, location), task.error());
    if (auto failure = reply.validationError()) {
        m_checkError = std::move(failure);
        return;
    }
    std::optional<std::string> md5;
    if (auto digest = task.downloadDigest(); digest && digest->size() == sec::Digest::length(sec::DigestAlgorithm::MD5))
        md5 = sec::hexString(*digest);
    if (auto refused = fileCheck(location, md5)) {
        m_checkError = std::move(refused);
        return;
    }
    const fs::path to(*destinationFileURL);
    std::error_code ec;
    fs::rename(location, to, ec);
    if (!ec) task.setDownloadFileMoved();
    if (ec) {
        // Another file system: a hidden partial copy, renamed once complete.
        const fs::path part = to.parent_path() / ("." + to.filename().string() + ".part");
        ec.clear();
        fs::copy_file(location, part, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(part, to, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(part, ignored);
        }
    }
    if (ec) {
        LOG_INFO("[DocSync] moving the checked download into place failed destination=%@ from %@", to.string(),
                 location);
        m_checkError = base::Error("CRDownloadOperation", -1, "Could not move downloaded file to destination",
                                   "Could not move downloaded file to destination");
        return;
    }
    m_placed = true;
}

void CRDownloadOperation::URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
    net::URLSession& session, net::URLSessionTask&, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
    std::int64_t totalBytesExpectedToWrite) {
    if (progressBlock) {
        double fraction = (bytesWritten < 1 || totalBytesWritten < 1 || totalBytesExpectedToWrite < 1)
                              ? -1.0
                              : static_cast<double>(totalBytesWritten) / static_cast<double>(totalBytesExpectedToWrite);
        progressBlock(fraction, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
    }
    if (isCancelled()) session.invalidateAndCancel();
}

void CRDownloadOperation::URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask& task,
                                                             const std::optional<base::Error>& error) {
    const std::string tmp = temporaryPath();
    std::error_code ec;
    if (m_checked) {
        // The file was checked and placed, or refused, as it finished.
        if (m_checkError) {
            setError(m_checkError);
            LOG_INFO("Download error %@", m_checkError->failureReason());
        } else if (error) {
            setError(error);
            if (m_placed) fs::remove(*destinationFileURL, ec);
        }
        return complete(task);
    }
    std::optional<base::Data> body;
    if (!tmp.empty() && fs::exists(tmp, ec)) body = readBodyToValidate(task, tmp);
    CRResponse reply(request, task.response(), std::move(body), error);
    if (auto failure = reply.validationError()) {
        setError(failure);
        LOG_INFO("Download error %@", failure->failureReason());
        if (!tmp.empty()) fs::remove(tmp, ec);
    } else if (!destinationFileURL || !fs::exists(tmp, ec)) {
        setError(base::Error("CRDownloadOperation", -1, "Could not move downloaded file to destination",
                             "Could not move downloaded file to destination"));
    } else {
        fs::rename(tmp, *destinationFileURL, ec);
        if (ec) {
            setError(base::Error("CRDownloadOperation", -1, "Could not move downloaded file to destination",
                                 "Could not move downloaded file to destination"));
            fs::remove(tmp, ec);
        }
    }
    complete(task);
}

void CRDownloadOperation::complete(net::URLSessionTask& task) {
    setEndTime(base::Date::now());
    if (!downloadResult) downloadResult = std::make_shared<CRDownloadResult>();
    downloadResult->setError(this->error());
    downloadResult->setFileUrl(destinationFileURL);
    std::optional<std::string> md5;
    if (!this->error())
        if (auto digest = task.downloadDigest(); digest && digest->size() == sec::Digest::length(sec::DigestAlgorithm::MD5))
            md5 = sec::hexString(*digest);
    downloadResult->setFileMD5(std::move(md5));
    downloadResult->setStartTime(startTime());
    downloadResult->setEndTime(endTime());
    if (downloadCompletionBlock) downloadCompletionBlock(downloadResult);
    finish();
}

} // namespace corvane
