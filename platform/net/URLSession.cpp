#include "net/URLSession.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "net/HTTPURLResponse.h"
#include "net/SerialWorker.h"
#include "net/URLError.h"

namespace net {

namespace {

std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string lowerCopy(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool sameText(const std::string& a, const char* b) { return lowerCopy(a) == b; }

struct ParsedURL {
    std::string scheme;
    std::string host;
};

std::optional<ParsedURL> parseURL(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<ParsedURL> result;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        ParsedURL parsed;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) parsed.scheme = lowerCopy(scheme);
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) parsed.host = host;
        curl_free(scheme);
        curl_free(host);
        if (!parsed.host.empty() && parsed.host.front() == '[' && parsed.host.back() == ']')
            parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
        result = parsed;
    }
    curl_url_cleanup(u);
    return result;
}

long mapVerifyResult(long verify) {
    switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return URLErrorCode::kServerCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID: return URLErrorCode::kServerCertificateNotYetValid;
    default: return URLErrorCode::kServerCertificateUntrusted;
    }
}

long mapCurlCode(CURLcode code, long verifyResult, const std::string& detail) {
    using namespace URLErrorCode;
    const std::string lowerDetail = lowerCopy(detail);
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return kUnsupportedURL;
    case CURLE_URL_MALFORMAT: return kBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return kTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        if (lowerDetail.find("certificate required") != std::string::npos) return kClientCertificateRequired;
        if (lowerDetail.find("bad certificate") != std::string::npos ||
            lowerDetail.find("unknown ca") != std::string::npos)
            return kClientCertificateRejected;
        return kNetworkConnectionLost;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return kBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return kCannotDecodeContentData;
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_READ_ERROR: return kFileDoesNotExist;
    case CURLE_WRITE_ERROR: return kCannotWriteToFile;
    case CURLE_ABORTED_BY_CALLBACK: return kCancelled;
    case CURLE_PEER_FAILED_VERIFICATION: return mapVerifyResult(verifyResult);
    case CURLE_SSL_CERTPROBLEM: return kClientCertificateRejected;
    case CURLE_SSL_CONNECT_ERROR:
        if (lowerDetail.find("certificate required") != std::string::npos) return kClientCertificateRequired;
        if (lowerDetail.find("bad certificate") != std::string::npos ||
            lowerDetail.find("unknown ca") != std::string::npos)
            return kClientCertificateRejected;
        if (lowerDetail.find("certificate verify failed") != std::string::npos) return mapVerifyResult(verifyResult);
        return kSecureConnectionFailed;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED: return kSecureConnectionFailed;
    default: return kUnknown;
    }
}

} // namespace

// The libcurl side of one task. Lives on the transfer thread from `resume`
// until the task completes; the task's events are posted from here to the
// session's delegate queue in the order they happen.
struct CurlTransfer {
    std::shared_ptr<URLSessionTask> task;
    std::shared_ptr<URLSession> session;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string host;
    std::atomic<bool> cancelled{false};

    // Reply head, rebuilt for every status line (redirects, interim replies).
    std::map<std::string, std::string> headerFields;
    bool responseMade = false;

    // Download file.
    FILE* file = nullptr;
    std::string filePath;
    bool writeFailed = false;

    // Request body.
    const base::Data* bodyData = nullptr;
    std::size_t bodyOffset = 0;
    FILE* bodyFile = nullptr;
    std::int64_t bodyLength = 0;

    // Whole reply for completion-handler tasks.
    base::Data replyBody;
    bool hasReplyBody = false;

    // Progress coalescing: at most one progress event waits in the delegate queue.
    std::atomic<std::int64_t> written{0};
    std::int64_t reportedWritten = 0; // delegate queue only
    std::atomic<bool> writeEventPending{false};
    std::atomic<std::int64_t> sent{0};
    std::int64_t reportedSent = 0; // delegate queue only
    std::atomic<bool> sendEventPending{false};

    ~CurlTransfer() {
        if (file) std::fclose(file);
        if (bodyFile) std::fclose(bodyFile);
        if (headers) curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
        if (!filePath.empty()) ::unlink(filePath.c_str());
    }

