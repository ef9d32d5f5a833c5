#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "docstore/Transport.h"

namespace docstore {

// Many stores in one process, joined by links the test makes, cuts, heals and
// reorders. Messages wait on their link until the test delivers them with
// step() (one at a time, in an order the test's random source picks), or, in
// automatic mode, are handed on as they are sent. A cut link loses what it
// held, as a broken connection would. Each link has a random binding value
// of its own, as a TLS session's exporter (Transport::linkUp).
//
// Thread-safe; listeners are called with no lock held.
class MemoryNetwork : public std::enable_shared_from_this<MemoryNetwork> {
public:
    static std::shared_ptr<MemoryNetwork> make() { return std::shared_ptr<MemoryNetwork>(new MemoryNetwork()); }

    // The transport of one device on this network, named for the test.
    std::shared_ptr<Transport> endpoint(const std::string& name);

    void connect(const std::string& a, const std::string& b);
    void cut(const std::string& a, const std::string& b);
    bool connected(const std::string& a, const std::string& b) const;
    // Deliver sends at once instead of waiting for step().
    void setAutomatic(bool automatic) { m_automatic = automatic; }
    // Let step() take any waiting message of a link, not only its oldest.
    void setReorderWithinLinks(bool reorder) { m_reorder = reorder; }

    // Delivers one waiting message; false when none waits.
    bool step(std::mt19937& random);
    // Delivers until nothing waits or `limit` messages went; answers how many.
    std::size_t drain(std::mt19937& random, std::size_t limit = 1'000'000);
    std::size_t waiting() const;

private:
    class Endpoint;
    struct Side {
        std::string owner;
        LinkId id = 0;
    };
    struct Link {
        Side a, b;
        std::deque<std::string> toA, toB;
        // In automatic mode, what is sent before both ends heard linkUp waits
        // here, so that no end hears a message on a link it does not know yet.
        bool ready = false;
    };

    MemoryNetwork() = default;
    void send(const std::string& from, LinkId link, std::string message);
    // One end closed the link: it is cut.
    void close(LinkId link);
    std::weak_ptr<TransportListener> listenerOf(const std::string& name) const;
    std::string key(const std::string& a, const std::string& b) const { return a < b ? a + "|" + b : b + "|" + a; }

    mutable std::mutex m_mutex;
    std::map<std::string, std::weak_ptr<TransportListener>> m_listeners;
    std::map<std::string, Link> m_links; // by key(a, b)
    std::map<LinkId, std::string> m_linkKeys;
    LinkId m_next = 0;
    bool m_automatic = false;
    bool m_reorder = false;
};

} // namespace docstore
