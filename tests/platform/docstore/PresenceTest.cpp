#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "base/RunLoop.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"

namespace docstore {
namespace presencetest {

// Two devices joined by as many links as the test makes, as when both ends
// dial each other at once: each link comes up and goes down when the test
// says. What is sent before both ends heard of a link waits for it, as on the
// in-memory network.
class TwoLinks : public std::enable_shared_from_this<TwoLinks> {
public:
    class End : public Transport {
    public:
        End(std::weak_ptr<TwoLinks> net, int side) : m_net(std::move(net)), m_side(side) {}
        void start(std::weak_ptr<TransportListener> listener) override {
            if (auto net = m_net.lock()) net->setListener(m_side, std::move(listener));
        }
        void stop() override {}
        void send(LinkId link, std::string message) override {
            if (auto net = m_net.lock()) net->deliver(m_side, link, std::move(message));
        }
        void close(LinkId link) override {
            if (auto net = m_net.lock()) net->down(link);
        }

    private:
        std::weak_ptr<TwoLinks> m_net;
        int m_side;
    };

    std::shared_ptr<Transport> end(int side) { return std::make_shared<End>(weak_from_this(), side); }

    void up(LinkId link) {
        {
            std::lock_guard lock(m_mutex);
            m_ready[link] = false;
        }
        // The link's own value, as a TLS session's exporter.
        const std::string binding = "binding of link " + std::to_string(link) + " #" + std::to_string(++m_ups);
        for (int side : {0, 1})
            if (auto l = listener(side)) l->linkUp(link, "MemoryLink", side == 0 ? "b" : "a", binding);
        std::vector<std::pair<int, std::string>> held;
        {
            std::lock_guard lock(m_mutex);
            m_ready[link] = true;
            held = std::move(m_held[link]);
            m_held.erase(link);
        }
        for (auto& [to, message] : held)
            if (auto l = listener(to)) l->received(link, message);
    }
    void down(LinkId link) {
        {
            std::lock_guard lock(m_mutex);
            m_ready.erase(link);
            m_held.erase(link);
        }
        for (int side : {0, 1})
            if (auto l = listener(side)) l->linkDown(link);
    }

private:
    void setListener(int side, std::weak_ptr<TransportListener> listener) {
        std::lock_guard lock(m_mutex);
        m_listeners[side] = std::move(listener);
    }
    std::shared_ptr<TransportListener> listener(int side) {
        std::lock_guard lock(m_mutex);
        return m_listeners[side].lock();
    }
    void deliver(int from, LinkId link, std::string message) {
        const int to = 1 - from;
        {
            std::lock_guard lock(m_mutex);
            auto ready = m_ready.find(link);
            if (ready == m_ready.end()) return; // a link that is down loses what is sent on it
            if (!ready->second) {
                m_held[link].emplace_back(to, std::move(message));
                return;
            }
        }
        if (auto l = listener(to)) l->received(link, message);
    }

    std::mutex m_mutex;
    std::weak_ptr<TransportListener> m_listeners[2];
    std::map<LinkId, bool> m_ready;
    std::map<LinkId, std::vector<std::pair<int, std::string>>> m_held;
    std::atomic<int> m_ups{0};
};

// Every graph a store's presence shows, as it shows them.
struct Watch {
    std::mutex mutex;
    std::vector<PresenceGraph> graphs;
    std::unique_ptr<PresenceObserver> observer;

