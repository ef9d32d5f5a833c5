#include "net/CurlEngine.h"

#include <pthread.h>

#include <thread>

#include "net/CurlTransfer.h"
#include "net/DownloadWriter.h"
#include "net/URLError.h"

namespace net {

std::shared_ptr<CurlEngine> CurlEngine::make(long connectionsPerHost) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto engine = std::shared_ptr<CurlEngine>(new CurlEngine(connectionsPerHost));
    std::thread([engine] { engine->run(); }).detach();
    return engine;
}

CurlEngine::~CurlEngine() {
    curl_multi_cleanup(m_multi);
    for (CURL* easy : m_idleHandles) curl_easy_cleanup(easy);
}

CURL* CurlEngine::takeHandle(bool& reused) {
    {
        std::lock_guard lock(m_handlesMutex);
        if (!m_idleHandles.empty()) {
            CURL* easy = m_idleHandles.back();
            m_idleHandles.pop_back();
            reused = true;
            return easy;
        }
    }
    reused = false;
    return curl_easy_init();
}

void CurlEngine::giveBackHandle(CURL* easy) {
    if (!easy) return;
    // Reset here, on the thread that lets the transfer go: no callback or
    // pointer of the transfer before stays set on it.
    curl_easy_reset(easy);
    {
        std::lock_guard lock(m_handlesMutex);
        if (m_idleHandles.size() < kIdleHandles) {
            m_idleHandles.push_back(easy);
            return;
        }
    }
    curl_easy_cleanup(easy);
}

void CurlEngine::add(std::shared_ptr<CurlTransfer> transfer) {
    bool first;
    {
        std::lock_guard lock(m_mutex);
        first = m_toAdd.empty();
        m_toAdd.push_back(std::move(transfer));
    }
    // Only the first of the starts waiting wakes the thread: the ones after
    // it are taken in the same turn, which that wake-up has not reached yet
    // (the queue is emptied only there). A wake-up a start cost a write and a
    // read of the engine's pipe each, many small files a few percent of the
    // session thread's time.
    if (first) curl_multi_wakeup(m_multi);
}

void CurlEngine::cancel(std::shared_ptr<CurlTransfer> transfer) {
    transfer->cancelled = true;
    {
        std::lock_guard lock(m_mutex);
        m_toCancel.push_back(std::move(transfer));
    }
    curl_multi_wakeup(m_multi);
}

void CurlEngine::stop() {
    m_stopping = true;
    curl_multi_wakeup(m_multi);
}

CurlEngine::CurlEngine(long connectionsPerHost) {
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    if (connectionsPerHost > 0) curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, connectionsPerHost);
}

void CurlEngine::run() {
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
            if (transfer->task->m_kind == URLSessionTaskKind::Download && transfer->file) {
                if (!m_writer) m_writer = std::make_unique<DownloadWriter>();
                transfer->writer = m_writer.get();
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
            // With nothing else under way, this thread runs the delegate's
            // events itself; the next transfer the delegate starts from them
            // is picked up on the next turn of this loop.
            transfer->complete(code, std::nullopt, m_active.empty());
        }
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace net
