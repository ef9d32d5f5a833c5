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
    static std::shared_ptr<CurlEngine> make();
    ~CurlEngine();

    void add(std::shared_ptr<CurlTransfer> transfer);
    void cancel(std::shared_ptr<CurlTransfer> transfer);
    // Ends the thread once it has nothing left to do.
    void stop();

private:
    CurlEngine();
    void run();

    CURLM* m_multi = nullptr;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<CurlTransfer>> m_toAdd;
    std::vector<std::shared_ptr<CurlTransfer>> m_toCancel;
    std::map<CURL*, std::shared_ptr<CurlTransfer>> m_active; // transfer thread only
    // Made for the first download (transfer thread); goes with the engine.
    std::unique_ptr<DownloadWriter> m_writer;
};

} // namespace net
