/*
 * Lets a test run code against CRDeviceLinks without a network. The code under test reads the
 * public fields through the overridden getters and leaves its traces in calls, connects and sent,
 * while the test pushes events to the registered observers. Nothing follows by itself: connect
 * changes neither connected flag, and foundPeers returns just what the test put in peers.
 */
#pragma once

#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "transfer/devices/CRDeviceLinks.h"

namespace corvane {

// The device links as a test drives them: settings, found peers and
// connected state set by hand, events sent by hand, calls recorded.
class FakeDeviceLinks : public CRDeviceLinks {
public:
    bool multiPeer = true;
    bool tcp = true;
    bool peerConnected = false;
    bool tcpConnected = false;
    std::vector<CRNearbyDevice> peers;
    std::vector<std::string> calls;
    std::vector<CRNearbyDevice> connects;
    struct Sent {
        std::filesystem::path path;
        std::string fileName, module;
        // Kept, not called: a sent file stays pending until the test invokes this with success or
        // an error.
        std::function<void(base::Result<void>)> done;
    };
    std::vector<Sent> sent;

    bool multiPeerModeEnabled() const override { return multiPeer; }
    bool tcpModeEnabled() const override { return tcp; }
    void startBrowsing() override { calls.push_back("startBrowsing"); }
    void stopBrowsing() override { calls.push_back("stopBrowsing"); }
    void startListening() override { calls.push_back("startListening"); }
    void resumeAnnouncing() override { calls.push_back("resumeAnnouncing"); }
    std::vector<CRNearbyDevice> foundPeers() const override { return peers; }
    void connect(const CRNearbyDevice& device) override {
        // Both records grow together: the text shows the order among other calls, such as "connect
        // k1" for key k1, and connects keeps the whole device.
        calls.push_back("connect " + device.key);
        connects.push_back(device);
    }
    bool hasConnectedPeer() const override { return peerConnected; }
    bool isTCPConnected() const override { return tcpConnected; }
    base::ObserverToken observe(std::function<void(const CRDeviceLinkEvent&)> observer) override {
        return m_observers.add(std::move(observer));
    }
    void sendFile(const std::filesystem::path& path, const std::string& fileName, const std::string& module,
                  std::function<void(base::Result<void>)> done) override {
        sent.push_back({path, fileName, module, std::move(done)});
    }

    void send(const CRDeviceLinkEvent& event) {
        m_observers.notify(event);
    }
    void announce(const std::string& address, const std::string& name) {
        // Sets kind, address and display name only; a test that needs more builds its own event
        // and passes it to send.
        CRDeviceLinkEvent event;
        event.kind = CRDeviceLinkEvent::Kind::announced;
        event.address = address;
        event.displayName = name;
        send(event);
    }

private:
    base::ObserverList<const CRDeviceLinkEvent&> m_observers;
};

} // namespace corvane