    void post(std::function<void(URLSession&, URLSessionDelegate&, URLSessionTask&)> event) {
        auto s = session;
        auto t = task;
        s->postToDelegateQueue([s, t, event = std::move(event)] {
            if (auto d = s->delegate()) event(*s, *d, *t);
        });
    }

    void makeResponse(bool transferEnded, CURLcode code) {
        if (responseMade) return;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (transferEnded && code != CURLE_OK && status == 0) return; // no reply head arrived
        responseMade = true;
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        std::string url = effective ? effective : task->m_request.url();
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        auto parsed = parseURL(url);
        std::shared_ptr<const URLResponse> response;
        bool http = parsed && (parsed->scheme == "http" || parsed->scheme == "https");
        // A compressed body's length on the wire is not the length the caller gets.
        auto enc = headerFields.find("content-encoding");
        if (enc != headerFields.end() && !sameText(enc->second, "identity")) length = -1;
        if (http)
            response = std::make_shared<HTTPURLResponse>(url, static_cast<int>(status), headerFields, length);
        else
            response = std::make_shared<URLResponse>(url, std::nullopt, length);
        task->m_bytesExpectedToReceive = length;
        {
            std::lock_guard lock(task->m_mutex);
            task->m_response = response;
        }
        if (task->m_kind != URLSessionTaskKind::Download && !task->m_completionHandler)
            post([response](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
                d.URLSessionDataTaskDidReceiveResponse(s, t, *response);
            });
    }

