/*
 * Joins transports within one process by links that hold a message queue for each direction.
 * connect() makes a link, tells both ends and passes on what they sent early; send() queues a
 * message or delivers it at once, and step() delivers a queued one picked at random. A link has
 * two ids, one per end, and m_linkKeys leads from either to its entry in m_links, so the two maps
 * must change together. Methods copy the listeners they need under m_mutex and call them after
 * releasing it, which lets a listener call back into the network.
 */
#include "docstore/MemoryNetwork.h"

#include <openssl/rand.h>

namespace docstore {

// Refers to the network weakly, so its calls do nothing once the network is gone. Listeners are
// filed by name: starting a second endpoint of the same name replaces the first one's listener.
// Stopping leaves the links up, and messages delivered after that are dropped.
class MemoryNetwork::Endpoint : public Transport {
public:
    Endpoint(std::weak_ptr<MemoryNetwork> network, std::string name)
        : m_network(std::move(network)), m_name(std::move(name)) {}
    void start(std::weak_ptr<TransportListener> listener) override {
        if (auto n = m_network.lock()) {
            std::lock_guard lock(n->m_mutex);
            n->m_listeners[m_name] = std::move(listener);
        }
    }
    void stop() override {
        if (auto n = m_network.lock()) {
            std::lock_guard lock(n->m_mutex);
            n->m_listeners.erase(m_name);
        }
    }
    void send(LinkId link, std::string message) override {
        if (auto n = m_network.lock()) n->send(m_name, link, std::move(message));
    }
    void close(LinkId link) override {
        if (auto n = m_network.lock()) n->close(link);
    }

private:
    std::weak_ptr<MemoryNetwork> m_network;
    std::string m_name;
};

std::shared_ptr<Transport> MemoryNetwork::endpoint(const std::string& name) {
    return std::make_shared<Endpoint>(weak_from_this(), name);
}

// The caller must already hold m_mutex, which is not recursive.
std::weak_ptr<TransportListener> MemoryNetwork::listenerOf(const std::string& name) const {
    auto it = m_listeners.find(name);
    return it == m_listeners.end() ? std::weak_ptr<TransportListener>() : it->second;
}

void MemoryNetwork::connect(const std::string& a, const std::string& b) {
    std::weak_ptr<TransportListener> la, lb;
    LinkId ida, idb;
    // What the TLS exporter is to a TCP link: a value of this link alone.
    std::string binding(32, '\0');
    // If no random bytes can be had, both ends are given an empty binding.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(binding.data()), int(binding.size())) != 1) binding.clear();
    {
        std::lock_guard lock(m_mutex);
        std::string k = key(a, b);
        // key() sorts the names, so connecting "b" to "a" finds the link "a|b" and changes
        // nothing.
        if (m_links.count(k)) return;
        Link link;
        // The first link gets ids 1 and 2, so an id alone tells which end is speaking, and 0 is
        // never a link.
        link.a = {a, ++m_next};
        link.b = {b, ++m_next};
        ida = link.a.id;
        idb = link.b.id;
        m_linkKeys[ida] = k;
        m_linkKeys[idb] = k;
        m_links.emplace(k, std::move(link));
        la = listenerOf(a);
        lb = listenerOf(b);
    }
    // The link can already be found here but is not ready, so a message sent from within linkUp is
    // queued rather than delivered.
    if (auto l = la.lock()) l->linkUp(ida, "MemoryLink", "memory:" + b, binding);
    if (auto l = lb.lock()) l->linkUp(idb, "MemoryLink", "memory:" + a, binding);
    // Hands on, in order, what either end sent before the other heard of the
    // link; what is sent meanwhile queues behind it.
    for (;;) {
        std::deque<std::string> toA, toB;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_links.find(key(a, b));
            // The id is compared as well because the pair may have been cut and joined again under
            // the same key; ids only grow, so a differing one means a newer link, which its own
            // connect() call flushes.
            if (it == m_links.end() || it->second.a.id != ida) return; // cut meanwhile
            Link& link = it->second;
            // Emptiness is checked and ready is set under one lock, so no message can slip into a
            // queue between the two and be stranded. Outside automatic mode the queued messages
            // stay for step().
            if (!m_automatic || (link.toA.empty() && link.toB.empty())) {
                link.ready = true;
                return;
            }
            // Swapping empties the queues, so the listeners can be called unlocked while new
            // messages gather for the next round.
            toA.swap(link.toA);
            toB.swap(link.toB);
        }
        for (auto& m : toB)
            if (auto l = lb.lock()) l->received(idb, m);
        for (auto& m : toA)
            if (auto l = la.lock()) l->received(ida, m);
    }
}

