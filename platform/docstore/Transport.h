#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace docstore {

using LinkId = std::uint64_t;

// What a transport tells the store about its links. Calls may come on any
// thread; the store moves them onto its own sequence.
class TransportListener {
public:
    virtual ~TransportListener() = default;
    // A link to a device came up. `type` names the kind ("MemoryLink",
    // "TCP"), `address` the far end as the transport knows it. `binding` is
    // a value both ends of this one link share and nobody else knows (the
    // TLS exporter of the session): a signature over it proves a key on
    // this link and is worth nothing on another. Empty: the link has none,
    // and nothing can be proven on it.
    virtual void linkUp(LinkId link, const std::string& type, const std::string& address,
                        const std::string& binding) = 0;
    virtual void linkDown(LinkId link) = 0;
    virtual void received(LinkId link, const std::string& message) = 0;
    // The same, the message handed over: a listener that keeps it or moves it
    // to another thread takes it as it is, with no copy of its bytes.
    virtual void receivedOwned(LinkId link, std::string&& message) {
        received(link, static_cast<const std::string&>(message));
    }
};

// A way to reach other devices: delivers whole messages, in order, per link.
class Transport {
public:
    virtual ~Transport() = default;
    // The listener is held weakly: a transport never keeps its store alive.
    virtual void start(std::weak_ptr<TransportListener> listener) = 0;
    virtual void stop() = 0;
    virtual void send(LinkId link, std::string message) = 0;
    // Ends a link (a peer that failed to prove itself); linkDown follows.
    virtual void close(LinkId link) = 0;
};

} // namespace docstore