    void postWriteProgress() {
        auto self = task->m_transfer; // keep the counters alive
        post([self](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
            self->writeEventPending = false;
            std::int64_t total = self->written;
            std::int64_t delta = total - self->reportedWritten;
            if (delta <= 0) return;
            self->reportedWritten = total;
            d.URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
                s, t, delta, total, t.countOfBytesExpectedToReceive());
        });
    }

    void postSendProgress() {
        auto self = task->m_transfer;
        post([self](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
            self->sendEventPending = false;
            std::int64_t total = self->sent;
            std::int64_t delta = total - self->reportedSent;
            if (delta <= 0) return;
            self->reportedSent = total;
            d.URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(s, t, delta, total,
                                                                                  self->bodyLength);
        });
    }

    static std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlTransfer*>(user);
        std::size_t n = size * count;
        std::string line(buffer, n);
        if (line.rfind("HTTP/", 0) == 0) {
            self->headerFields.clear();
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = lowerCopy(trim(line.substr(0, colon)));
            std::string value = trim(line.substr(colon + 1));
            auto [it, inserted] = self->headerFields.emplace(name, value);
            if (!inserted) it->second += ", " + value;
        }
        return n;
    }

    static std::size_t onWrite(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlTransfer*>(user);
        std::size_t n = size * count;
        if (self->cancelled) return 0;
        self->makeResponse(false, CURLE_OK);
        self->task->m_bytesReceived += static_cast<std::int64_t>(n);
        if (self->task->m_kind == URLSessionTaskKind::Download) {
            if (std::fwrite(buffer, 1, n, self->file) != n) {
                self->writeFailed = true;
                return 0;
            }
            self->written += static_cast<std::int64_t>(n);
            if (!self->writeEventPending.exchange(true)) self->postWriteProgress();
            return n;
        }
        if (self->task->m_completionHandler) {
            self->replyBody.insert(self->replyBody.end(), buffer, buffer + n);
            self->hasReplyBody = true;
            return n;
        }
        base::Data chunk(buffer, buffer + n);
        self->post([chunk = std::move(chunk)](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
            d.URLSessionDataTaskDidReceiveData(s, t, chunk);
        });
        return n;
    }

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlTransfer*>(user);
        std::size_t room = size * count;
        if (self->cancelled) return CURL_READFUNC_ABORT;
        if (self->bodyFile) {
            std::size_t got = std::fread(buffer, 1, room, self->bodyFile);
            if (got == 0 && std::ferror(self->bodyFile)) return CURL_READFUNC_ABORT;
            return got;
        }
        if (!self->bodyData) return 0;
        std::size_t left = self->bodyData->size() - self->bodyOffset;
        std::size_t take = std::min(left, room);
        std::memcpy(buffer, self->bodyData->data() + self->bodyOffset, take);
        self->bodyOffset += take;
        return take;
    }

    static int onSeek(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<CurlTransfer*>(user);
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
        if (self->bodyFile)
            return fseeko(self->bodyFile, offset, SEEK_SET) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
        if (!self->bodyData || static_cast<std::size_t>(offset) > self->bodyData->size()) return CURL_SEEKFUNC_FAIL;
        self->bodyOffset = static_cast<std::size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
        auto* self = static_cast<CurlTransfer*>(user);
        if (self->cancelled) return 1;
        if (self->bodyLength > 0 && ulnow > self->sent) {
            self->sent = ulnow;
            self->task->m_bytesSent = ulnow;
            if (!self->sendEventPending.exchange(true)) self->postSendProgress();
        }
        return 0;
    }

    // TLS verification with the session's trust hook: the default evaluation
    // (chain and host name) runs first, then the hook decides.
    static int onVerify(X509_STORE_CTX* ctx, void* user) {
        auto* self = static_cast<CurlTransfer*>(user);
        int ok = X509_verify_cert(ctx);
        ServerTrustChallenge challenge;
        challenge.host = self->host;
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

    static CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
        auto* self = static_cast<CurlTransfer*>(user);
        auto* ctx = static_cast<SSL_CTX*>(sslctx);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, self->host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, self->host.c_str(), 0);
        SSL_CTX_set_cert_verify_callback(ctx, &CurlTransfer::onVerify, self);
        return CURLE_OK;
    }

    // Sets up the easy handle; an error means the task ends at once.
    std::optional<base::Error> prepare() {
        const URLRequest& request = task->m_request;
        const URLSessionConfiguration& config = session->m_configuration;
        auto parsed = parseURL(request.url());
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "file"))
            return urlError(parsed ? URLErrorCode::kUnsupportedURL : URLErrorCode::kBadURL, request.url());
        host = parsed->host;

        easy = curl_easy_init();
        if (!easy) return urlError(URLErrorCode::kUnknown, request.url(), "no transfer handle");
        curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                         config.allowHTTP2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);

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
            const std::string lowered = lowerCopy(name);
            auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const auto& f) { return lowerCopy(f.first) == lowered; });
            if (it != fields.end())
                it->second = value;
            else
                fields.emplace_back(name, value);
        }
        bool hasContentType = false;
        for (const auto& [name, value] : fields) {
            if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
                return urlError(URLErrorCode::kBadURL, request.url(), "header field with a line break: " + name);
            if (lowerCopy(name) == "content-length") continue; // libcurl counts the body itself
            if (lowerCopy(name) == "content-type") hasContentType = true;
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
            std::string dir = config.downloadDirectory;
            if (dir.empty()) {
                std::error_code ec;
                dir = std::filesystem::temp_directory_path(ec).string();
                if (ec) dir = "/tmp";
            }
            std::string templ = dir + "/net_download_XXXXXX.tmp";
            std::vector<char> name(templ.begin(), templ.end());
            name.push_back('\0');
            int fd = ::mkstemps(name.data(), 4);
            if (fd < 0) return urlError(URLErrorCode::kCannotCreateFile, request.url(), std::strerror(errno));
            filePath = name.data();
            file = ::fdopen(fd, "wb");
            if (!file) {
                ::close(fd);
                return urlError(URLErrorCode::kCannotCreateFile, request.url(), std::strerror(errno));
            }
            static constexpr std::size_t kFileBuffer = 1 << 20;
            std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
        }
        return std::nullopt;
    }

    // Ends the task on the transfer thread: records the outcome and posts the
    // closing events. `code` is ignored when `failure` is given.
    void complete(CURLcode code, std::optional<base::Error> failure) {
        std::optional<base::Error> error = std::move(failure);
        const std::string& url = task->m_request.url();
        if (cancelled) {
            error = urlError(URLErrorCode::kCancelled, url);
        } else if (!error && writeFailed) {
            error = urlError(URLErrorCode::kCannotWriteToFile, url, filePath);
        } else if (!error && code != CURLE_OK) {
            long verify = 0;
            if (easy) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
            std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
            error = urlError(mapCurlCode(code, verify, detail), url, detail);
        }
        if (easy && !responseMade) makeResponse(true, error ? CURLE_RECV_ERROR : code);
        if (file) {
            bool flushed = std::fflush(file) == 0;
            std::fclose(file);
            file = nullptr;
            if (!flushed && !error) error = urlError(URLErrorCode::kCannotWriteToFile, url, filePath);
        }
        std::shared_ptr<const URLResponse> response;
        {
            std::lock_guard lock(task->m_mutex);
            task->m_state = URLSessionTaskState::Completed;
            task->m_error = error;
            response = task->m_response;
        }
        if (task->m_kind == URLSessionTaskKind::Download) {
            if (written > 0) postWriteProgress();
            if (!error) {
                std::string path = filePath;
                post([path](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
                    d.URLSessionDownloadTaskDidFinishDownloadingToURL(s, t, path);
                    // The file is the delegate's only while the event runs: what it
                    // did not move away goes now, before completion is reported.
                    std::error_code ec;
                    std::filesystem::remove(path, ec);
                });
            }
        }
        if (bodyLength > 0 && sent > reportedSent) postSendProgress();

        auto self = task->m_transfer;
        auto s = session;
        auto t = task;
        std::optional<base::Data> body;
        if (hasReplyBody) body = std::move(replyBody);
        else if (!error && task->m_kind != URLSessionTaskKind::Download) body = base::Data{};
        s->postToDelegateQueue([s, t, self, error, response, body = std::move(body)]() mutable {
            if (t->m_completionHandler) {
                auto handler = std::move(t->m_completionHandler);
                t->m_completionHandler = nullptr;
                handler(std::move(body), response, error);
            }
            if (auto d = s->delegate()) d->URLSessionTaskDidCompleteWithError(*s, *t, error);
            // The download file goes with the transfer, after the events that may move it.
            {
                std::lock_guard lock(t->m_mutex);
                t->m_transfer.reset();
            }
            self.reset();
            s->taskDidEnd(t->m_identifier);
        });
    }
};

