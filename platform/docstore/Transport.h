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
    // "TCP"), `address` the far end as the transport knows it.
    virtual void linkUp(LinkId link, const std::string& type, const std::string& address) = 0;
    virtual void linkDown(LinkId link) = 0;
    virtual void received(LinkId link, const std::string& message) = 0;
};

// A way to reach other devices: delivers whole messages, in order, per link.
class Transport {
public:
    virtual ~Transport() = default;
    // The listener is held weakly: a transport never keeps its store alive.
    virtual void start(std::weak_ptr<TransportListener> listener) = 0;
    virtual void stop() = 0;
    virtual void send(LinkId link, std::string message) = 0;
};

} // namespace docstore