    explicit Watch(Store& store) {
        observer = store.presence().observe([this](const PresenceGraph& g) {
            std::lock_guard lock(mutex);
            graphs.push_back(g);
        });
    }
    ~Watch() { observer.reset(); }
    std::size_t mostPeersSeen() {
        std::lock_guard lock(mutex);
        std::size_t most = 0;
        for (const PresenceGraph& g : graphs) most = std::max(most, g.remotePeers.size());
        return most;
    }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return base::RunLoop::main().runUntil(condition, limit);
}

class DocstorePresence : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("docstore-presence-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
    }
    void TearDown() override {
        stores.clear();
        std::filesystem::remove_all(root);
    }
    Store& open(const std::string& name, std::shared_ptr<Transport> transport) {
        Store::Options o;
        o.identity = {"app", "key"};
        o.directory = root / name;
        o.transport = std::move(transport);
        o.deviceName = "Device " + name;
        stores.push_back(Store::open(std::move(o)).value());
        EXPECT_TRUE(stores.back()->startSync().ok());
        return *stores.back();
    }
    std::filesystem::path root;
    std::vector<std::unique_ptr<Store>> stores;
};

// The far device, once, with one connection per link that is up.
void expectOnePeer(Store& store, const std::string& site, const std::string& deviceName, std::size_t links) {
    ASSERT_TRUE(waitFor([&] {
        PresenceGraph g = store.presence().graph();
        return g.remotePeers.size() == 1 && g.remotePeers[0].connections.size() == links;
    })) << "expected one peer over " << links << " links";
    PresenceGraph g = store.presence().graph();
    EXPECT_EQ(g.remotePeers[0].peerKeyString, site);
    EXPECT_EQ(g.remotePeers[0].deviceName, deviceName);
    EXPECT_EQ(g.localPeer.connections.size(), links);
}

// Both ends dialled: two links between one pair of devices. Whatever the
// order in which they come up and go down, each device lists the other once,
// with a connection per link, and no longer once both are down.
TEST_F(DocstorePresence, TwoLinksToOneDeviceListItOnceInEveryOrder) {
    struct Order {
        const char* what;
        std::vector<std::pair<char, LinkId>> steps; // 'u' up, 'd' down
    } orders[] = {
        {"first up goes first", {{'u', 1}, {'u', 2}, {'d', 1}, {'d', 2}}},
        {"first up goes last", {{'u', 1}, {'u', 2}, {'d', 2}, {'d', 1}}},
        {"second up first, goes first", {{'u', 2}, {'u', 1}, {'d', 2}, {'d', 1}}},
        {"one after the other", {{'u', 1}, {'d', 1}, {'u', 2}, {'d', 2}}},
        {"down and up again between", {{'u', 1}, {'u', 2}, {'d', 1}, {'u', 1}, {'d', 2}, {'d', 1}}},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        stores.clear();
        auto net = std::make_shared<TwoLinks>();
        Store& a = open(std::string("a-") + order.what, net->end(0));
        Store& b = open(std::string("b-") + order.what, net->end(1));
        Watch onA(a), onB(b);
        std::set<LinkId> up;
        for (auto [step, link] : order.steps) {
            if (step == 'u') {
                net->up(link);
                up.insert(link);
            } else {
                net->down(link);
                up.erase(link);
            }
            if (up.empty()) {
                ASSERT_TRUE(waitFor([&] { return a.presence().graph().remotePeers.empty(); }));
                ASSERT_TRUE(waitFor([&] { return b.presence().graph().remotePeers.empty(); }));
                continue;
            }
            expectOnePeer(a, b.siteId(), "Device b-" + std::string(order.what), up.size());
            expectOnePeer(b, a.siteId(), "Device a-" + std::string(order.what), up.size());
        }
        EXPECT_EQ(onA.mostPeersSeen(), 1u);
        EXPECT_EQ(onB.mostPeersSeen(), 1u);
    }
}

// A TCP port free on 127.0.0.1 a moment ago.
std::uint16_t freeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Over TCP with TLS, each device told the other's address: both dial, and
// each lists the other once. When one stops, both its links go, in whatever
// order the sockets close, and the other lists nobody; started again it is
// listed once more.
TEST_F(DocstorePresence, DevicesThatDialEachOtherOverTcpListEachOtherOnce) {
    const std::uint16_t portA = freeTcpPort(), portB = freeTcpPort();
    auto tcp = [](std::uint16_t port, std::uint16_t other) {
        TcpTransport::Config c;
        c.applicationId = "app";
        c.sharedKey = "key";
        c.listenAddress = "127.0.0.1";
        c.port = port;
        c.staticPeers = {{"127.0.0.1", other}};
        return TcpTransport::make(c).value();
    };
    Store& a = open("a", tcp(portA, portB));
    Store& b = open("b", tcp(portB, portA));
    Watch onA(a), onB(b);
    ASSERT_TRUE(waitFor([&] { return a.presence().graph().localPeer.connections.size() == 2; },
                        std::chrono::seconds(20)))
        << "both dials made a link";
    expectOnePeer(a, b.siteId(), "Device b", 2);
    expectOnePeer(b, a.siteId(), "Device a", 2);

    b.stopSync();
    ASSERT_TRUE(waitFor([&] { return a.presence().graph().remotePeers.empty(); }));
    ASSERT_TRUE(b.startSync().ok());
    ASSERT_TRUE(waitFor([&] { return a.presence().graph().remotePeers.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(onA.mostPeersSeen(), 1u);
    EXPECT_EQ(onB.mostPeersSeen(), 1u);
}

} // namespace presencetest
} // namespace docstore