// The thread that drives the transfers of one session through a libcurl
// multi handle. Each session has its own, so connections (and the TLS trust
// decisions and client identities behind them) are never shared between
// sessions. The thread owns the engine and ends it after `stop`.
class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
public:
    static std::shared_ptr<CurlEngine> make() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        auto engine = std::shared_ptr<CurlEngine>(new CurlEngine());
        std::thread([engine] { engine->run(); }).detach();
        return engine;
    }

    ~CurlEngine() { curl_multi_cleanup(m_multi); }

    void add(std::shared_ptr<CurlTransfer> transfer) {
        {
            std::lock_guard lock(m_mutex);
            m_toAdd.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi);
    }

    void cancel(std::shared_ptr<CurlTransfer> transfer) {
        transfer->cancelled = true;
        {
            std::lock_guard lock(m_mutex);
            m_toCancel.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi);
    }

    // Ends the thread once it has nothing left to do.
    void stop() {
        m_stopping = true;
        curl_multi_wakeup(m_multi);
    }

private:
    CurlEngine() {
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    }

    void run() {
        pthread_setname_np(pthread_self(), "net.transfers");
        for (;;) {
            std::vector<std::shared_ptr<CurlTransfer>> toAdd;
            std::vector<std::shared_ptr<CurlTransfer>> toCancel;
            {
                std::lock_guard lock(m_mutex);
                toAdd.swap(m_toAdd);
                toCancel.swap(m_toCancel);
                if (m_stopping && toAdd.empty() && m_active.empty()) break;
            }
            for (auto& transfer : toAdd) {
                if (transfer->cancelled) {
                    transfer->complete(CURLE_OK, std::nullopt);
                    continue;
                }
                if (curl_multi_add_handle(m_multi, transfer->easy) != CURLM_OK) {
                    transfer->complete(CURLE_OK, urlError(URLErrorCode::kUnknown, transfer->task->m_request.url(),
                                                          "could not start the transfer"));
                    continue;
                }
                m_active.emplace(transfer->easy, transfer);
            }
            for (auto& transfer : toCancel) {
                auto it = m_active.find(transfer->easy);
                if (it == m_active.end()) continue; // already ended
                curl_multi_remove_handle(m_multi, transfer->easy);
                m_active.erase(it);
                transfer->complete(CURLE_ABORTED_BY_CALLBACK, std::nullopt);
            }
            toAdd.clear();
            toCancel.clear();
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                CURLcode code = msg->data.result;
                auto it = m_active.find(easy);
                curl_multi_remove_handle(m_multi, easy);
                if (it == m_active.end()) continue;
                auto transfer = it->second;
                m_active.erase(it);
                transfer->complete(code, std::nullopt);
            }
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    CURLM* m_multi = nullptr;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<CurlTransfer>> m_toAdd;
    std::vector<std::shared_ptr<CurlTransfer>> m_toCancel;
    std::map<CURL*, std::shared_ptr<CurlTransfer>> m_active; // transfer thread only
};

