#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "docstore/DeviceKey.h"
#include "docstore/Engine.h"
#include "docstore/Transport.h"
#include "docstore/Wire.h"

namespace docstore {

// A device at the far end of a link, as its hello named and proved it.
struct RemotePeer {
    LinkId link = 0;
    std::string site;
    std::vector<std::uint8_t> key; // the public key the site id stands for, proven on this link
    std::string deviceName;
    std::string connectionType;
    std::string address;
    int blobs = 1; // the attachment protocol its hello named (wire::Hello)
    // A pull asked since the hello (or since the subscriptions grew) came
    // back with the last of its changes: this store holds what the peer
    // held then (PresencePeer::caughtUp).
    bool caughtUp = false;
};

// Keeps one engine in step with the devices its transport reaches. Each side
// pulls "the changes of your log above my watermark for you" for the
// collections it subscribes to, in batches of at most 1,000 registers, one
// batch in flight per link; a store that takes changes pokes its other
// links, so devices that never met converge through a third. Merging is
// idempotent and order-free, so duplicates and late replies do no harm; a
// reply to a request that is no longer current is dropped.
//
// A peer counts (is listed, is pulled from) only once its hello proved its
// site id: the hello carries the public key the site id stands for and its
// signature of the link's binding value, which only the two ends of that
// link know. A hello without that proof, with a key of another site, or
// signed for another link, is refused and the link closed, so a device of
// the operator cannot appear under another's site id. Stores of an earlier
// build send no proof and are refused the same way.
//
// Not thread-safe: every call (also the TransportListener ones) comes on the
// owner's sequence. It calls its hooks on that sequence, with no lock held.
class Replicator : public TransportListener {
public:
    struct Hooks {
        // Collections whose documents changed by a peer's changes.
        std::function<void(const std::set<std::string>&)> changed;
        std::function<void()> peersChanged;
        // Attachment bytes: at most `max` of them from `offset` and the file's
        // length, or none.
        std::function<std::optional<std::pair<std::string, std::int64_t>>(const std::string& id, std::int64_t offset,
                                                                           std::int64_t max)>
            readBlob;
        std::function<void(LinkId, const wire::BlobPart&)> blobPart;
        std::function<void(LinkId, const std::string& id)> blobNone;
        std::function<void(const std::string& what)> log;
    };

    // `key` is the one the engine's site id stands for (siteIdOfKey).
    Replicator(Engine& engine, std::shared_ptr<const DeviceKey> key, std::shared_ptr<Transport> transport,
               std::string deviceName, Hooks hooks);

    // Collections this store pulls; a collection added later starts from its
    // own watermark (0 on first use).
    void setSubscriptions(std::set<std::string> collections);
    // After a local commit: tells every peer there is more to pull.
    void localChanged();
    // `length` 0 asks for one piece the way every peer understands; a
    // length asks for a range, of a peer whose hello named protocol 2.
    void requestBlob(LinkId link, const std::string& id, std::int64_t offset, std::int64_t length = 0);
    // Named in the hellos of links made from now on.
    void setDeviceName(std::string name) { m_deviceName = std::move(name); }
    std::vector<RemotePeer> peers() const;

    void linkUp(LinkId link, const std::string& type, const std::string& address, const std::string& binding) override;
    void linkDown(LinkId link) override;
    void received(LinkId link, const std::string& message) override;
    void receivedOwned(LinkId link, std::string&& message) override;

private:
    void handle(LinkId link, base::Result<wire::Message> message);
    struct Link {
        RemotePeer peer;
        std::string binding;
        bool helloSeen = false;
        bool pulling = false;
        bool again = false;
        std::uint64_t request = 0;
        std::map<std::string, std::int64_t> asked;
        // The first request whose answer can make the peer caught up: one
        // asked before the subscriptions grew lacks the new collections.
        std::uint64_t catchUpFrom = 0;
    };

    void send(LinkId link, const wire::Message& message);
    void pull(Link& link);
    void handle(Link& link, const wire::Hello& m);
    // Why a hello does not prove its site on `link`; empty when it does.
    std::string unproven(const Link& link, const wire::Hello& m) const;
    void handle(Link& link, const wire::Pull& m);
    void handle(Link& link, const wire::Batch& m);
    void handle(Link& link, const wire::BlobGet& m);
    void log(const std::string& what) const;

    Engine& m_engine;
    std::shared_ptr<const DeviceKey> m_key;
    std::shared_ptr<Transport> m_transport;
    std::string m_deviceName;
    Hooks m_hooks;
    std::set<std::string> m_subscriptions;
    std::map<LinkId, Link> m_links;
    std::uint64_t m_nextRequest = 0;
};

} // namespace docstore
