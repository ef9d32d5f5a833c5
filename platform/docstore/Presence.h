#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace docstore {

class StoreCore;

// A link between two peers, named by the two ends' peer keys.
struct PeerConnection {
    std::string type;    // "MemoryLink", "TCP"
    std::string rawName; // the transport's own name of the link
    std::string end1;
    std::string end2;
    bool operator==(const PeerConnection&) const = default;
};

struct PresencePeer {
    std::string deviceName;
    // The device's Ed25519 public key, which its hello proved on its link,
    // and the site id it stands for (its hex digits). Only proven devices
    // are listed.
    std::vector<std::uint8_t> peerKey;
    std::string peerKeyString;
    std::string address;               // how this store reaches it; empty for the local peer
    std::vector<PeerConnection> connections;
    // Whether this store has taken in what the device held, in the
    // collections it subscribes to, when they met (or when a subscription
    // was added since): until then a document of it here may be older than
    // the device's, which may have changed or deleted it while apart.
    bool caughtUp = false;
    bool operator==(const PresencePeer&) const = default;
};

struct PresenceGraph {
    PresencePeer localPeer;
    std::vector<PresencePeer> remotePeers;
};

// Stops the deliveries when stopped or dropped.
class PresenceObserver {
public:
    explicit PresenceObserver(std::function<void()> stop) : m_stop(std::move(stop)) {}
    ~PresenceObserver() { stop(); }
    PresenceObserver(const PresenceObserver&) = delete;
    PresenceObserver& operator=(const PresenceObserver&) = delete;
    void stop() {
        if (auto s = std::exchange(m_stop, nullptr)) s();
    }

private:
    std::function<void()> m_stop;
};

// Who is there. The handler runs on the store's own thread, soon after it is
// registered and after every change of the graph, with the whole graph.
class Presence {
public:
    explicit Presence(std::weak_ptr<StoreCore> core) : m_core(std::move(core)) {}
    std::unique_ptr<PresenceObserver> observe(std::function<void(const PresenceGraph&)> handler);
    // The graph as it stands; empty remote peers when the store is gone.
    PresenceGraph graph() const;

private:
    std::weak_ptr<StoreCore> m_core;
};

} // namespace docstore