// ---- URLSessionTask

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, std::int64_t identifier, URLSessionTaskKind kind,
                               URLRequest request)
    : m_session(std::move(session)), m_identifier(identifier), m_kind(kind), m_request(std::move(request)) {}

URLSessionTask::~URLSessionTask() = default;

URLSessionTaskState URLSessionTask::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::shared_ptr<const URLResponse> URLSessionTask::response() const {
    std::lock_guard lock(m_mutex);
    return m_response;
}

std::optional<base::Error> URLSessionTask::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void URLSessionTask::resume() {
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_mutex);
        if (m_state != URLSessionTaskState::Suspended) return;
        m_state = URLSessionTaskState::Running;
    }
    if (m_madeAfterInvalidation) {
        m_session->completeWithoutTransfer(self, urlError(URLErrorCode::kCancelled, m_request.url(),
                                                          "the session was invalidated"));
        return;
    }
    m_session->startTask(self);
}

void URLSessionTask::cancel() {
    auto self = shared_from_this();
    std::shared_ptr<CurlTransfer> transfer;
    URLSessionTaskState before;
    {
        std::lock_guard lock(m_mutex);
        before = m_state;
        if (before == URLSessionTaskState::Completed || before == URLSessionTaskState::Canceling) return;
        m_state = URLSessionTaskState::Canceling;
        transfer = m_transfer;
    }
    if (before == URLSessionTaskState::Suspended) {
        m_session->completeWithoutTransfer(self, urlError(URLErrorCode::kCancelled, m_request.url()));
        return;
    }
    if (transfer) m_session->m_engine->cancel(transfer);
}

// ---- URLSession

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate)
    : m_configuration(std::move(configuration)),
      m_delegate(delegate),
      m_hasDelegate(delegate != nullptr),
      m_worker(std::make_unique<SerialWorker>(m_configuration.delegateQueueLabel)),
      m_engine(CurlEngine::make()) {}

URLSession::~URLSession() { m_engine->stop(); }

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::shared_ptr<URLSessionDelegate> delegate) {
    return std::shared_ptr<URLSession>(new URLSession(std::move(configuration), std::move(delegate)));
}

std::shared_ptr<URLSession> URLSession::shared() {
    static std::shared_ptr<URLSession> session = [] {
        auto config = URLSessionConfiguration::defaultSessionConfiguration();
        config.delegateQueueLabel = "net.shared";
        return make(config);
    }();
    return session;
}

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void URLSession::postToDelegateQueue(std::function<void()> work) { m_worker->post(std::move(work)); }

bool URLSession::isDelegateQueueCurrent() const { return m_worker->isCurrent(); }

