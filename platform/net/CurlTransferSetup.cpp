// Setting up a transfer: the easy handle's options from the request and the
// session's configuration, and the TLS trust checks.
#include "net/CurlTransfer.h"

#include <fcntl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/AsciiCase.h"
#include "net/CurlEngine.h"
#include "net/CurlSupport.h"
#include "net/URLError.h"
#include "net/URLSession.h"

namespace net {

using detail::parseURL;

namespace {

constexpr const char* kPartialPrefix = ".net_download_";
constexpr const char* kPartialSuffix = ".tmp";
// A transfer that is still running writes its file far more often than this.
constexpr auto kPartialLeftFor = std::chrono::hours(1);

// Partial files that a killed process left in a folder it downloaded into
// go when this process first downloads there.
void removeLeftPartials(const std::string& dir) {
    static std::mutex mutex;
    // Never destroyed: transfers start on threads that outlive the statics.
    static auto* swept = new std::unordered_set<std::string>;
    {
        std::lock_guard lock(mutex);
        if (!swept->insert(dir).second) return;
    }
    std::error_code ec;
    const auto cutoff = std::filesystem::file_time_type::clock::now() - kPartialLeftFor;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kPartialPrefix) || !name.ends_with(kPartialSuffix)) continue;
        std::error_code entry;
        if (!it->is_regular_file(entry) || entry) continue;
        const auto written = it->last_write_time(entry);
        if (!entry && written < cutoff) std::filesystem::remove(it->path(), entry);
    }
}

} // namespace

int URLSession::removeLeftDownloads(const std::string& directory) {
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Both names a download task gives its file (in a caller's folder, or in the session's).
        const bool ours = (name.starts_with(kPartialPrefix) || name.starts_with(kPartialPrefix + 1)) &&
                          name.ends_with(kPartialSuffix);
        std::error_code entry;
        if (!ours || !it->is_regular_file(entry) || entry) continue;
        if (std::filesystem::remove(it->path(), entry) && !entry) ++removed;
    }
    return removed;
}

// TLS verification with the session's trust hook: the default evaluation
// (chain and host name) runs first, then the hook decides.
int CurlTransfer::onVerify(X509_STORE_CTX* ctx, void* user) {
    auto* peer = static_cast<TLSPeer*>(user);
    CurlTransfer* self = peer->transfer;
    int ok = X509_verify_cert(ctx);
    ServerTrustChallenge challenge;
    challenge.host = peer->host;
    challenge.defaultEvaluationPassed = ok == 1;
    challenge.defaultVerifyResult = X509_STORE_CTX_get_error(ctx);
    auto addDER = [&](X509* cert) {
        int len = i2d_X509(cert, nullptr);
        if (len <= 0) return;
        base::Data der(static_cast<std::size_t>(len));
        unsigned char* p = der.data();
        i2d_X509(cert, &p);
        challenge.certificateChainDER.push_back(std::move(der));
    };
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx); chain && sk_X509_num(chain) > 0) {
        for (int i = 0; i < sk_X509_num(chain); ++i) addDER(sk_X509_value(chain, i));
    } else {
        if (X509* leaf = X509_STORE_CTX_get0_cert(ctx)) addDER(leaf);
        if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(ctx))
            for (int i = 1; i < sk_X509_num(rest); ++i) addDER(sk_X509_value(rest, i));
    }
    ServerTrustDisposition disposition = ServerTrustDisposition::PerformDefaultHandling;
    try {
        disposition = self->session->m_configuration.serverTrustHandler(challenge);
    } catch (...) {
        disposition = ServerTrustDisposition::Reject;
    }
    switch (disposition) {
    case ServerTrustDisposition::PerformDefaultHandling: return ok == 1 ? 1 : 0;
    case ServerTrustDisposition::UseCredential: X509_STORE_CTX_set_error(ctx, X509_V_OK); return 1;
    case ServerTrustDisposition::Reject:
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 0;
}

// Called for every new TLS connection, after a redirect too: libcurl's
// current URL then names the host this connection is for.
CURLcode CurlTransfer::onSSLContext(CURL* easy, void* sslctx, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto parsed = parseURL(effective ? effective : self->task->m_request.url());
    if (!parsed || parsed->host.empty()) return CURLE_SSL_CONNECT_ERROR; // no name to check against
    auto peer = std::make_unique<TLSPeer>(TLSPeer{self, parsed->host});
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, peer->host.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(param, peer->host.c_str(), 0);
    // A renegotiation on a connection kept after the transfer would call
    // back into a transfer that is gone.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_cert_verify_callback(ctx, &CurlTransfer::onVerify, peer.get());
    self->tlsPeers.push_back(std::move(peer));
    return CURLE_OK;
}

