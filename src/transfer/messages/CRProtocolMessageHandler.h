#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/Data.h"
#include "base/NotificationCenter.h"
#include "base/ObserverList.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "base/Value.h"
#include "sec/Digest.h"
#include "transfer/messages/CRProtocolTransport.h"
#include "transfer/model/CRProtocolMessageManager.h"

namespace corvane {

// What the handler asks of the screens: the crew's answer to a request, and
// what the crew is told.
class CRProtocolMessageHandlerDelegate {
public:
    virtual ~CRProtocolMessageHandlerDelegate() = default;
    // A peer asks to connect; `answer(true)` accepts. An answer that comes
    // after the connection ended is ignored.
    virtual void connectionRequested(const std::string& deviceName, std::function<void(bool accept)> answer) = 0;
    // The link is up and accepted (true) or has been lost (false).
    virtual void connectionStateChanged(bool established) = 0;
    // The peer refused a file this device sent.
    virtual void fileRejected() = 0;
};

// The protocol state machine of one device link. It speaks through a
// `CRProtocolTransport` and trusts nothing the peer sends:
// - acceptance belongs to one connection and ends with it; until then only a
//   request, a ping, a close and the answer to a request of ours pass;
// - replies of MessageType "1" or "2" count only for a request id this
//   device is waiting on;
// - raw mode is armed only for a file the peer announced, with the announced
//   count; the file streams into a temporary file and becomes visible in the
//   incoming folder only when complete and matching its "DataHash";
// - a peer's "FileName" is only ever a name (CRTransferNames), never a path.
// Main queue only.
class CRProtocolMessageHandler final : public CRProtocolTransportListener,
                                       public std::enable_shared_from_this<CRProtocolMessageHandler> {
public:
    struct Services {
        std::shared_ptr<CRProtocolTransport> transport;
        std::weak_ptr<CRProtocolMessageHandlerDelegate> delegate;
        base::NotificationCenter* notificationCenter = nullptr;
        CRProtocolMessageLimits limits;
        // Where incoming files are written while they arrive (the
        // container's temporary folder), and where complete ones are stored.
        std::filesystem::path temporaryFolder;
        std::filesystem::path incomingFolder;
        // This device as the peer sees it ("DeviceName", "UserName").
        std::string deviceName;
        std::string userName;
    };

    // What is missing from `services`, as an error naming it.
    static base::Result<void> verify(const Services& services);
    // Registers itself as the transport's listener.
    static base::Result<std::shared_ptr<CRProtocolMessageHandler>> create(Services services);
    ~CRProtocolMessageHandler() override;

    bool connectionAccepted() const { return m_connectionAccepted; }
    const std::string& connectedDeviceName() const { return m_connectedDeviceName; }
    // The properties that name this device in every message.
    base::ValueDictionary initialCustomProperties() const;
    // The signed-in user changed: its name goes into the messages from now on.
    void setUserName(std::string userName) { m_services.userName = std::move(userName); }

    // Asks the peer to connect (status 0).
    void sendRequestConnection();
    void sendPingMessage();
    // Tells the peer and closes the link.
    void closeConnection();
    // Status 1 with exactly these properties. A "RequestId" among them is
    // remembered, so the peer's reply ("MessageType" "1" or "2") is heard.
    void sendCustomMessage(const std::string& module, base::ValueDictionary customProperties);
    // Announces a file (status 7) and sends it once the peer accepts it:
    // streamed as raw bytes to a version-2 peer, inline to a version-1 one.
    // Answers the request id; with a "MessageType" among the properties the
    // peer's reply to it is heard.
    base::Result<std::string> sendFile(const std::filesystem::path& path, const std::string& fileName,
                                       const std::string& module, base::ValueDictionary customProperties = {});
    // Files announced by this device and not yet sent (tests, screens).
    std::size_t outgoingFileCount() const { return m_outgoing.size(); }
    // How each file of `sendFile` ended, once per request id: sent whole, or
    // why not (refused, unreadable or changed, the link ended first).
    using FileOutcome = std::function<void(const std::string& requestId, const base::Result<void>& outcome)>;
    base::ObserverToken observeFileOutcomes(FileOutcome observer) const { return m_fileOutcomes.add(std::move(observer)); }

    // CRProtocolTransportListener
    void transportDidOpen() override;
    void transportDidReceiveMessage(base::ByteView message) override;
    void transportDidReceiveRawBytes(base::ByteView piece) override;
    void transportDidClose() override;

private:
    struct Outgoing {
        std::filesystem::path path;
        std::string fileName;
        std::string module;
        std::int64_t size = 0;
        base::ValueDictionary customProperties;
        bool sending = false;
        std::int64_t sent = 0;
        // The peer accepted it while another file was streaming: the
        // version of its reply, to send it when that one is done.
        std::optional<std::int64_t> acceptedVersion;
    };
    struct Incoming {
        std::string requestId;
        std::string fileName; // already a safe local name
        std::string module;
        std::int64_t size = 0;
        base::ValueDictionary customProperties;
        std::string expectedHash; // lower-case hex; empty when the peer gave none
        std::filesystem::path temporaryPath;
        std::ofstream stream;
        sec::Digest digest{sec::DigestAlgorithm::MD5};
        std::int64_t received = 0;
        bool rawArmed = false;
    };

    explicit CRProtocolMessageHandler(Services services);

    void send(CRProtocolStatus status, const std::optional<std::string>& module, base::ValueDictionary properties,
              const std::optional<base::Data>& payload = std::nullopt,
              const std::optional<std::string>& fileName = std::nullopt, std::optional<std::int64_t> size = std::nullopt);
    void sendText(const std::string& text);
    void dispatch(const CRProtocolMessage& message);
    void handleRequest(const CRProtocolMessage& message);
    void handleData(const CRProtocolMessage& message);
    void handleAnnouncement(const CRProtocolMessage& message);
    void handleFileAccepted(const CRProtocolMessage& message);
    void handleFileRejected(const CRProtocolMessage& message);
    void startSending(const std::string& key, std::int64_t peerVersion);
    void sendNextAccepted();
    void sendRawPiece(std::string requestId, std::uint64_t connection);
    void finishIncoming();
    void rejectIncoming(const std::string& why);
    base::Result<std::filesystem::path> storeIncoming(Incoming& incoming);
    void postReceived(const CRProtocolMessage& message, std::optional<std::filesystem::path> path);
    void resetConnectionState();

    Services m_services;
    CRProtocolMessageManager m_codec;
    base::SequenceChecker m_sequence{"CRProtocolMessageHandler"};

    // One number per connection: answers and completions of an earlier
    // connection are ignored.
    std::uint64_t m_connection = 0;
    bool m_requestSent = false;
    bool m_connectionAccepted = false;
    std::string m_connectedDeviceName;
    std::set<std::string> m_pendingReplies;
    std::map<std::string, Outgoing> m_outgoing;
    base::ObserverList<const std::string&, const base::Result<void>&> m_fileOutcomes;
    std::map<std::string, std::unique_ptr<Incoming>> m_incoming;
    // The file whose raw bytes are arriving now.
    Incoming* m_receiving = nullptr;
    // Reader of the file being streamed out.
    std::ifstream m_sendStream;
};

} // namespace corvane