bool URLSession::isInvalidated() const {
    std::lock_guard lock(m_mutex);
    return m_invalidating;
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLSessionTaskKind kind, const URLRequest& request) {
    std::lock_guard lock(m_mutex);
    auto task = std::shared_ptr<URLSessionTask>(new URLSessionTask(shared_from_this(), m_nextIdentifier++, kind, request));
    task->m_madeAfterInvalidation = m_invalidating;
    if (!m_invalidating) m_tasks.emplace(task->m_identifier, task);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(const URLRequest& request,
                                                                DataTaskCompletionHandler completion) {
    auto task = makeTask(URLSessionTaskKind::Data, request);
    task->m_completionHandler = std::move(completion);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::downloadTaskWithRequest(const URLRequest& request) {
    return makeTask(URLSessionTaskKind::Download, request);
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequestFromData(const URLRequest& request, base::Data body,
                                                                          DataTaskCompletionHandler completion) {
    auto task = makeTask(URLSessionTaskKind::Upload, request);
    task->m_uploadData = std::move(body);
    task->m_completionHandler = std::move(completion);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequestFromFile(const URLRequest& request,
                                                                          const std::string& path,
                                                                          DataTaskCompletionHandler completion) {
    auto task = makeTask(URLSessionTaskKind::Upload, request);
    task->m_uploadFile = path;
    task->m_completionHandler = std::move(completion);
    return task;
}

void URLSession::startTask(const std::shared_ptr<URLSessionTask>& task) {
    {
        std::lock_guard lock(m_mutex);
        m_runningTasks.insert(task->m_identifier);
    }
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->task = task;
    transfer->session = shared_from_this();
    {
        std::lock_guard lock(task->m_mutex);
        task->m_transfer = transfer;
    }
    if (auto failure = transfer->prepare()) {
        transfer->complete(CURLE_OK, std::move(failure));
        return;
    }
    m_engine->add(transfer);
}

void URLSession::completeWithoutTransfer(const std::shared_ptr<URLSessionTask>& task, base::Error error) {
    {
        std::lock_guard lock(task->m_mutex);
        task->m_state = URLSessionTaskState::Completed;
        task->m_error = error;
    }
    auto self = shared_from_this();
    postToDelegateQueue([self, task, error] {
        if (task->m_completionHandler) {
            auto handler = std::move(task->m_completionHandler);
            task->m_completionHandler = nullptr;
            handler(std::nullopt, nullptr, error);
        }
        if (auto d = self->delegate()) d->URLSessionTaskDidCompleteWithError(*self, *task, error);
        self->taskDidEnd(task->m_identifier);
    });
}

void URLSession::taskDidEnd(std::int64_t identifier) {
    std::unique_lock lock(m_mutex);
    m_tasks.erase(identifier);
    m_runningTasks.erase(identifier);
    checkInvalidated(lock);
}

void URLSession::checkInvalidated(std::unique_lock<std::mutex>& lock) {
    if (!m_invalidating || m_invalidated || m_cancellingAll || !m_runningTasks.empty()) return;
    m_invalidated = true;
    lock.unlock();
    // The delegate goes in the queued event itself, so that completions queued
    // before it still reach the delegate and the invalidation is always last.
    auto self = shared_from_this();
    postToDelegateQueue([self] {
        std::shared_ptr<URLSessionDelegate> delegate;
        {
            std::lock_guard guard(self->m_mutex);
            delegate = self->m_delegate.lock();
            self->m_delegate.reset(); // an invalid session keeps no delegate
        }
        if (delegate) delegate->URLSessionDidBecomeInvalidWithError(*self, std::nullopt);
    });
}

void URLSession::finishTasksAndInvalidate() {
    std::unique_lock lock(m_mutex);
    m_invalidating = true;
    checkInvalidated(lock);
}

void URLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_invalidating = true;
        m_cancellingAll = true;
        for (auto& [id, weak] : m_tasks)
            if (auto t = weak.lock()) tasks.push_back(t);
    }
    for (auto& t : tasks) t->cancel();
    std::unique_lock lock(m_mutex);
    m_cancellingAll = false;
    checkInvalidated(lock);
}

} // namespace net
