#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "docstore/Discovery.h"
#include "docstore/Transport.h"

namespace docstore {

// Links to other stores over TCP on the local network, each message a frame
// of a 4-byte big-endian length and the bytes. With `tls` on (the default)
// every link is TLS 1.3 with an external pre-shared key derived from the
// operator's shared key by HKDF-SHA256 (salt: the application id), in
// psk_dhe_ke mode: only devices holding the key connect, and each session
// has keys of its own. The key is never logged. A link's binding value
// (Transport::linkUp) is the session's TLS exporter; without TLS it has none.
//
// With a beacon configured, the transport announces its port on the local
// network and dials the devices of the same application it hears (of two
// devices, the one with the lower instance dials, so a pair gets one link).
//
// Sockets run on an I/O thread of the transport's own; the listener is
// called there and moves the work onto its store's queue.
class TcpTransport : public Transport {
public:
    struct Config {
        std::string applicationId;
        std::string sharedKey;
        std::string listenAddress = "0.0.0.0";
        std::uint16_t port = 0; // 0: any free port (see port())
        bool listen = true;
        // Devices to reach without discovery: "host", port. Retried while unreachable.
        std::vector<std::pair<std::string, std::uint16_t>> staticPeers;
        bool tls = true;
        // None: no discovery, only the static peers.
        std::optional<BeaconConfig> beacon;
    };

    static constexpr std::size_t kMaxFrameBytes = 64 * 1024 * 1024;
    // What may wait to be written to one link. A peer that asks and never
    // reads would otherwise make us hold whatever it asked for; its link is
    // closed instead. Honest peers stay far below: one batch and the
    // attachment bytes they asked for at a time.
    static constexpr std::size_t kMaxOutboxBytes = 4 * kMaxFrameBytes;

    // Binds the listening socket at once, so the port is known before start().
    static base::Result<std::shared_ptr<TcpTransport>> make(Config config);
    ~TcpTransport() override;

    std::uint16_t port() const;
    // Whether beacons are sent and heard (their sockets could be opened).
    bool discovering() const;

    void start(std::weak_ptr<TransportListener> listener) override;
    void stop() override;
    void send(LinkId link, std::string message) override;
    void close(LinkId link) override;

    struct Impl;

private:
    explicit TcpTransport(std::shared_ptr<Impl> impl) : m(std::move(impl)) {}
    std::shared_ptr<Impl> m;
};

// The 32-byte key both ends of a link derive from the shared key (exposed
// for tests: two devices with one shared key derive one key).
std::string derivePresharedKey(const std::string& applicationId, const std::string& sharedKey);

} // namespace docstore
