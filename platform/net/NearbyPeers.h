#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Error.h"
#include "base/ObserverList.h"
#include "base/Result.h"

// Sessions between nearby devices, without a server: an advertiser makes a
// device visible for a service and answers invitations, a browser finds the
// devices that advertise it, and a session carries data and files between the
// peers that joined it.
//
// Discovery is a UDP beacon of our own, sent to a multicast group (or, in
// tests, to one address); sessions run over TCP. Nothing here authenticates a
// peer: a display name is what the peer says it is. All delegate calls and
// completions run on the main run loop; all public members are called there.
namespace net::nearby {

inline constexpr const char* kErrorDomain = "NearbyPeersErrorDomain";
enum ErrorCode : long { kNotConnected = 1, kRefused = 2, kTimedOut = 3, kConnectionLost = 4, kFileError = 5, kBadInput = 6 };

// The key of a display name: the decimal text of a 64-bit FNV-1a hash of its
// UTF-8 bytes, taken as signed. The same name gives the same key on every
// device and after every restart, so a stored key finds the peer again.
std::string peerKeyForDisplayName(std::string_view displayName);

// One device on the nearby network. Two ids are the same peer when their
// display name and instance match; the instance tells apart two launches
// that use one name. Where it can be reached is known to the browser only.
struct PeerID {
    std::string displayName;
    std::uint64_t instance = 0;
    std::string address; // set by the browser
    std::uint16_t port = 0;

    // A new local peer, with a random instance.
    static PeerID local(std::string displayName);
    std::string key() const { return peerKeyForDisplayName(displayName); }
    bool operator==(const PeerID& other) const {
        return displayName == other.displayName && instance == other.instance;
    }
};

enum class SessionState : int { NotConnected = 0, Connecting = 1, Connected = 2 };

// Where beacons go and how large what peers send may be.
struct NearbyConfiguration {
    std::string beaconAddress = "239.255.41.27"; // a multicast group, or one address
    std::uint16_t beaconPort = 15028;
    std::string listenAddress = "0.0.0.0";       // sessions' TCP listener
    std::uint16_t listenPort = 0;                // 0: any free port, announced in the beacon
    base::Duration beaconInterval = std::chrono::seconds(1);
    int missedBeaconsUntilLost = 3;
    std::size_t maxDataSize = 8 * 1024 * 1024;
    std::uint64_t maxResourceSize = 4ull * 1024 * 1024 * 1024;
    std::filesystem::path receiveFolder;          // where incoming files are written while they arrive
    // Connections to an advertiser that have not yet invited: past this many
    // a new one is closed at once, and each is closed when it sends no
    // invitation in time, so a peer cannot hold the device's sockets.
    std::size_t maxIdleConnections = 8;
    base::Duration idleConnectionTimeout = std::chrono::seconds(10);
};

// The progress of one file in either direction; observed on the main thread.
class ResourceProgress {
public:
    explicit ResourceProgress(std::uint64_t total) : m_total(total) {}
    std::uint64_t totalUnitCount() const { return m_total; }
    std::uint64_t completedUnitCount() const { return m_completed; }
    double fractionCompleted() const { return m_total == 0 ? 1.0 : double(m_completed) / double(m_total); }
    // Told each new fraction.
    const base::ObserverList<double>& observers() const { return m_observers; }
    void setCompletedUnitCount(std::uint64_t completed);

private:
    std::uint64_t m_total;
    std::uint64_t m_completed = 0;
    base::ObserverList<double> m_observers;
};

// Runs the sockets of the sessions, advertisers and browsers it is handed to.
// It must outlive them; its destructor ends its thread.
class IoThread {
public:
    IoThread();
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;
    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

class Session;

// An invitation to join a session, handed to the advertiser's delegate.
// Answer it once; dropping it unanswered refuses it.
class Invitation {
public:
    struct Impl;
    explicit Invitation(std::shared_ptr<Impl> impl);
    ~Invitation();
    const PeerID& peer() const;
    // False when it was answered before. An inviter that has gone meanwhile
    // shows as "not connected" in the session soon after.
    bool accept(Session& session);
    void refuse();

private:
    std::shared_ptr<Impl> m_impl;
};

class SessionDelegate {
public:
    virtual ~SessionDelegate() = default;
    virtual void sessionPeerDidChangeState(const PeerID& peer, SessionState state) = 0;
    virtual void sessionDidReceiveData(const base::Data& data, const PeerID& peer) = 0;
    virtual void sessionDidStartReceivingResource(const std::string& name, const PeerID& peer,
                                                  const std::shared_ptr<ResourceProgress>& progress) = 0;
    // On success `file` names the received file, which is removed when this
    // returns unless the delegate moved it away; on failure it is none.
    virtual void sessionDidFinishReceivingResource(const std::string& name, const PeerID& peer,
                                                   const std::optional<std::filesystem::path>& file,
                                                   const std::optional<base::Error>& error) = 0;
};

class Session {
public:
    Session(IoThread& io, PeerID myPeer, NearbyConfiguration configuration);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const PeerID& myPeerID() const;
    void setDelegate(std::weak_ptr<SessionDelegate> delegate);

