#pragma once

// The libcurl side of one task. Included only by the session's own sources.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Error.h"
#include "net/DownloadWriter.h"
#include "net/URLSession.h"
#include "sec/Digest.h"

namespace net {

// Lives on the transfer thread from `resume` until the task completes; the
// task's events are posted from here to the session's delegate queue in the
// order they happen.
struct CurlTransfer {
    std::shared_ptr<URLSessionTask> task;
    std::shared_ptr<URLSession> session;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> cancelled{false};

    // One per TLS connection the transfer opened: its certificate must carry
    // the host that connection was opened for, which after a redirect is not
    // the request's. Owned here, as the connection's verification callback
    // only runs while this transfer performs the handshake.
    struct TLSPeer {
        CurlTransfer* transfer;
        std::string host;
    };
    std::vector<std::unique_ptr<TLSPeer>> tlsPeers; // transfer thread only

    // Reply head, rebuilt for every status line (redirects, interim replies).
    std::map<std::string, std::string> headerFields;
    long replyStatus = 0;
    bool responseMade = false;
    // The "Location" of a redirect that would leave https, refused.
    std::optional<std::string> refusedRedirect;
    // Set with it when the redirect would have taken the caller's credentials
    // to another host.
    bool refusedForCredentials = false;

    // Download file. The transfer thread writes it and counts `written`; with
    // a writer (every download the engine runs), the digest is the writer
    // thread's, fed the blocks the transfer thread fills in `filling`, and
    // the file is closed there after the last of them.
    FILE* file = nullptr;
    std::string filePath;
    std::atomic<bool> writeFailed{false};
    // The bytes of the file as they are written, when the task asked for it.
    std::optional<sec::Digest> digest;
    DownloadWriter* writer = nullptr;               // the engine's; set when the engine takes the transfer
    std::unique_ptr<DownloadWriter::Block> filling; // transfer thread only
    bool handedOver = false;                        // a block of it went to the writer (transfer thread)
    // The most a file's bytes may be for its hash and closing to run on the
    // transfer thread, without the writer.
    static constexpr std::size_t kCloseHereUpTo = 64 * 1024;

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
    // Waking the delegate queue for every receive buffer costs more than the
    // buffer itself on a fast link: at most one event per interval (the final
    // count always goes out at completion).
    static constexpr std::chrono::milliseconds kWriteEventInterval{50};
    // The first event too waits for an interval: a small file is done before
    // anyone could see its progress, and its count goes out at completion.
    std::chrono::steady_clock::time_point lastWriteEvent = std::chrono::steady_clock::now(); // transfer thread only
    std::atomic<std::int64_t> sent{0};
    std::int64_t reportedSent = 0; // delegate queue only
    std::atomic<bool> sendEventPending{false};

    ~CurlTransfer();

    // Sets up the easy handle; an error means the task ends at once.
    std::optional<base::Error> prepare();
    // Ends the task on the transfer thread: records the outcome and posts the
    // closing events. `code` is ignored when `failure` is given. With
    // `deliverHere` (the transfer thread, no other transfer under way) the
    // closing events run on the calling thread when the delegate queue is
    // idle: the thread has nothing else to do until the delegate starts the
    // next transfer, which it then picks up without a wake-up either way.
    void complete(CURLcode code, std::optional<base::Error> failure, bool deliverHere = false);
    // `codeError` is libcurl's result as an error (none for success), read on
    // the transfer thread, which also made the response when one came.
    void finishTransfer(std::optional<base::Error> failure, std::optional<base::Error> codeError);
    std::optional<base::Error> errorOfCode(CURLcode code);
    // Hands the block being filled to the writer (transfer thread).
    void handOverBlock();
    // The writer's part of a block: into the digest.
    void hashBlock(const DownloadWriter::Block& block);

    void post(std::function<void(URLSession&, URLSessionDelegate&, URLSessionTask&)> event);
    // Set while `complete` gathers the closing events: they go to the
    // delegate queue as one item, which wakes it once instead of once each.
    std::vector<std::function<void()>>* closingEvents = nullptr; // transfer thread only
    void postToDelegateQueue(std::function<void()> work);
    void makeResponse(bool transferEnded, CURLcode code);
    void postWriteProgress();
    void postSendProgress();
    // True for a redirect from https to anything else, and for one to another
    // host of a request that carries its caller's credentials.
    bool refusesRedirectTo(const std::string& location);
    // True when the request has a header field that may name its caller.
    static bool carriesCallerCredentials(const URLRequest& request);

    static std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* user);
    static std::size_t onWrite(char* buffer, std::size_t size, std::size_t count, void* user);
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user);
    static int onSeek(void* user, curl_off_t offset, int origin);
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
    static int onVerify(X509_STORE_CTX* ctx, void* user);
    static CURLcode onSSLContext(CURL* easy, void* sslctx, void* user);
};

} // namespace net
