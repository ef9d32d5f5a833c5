#include "oidc/RedirectForwarding.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/URL.h"

namespace oidc {

namespace {

constexpr const char* kDomain = "RedirectForwarding";
// A peer gets this long to send its address and to hear the answer; one
// that stalls holds up no other, since each is served as its bytes come.
constexpr int kPeerTimeoutMs = 2000;
// Launches served at once.
constexpr std::size_t kMaxPeers = 16;
constexpr char kAccepted[] = "ok\n";
constexpr char kRefused[] = "refused\n";

base::Error forwardingError(long code, const std::string& text) { return base::Error(kDomain, code, text); }

class FD {
public:
    explicit FD(int fd = -1) : m_fd(fd) {}
    ~FD() { reset(); }
    FD(FD&& other) noexcept : m_fd(other.release()) {}
    FD& operator=(FD&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

base::Result<sockaddr_un> addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return forwardingError(1, "The socket path is empty or too long for a Unix socket: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

bool writeAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything until the peer's end of writing, or none when it sends more
// than `limit` bytes or stalls.
std::optional<std::string> readAll(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::string text;
    char buffer[1024];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) return std::nullopt;
    }
}

bool peerIsSameUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
}

// The folder must be the user's alone (no other user may list, enter or
// write to it): otherwise another user could put a socket of theirs in
// place of the app's, or reach the app's before it is made private. A link
// in the folder's place is refused, wherever it leads.
base::Result<void> checkFolder(const std::string& socketPath) {
    const std::string folder = std::filesystem::path(socketPath).parent_path().string();
    struct stat st{};
    if (::lstat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return forwardingError(2, "The socket's folder does not exist: " + folder);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)))
        return forwardingError(3, "The socket's folder is not private to this user: " + folder);
    return {};
}

// Makes the socket's folder, private from the start, when there is none yet.
void makeFolder(const std::string& socketPath) {
    const std::filesystem::path folder = std::filesystem::path(socketPath).parent_path();
    if (folder.empty()) return;
    std::error_code ignored;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ignored);
    (void)::mkdir(folder.c_str(), 0700);
}

base::Result<FD> connectTo(const std::string& socketPath) {
    auto address = addressOf(socketPath);
    if (!address) return address.error();
    FD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return forwardingError(4, std::string("No socket: ") + std::strerror(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
        return forwardingError(5, "No running instance listens at " + socketPath);
    return fd;
}

} // namespace

base::Result<std::string> checkForwardedURL(std::string_view text, std::string_view scheme) {
    if (text.empty() || text.size() > kMaxForwardedURLLength)
        return forwardingError(10, "The address is empty or too long");
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return forwardingError(11, "The address holds a character it may not");
    }
    auto url = base::URL::fromString(text);
    if (!url || !url->scheme() || base::asciiLowercase(*url->scheme()) != base::asciiLowercase(scheme))
        return forwardingError(12, "The address is not one of the app's own");
    return std::string(text);
}

struct RedirectListener::Impl {
    struct Delivery {
        Handler onURL;
    };

    std::string path;
    std::string scheme;
    FD listening;
    FD wakeRead, wakeWrite;
    std::shared_ptr<Delivery> delivery;
    std::thread thread;

    // A launch handing its address over. Each is served as its bytes come,
    // beside the others: one that stalls holds up none of the later ones.
    struct Peer {
        FD fd;
        std::string text;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Peer> peers;

    void run() {
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            std::vector<pollfd> fds = {{wakeRead.get(), POLLIN, 0}};
            // Beyond so many at once, the next wait in the socket's backlog.
            if (peers.size() < kMaxPeers) fds.push_back({listening.get(), POLLIN, 0});
            const std::size_t first = fds.size();
            int timeout = -1;
            for (const Peer& peer : peers) {
                fds.push_back({peer.fd.get(), POLLIN, 0});
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(peer.deadline - now).count();
                const int ms = int(std::max<long long>(0, left) + 1);
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            int rc = ::poll(fds.data(), fds.size(), timeout);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
            // The peers first, while their indices still match the poll's.
            std::vector<bool> done(peers.size(), false);
            for (std::size_t i = 0; i < peers.size(); ++i)
                done[i] = readFrom(peers[i], fds[first + i].revents);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                if (done[i]) continue;
                if (kept != i) peers[kept] = std::move(peers[i]);
                ++kept;
            }
            peers.resize(kept);
            if (first == 2 && (fds[1].revents & POLLIN)) {
                FD peer(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (peer.get() >= 0 && peerIsSameUser(peer.get()))
                    peers.push_back({std::move(peer), {}, std::chrono::steady_clock::now() +
                                                              std::chrono::milliseconds(kPeerTimeoutMs)});
            }
        }
    }