void MemoryNetwork::cut(const std::string& a, const std::string& b) {
    std::weak_ptr<TransportListener> la, lb;
    LinkId ida, idb;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_links.find(key(a, b));
        if (it == m_links.end()) return;
        // Ids and listeners are copied out first, since erasing the link destroys its sides along
        // with its queues.
        ida = it->second.a.id;
        idb = it->second.b.id;
        la = listenerOf(it->second.a.owner);
        lb = listenerOf(it->second.b.owner);
        m_linkKeys.erase(ida);
        m_linkKeys.erase(idb);
        m_links.erase(it);
    }
    if (auto l = la.lock()) l->linkDown(ida);
    if (auto l = lb.lock()) l->linkDown(idb);
}

void MemoryNetwork::close(LinkId linkId) {
    std::string a, b;
    {
        std::lock_guard lock(m_mutex);
        auto k = m_linkKeys.find(linkId);
        if (k == m_linkKeys.end()) return;
        const Link& link = m_links.at(k->second);
        // The names are copied because cut() takes the mutex itself, and the link may be gone once
        // the lock is released.
        a = link.a.owner;
        b = link.b.owner;
    }
    cut(a, b);
}

bool MemoryNetwork::connected(const std::string& a, const std::string& b) const {
    std::lock_guard lock(m_mutex);
    return m_links.count(key(a, b)) > 0;
}

void MemoryNetwork::send(const std::string& from, LinkId linkId, std::string message) {
    std::weak_ptr<TransportListener> target;
    LinkId targetLink = 0;
    {
        std::lock_guard lock(m_mutex);
        auto k = m_linkKeys.find(linkId);
        if (k == m_linkKeys.end()) return; // cut: lost
        Link& link = m_links.at(k->second);
        // With ids 1 for a and 2 for b, a message sent on 1 goes to toB and is received on 2, the
        // id by which b knows the link.
        bool fromA = link.a.id == linkId;
        if (!m_automatic || !link.ready) {
            (fromA ? link.toB : link.toA).push_back(std::move(message));
            return;
        }
        const Side& other = fromA ? link.b : link.a;
        target = listenerOf(other.owner);
        targetLink = other.id;
    }
    if (auto l = target.lock()) l->received(targetLink, message);
}

bool MemoryNetwork::step(std::mt19937& random) {
    std::weak_ptr<TransportListener> target;
    LinkId targetLink = 0;
    std::string message;
    {
        std::lock_guard lock(m_mutex);
        // Only queues that hold something are gathered, so the upper bounds size() - 1 below
        // cannot wrap around. Each queue is equally likely to be picked, however long it is. The
        // pointers lead into m_links and hold only under the lock.
        std::vector<std::deque<std::string>*> queues;
        std::vector<const Side*> receivers;
        for (auto& [k, link] : m_links) {
            if (!link.toA.empty()) {
                queues.push_back(&link.toA);
                receivers.push_back(&link.a);
            }
            if (!link.toB.empty()) {
                queues.push_back(&link.toB);
                receivers.push_back(&link.b);
            }
        }
        if (queues.empty()) return false;
        std::size_t pick = std::uniform_int_distribution<std::size_t>(0, queues.size() - 1)(random);
        auto& q = *queues[pick];
        std::size_t at = m_reorder ? std::uniform_int_distribution<std::size_t>(0, q.size() - 1)(random) : 0;
        message = std::move(q[at]);
        q.erase(q.begin() + std::ptrdiff_t(at));
        target = listenerOf(receivers[pick]->owner);
        targetLink = receivers[pick]->id;
    }
    // The message has left its queue even if the receiver has no listener now; it is lost, yet
    // counts as a step.
    if (auto l = target.lock()) l->received(targetLink, message);
    return true;
}

// Replies that listeners send during a step are queued and delivered by the same call, so the
// limit is what ends an exchange in which two ends keep answering each other.
std::size_t MemoryNetwork::drain(std::mt19937& random, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && step(random)) ++n;
    return n;
}

// Messages that connect() has swapped out and is still handing on are not counted.
std::size_t MemoryNetwork::waiting() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& [k, link] : m_links) n += link.toA.size() + link.toB.size();
    return n;
}

} // namespace docstore