    // Invites a peer the browser found. Once it accepts it is "connecting",
    // then "connected"; a refusal or no answer within `timeout` ends it as
    // "not connected" without "connecting" before.
    void invitePeer(const PeerID& peer, base::Duration timeout = std::chrono::seconds(10));
    std::vector<PeerID> connectedPeers() const;

    // Reliable and in order, per peer. Fails when a peer is not connected or
    // the data is larger than a peer would take.
    base::Result<void> sendData(const base::Data& data, const std::vector<PeerID>& peers);
    // Streams a file; `completion` hears once, none on success.
    std::shared_ptr<ResourceProgress> sendResource(const std::filesystem::path& file, const std::string& name,
                                                   const PeerID& peer,
                                                   std::function<void(std::optional<base::Error>)> completion);
    // Leaves the session: every peer becomes "not connected".
    void disconnect();

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::shared_ptr<Impl> m_impl;
};

class AdvertiserDelegate {
public:
    virtual ~AdvertiserDelegate() = default;
    virtual void advertiserDidReceiveInvitation(const PeerID& peer, std::shared_ptr<Invitation> invitation) = 0;
    virtual void advertiserDidNotStartAdvertising(const base::Error& error) = 0;
};

class Advertiser {
public:
    Advertiser(IoThread& io, PeerID myPeer, std::string serviceType, NearbyConfiguration configuration);
    ~Advertiser();
    Advertiser(const Advertiser&) = delete;
    Advertiser& operator=(const Advertiser&) = delete;

    void setDelegate(std::weak_ptr<AdvertiserDelegate> delegate);
    // Opens the listener and sends the first beacon at once, then one per
    // interval. A failure is told to the delegate.
    void startAdvertisingPeer();
    // Says goodbye to browsers and closes the listener; pending invitations end.
    void stopAdvertisingPeer();
    bool isAdvertising() const;
    // The listener's port while advertising.
    std::uint16_t port() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

class BrowserDelegate {
public:
    virtual ~BrowserDelegate() = default;
    virtual void browserFoundPeer(const PeerID& peer) = 0;
    virtual void browserLostPeer(const PeerID& peer) = 0;
    virtual void browserDidNotStartBrowsing(const base::Error& error) = 0;
};

class Browser {
public:
    Browser(IoThread& io, PeerID myPeer, std::string serviceType, NearbyConfiguration configuration);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    void setDelegate(std::weak_ptr<BrowserDelegate> delegate);
    void startBrowsingForPeers();
    void stopBrowsingForPeers();
    bool isBrowsing() const;
    // The port beacons are received on while browsing (useful with port 0).
    std::uint16_t port() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace net::nearby