    // Takes what the peer sent; true once it is answered (or given up on).
    bool readFrom(Peer& peer, short revents) {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[1024];
            ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno != EINTR && errno != EAGAIN) return true;
            if (n == 0) return answer(peer, true);
            if (n > 0) {
                peer.text.append(buffer, static_cast<std::size_t>(n));
                if (peer.text.size() > kMaxForwardedURLLength + 1) return answer(peer, false);
            }
        }
        if (std::chrono::steady_clock::now() >= peer.deadline) return answer(peer, false);
        return false;
    }

    bool answer(Peer& peer, bool complete) {
        std::optional<std::string> url;
        if (complete) {
            std::string& text = peer.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (auto checked = checkForwardedURL(text, scheme)) url = std::move(*checked);
        }
        (void)writeAll(peer.fd.get(), url ? kAccepted : kRefused, peer.deadline);
        if (!url) return true;
        std::weak_ptr<Delivery> weak = delivery;
        base::DispatchQueue::main().async([weak, url = std::move(*url)] {
            if (auto alive = weak.lock(); alive && alive->onURL) alive->onURL(url);
        });
        return true;
    }
};

base::Result<std::unique_ptr<RedirectListener>> RedirectListener::listen(const std::string& socketPath,
                                                                         std::string scheme, Handler onURL) {
    auto address = addressOf(socketPath);
    if (!address) return address.error();
    makeFolder(socketPath);
    if (auto folder = checkFolder(socketPath); !folder) return folder.error();
    struct stat st{};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return forwardingError(6, "Something other than a socket is at " + socketPath);
        if (connectTo(socketPath)) return forwardingError(7, "Another instance listens at " + socketPath);
        ::unlink(socketPath.c_str());
    }
    auto impl = std::make_unique<Impl>();
    impl->path = socketPath;
    impl->scheme = std::move(scheme);
    impl->delivery = std::make_shared<Impl::Delivery>(Impl::Delivery{std::move(onURL)});
    impl->listening = FD(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (impl->listening.get() < 0) return forwardingError(4, std::string("No socket: ") + std::strerror(errno));
    // No other user can reach the socket in its folder, so it is made
    // private after binding; the process's umask, which every thread shares,
    // is left alone.
    if (::bind(impl->listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
        return forwardingError(8, "The socket cannot be bound: " + std::string(std::strerror(errno)));
    ::chmod(socketPath.c_str(), 0600);
    if (::listen(impl->listening.get(), 8) != 0) {
        ::unlink(socketPath.c_str());
        return forwardingError(9, std::string("The socket cannot listen: ") + std::strerror(errno));
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::unlink(socketPath.c_str());
        return forwardingError(4, std::string("No pipe: ") + std::strerror(errno));
    }
    impl->wakeRead = FD(wake[0]);
    impl->wakeWrite = FD(wake[1]);
    Impl* running = impl.get();
    impl->thread = std::thread([running] { running->run(); });
    return std::unique_ptr<RedirectListener>(new RedirectListener(std::move(impl)));
}

RedirectListener::RedirectListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RedirectListener::~RedirectListener() {
    m_impl->delivery.reset();
    m_impl->wakeWrite.reset();
    if (m_impl->thread.joinable()) m_impl->thread.join();
    m_impl->listening.reset();
    ::unlink(m_impl->path.c_str());
}

const std::string& RedirectListener::socketPath() const { return m_impl->path; }

base::Result<void> forwardURL(const std::string& socketPath, const std::string& url) {
    // The address carries the sign-in's code: it goes only to a socket no
    // other user could have put there, held by a process of this user. A
    // path no socket can have is said as such before its folder is looked
    // for: the first launch could not listen there either, so it made none.
    if (auto address = addressOf(socketPath); !address) return address.error();
    if (auto folder = checkFolder(socketPath); !folder) return folder.error();
    auto fd = connectTo(socketPath);
    if (!fd) return fd.error();
    if (!peerIsSameUser(fd->get())) return forwardingError(15, "The socket at " + socketPath + " is not this user's");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    if (!writeAll(fd->get(), url, deadline)) return forwardingError(13, "The address could not be handed over");
    ::shutdown(fd->get(), SHUT_WR);
    auto answer = readAll(fd->get(), 64, deadline);
    if (!answer) return forwardingError(13, "The running instance did not answer");
    if (*answer != kAccepted) return forwardingError(14, "The running instance refused the address");
    return {};
}

} // namespace oidc
