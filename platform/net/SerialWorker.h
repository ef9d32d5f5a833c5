#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace net {

// A thread of its own that runs posted work one item at a time, in order: the
// delegate queue of a URL session. Stops when the last reference goes; work
// posted before that still runs.
class SerialWorker {
public:
    explicit SerialWorker(std::string label);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> work);
    // True on the worker's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }
    const std::string& label() const { return m_label; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };
    static void run(std::shared_ptr<State> state, std::string label);

    std::string m_label;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace net
