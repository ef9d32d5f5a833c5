#include "net/SerialWorker.h"

#include <pthread.h>

namespace net {

SerialWorker::SerialWorker(std::string label) : m_label(std::move(label)), m_state(std::make_shared<State>()) {
    m_thread = std::thread(&SerialWorker::run, m_state, m_label);
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->cv.notify_all();
    // The last reference may be dropped by work running on the worker itself;
    // the thread then finishes the queue on its own and owns the shared state.
    if (isCurrent())
        m_thread.detach();
    else if (m_thread.joinable())
        m_thread.join();
}

void SerialWorker::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->work.push_back(std::move(work));
    }
    m_state->cv.notify_one();
}

void SerialWorker::run(std::shared_ptr<State> state, std::string label) {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->cv.wait(lock, [&] { return state->stopping || !state->work.empty(); });
        if (state->work.empty()) return;
        auto work = std::move(state->work.front());
        state->work.pop_front();
        lock.unlock();
        work();
        work = nullptr; // captured objects die here, outside the lock
        lock.lock();
    }
}

} // namespace net