std::optional<base::Error> CurlTransfer::prepare() {
    const URLRequest& request = task->m_request;
    const URLSessionConfiguration& config = session->m_configuration;
    auto parsed = parseURL(request.url());
    // Only the web's own schemes: a URL from a server, a document or a link
    // must never read a local file (or reach any other protocol libcurl knows).
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        return urlError(parsed ? URLErrorCode::kUnsupportedURL : URLErrorCode::kBadURL, request.url());

    bool reused = false;
    easy = session->m_engine->takeHandle(reused);
    if (!easy) return urlError(URLErrorCode::kUnknown, request.url(), "no transfer handle");
    // A handle keeps the TLS sessions it resumed through a reset: a transfer
    // on a reused one resumes none, so that every new TLS connection is
    // verified (and the session's trust hook asked) as on a handle of its own.
    if (reused) curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects never leave https (checked for each hop in `onHeader` too).
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, parsed->scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     config.allowHTTP2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    // Below malloc's mmap threshold: a larger buffer is mapped, faulted in
    // page by page and unmapped (a TLB shoot-down across threads) whenever a
    // handle is made or freed.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 96L * 1024L);

    // Time-outs: a task fails after this long without progress, and after
    // the resource interval in total.
    double idle = std::min(request.timeoutInterval() > 0 ? request.timeoutInterval() : 60.0,
                           config.timeoutIntervalForRequest > 0 ? config.timeoutIntervalForRequest : 60.0);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle * 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(idle + 0.5)));
    if (config.timeoutIntervalForResource > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeoutIntervalForResource * 1000));

    // TLS: peers are verified unless the trust hook decides otherwise.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (config.caFile) curl_easy_setopt(easy, CURLOPT_CAINFO, config.caFile->c_str());
    if (config.serverTrustHandler) {
        // The host name is checked inside the verification callback instead,
        // so that the hook sees the full default result.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlTransfer::onSSLContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    }
    if (config.clientIdentity) {
        curl_blob blob{const_cast<std::uint8_t*>(config.clientIdentity->pkcs12.data()),
                       config.clientIdentity->pkcs12.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &blob);
        curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "P12");
        curl_easy_setopt(easy, CURLOPT_KEYPASSWD, config.clientIdentity->passphrase.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

    // Header fields: the session's first, the request's own replace them.
    std::vector<std::pair<std::string, std::string>> fields = config.httpAdditionalHeaders;
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
        const std::string lowerName = base::asciiLowercase(name);
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&lowerName](const auto& f) { return base::asciiLowercase(f.first) == lowerName; });
        if (it != fields.end())
            it->second = value;
        else
            fields.emplace_back(name, value);
    }
    bool hasContentType = false;
    for (const auto& [name, value] : fields) {
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            return urlError(URLErrorCode::kBadURL, request.url(), "header field with a line break: " + name);
        if (base::asciiLowercase(name) == "content-length") continue; // libcurl counts the body itself
        if (base::asciiLowercase(name) == "content-type") hasContentType = true;
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    headers = curl_slist_append(headers, "Expect:");

    // Body: an upload task's own, or the request's.
    if (task->m_uploadFile) {
        bodyFile = std::fopen(task->m_uploadFile->c_str(), "rb");
        if (!bodyFile)
            return urlError(URLErrorCode::kFileDoesNotExist, request.url(), *task->m_uploadFile);
        std::error_code ec;
        auto size = std::filesystem::file_size(*task->m_uploadFile, ec);
        if (ec) return urlError(URLErrorCode::kFileDoesNotExist, request.url(), *task->m_uploadFile);
        bodyLength = static_cast<std::int64_t>(size);
    } else if (task->m_uploadData) {
        bodyData = &*task->m_uploadData;
        bodyLength = static_cast<std::int64_t>(bodyData->size());
    } else if (request.httpBody()) {
        bodyData = &*request.httpBody();
        bodyLength = static_cast<std::int64_t>(bodyData->size());
    }
    task->m_bytesExpectedToSend = bodyLength;
    const bool hasBody = bodyData || bodyFile;
    const std::string method = request.httpMethod().empty() ? "GET" : request.httpMethod();
    if (method.find_first_of(" \r\n") != std::string::npos)
        return urlError(URLErrorCode::kBadURL, request.url(), "bad method");
    if (hasBody) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlTransfer::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &CurlTransfer::onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
        if (method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
            if (!hasContentType) headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        } else {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyLength));
            if (method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    if (task->m_kind == URLSessionTaskKind::Download) {
        std::string taskDirectory;
        std::optional<sec::DigestAlgorithm> algorithm;
        {
            std::lock_guard lock(task->m_mutex);
            taskDirectory = task->m_downloadDirectory;
            algorithm = task->m_digestAlgorithm;
        }
        // A unique name: transfers to the same destination never share a file.
        auto makeFile = [this](const std::string& dir, const std::string& pattern) {
            std::string templ = dir + pattern;
            std::vector<char> name(templ.begin(), templ.end());
            name.push_back('\0');
            const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
            if (fd >= 0) filePath = name.data();
            return fd;
        };
        int fd = -1;
        // Hidden in the caller's folder, as files on their way into place are.
        if (!taskDirectory.empty()) {
            removeLeftPartials(taskDirectory);
            fd = makeFile(taskDirectory, std::string("/") + kPartialPrefix + "XXXXXX" + kPartialSuffix);
        }
        if (fd < 0) {
            std::string dir = config.downloadDirectory;
            if (dir.empty()) {
                std::error_code ec;
                dir = std::filesystem::temp_directory_path(ec).string();
                if (ec) dir = "/tmp";
            }
            fd = makeFile(dir, "/net_download_XXXXXX.tmp");
        }
        if (fd < 0) return urlError(URLErrorCode::kCannotCreateFile, request.url(), std::strerror(errno));
        file = ::fdopen(fd, "wb");
        if (!file) {
            ::close(fd);
            return urlError(URLErrorCode::kCannotCreateFile, request.url(), std::strerror(errno));
        }
        // libcurl hands over whole receive buffers: they go straight to the
        // file, without a stdio buffer of its own to map and fault in per file.
        std::setvbuf(file, nullptr, _IONBF, 0);
        if (algorithm) digest.emplace(*algorithm);
    }
    return std::nullopt;
}

} // namespace net
