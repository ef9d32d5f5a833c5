/*
 * Speaks the device protocol over a transport: the connection handshake, custom messages, and
 * files in both directions. Data and file messages are handled once m_connectionAccepted is set.
 * An outgoing file is announced by sendFile, waits in m_outgoing for the peer's acceptance, and
 * then goes inside one message (version 1) or raw, piece by piece (version 2 and up). An incoming
 * file gets an entry in m_incoming when announced, is written to a temporary file while hashed,
 * and is moved to the incoming folder once it checks out. m_sendStream and m_receiving mark the
 * file under way in each direction, and m_connection changes on every open and close so that late
 * callbacks can tell their link is gone.
 */
#include "transfer/messages/CRProtocolMessageHandler.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "base/FileManager.h"
#include "base/UUID.h"
#include "base/WeakHandle.h"
#include "core/services/CRConnectionNotifications.h"
#include "log/Log.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"
#include "transfer/model/CRTransferNames.h"

namespace corvane {

namespace {

// Raw file data goes out in pieces of this size, each after the previous one
// has been handed to the link: memory stays flat whatever the file's size.
constexpr std::size_t kRawPieceBytes = 1024 * 1024;
// Numbered copies tried before a received file is refused for its name.
constexpr int kMaxNumberedCopies = 1000;
// Files a peer may have announced and not yet sent; more are refused, so a
// peer cannot make this device hold an entry per message.
constexpr std::size_t kMaxAnnouncedFiles = 16;

// The fallback stands in for a missing key or a value that is not text. A text that is present but
// empty is returned as it is, so a device name of "" does not become "No Device Name".
std::string textProperty(const base::ValueDictionary& properties, const char* key, std::string fallback = {}) {
    const auto found = properties.find(key);
    if (found == properties.end()) return fallback;
    if (auto text = found->second.stringValue()) return *text;
    return fallback;
}

// Takes out the space character alone; tabs and other blanks stay. "my plan.pdf" becomes
// "myplan.pdf".
std::string withoutSpaces(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// Two digits a byte, high half first: 0xAF gives "af". The lower case matters, as finishIncoming()
// compares the result character by character with a hash that went through lowered().
std::string lowerHex(base::ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

// Changes A to Z and nothing else, whatever the locale, so the bytes of non-ASCII UTF-8 text pass
// through untouched.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

base::Error handlerError(const std::string& reason) {
    return base::Error("CRProtocolMessageHandlerErrorDomain", 1, reason);
}

} // namespace

// Collects the name of every missing service, so one error lists them together. The delegate is
// not demanded: it is held weakly, and each use copes with its absence.
base::Result<void> CRProtocolMessageHandler::verify(const Services& services) {
    std::string missing;
    if (!services.transport) missing += " transport";
    if (!services.notificationCenter) missing += " notificationCenter";
    if (services.temporaryFolder.empty()) missing += " temporaryFolder";
    if (services.incomingFolder.empty()) missing += " incomingFolder";
    if (!missing.empty()) return handlerError("The protocol message handler lacks:" + missing);
    return {};
}

base::Result<std::shared_ptr<CRProtocolMessageHandler>> CRProtocolMessageHandler::create(Services services) {
    if (auto verified = verify(services); !verified) return verified.error();
    std::shared_ptr<CRProtocolMessageHandler> handler(new CRProtocolMessageHandler(std::move(services)));
    // The message limit is set before the listener, so it is in place before this handler hears of
    // a connection. The listener is registered here and not in the constructor because it is kept
    // as a weak_ptr, which needs the finished shared_ptr.
    handler->m_services.transport->setMaxMessageBytes(handler->m_services.limits.maxMessageBytes());
    handler->m_services.transport->setListener(handler);
    return handler;
}

CRProtocolMessageHandler::CRProtocolMessageHandler(Services services) : m_services(std::move(services)) {}

// Resetting here removes part files still on disk and gives files not yet sent their failure
// outcome.
CRProtocolMessageHandler::~CRProtocolMessageHandler() { resetConnectionState(); }

base::ValueDictionary CRProtocolMessageHandler::initialCustomProperties() const {
    return {{"DeviceName", base::Value(m_services.deviceName)},
            {"UserName", base::Value(m_services.userName.empty() ? std::string("No User") : m_services.userName)},
            {"Platform", base::Value("iOS")}};
}

// MARK: Sending

void CRProtocolMessageHandler::send(CRProtocolStatus status, const std::optional<std::string>& module,
                                    base::ValueDictionary properties, const std::optional<base::Data>& payload,
                                    const std::optional<std::string>& fileName, std::optional<std::int64_t> size) {
    sendText(m_codec.makeProtocolMessage(status, payload, module, fileName, size, std::move(properties)));
}

void CRProtocolMessageHandler::sendText(const std::string& text) {
    m_services.transport->sendMessage(base::byteView(text));
}

void CRProtocolMessageHandler::sendRequestConnection() {
    m_sequence.check();
    // dispatch() honours connectionAccepted and connectionRefused only with this set, so a peer
    // cannot declare itself accepted without having been asked.
    m_requestSent = true;
    send(CRProtocolStatus::connectionRequest, std::nullopt, initialCustomProperties());
}

void CRProtocolMessageHandler::sendPingMessage() {
    m_sequence.check();
    send(CRProtocolStatus::ping, std::nullopt, initialCustomProperties());
}

void CRProtocolMessageHandler::closeConnection() {
    m_sequence.check();
    if (m_services.transport->isConnected()) {
        send(CRProtocolStatus::close, std::nullopt, initialCustomProperties());
        // The transport answers with transportDidClose, which resets and posts.
        m_services.transport->close();
        return;
    }
    // With no link there is no transport callback to wait for, so the same reset and notification
    // are run directly.
    transportDidClose();
}

void CRProtocolMessageHandler::sendCustomMessage(const std::string& module, base::ValueDictionary customProperties) {
    m_sequence.check();
    const std::string requestId = textProperty(customProperties, "RequestId");
    // Remembers that an answer is due: handleData() takes a reply of "MessageType" 1 or 2 only if
    // its request id is in this set. A message without an id expects no reply.
    if (!requestId.empty()) m_pendingReplies.insert(requestId);
    send(CRProtocolStatus::data, module, std::move(customProperties));
}

// Announces the file and returns; no file bytes leave until the peer answers with fileAccepted.
// The returned request id is the one under which m_fileOutcomes later reports the result.
base::Result<std::string> CRProtocolMessageHandler::sendFile(const std::filesystem::path& path,
                                                             const std::string& fileName, const std::string& module,
                                                             base::ValueDictionary customProperties) {
    m_sequence.check();
    if (!m_connectionAccepted) return handlerError("No accepted connection to send \"" + fileName + "\" to.");
    std::error_code error;
    // The size is fixed at this point and promised to the peer. Sending fails later if the file no
    // longer yields that many bytes.
    const auto size = std::filesystem::file_size(path, error);
    if (error) return handlerError("Cannot read \"" + path.string() + "\": " + error.message());
    if (static_cast<std::int64_t>(size) > m_services.limits.maxPayloadBytes) {
        return handlerError("\"" + fileName + "\" is larger than a peer accepts.");
    }

    const std::string requestId = base::UUID::random().uuidString();
    // A file sent with a "MessageType" (a briefing package) waits for the
    // peer's answer under its request id.
    if (customProperties.count("MessageType") != 0) m_pendingReplies.insert(requestId);
    const std::string name = withoutSpaces(fileName);
    // extension() includes the dot, so the first character is cut off: "a.pdf" gives ".pdf" and
    // then "pdf". For a name without an extension the min() yields 0, since substr(1) on an empty
    // string would throw.
    base::ValueDictionary properties{
        {"RequestId", base::Value(requestId)},
        {"OriginFileType",
         base::Value(m_codec.mimeTypeForFileExtension(std::filesystem::path(name).extension().string().substr(
             std::min<std::size_t>(1, std::filesystem::path(name).extension().string().size()))))}};
    for (auto& [key, value] : customProperties) properties[key] = std::move(value);
    // Merged last, so this device's own "DeviceName", "UserName" and "Platform" replace values a
    // caller gave under the same keys.
    for (auto& [key, value] : initialCustomProperties()) properties[key] = std::move(value);

    Outgoing outgoing;
    outgoing.path = path;
    outgoing.fileName = name;
    outgoing.module = module;
    outgoing.size = static_cast<std::int64_t>(size);
    outgoing.customProperties = properties;
    // The entry is stored before the announcement goes out, so the peer's answer finds it. The
    // properties are kept as well, because the later data message repeats them.
    m_outgoing[requestId] = std::move(outgoing);
    send(CRProtocolStatus::fileAnnouncement, module, std::move(properties), std::nullopt, name,
         static_cast<std::int64_t>(size));
    return requestId;
}

// MARK: Connection events

void CRProtocolMessageHandler::transportDidOpen() {
    m_sequence.check();
    resetConnectionState();
    // A callback that captured the old number no longer matches. One made on connection 5 finds 6
    // after the close and 7 after the next open, and gives up.
    ++m_connection;
}

void CRProtocolMessageHandler::transportDidClose() {
    m_sequence.check();
    // Read before the reset clears it. The delegate hears of a loss only if the connection had
    // been accepted, while the notification is posted in either case.
    const bool wasAccepted = m_connectionAccepted;
    resetConnectionState();
    ++m_connection;
    m_services.notificationCenter->post(kTCPLostConnectionNotification);
    if (wasAccepted) {
        if (auto delegate = m_services.delegate.lock()) delegate->connectionStateChanged(false);
    }
}

// Returns the handler to its state before any handshake. Both transport events and the destructor
// come through here, so anything kept per connection has to be cleared in this method.
void CRProtocolMessageHandler::resetConnectionState() {
    m_requestSent = false;
    m_connectionAccepted = false;
    m_connectedDeviceName.clear();
    m_pendingReplies.clear();
    // The ids are set aside and notified at the very end. Whoever hears an outcome may call back
    // into the handler, which must find the state already cleared and no loop running over
    // m_outgoing.
    std::vector<std::string> unsent;
    for (const auto& [requestId, outgoing] : m_outgoing) unsent.push_back(requestId);
    m_outgoing.clear();
    m_sendStream = std::ifstream();
    // Points into an entry of m_incoming, so it is dropped before the entries are destroyed.
    m_receiving = nullptr;
    for (auto& [requestId, incoming] : m_incoming) {
        if (incoming->stream.is_open()) incoming->stream.close();
        // The path is set from the moment a part file is opened until it is moved to its final
        // place. An entry that was merely announced has none, and nothing is deleted for it.
        if (!incoming->temporaryPath.empty()) {
            std::error_code ignored;
            std::filesystem::remove(incoming->temporaryPath, ignored);
        }
    }
    m_incoming.clear();
    for (const auto& requestId : unsent)
        m_fileOutcomes.notify(requestId, handlerError("The link ended before the file was sent."));
}

// MARK: Receiving

void CRProtocolMessageHandler::transportDidReceiveMessage(base::ByteView bytes) {
    m_sequence.check();
    auto read = m_codec.convertToProtocolMessage(bytes, m_services.limits);
    if (!read) {
        LOG_WARN("[Transfer] Refused a peer's message: %@", read.error().debugDescription());
        const auto reply = CRProtocolMessageManager::replyStatusForRefusal(read.error());
        // A peer that is not accepted gets no answer to a malformed message, and some refusals
        // have no reply status. The connection stays open in either case.
        if (reply && m_connectionAccepted) send(*reply, std::nullopt, initialCustomProperties());
        return;
    }
    dispatch(*read);
}

// Works in two stages. The first switch takes what may come before acceptance, which is the
// handshake, pings and close; the second is reached by accepted peers only and holds data and
// files. A new status has to go into the stage that fits who may send it.
void CRProtocolMessageHandler::dispatch(const CRProtocolMessage& message) {
    switch (message.protocolStatus) {
    case CRProtocolStatus::connectionRequest:
        handleRequest(message);
        return;
    case CRProtocolStatus::ping:
    case CRProtocolStatus::reserved:
        return;
    case CRProtocolStatus::close:
        // The transport's close leads to transportDidClose(), where the state is reset. No close
        // message is sent back.
        m_services.transport->close();
        return;
    case CRProtocolStatus::connectionAccepted:
        // Ignores an acceptance that answers no request of this device, and a second one, which
        // would announce the same connection twice.
        if (!m_requestSent || m_connectionAccepted) return;
        // The flag and the name are set before anyone is told, so a delegate that reacts by
        // calling sendFile() is not turned away.
        m_connectionAccepted = true;
        m_connectedDeviceName = textProperty(message.customProperties, "DeviceName", "No Device Name");
        m_services.notificationCenter->post(kTCPDidConnectNotification);
        if (auto delegate = m_services.delegate.lock()) delegate->connectionStateChanged(true);
        return;
    case CRProtocolStatus::connectionRefused:
        // A refusal counts while this device's own request is open. Once the connection is
        // accepted, it no longer ends it.
        if (m_requestSent && !m_connectionAccepted) m_services.transport->close();
        return;
    default:
        break;
    }
    if (!m_connectionAccepted) {
        LOG_WARN("[Transfer] Ignored status %@ from a peer that is not accepted",
                 std::to_string(static_cast<std::int64_t>(message.protocolStatus)));
        return;
    }
    switch (message.protocolStatus) {
    case CRProtocolStatus::data:
        handleData(message);
        return;
    case CRProtocolStatus::fileAccepted:
        handleFileAccepted(message);
        return;
    case CRProtocolStatus::fileRejected:
        handleFileRejected(message);
        return;
    case CRProtocolStatus::fileAnnouncement:
        handleAnnouncement(message);
        return;
    // Other statuses, dataReceived among them, need no action here.
    default:
        return;
    }
}

// Asks the delegate whether to let the peer in. The answer may come much later, so the callback
// holds a weak handle and the connection's number in place of the handler itself.
void CRProtocolMessageHandler::handleRequest(const CRProtocolMessage& message) {
    if (m_connectionAccepted) return;
    const std::string deviceName = textProperty(message.customProperties, "DeviceName", "No Device Name");
    const std::string module = message.module;
    auto delegate = m_services.delegate.lock();
    if (!delegate) {
        // Nobody to ask means nobody accepted.
        send(CRProtocolStatus::connectionRefused, module, initialCustomProperties());
        m_services.transport->close();
        return;
    }
    const base::WeakHandle<CRProtocolMessageHandler> weak(weak_from_this());
    const std::uint64_t connection = m_connection;
    delegate->connectionRequested(deviceName, [weak, connection, deviceName, module](bool accept) {
        weak.post([=](CRProtocolMessageHandler& self) {
            // The answer is void if the link it was asked for has closed or been replaced, or if
            // an earlier answer already accepted the peer. Without the number, a late "yes" could
            // admit a different device.
            if (self.m_connection != connection || self.m_connectionAccepted ||
                !self.m_services.transport->isConnected()) {
                return;
            }
            if (!accept) {
                self.send(CRProtocolStatus::connectionRefused, module, self.initialCustomProperties());
                self.m_services.transport->close();
                return;
            }
            base::ValueDictionary properties{{"acceptedMessageId", base::Value(base::UUID::random().uuidString())},
                                             {"RequestId", base::Value(base::UUID::random().uuidString())}};
            for (auto& [key, value] : self.initialCustomProperties()) properties[key] = std::move(value);
            self.send(CRProtocolStatus::connectionAccepted, module, std::move(properties));
            // The accepting side counts as connected once its answer is handed to the transport;
            // the requesting side does so when it reads that answer.
            self.m_connectionAccepted = true;
            self.m_connectedDeviceName = deviceName;
            self.m_services.notificationCenter->post(kTCPDidConnectNotification);
            if (auto delegate = self.m_services.delegate.lock()) delegate->connectionStateChanged(true);
        });
    });
}

// Sorts a data message into one of three kinds: a reply to a request of this device, a plain
// message for which no file was announced, or the start of an announced file.
void CRProtocolMessageHandler::handleData(const CRProtocolMessage& message) {
    const std::string requestId = textProperty(message.customProperties, "RequestId");
    const std::string messageType = textProperty(message.customProperties, "MessageType");
    if (messageType == "1" || messageType == "2") {
        // erase() returns how many ids it removed. 0 means nothing was waiting; 1 uses the id up,
        // so a second reply to the same request is ignored.
        if (m_pendingReplies.erase(requestId) == 0) {
            LOG_WARN("[Transfer] Ignored a reply to no request of ours");
            return;
        }
        postReceived(message, std::nullopt);
        return;
    }

    const auto found = requestId.empty() ? m_incoming.end() : m_incoming.find(requestId);
    if (found == m_incoming.end()) {
        if (message.data) {
            LOG_WARN("[Transfer] Ignored file data that was never announced");
            return;
        }
        postReceived(message, std::nullopt);
        // Peers of protocol version 1 get a receipt for a plain message; from version 2 on none is
        // sent.
        if (message.version < 2) send(CRProtocolStatus::dataReceived, message.module, initialCustomProperties());
        return;
    }

    Incoming& incoming = *found->second;
    // Files arrive one at a time, because raw bytes carry no id and are credited to whatever
    // m_receiving points at.
    if (incoming.rawArmed || m_receiving) {
        LOG_WARN("[Transfer] Ignored a second data message while a file arrives");
        return;
    }
    if (message.version < 2 && !message.data && incoming.size > 0) {
        rejectIncoming("a version-1 data message without its data");
        return;
    }
    if (message.data && static_cast<std::int64_t>(message.data->size()) != incoming.size) {
        // rejectIncoming() works on m_receiving, so the entry is put there before the call.
        m_receiving = &incoming;
        rejectIncoming("data of another size than announced");
        return;
    }
    // "DataHash": the reader has checked it against an inline payload; for a
    // file that follows raw it is checked once the last byte is in. A value
    // that is no MD5 at all fails that check like a wrong one, after the raw
    // bytes have been taken, so the link stays in step with the peer.
    incoming.expectedHash = lowered(message.dataHash.value_or(""));
    // The part file is named by a random id and not by the peer's file name, so leftovers or equal
    // names cannot collide.
    incoming.temporaryPath =
        m_services.temporaryFolder / ("incoming-" + base::UUID::random().uuidString() + ".part");
    std::error_code error;
    // The error is not looked at here: if the folder cannot be made, opening the file below fails
    // and the transfer is refused there.
    std::filesystem::create_directories(m_services.temporaryFolder, error);
    incoming.stream.open(incoming.temporaryPath, std::ios::binary | std::ios::trunc);
    m_receiving = &incoming;
    if (!incoming.stream) {
        rejectIncoming("cannot write " + incoming.temporaryPath.string());
        return;
    }
    if (message.version >= 2) {
        // Tells transportDidReceiveRawBytes() to finish the file by itself when the last byte
        // arrives.
        incoming.rawArmed = true;
        // An empty file has no raw bytes to wait for, so no later call would finish it.
        if (incoming.size == 0) {
            finishIncoming();
            return;
        }
        // Called while the data message is still being handled, so that the bytes right behind it
        // are taken as raw. Nothing may touch `incoming` afterwards: if the transport refuses the
        // count it can close the link at once, and the reset destroys the entry.
        m_services.transport->expectRawBytes(incoming.size);
        return;
    }
    // A version-1 payload takes the same path as raw bytes. As rawArmed is false the file is not
    // finished inside that call, and m_receiving is null afterwards if it was rejected there.
    transportDidReceiveRawBytes(message.data ? base::ByteView(*message.data) : base::ByteView());
    if (m_receiving) finishIncoming();
}

void CRProtocolMessageHandler::handleAnnouncement(const CRProtocolMessage& message) {
    const std::string requestId = textProperty(message.customProperties, "RequestId");
    // The id is what ties the later data message to this entry. A repeated id is ignored without a
    // reply, so a file already announced or arriving keeps its entry.
    if (requestId.empty() || m_incoming.count(requestId) != 0) {
        LOG_WARN("[Transfer] Ignored an announcement without a new request id");
        return;
    }
    base::ValueDictionary reply = message.customProperties;
    reply["RequestId"] = base::Value(requestId);
    const auto name = CRTransferNames::incomingFileName(textProperty(message.customProperties, "FileName"));
    // An entry counts against the limit until its file is stored, rejected or dropped with the
    // connection. With 16 entries present, the next announcement is refused.
    if (!name || message.size < 0 || m_incoming.size() >= kMaxAnnouncedFiles) {
        LOG_WARN("[Transfer] Refused an announced file: %@",
                 name ? std::string("too many files or a negative size") : name.error().debugDescription());
        for (auto& [key, value] : initialCustomProperties()) reply[key] = std::move(value);
        send(CRProtocolStatus::fileRejected, message.module, std::move(reply));
        return;
    }
    auto incoming = std::make_unique<Incoming>();
    incoming->requestId = requestId;
    incoming->fileName = *name;
    incoming->module = message.module;
    incoming->size = message.size;
    incoming->customProperties = message.customProperties;
    // Receivers of the notification see the name as CRTransferNames returned it, not the text the
    // peer sent.
    incoming->customProperties["FileName"] = base::Value(*name);
    m_incoming[requestId] = std::move(incoming);

    reply["acceptedMessageId"] = base::Value(message.messageID);
    send(CRProtocolStatus::fileAccepted, message.module, std::move(reply));
}

// Adds the next bytes to the file under way, for raw pieces and for a version-1 payload alike. The
// call may finish or reject the file, which destroys its entry, so callers have to look at
// m_receiving again afterwards.
void CRProtocolMessageHandler::transportDidReceiveRawBytes(base::ByteView piece) {
    m_sequence.check();
    if (!m_receiving) {
        LOG_WARN("[Transfer] Ignored %@ raw bytes for no announced file", std::to_string(piece.size()));
        return;
    }
    Incoming& incoming = *m_receiving;
    // Checked before writing, so nothing beyond the announced size reaches the disk. With 1000
    // bytes announced and 900 received, a piece of 200 would make 1100 and is refused whole.
    if (incoming.received + static_cast<std::int64_t>(piece.size()) > incoming.size) {
        rejectIncoming("more bytes than announced");
        return;
    }
    incoming.stream.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    incoming.digest.update(piece);
    incoming.received += static_cast<std::int64_t>(piece.size());
    if (!incoming.stream) {
        rejectIncoming("cannot write " + incoming.temporaryPath.string());
        return;
    }
    // Without rawArmed, handleData() finishes the file itself once this call returns.
    if (incoming.rawArmed && incoming.received == incoming.size) finishIncoming();
}

void CRProtocolMessageHandler::finishIncoming() {
    Incoming& incoming = *m_receiving;
    // Closing comes first because it flushes what is still buffered. If that last write fails, the
    // stream turns bad and the check below sees it.
    incoming.stream.close();
    const std::string hash = lowerHex(incoming.digest.finish());
    if (!incoming.stream || incoming.received != incoming.size) {
        rejectIncoming("the file did not arrive whole");
        return;
    }
    // A peer that sent no hash has its file judged by size alone.
    if (!incoming.expectedHash.empty() && incoming.expectedHash != hash) {
        rejectIncoming("its \"DataHash\" does not match");
        return;
    }
    auto stored = storeIncoming(incoming);
    if (!stored) {
        rejectIncoming(stored.error().debugDescription());
        return;
    }
    // The notification gets a newly built message: it carries the properties kept since the
    // announcement and the hash computed here, even if the peer sent none.
    CRProtocolMessage message;
    message.protocolStatus = CRProtocolStatus::data;
    message.module = incoming.module;
    message.size = incoming.size;
    message.dataHash = hash;
    message.customProperties = incoming.customProperties;
    // Copied because the erase below destroys `incoming`, while the module is still needed for the
    // receipt.
    const std::string module = incoming.module;
    // The entry is gone before the file is posted, so code reacting to the notification finds no
    // file arriving.
    m_receiving = nullptr;
    m_incoming.erase(incoming.requestId);
    postReceived(message, *stored);
    send(CRProtocolStatus::dataReceived, module, initialCustomProperties());
}

void CRProtocolMessageHandler::rejectIncoming(const std::string& why) {
    Incoming& incoming = *m_receiving;
    LOG_WARN("[Transfer] Refused the received \"%@\": %@", incoming.fileName, why);
    // The id and module are copied out because the entry holding them is erased before the reply
    // is built. The reason stays in the local log; the peer learns the request id and the status.
    const std::string requestId = incoming.requestId;
    const std::string module = incoming.module;
    if (incoming.stream.is_open()) incoming.stream.close();
    if (!incoming.temporaryPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(incoming.temporaryPath, ignored);
    }
    // Bytes of the file still on their way are taken by the transport's
    // count and dropped here; later messages are read as messages again.
    m_receiving = nullptr;
    m_incoming.erase(requestId);
    base::ValueDictionary properties = initialCustomProperties();
    properties["RequestId"] = base::Value(requestId);
    send(CRProtocolStatus::fileRejected, module, std::move(properties));
}

// Moves the finished part file into the incoming folder without replacing a file already there. On
// failure the temporary path stays set, so rejectIncoming() deletes the part file.
base::Result<std::filesystem::path> CRProtocolMessageHandler::storeIncoming(Incoming& incoming) {
    if (auto made = base::FileManager::createDirectory(m_services.incomingFolder); !made) return made.error();
    std::filesystem::path target = m_services.incomingFolder / incoming.fileName;
    // The plain name is tried first, then copies numbered from 2 up to 1000. If number 1000 is
    // taken too, the loop comes round with 1001 and gives up.
    for (int number = 2; base::FileManager::fileExists(target); ++number) {
        if (number > kMaxNumberedCopies) return handlerError("No free name for \"" + incoming.fileName + "\".");
        target = m_services.incomingFolder / CRTransferNames::numberedName(incoming.fileName, number);
    }
    if (auto moved = base::FileManager::moveItem(incoming.temporaryPath, target); !moved) return moved.error();
    // An empty path tells the cleanup code that no part file is left to delete.
    incoming.temporaryPath.clear();
    return target;
}

void CRProtocolMessageHandler::postReceived(const CRProtocolMessage& message,
                                            std::optional<std::filesystem::path> path) {
    m_services.notificationCenter->post(kDidReceiveProtocolMessageNotification, nullptr,
                                        CRReceivedProtocolMessage{m_codec.protocolMessageDictionary(message),
                                                                  std::move(path)});
}

// MARK: Sending a file once accepted

void CRProtocolMessageHandler::handleFileAccepted(const CRProtocolMessage& message) {
    const std::string requestId = textProperty(message.customProperties, "RequestId");
    const auto found = m_outgoing.find(requestId);
    // Skips an id that is not waiting here and a repeated acceptance, which would otherwise start
    // the same file twice.
    if (found == m_outgoing.end() || found->second.sending || found->second.acceptedVersion) return;
    // An open stream is the sign that another file is being sent raw. The peer's version is kept
    // with the entry, both as the mark that it may go and as the choice of how to send it.
    if (m_sendStream.is_open()) {
        // One file streams at a time; this one follows.
        found->second.acceptedVersion = message.version;
        return;
    }
    startSending(requestId, message.version);
}

// Picks the first accepted entry in the map's order, which need not be the order of acceptance. It
// is called wherever a file leaves the sending state on a live link, as nothing else would start
// the waiting ones.
void CRProtocolMessageHandler::sendNextAccepted() {
    for (const auto& [requestId, outgoing] : m_outgoing) {
        if (outgoing.acceptedVersion && !outgoing.sending) {
            startSending(requestId, *outgoing.acceptedVersion);
            // The loop must end here: startSending() can erase entries, which would leave the
            // iteration on a destroyed element.
            return;
        }
    }
}

void CRProtocolMessageHandler::startSending(const std::string& key, std::int64_t peerVersion) {
    // The key may be the map's own, gone with the entry.
    const std::string requestId = key;
    // The result is not checked, since both callers have just found the entry under this id.
    const auto found = m_outgoing.find(requestId);
    Outgoing& outgoing = found->second;
    outgoing.sending = true;
    // The data message carries the name without its last extension: "plan.v2.pdf" goes out as
    // "plan.v2".
    const std::string stem = std::filesystem::path(outgoing.fileName).stem().string();

    if (peerVersion < 2) {
        // A version-1 peer reads the file from the message itself.
        auto bytes = base::FileManager::readFile(outgoing.path);
        if (!bytes || static_cast<std::int64_t>(bytes->size()) != outgoing.size) {
            // Unreadable, or changed since it was announced.
            LOG_WARN("[Transfer] Cannot send \"%@\" as announced", outgoing.path.string());
            // From here `outgoing` is gone, which is why the log line comes first. The entry is
            // removed before the outcome is told, so a listener that calls back does not meet a
            // finished file.
            m_outgoing.erase(found);
            m_fileOutcomes.notify(requestId, handlerError("The file cannot be read as it was announced."));
            if (auto delegate = m_services.delegate.lock()) delegate->fileRejected();
            sendNextAccepted();
            return;
        }
        send(CRProtocolStatus::data, outgoing.module, outgoing.customProperties, *bytes, stem, outgoing.size);
        m_outgoing.erase(found);
        // Success here means the message was handed to the transport. Neither the write nor the
        // peer's receipt is waited for.
        m_fileOutcomes.notify(requestId, base::Result<void>());
        sendNextAccepted();
        return;
    }

    // The file is read once in full for its hash, as the hash travels in the message ahead of the
    // bytes, and then a second time piece by piece. If its content changes in between, the peer's
    // hash check fails.
    auto hash = sec::md5HexOfFile(outgoing.path);
    m_sendStream.open(outgoing.path, std::ios::binary);
    if (!hash || !m_sendStream) {
        LOG_WARN("[Transfer] Cannot read \"%@\"", outgoing.path.string());
        // The stream may be open even though the hash failed. Assigning a new one closes it, so
        // that the next file does not find the sender busy.
        m_sendStream = std::ifstream();
        m_outgoing.erase(found);
        m_fileOutcomes.notify(requestId, handlerError("The file cannot be read."));
        if (auto delegate = m_services.delegate.lock()) delegate->fileRejected();
        sendNextAccepted();
        return;
    }
    // The data message carries the file's "DataHash" but not the file, which
    // a version-2 peer takes raw right behind it.
    sendText(m_codec.makeProtocolMessage(CRProtocolStatus::data, std::nullopt, outgoing.module, stem, outgoing.size,
                                         outgoing.customProperties, *hash));
    sendRawPiece(requestId, m_connection);
}

// Sends one piece and arranges for itself to be called again once that piece is written. A file of
// 2,500,000 bytes goes out as 1,048,576, 1,048,576 and 402,848 bytes, and a fourth call finds
// nothing left and reports success. An empty file reaches that end on the first call, without a
// raw send.
void CRProtocolMessageHandler::sendRawPiece(std::string requestId, std::uint64_t connection) {
    // Ends the chain when the link has closed or been replaced since the piece was handed over.
    if (connection != m_connection) return;
    const auto found = m_outgoing.find(requestId);
    if (found == m_outgoing.end()) return;
    Outgoing& outgoing = found->second;
    const auto left = static_cast<std::size_t>(outgoing.size - outgoing.sent);
    if (left == 0) {
        // The stream is released before the next file starts, because open() fails on a stream
        // that is still open.
        m_sendStream = std::ifstream();
        m_outgoing.erase(found);
        m_fileOutcomes.notify(requestId, base::Result<void>());
        sendNextAccepted();
        return;
    }
    base::Data piece(std::min(left, kRawPieceBytes));
    m_sendStream.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    if (m_sendStream.gcount() != static_cast<std::streamsize>(piece.size())) {
        // The file shrank while it was sent: the peer cannot get it whole.
        LOG_WARN("[Transfer] \"%@\" changed while it was sent", outgoing.path.string());
        m_sendStream = std::ifstream();
        // Erased and reported before the link is closed, since the reset that follows reports a
        // failure for every entry still in m_outgoing and would give this file a second outcome.
        m_outgoing.erase(found);
        m_fileOutcomes.notify(requestId, handlerError("The file changed while it was sent."));
        // The peer was promised a fixed number of raw bytes and would take whatever came next as
        // part of the file, so the link cannot go on being used.
        closeConnection();
        return;
    }
    outgoing.sent += static_cast<std::int64_t>(piece.size());
    const base::WeakHandle<CRProtocolMessageHandler> weak(weak_from_this());
    m_services.transport->sendRawBytes(
        std::move(piece), [weak, requestId = std::move(requestId), connection](base::Result<void> written) {
            // The next step is posted and not run directly, because a transport may report the
            // result from inside sendRawBytes(), as CRTCPLink does when no peer is connected.
            // Waiting for the write also keeps a single piece in memory at a time.
            weak.postLater([=](CRProtocolMessageHandler& self) {
                if (!written) {
                    LOG_WARN("[Transfer] Sending a file failed: %@", written.error().debugDescription());
                    // A failure that arrives late, from an earlier link, must not close the
                    // connection made since.
                    if (connection == self.m_connection) self.closeConnection();
                    return;
                }
                self.sendRawPiece(requestId, connection);
            });
        });
}

void CRProtocolMessageHandler::handleFileRejected(const CRProtocolMessage& message) {
    const std::string requestId = textProperty(message.customProperties, "RequestId");
    const auto found = m_outgoing.find(requestId);
    if (found == m_outgoing.end()) return;
    // Read before the entry is erased. If the rejected file was still waiting its turn, an open
    // stream belongs to another file and has to be left alone.
    const bool wasSending = found->second.sending;
    if (wasSending) m_sendStream = std::ifstream();
    m_outgoing.erase(found);
    m_fileOutcomes.notify(requestId, handlerError("The other device refused the file."));
    if (auto delegate = m_services.delegate.lock()) delegate->fileRejected();
    if (wasSending) sendNextAccepted();
}

} // namespace corvane
