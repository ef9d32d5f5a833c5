#pragma once

// The transfer thread of a session. Included only by the session's own sources.

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace net {

struct CurlTransfer;
class DownloadWriter;

// The thread that drives the transfers of one session through a libcurl
// multi handle. Each session has its own, so connections (and the TLS trust
// decisions and client identities behind them) are never shared between
// sessions. The thread owns the engine and ends it after `stop`.
class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
public:
    // `connectionsPerHost`: at most so many connections to one host (0: no limit).
    static std::shared_ptr<CurlEngine> make(long connectionsPerHost = 0);
    ~CurlEngine();

    void add(std::shared_ptr<CurlTransfer> transfer);
    void cancel(std::shared_ptr<CurlTransfer> transfer);
    // Ends the thread once it has nothing left to do.
    void stop();

    // An easy handle for a new transfer: one a finished transfer of this
    // engine gave back, reset to libcurl's defaults, else a new one. Making
    // and freeing a handle (and its receive buffer) for every file costs
    // more than a small file's transfer. Handles stay with their engine, so
    // nothing of one session's transfers reaches another's.
    CURL* takeHandle(bool& reused);
    // A handle no multi handle holds any longer; the engine keeps a few.
    void giveBackHandle(CURL* easy);

private:
    explicit CurlEngine(long connectionsPerHost);
    void run();

    CURLM* m_multi = nullptr;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<CurlTransfer>> m_toAdd;
    std::vector<std::shared_ptr<CurlTransfer>> m_toCancel;
    std::map<CURL*, std::shared_ptr<CurlTransfer>> m_active; // transfer thread only
    std::mutex m_handlesMutex; // only around the idle handles
    std::vector<CURL*> m_idleHandles;
    // More than the transfers a session runs at once; the rest are freed.
    static constexpr std::size_t kIdleHandles = 16;
    // Made for the first download (transfer thread); goes with the engine.
    std::unique_ptr<DownloadWriter> m_writer;
};

} // namespace net
