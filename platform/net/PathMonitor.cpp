#include "net/PathMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/DispatchQueue.h"

namespace net {

namespace {

constexpr const char* kPathMonitorErrorDomain = "PathMonitor";

// Listens to rtnetlink's link and route groups. It does not decode the
// messages: any of them means "look again", and a fresh snapshot says what
// changed. A burst of messages gives one signal.
class NetlinkSource final : public PathMonitor::Source {
public:
    ~NetlinkSource() override { stop(); }

    base::Result<NetworkSnapshot> snapshot() override { return readNetworkSnapshot(); }

    base::Result<void> start(std::function<void()> changed) override {
        if (m_thread.joinable()) return base::Error(kPathMonitorErrorDomain, 1, "Already listening");
        int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (sock < 0) return base::posixError(errno, "netlink socket");
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            base::Error error = base::posixError(errno, "netlink bind");
            ::close(sock);
            return error;
        }
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            base::Error error = base::posixError(errno, "eventfd");
            ::close(sock);
            return error;
        }
        m_socket = sock;
        m_wake = wake;
        m_thread = std::thread([this, changed = std::move(changed)] { listen(changed); });
        return {};
    }

    void stop() override {
        if (!m_thread.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof(one));
        m_thread.join();
        ::close(m_socket);
        ::close(m_wake);
        m_socket = m_wake = -1;
    }

private:
    void listen(const std::function<void()>& changed) {
        alignas(nlmsghdr) char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) {
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
                continue;
            }
            // Drain everything queued; ENOBUFS (messages lost) needs nothing
            // more, since the next snapshot sees the whole state anyway.
            for (;;) {
                ssize_t n = ::recv(m_socket, buffer, sizeof(buffer), 0);
                if (n >= 0 || errno == ENOBUFS || errno == EINTR) continue;
                break;
            }
            changed();
        }
    }

    int m_socket = -1;
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace

struct PathMonitor::Delivery {
    std::mutex handlerMutex;
    UpdateHandler handler;
    // Held while an update is handed to the handler, so that cancel() can wait for it.
    std::mutex deliveringMutex;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<base::DispatchQueue> queue;
};

PathMonitor::PathMonitor() : PathMonitor(std::make_unique<NetlinkSource>()) {}

PathMonitor::PathMonitor(std::unique_ptr<Source> source)
    : m_source(std::move(source)), m_delivery(std::make_shared<Delivery>()) {}

PathMonitor::~PathMonitor() { cancel(); }

void PathMonitor::setUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(m_delivery->handlerMutex);
    m_delivery->handler = std::move(handler);
}

base::Result<void> PathMonitor::start(base::DispatchQueue& queue) {
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Idle) {
            return base::Error(kPathMonitorErrorDomain, 2,
                               m_state == State::Running ? "The monitor is running" : "The monitor was cancelled");
        }
        m_state = State::Running;
        m_delivery->queue = queue.shared_from_this();
    }
    // Listen first, then read: a change between the two is not lost.
    if (auto started = m_source->start([this] { sourceChanged(); }); !started) {
        std::lock_guard lock(m_mutex);
        m_state = State::Idle;
        return started.error();
    }
    sourceChanged();
    return {};
}

void PathMonitor::cancel() {
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Cancelled) return;
        const bool wasRunning = m_state == State::Running;
        m_state = State::Cancelled;
        if (!wasRunning) return;
    }
    m_delivery->cancelled = true;
    m_source->stop();
    // Wait for an update being handed over, unless we are inside it.
    if (!m_delivery->queue || !m_delivery->queue->isCurrent()) {
        std::lock_guard wait(m_delivery->deliveringMutex);
    }
}

bool PathMonitor::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::Running;
}

NetworkPath PathMonitor::currentPath() const {
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Running) return m_current;
    }
    return readPath();
}

base::Result<NetworkSnapshot> PathMonitor::currentSnapshot() const { return m_source->snapshot(); }

NetworkPath PathMonitor::readPath() const {
    auto snapshot = m_source->snapshot();
    // Without a view of the routes there is no path we could vouch for.
    return snapshot ? evaluatePath(*snapshot) : NetworkPath{};
}

void PathMonitor::sourceChanged() {
    std::lock_guard order(m_evaluateMutex);
    auto snapshot = m_source->snapshot();
    NetworkPath path;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Running) return;
        // A failed read keeps what we knew; the first one reports no path.
        path = snapshot ? evaluatePath(*snapshot) : (m_hasDelivered ? m_current : NetworkPath{});
        if (m_hasDelivered && path == m_current) return;
        m_current = path;
        m_hasDelivered = true;
    }
    std::weak_ptr<Delivery> weak = m_delivery;
    m_delivery->queue->async([weak, path] {
        auto delivery = weak.lock();
        if (!delivery) return;
        std::lock_guard delivering(delivery->deliveringMutex);
        if (delivery->cancelled) return;
        UpdateHandler handler;
        {
            std::lock_guard lock(delivery->handlerMutex);
            handler = delivery->handler;
        }
        if (handler) handler(path);
    });
}

} // namespace net
