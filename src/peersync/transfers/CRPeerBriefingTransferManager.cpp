#include "peersync/transfers/CRPeerBriefingTransferManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>
#include <system_error>
#include <utility>

#include "base/Base64.h"
#include "base/Localization.h"
#include "base/Date.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingQueries.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "sec/Hex.h"
#include "store/ManagedObjectContext.h"
#include "transfer/handover/CRBriefingCustomProperties.h"

namespace corvane {

namespace fs = std::filesystem;
using docstore::Value;

namespace {

const char* const kSelectAll = "SELECT * FROM CorvaneBriefingTransfers";
const char* const kUpsert = "INSERT INTO CorvaneBriefingTransfers DOCUMENTS (:doc)\nON ID CONFLICT DO MERGE";
const char* const kDelete = "DELETE FROM CorvaneBriefingTransfers WHERE _id = :id";
const char* const kNoUser = "No User found";
// How long the success message stays.
constexpr double kSuccessDelaySeconds = 3.0;

// The localised text with each "%@" replaced in order.
std::string format(const std::string& key, std::initializer_list<std::string> values) {
    std::string text = base::localized(key);
    std::size_t from = 0;
    for (const auto& value : values) {
        const auto at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

std::string textOf(const Value::Map& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}

double secondsSince1970() { return base::Date::now().timeIntervalSince1970(); }

// A package hash names a file here: 32 hex digits, nothing else.
bool isPackageHash(const std::string& hash) {
    return hash.size() == 32 &&
           std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Which send of a document an answer was for.
template <class T>
std::string answerKey(const T& transfer) {
    return transfer.boundPackage + "|" + transfer.sent;
}

// Copies `from` to `to` (created or truncated) in large pieces and answers
// the MD5 (hex) of the bytes written, or nothing when a read or write failed.
std::optional<std::string> copyTakingMD5(const fs::path& from, const fs::path& to) {
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
        int get() const { return fd; }
    };
    const Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.get() < 0) return std::nullopt;
    const Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.get() < 0) return std::nullopt;
    sec::Digest digest(sec::DigestAlgorithm::MD5);
    std::vector<std::uint8_t> buffer(sec::Digest::kFileChunkSize);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        digest.update(base::ByteView(buffer.data(), static_cast<std::size_t>(n)));
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return std::nullopt;
            done += w;
        }
    }
    const base::Data bytes = digest.finish();
    if (bytes.empty()) return std::nullopt;
    return sec::hexString(base::ByteView(bytes));
}

std::string textProperty(const base::ValueDictionary& properties, const char* key) {
    return CRBriefingCustomProperties::text(properties, key).value_or("");
}

// So many ignored statuses are remembered for logging once; a device that
// writes more starts the list afresh rather than growing it.
constexpr std::size_t kMaxIgnoredStatuses = 256;

// The record's members and their signature.
Value::Map signedRecord(const docstore::Signatures& signatures, CRPeerBriefingTransferManager::Transfer t) {
    Value::Map record{{"status", Value(t.status)},   {"by", Value(t.statusBy)}, {"package", Value(t.boundPackage)},
                      {"hash", Value(t.boundHash)}, {"sent", Value(t.sent)}};
    if (!t.error.empty()) record["error"] = Value(t.error);
    const std::string signature = signatures.sign(CRPeerBriefingTransferManager::statusBytes(t));
    if (!signature.empty()) record["signature"] = Value(base::Base64::encode(std::string_view(signature)));
    else LOG_WARN("[PeerStore] Cannot sign the status of transfer %@", t.id);
    return record;
}

} // namespace

base::Result<std::shared_ptr<CRPeerBriefingTransferManager>> CRPeerBriefingTransferManager::create(Services services) {
    if (auto checked = verify(services.base); !checked) return checked.error();
    std::string missing;
    if (!services.store) missing += " store";
    if (!services.prompts) missing += " prompts";
    if (services.incomingFolder.empty()) missing += " incomingFolder";
    if (!missing.empty())
        return base::Error("CRBriefingTransferHandlerErrorDomain", 1, "The peer-store hand-over lacks:" + missing);
    return std::shared_ptr<CRPeerBriefingTransferManager>(new CRPeerBriefingTransferManager(std::move(services)));
}

CRPeerBriefingTransferManager::CRPeerBriefingTransferManager(Services services)
    : CRBriefingTransferHandler(services.base),
      m_services(std::move(services)),
      m_queries(m_services.store->queries()),
      m_sync(m_services.store->sync()),
      m_presence(m_services.store->presence()),
      m_signatures(m_services.store->signatures()),
      m_siteKey(m_services.store->siteId()),
      m_queue(base::DispatchQueue::makeSerial("com.corvane.dittoBriefingTransferObserver")),
      m_packageQueue(m_services.packageQueue ? m_services.packageQueue
                                             : base::DispatchQueue::makeSerial("com.corvane.dittoBriefingTransferPackage")) {
    // The store's handles above outlive it safely; the pointer would not.
    m_services.store = nullptr;
}

CRPeerBriefingTransferManager::~CRPeerBriefingTransferManager() {
    takeDownQuestion();
    if (m_receiving && m_receiving->fetch) m_receiving->fetch->stop();
}

// MARK: Observation

void CRPeerBriefingTransferManager::setUpCollection() {
    m_sequence.check();
    // What an app ended mid-hand-over left in the incoming folder (a copy
    // cut short, a package never imported) is nobody's now: an offer that
    // still stands is fetched again.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_services.incomingFolder, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
    auto subscription = m_sync.registerSubscription(kSelectAll);
    m_subscription = subscription ? std::move(*subscription) : nullptr;

    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    m_observer.reset();
    auto observer = m_queries.registerObserver(kSelectAll, {}, *m_queue, [weak](const docstore::QueryResult& result) {
        // Read here, on the observer queue; acted on where the state lives.
        std::vector<Transfer> transfers;
        for (const auto& item : result)
            if (auto transfer = readTransfer(item.value())) transfers.push_back(std::move(*transfer));
        base::DispatchQueue::main().async([weak, transfers = std::move(transfers)]() mutable {
            if (auto self = weak.lock()) self->transfersArrived(std::move(transfers));
        });
    });
    if (observer) m_observer = std::move(*observer);

    m_presenceObserver = m_presence.observe([weak, queue = m_queue](const docstore::PresenceGraph& graph) {
        std::vector<docstore::PresencePeer> peers;
        for (const auto& peer : graph.remotePeers) {
            const bool seen = std::any_of(peers.begin(), peers.end(),
                                          [&](const docstore::PresencePeer& p) { return p.address == peer.address; });
            if (!seen) peers.push_back(peer);
        }
        // Through the observer's queue: a peer caught up is reported after
        // the changes it brought, and so reaches the main queue after the
        // delivery that holds them.
        queue->async([weak, peers = std::move(peers)]() mutable {
            base::DispatchQueue::main().async([weak, peers = std::move(peers)]() mutable {
                if (auto self = weak.lock()) self->peersArrived(std::move(peers));
            });
        });
    });
}

void CRPeerBriefingTransferManager::stopObserving() {
    m_sequence.check();
    m_subscription.reset();
    m_observer.reset();
    if (m_presenceObserver) m_presenceObserver->stop();
    m_peers.clear();
    m_transfers.clear();
    stopDownload();
    takeDownQuestion();
    m_receiving.reset();
    m_sending.reset();
}

void CRPeerBriefingTransferManager::connectionLost() {
    m_sequence.check();
    // A hand-over under way cannot end now: the crew is told so, rather
    // than left to wonder where its overlay went.
    const bool handingOver = isSending() || m_receiving.has_value();
    stopDownload();
    takeDownQuestion();
    m_receiving.reset();
    if (m_sending && !m_sending->accepted) {
        // This device gives the hand-over up: its offer goes with it, or the
        // receiver, back later, would ask its crew about a hand-over that
        // was told here as failed. The document's going is what every
        // receiver already reads as a withdrawal.
        deleteTransfer(m_sending->id);
        m_sending.reset();
    } else if (m_sending) {
        // The receiver has the package: its import's answer is told once
        // the peer is back.
        m_sending->ended = true;
    }
    m_sendTo.reset();
    if (!m_activeBriefingWorkflow) return;
    if (handingOver && m_activeBriefingWorkflow->isRunning())
        finishWorkflowWithMessage(base::localized("Cannot transfer data to other device"));
    else
        m_activeBriefingWorkflow->cancel();
}

void CRPeerBriefingTransferManager::peersArrived(std::vector<docstore::PresencePeer> peers) {
    m_peers = std::move(peers);
    // An offer delivered before its sender was present is taken up now, and
    // so is an answer delivered before its receiver was.
    for (const Transfer& t : m_transfers) {
        if (t.receiverID == m_siteKey && t.status == kStatusPending && statusFrom(t, t.senderID)) offered(t);
        if (m_sending && t.id == m_sending->id && t.senderID == m_siteKey) senderSees(t);
    }
}

bool CRPeerBriefingTransferManager::statusFrom(const Transfer& t, const std::string& party) {
    if (party.empty() || t.statusBy != party) return false;
    const docstore::PresencePeer* writer = presentPeer(party);
    if (!writer) return false;
    if (docstore::Signatures::verify(*writer, statusBytes(t), t.signature)) return true;
    const std::string seen = t.id + "|" + t.statusBy + "|" + t.status + "|" + t.sent + "|" + t.signature;
    if (m_ignoredStatuses.size() >= kMaxIgnoredStatuses) m_ignoredStatuses.clear();
    if (m_ignoredStatuses.insert(seen).second)
        LOG_WARN("[PeerStore] Ignored the %@ status of transfer %@ in the name of %@: %@", t.status, t.id,
                 writer->deviceName, t.signature.empty() ? "it is not signed" : "its signature is not that device's");
    return false;
}

std::string CRPeerBriefingTransferManager::statusBytes(const Transfer& t) {
    // Each member with its length, so that no two records give the same bytes.
    std::string out = "corvane briefing transfer status 1";
    for (const std::string* part :
         {&t.id, &t.senderID, &t.receiverID, &t.status, &t.statusBy, &t.boundPackage, &t.boundHash, &t.sent, &t.error}) {
        const std::uint64_t size = part->size();
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((size >> shift) & 0xFF));
        out += *part;
    }
    return out;
}

const docstore::PresencePeer* CRPeerBriefingTransferManager::presentPeer(const std::string& key) const {
    if (key.empty()) return nullptr;
    for (const auto& peer : m_peers)
        if (peer.peerKeyString == key) return &peer;
    return nullptr;
}

std::optional<CRPeerBriefingTransferManager::Transfer> CRPeerBriefingTransferManager::readTransfer(
    const Value::Map& document) {
    Transfer t;
    t.id = textOf(document, "_id");
    if (t.id.empty()) return std::nullopt;
    t.senderID = textOf(document, "senderID");
    t.receiverID = textOf(document, "receiverID");
    if (auto it = document.find("statusRecord"); it != document.end())
        if (const Value::Map* record = it->second.asMap()) {
            t.status = textOf(*record, "status");
            t.statusBy = textOf(*record, "by");
            t.boundPackage = textOf(*record, "package");
            t.boundHash = textOf(*record, "hash");
            t.sent = textOf(*record, "sent");
            t.error = textOf(*record, "error");
            if (auto signature = base::Base64::decode(textOf(*record, "signature")); signature && signature->size() == 64)
                t.signature.assign(signature->begin(), signature->end());
        }
    if (auto it = document.find("progress"); it != document.end())
        if (const Value::Map* progress = it->second.asMap()) {
            t.progressBy = textOf(*progress, "by");
            t.progressPackage = textOf(*progress, "package");
            if (auto found = progress->find("received"); found != progress->end())
                if (auto received = found->second.asInt(); received && *received >= 0) t.progressReceived = *received;
        }
    if (auto it = document.find("briefingData"); it != document.end()) t.package = it->second.asAttachment();
    if (auto it = document.find("briefingProperties"); it != document.end())
        if (const Value::Map* properties = it->second.asMap()) {
            t.propertiesValid = true;
            for (const auto& [key, value] : *properties)
                if (const std::string* text = value.asString()) t.properties[key] = base::Value(*text);
        }
    return t;
}

void CRPeerBriefingTransferManager::transfersArrived(std::vector<Transfer> transfers) {
    m_sequence.check();
    for (const Transfer& t : transfers) {
        if (t.senderID == m_siteKey) {
            if (m_sending && t.id == m_sending->id) {
                senderSees(t);
            } else if ((t.status == kStatusDeclined || t.status == kStatusCompleted) && statusFrom(t, t.receiverID)) {
                // An answer to an earlier hand-over of this device: nobody
                // waits for it any more.
                deleteTransferLater(t.id);
            }
        }
        if (t.receiverID == m_siteKey) {
            if (t.status == kStatusPending && statusFrom(t, t.senderID)) {
                if (m_receiving && m_receiving->id == t.id && m_receiving->fetch &&
                    m_receiving->answerKey != answerKey(t)) {
                    // The sender sent again (a new package, say after this
                    // device restarted) while the earlier one came: that
                    // one is over, the new one is asked about.
                    endReceiving(base::localized("The briefing was sent again."));
                }
                offered(t);
            }
        }
    }
    // Looked up after the dispatch, which may have started either.
    auto listed = [&](const std::string& id, bool asSender) {
        return std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& t) {
            return t.id == id && (asSender ? t.senderID : t.receiverID) == m_siteKey;
        });
    };
    const bool sendingListed = m_sending && listed(m_sending->id, true);
    const bool receivingListed = m_receiving && listed(m_receiving->id, false);
    if (m_sending && m_sending->seen && !sendingListed) {
        // A wait that ended has said so already.
        if (m_sending->ended) m_sending.reset();
        else failSending(base::localized("The transfer was removed before the briefing arrived."));
    }
    if (m_receiving && !m_receiving->importing && !receivingListed)
        endReceiving(base::localized("The transfer was withdrawn before the briefing arrived."));
    m_transfers = std::move(transfers);
}

// MARK: Sending

void CRPeerBriefingTransferManager::sendActiveBriefingToPeer() {
    m_sequence.check();
    if (m_peers.empty()) {
        LOG_INFO("[PeerStore] No device to transfer the active briefing to");
        return;
    }
    if (m_peers.size() == 1) return sendBriefingToPeer(m_peers.front());
    if (!m_services.choosePeer) {
        startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeSocketSend);
        return failSending(base::localized("More than one device is present."));
    }
    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    m_services.choosePeer(m_peers, [weak](const docstore::PresencePeer& peer) {
        if (auto self = weak.lock()) self->sendBriefingToPeer(peer);
    });
}

void CRPeerBriefingTransferManager::sendBriefingToPeer(const docstore::PresencePeer& peer) {
    m_sequence.check();
    m_sending.reset();
    m_sendTo = peer;
    startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeSocketSend);
    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    watchTimeout([weak] {
        if (auto self = weak.lock()) self->senderTimedOut();
    });
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->nextActivity();
    auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.base.context);
    if (!active) {
        LOG_INFO("No active briefing found");
        return failSending(base::localized("No active briefing found"));
    }
    sendBriefing(*active);
}

void CRPeerBriefingTransferManager::sendBriefing(Briefing& briefing) {
    if (!m_sendTo) return failSending(base::localized("No other device is connected."));
    const docstore::PresencePeer peer = *m_sendTo;
    m_sendTo.reset();
    const auto crID = briefing.crID();
    const auto serverPath = briefing.serverPath();
    if (!crID || crID->empty() || !serverPath || serverPath->empty())
        return failSending(base::localized("The briefing has no package to send."));
    auto package = prepareBriefingForTransfer(briefing);
    if (!package) {
        LOG_WARN("[PeerStore] Cannot pack the active briefing: %@", package.error().debugDescription());
        return failSending(reasonOf(package.error()));
    }
    auto properties = CRBriefingCustomProperties::customPropertiesForBriefing(briefing);
    std::error_code ec;
    const auto size = fs::file_size(*package, ec);
    if (!properties || ec) return failSending(base::localized("The briefing has no package to send."));
    (*properties)["BriefingVersionSize"] = base::Value(std::to_string(size));
    createTransferDocument(*package, *crID + "-" + *serverPath, peer, std::move(*properties));
}

void CRPeerBriefingTransferManager::createTransferDocument(const fs::path& package, const std::string& id,
                                                           const docstore::PresencePeer& peer,
                                                           base::ValueDictionary properties) {
    std::string deviceName = m_services.base.deviceName();
    if (deviceName.empty()) deviceName = kNoUser;
    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    const auto workflow = m_activeBriefingWorkflow;
    auto failed = [weak, workflow](const base::Error& error) {
        auto self = weak.lock();
        if (!self || self->m_activeBriefingWorkflow != workflow) return;
        LOG_INFO("Error creating attachment or document: %@", error.localizedDescription());
        self->failSending(format("Failed to transfer briefing: %@", {error.localizedDescription()}));
    };
    // Set below, before the completion can run on this queue.
    auto digest = std::make_shared<std::optional<std::string>>();
    m_queries.newAttachment(
        package, {{"receivedFrom", deviceName}}, base::DispatchQueue::main(),
        [weak, workflow, failed, id, peer, properties = std::move(properties),
         digest](base::Result<docstore::AttachmentToken> token) mutable {
            auto self = weak.lock();
            if (!self || self->m_activeBriefingWorkflow != workflow || !workflow || !workflow->isRunning()) return;
            if (!token) return failed(token.error());
            if (!*digest) return self->failSending(base::localized("The briefing has no package to send."));
            // The receiver checks the bytes against this hash: it names the
            // package just packed, not the one the server sent.
            const std::string hash = CRBriefingCustomProperties::lowercased(**digest);
            properties["BriefingVersionHash"] = base::Value(hash);
            Value::Map texts;
            for (const auto& [key, value] : properties)
                if (const std::string* text = value.asString()) texts[key] = Value(*text);
            const std::string sent = std::to_string(secondsSince1970());
            Transfer offer;
            offer.id = id;
            offer.senderID = self->m_siteKey;
            offer.receiverID = peer.peerKeyString;
            offer.status = kStatusPending;
            offer.statusBy = self->m_siteKey;
            offer.boundPackage = token->id;
            offer.boundHash = hash;
            offer.sent = sent;
            Value::Map record = signedRecord(self->m_signatures, std::move(offer));
            Value::Map document{{"_id", Value(id)},
                                {"senderID", Value(self->m_siteKey)},
                                {"receiverID", Value(peer.peerKeyString)},
                                {"status", Value(kStatusPending)},
                                {"timestamp", Value(sent)},
                                {"briefingData", Value(*token)},
                                {"briefingProperties", Value(std::move(texts))},
                                {"statusRecord", Value(std::move(record))},
                                // A new send starts without the reason of an earlier refusal.
                                {"error", Value()}};
            self->m_sending = Sending{id, peer.peerKeyString, peer.deviceName, token->id, sent};
            self->m_queries.execute(kUpsert, {{"doc", Value(std::move(document))}}, base::DispatchQueue::main(),
                                    [failed](const base::Result<docstore::QueryResult>& written) {
                                        if (!written) failed(written.error());
                                    });
        });
    // Read here while the store copies the same file on its own queue.
    if (auto hash = sec::md5HexOfFile(package)) *digest = *hash;
}

void CRPeerBriefingTransferManager::senderSees(const Transfer& t) {
    m_sending->seen = true;
    const auto workflow = m_activeBriefingWorkflow;
    const bool waiting = !m_sending->ended && workflow && workflow->isRunning();
    if (!waiting && !m_sending->ended) {
        // The crew's hand-over ended otherwise (a new one took over the
        // workflow): its document is no longer waited for.
        m_sending.reset();
        deleteTransferLater(t.id);
        return;
    }
    // Only the receiver this device chose answers.
    if (t.receiverID != m_sending->receiverKey) return;
    if (waiting && t.progressBy == m_sending->receiverKey && t.progressPackage == m_sending->packageId &&
        t.progressReceived > m_sending->progress) {
        // The receiver's download makes headway: the wait goes on.
        m_sending->progress = t.progressReceived;
        workflow->restartActivityLimit();
    }
    // An answer counts when it is the receiver's, signed, for this send.
    if (t.boundPackage != m_sending->packageId || t.sent != m_sending->sent ||
        !statusFrom(t, m_sending->receiverKey))
        return;
    if (t.status == kStatusAccepted) {
        // The package arrived; the import is next. Its own time limit
        // starts, once however often the document comes again.
        if (waiting && !m_sending->accepted) workflow->nextActivity();
        m_sending->accepted = true;
    } else if (t.status == kStatusCompleted) {
        m_sending.reset();
        deleteTransferLater(t.id);
        auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.base.context);
        const std::string text =
            active ? format("Briefing %@ %@ was successfully transferred!",
                            {active->displayName().value_or(""), active->comment().value_or("")})
                   : base::localized("Briefing was successfully transferred!");
        if (waiting) workflow->finishWithDelayConfirmButtonEnabed(text, kSuccessDelaySeconds, true);
        else tellSender(text, kSuccessDelaySeconds);
    } else if (t.status == kStatusDeclined) {
        m_sending.reset();
        deleteTransfer(t.id);
        const std::string text = t.error.empty() ? base::localized("Cannot transfer data to other device") : t.error;
        if (waiting) workflow->finishWithDelayConfirmButtonEnabed(text, kFinishDelaySeconds, true);
        else tellSender(text, kFinishDelaySeconds);
    }
}

void CRPeerBriefingTransferManager::senderTimedOut() {
    m_sequence.check();
    m_sendTo.reset();
    if (!m_sending || m_sending->ended) {
        // Still packing or uploading: nothing was offered, nothing comes.
        m_sending.reset();
        return tellSender(base::localized("Cannot transfer data to other device"), kFinishDelaySeconds);
    }
    m_sending->ended = true;
    const std::string receiver = m_sending->receiverName.empty() ? base::localized("The other device")
                                                                 : m_sending->receiverName;
    tellSender(format("%@ did not answer in time.", {receiver}), kFinishDelaySeconds);
}

void CRPeerBriefingTransferManager::tellSender(const std::string& message, double delay) {
    if (m_activeBriefingWorkflow && m_activeBriefingWorkflow->isRunning()) {
        // Another hand-over is on screen now; it is not interrupted.
        LOG_INFO("[PeerStore] Hand-over ended: %@", message);
        return;
    }
    // A workflow of its own: the one that ran out keeps its timeout error
    // and would close at once.
    startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeSocketSend);
    m_activeBriefingWorkflow->finishWithDelayConfirmButtonEnabed(message, delay, true);
}

void CRPeerBriefingTransferManager::failSending(const std::string& reason) {
    m_sending.reset();
    m_sendTo.reset();
    finishWorkflowWithMessage(reason);
}

// MARK: Receiving

bool CRPeerBriefingTransferManager::hasOtherActiveBriefing(const std::string& guid) const {
    auto& context = *m_services.base.context;
    for (Briefing* other : {coredata::BriefingQueries::activeBriefingInContext(context),
                            coredata::BriefingQueries::activeBriefingCopyInContext(context)}) {
        if (!other) continue;
        if (guid.empty() || !other->crID() || *other->crID() != guid) return true;
    }
    return false;
}

void CRPeerBriefingTransferManager::offered(const Transfer& t) {
    // One offer at a time; the same one delivered again changes nothing. A
    // new send of the offer the crew is being asked about takes its place:
    // the question stands for the latest send.
    const bool replacesAsked = m_receiving && m_receiving->id == t.id && !m_receiving->fetch &&
                               !m_receiving->importing && m_receiving->answerKey != answerKey(t);
    if (m_receiving && !replacesAsked) return;
    const std::string packageId = t.package ? t.package->id : std::string();
    if (std::find(m_answered.begin(), m_answered.end(), std::make_pair(t.id, answerKey(t))) != m_answered.end())
        return;
    // A device that is not here cannot be asked about, nor answer. Nor is
    // the crew asked before this store holds what the sender holds: the
    // offer here may be one it has withdrawn while the two were apart (this
    // device started again, say); it is asked once the sender is caught up.
    const docstore::PresencePeer* sender = presentPeer(t.senderID);
    if (!sender || !sender->caughtUp) return;
    const std::string hash = CRBriefingCustomProperties::lowercased(textProperty(t.properties, "BriefingVersionHash"));
    auto refuse = [&](const std::string& reason) {
        // The open question, if any, has nothing left to take.
        if (replacesAsked) {
            takeDownQuestion();
            m_receiving.reset();
        }
        LOG_INFO("[PeerStore] Declined transfer %@ from %@: %@", t.id, sender->deviceName, reason);
        m_answered.emplace_back(t.id, answerKey(t));
        writeStatus(t, kStatusDeclined, reason);
    };
    if (!t.package) return refuse(base::localized("No briefing data found in transfer"));
    if (!t.propertiesValid || !isPackageHash(hash)) return refuse("Invalid briefing properties");
    if (packageId != t.boundPackage || hash != CRBriefingCustomProperties::lowercased(t.boundHash))
        return refuse(base::localized("The briefing package was changed after it was sent."));
    if (hasOtherActiveBriefing(textProperty(t.properties, "BriefingServerGuid")))
        return refuse(base::localized("There is another active briefing on target device"));

    Receiving receiving;
    receiving.id = t.id;
    receiving.senderKey = t.senderID;
    receiving.senderName = sender->deviceName;
    receiving.packageId = packageId;
    receiving.answerKey = answerKey(t);
    receiving.hash = hash;
    receiving.properties = t.properties;
    receiving.package = *t.package;
    receiving.offer = t;
    m_receiving = std::move(receiving);
    const std::string briefingName = textProperty(t.properties, "DisplayName");
    const std::string message =
        briefingName.empty() ? format("%@ wants to transfer its active briefing to this device.", {sender->deviceName})
                             : format("%@ wants to transfer the briefing %@ to this device.",
                                      {sender->deviceName, briefingName});
    // The question showing stands for the new send when it says the same;
    // otherwise it gives way to one that does. Never two at once.
    if (m_question && m_question->message == message) return;
    takeDownQuestion();
    const std::string tag = "peer-briefing-transfer-" + std::to_string(++m_questionsAsked);
    m_question = Question{tag, message};
    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    m_services.prompts->askToHandOverTagged(
        tag, base::localized("Briefing transfer"), message, base::localized("Accept"), base::localized("Refuse"),
        [weak, id = t.id, tag](bool take) {
            auto self = weak.lock();
            // Only the question asked now counts: one taken down, or asked
            // about an offer since ended, answers nothing.
            if (!self || !self->m_question || self->m_question->tag != tag) return;
            self->m_question.reset();
            if (!self->m_receiving || self->m_receiving->id != id || self->m_receiving->fetch) return;
            if (!take) {
                self->m_answered.emplace_back(id, self->m_receiving->answerKey);
                const Transfer offer = self->m_receiving->offer;
                self->m_receiving.reset();
                self->writeStatus(offer, kStatusDeclined, base::localized("The briefing transfer was refused on the target device."));
                return;
            }
            self->accept();
        });
}

void CRPeerBriefingTransferManager::accept() {
    const std::string id = m_receiving->id;
    const docstore::AttachmentToken package = m_receiving->package;
    startReceivingBriefing();
    writeReceiverID(id);
    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    watchTimeout([weak, id] {
        if (auto self = weak.lock()) self->receiverTimedOut(id);
    });
    auto fetch = m_queries.fetchAttachment(package, base::DispatchQueue::main(),
                                           [weak, id](const docstore::FetchEvent& event) {
                                               if (auto self = weak.lock()) self->fetchEvent(id, event);
                                           });
    if (!fetch) {
        LOG_INFO("Error fetching attachment: %@", "the store is closed");
        return declineReceiving(id, base::localized("Cannot transfer data to other device"));
    }
    // The fetch may have ended already (a store that has the file).
    if (m_receiving && m_receiving->id == id && !m_receiving->importing) m_receiving->fetch = std::move(fetch);
    else fetch->stop();
}

std::optional<std::string> CRPeerBriefingTransferManager::percentageText(std::int64_t received, std::int64_t total) {
    if (total <= 0) return std::nullopt;
    const std::int64_t clamped = std::clamp<std::int64_t>(received, 0, total);
    return std::to_string(static_cast<int>(static_cast<double>(clamped) * 100.0 / static_cast<double>(total)));
}

void CRPeerBriefingTransferManager::fetchEvent(const std::string& id, const docstore::FetchEvent& event) {
    m_sequence.check();
    if (!m_receiving || m_receiving->id != id || m_receiving->importing) return;
    if (const auto* progress = std::get_if<docstore::FetchProgress>(&event)) {
        // Bytes arriving keep a long download's workflow alive, with a
        // total or without.
        if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->restartActivityLimit();
        // And the sender's, through the document, every few seconds.
        const base::MonoTime now = base::Clock::current().monotonicNow();
        if (!m_receiving->progressWritten || now - *m_receiving->progressWritten >= kProgressInterval) {
            m_receiving->progressWritten = now;
            writeProgress(id, m_receiving->packageId, progress->received, progress->total);
        }
        auto percentage = percentageText(progress->received, progress->total);
        if (percentage && m_activeBriefingWorkflow) m_activeBriefingWorkflow->updateReceivingWithPercentage(*percentage);
    } else if (const auto* completed = std::get_if<docstore::FetchCompleted>(&event)) {
        packageArrived(id, *completed);
    } else if (std::holds_alternative<docstore::FetchDeleted>(event)) {
        endReceiving(base::localized("The briefing package is no longer offered."));
    } else if (const auto* failed = std::get_if<docstore::FetchFailed>(&event)) {
        LOG_INFO("Error fetching attachment: %@", failed->error.localizedDescription());
        declineReceiving(id, failed->error.localizedDescription());
    }
}

void CRPeerBriefingTransferManager::packageArrived(const std::string& id, const docstore::FetchCompleted& completed) {
    stopDownload();
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->updateReceivingWithPercentage("100");
    // The bytes are here: no fetch event, time limit or withdrawal ends the
    // transfer now; its import's result does.
    m_receiving->importing = true;
    // Named by its hash, never by a name from the document.
    const fs::path staged = m_services.incomingFolder / (m_receiving->hash + ".zip");
    // Hidden while it is written: the start-up sweep knows the name.
    const fs::path partial = m_services.incomingFolder / ("." + m_receiving->hash + ".zip.partial");
    const fs::path incoming = m_services.incomingFolder;
    const fs::path source = completed.filePath;
    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    // Off the main queue: a package of a hundred megabytes takes seconds to
    // copy and digest.
    m_packageQueue->async([weak, id, staged, partial, incoming, source, metadata = completed.metadata] {
        std::error_code ec;
        fs::create_directories(incoming, ec);
        fs::remove(partial, ec);
        // The store's file is never written again (a new one takes its
        // name), so a second name for it serves where the store's folder
        // allows one; else it is copied. Its MD5 is taken once here: the
        // import checks it against the announced hash without reading the
        // package again.
        std::optional<std::string> digest;
        if (fs::create_hard_link(source, partial, ec); !ec) {
            if (auto hash = sec::md5HexOfFile(partial)) digest = *hash;
        } else {
            digest = copyTakingMD5(source, partial);
        }
        if (digest) fs::rename(partial, staged, ec);
        if (!digest || ec) {
            fs::remove(partial, ec);
            digest.reset();
        }
        base::DispatchQueue::main().async([weak, id, staged, digest, metadata] {
            auto self = weak.lock();
            if (!self) {
                std::error_code gone;
                if (digest) fs::remove(staged, gone);
                return;
            }
            self->packageTaken(id, staged, digest, metadata);
        });
    });
}

void CRPeerBriefingTransferManager::packageTaken(const std::string& id, const fs::path& staged,
                                                 std::optional<std::string> digest,
                                                 const std::map<std::string, std::string>& metadata) {
    m_sequence.check();
    std::error_code ec;
    if (!m_receiving || m_receiving->id != id) {
        // Ended meanwhile (the manager stopped, say); a later offer of the
        // same package copies it again.
        if (digest && !(m_receiving && staged.filename() == m_receiving->hash + ".zip")) fs::remove(staged, ec);
        return;
    }
    if (!digest) {
        LOG_INFO("Failed to create NSData from file");
        return declineReceiving(id, "Failed to read briefing data");
    }
    writeStatus(m_receiving->offer, kStatusAccepted, std::nullopt);
    std::string sender = m_receiving->senderName;
    if (auto it = metadata.find("receivedFrom"); it != metadata.end() && !it->second.empty()) sender = it->second;
    const base::ValueDictionary properties = m_receiving->properties;
    const std::string hash = m_receiving->hash;
    // The checked import of the hand-over base: the hash, the package's own
    // hash list and the states decide; its result ends this transfer.
    auto imported = importBriefingPackage(staged, properties, hash, sender, digest);
    if (!m_receiving || m_receiving->id != id) return;
    if (!imported) return declineReceiving(id, reasonOf(imported.error()));
    Briefing* briefing = *imported;
    // Taken: the same offer delivered again is not asked about.
    m_answered.emplace_back(id, m_receiving->answerKey);
    const Transfer offer = m_receiving->offer;
    m_receiving.reset();
    writeStatus(offer, kStatusCompleted, std::nullopt);
    deleteTransferLater(id);
    if (m_services.reloadCollections) m_services.reloadCollections();
    if (m_activeBriefingWorkflow)
        m_activeBriefingWorkflow->finishWithDelayConfirmButtonEnabed(
            format("Briefing %@ %@ was successfully transferred to other device!",
                   {briefing->displayName().value_or(""), briefing->comment().value_or("")}),
            kSuccessDelaySeconds, true);
}

void CRPeerBriefingTransferManager::didReceiveBriefing(const base::ValueDictionary&, Briefing&) {}

void CRPeerBriefingTransferManager::didFailReceivingBriefing(const base::ValueDictionary&, const base::Error&) {}

void CRPeerBriefingTransferManager::declineReceiving(const std::string& id, const std::string& reason) {
    LOG_INFO("[PeerStore] Declined transfer %@: %@", id, reason);
    const bool current = m_receiving && m_receiving->id == id;
    m_answered.emplace_back(id, current ? m_receiving->answerKey : std::string());
    Transfer offer;
    if (current) offer = m_receiving->offer;
    else offer.id = id; // binds no send: the sender takes it for none
    writeStatus(offer, kStatusDeclined, reason);
    endReceiving(reason);
}

void CRPeerBriefingTransferManager::receiverTimedOut(const std::string& id) {
    m_sequence.check();
    if (!m_receiving || m_receiving->id != id || m_receiving->importing) return;
    // The bytes stopped: both crews are told, rather than left waiting.
    const std::string reason = base::localized("The briefing data stopped arriving.");
    declineReceiving(id, reason);
    finishWorkflowWithMessage(reason);
}

void CRPeerBriefingTransferManager::watchTimeout(std::function<void()> timedOut) {
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->setTimeoutHandler(std::move(timedOut));
}

void CRPeerBriefingTransferManager::takeDownQuestion() {
    if (!m_question) return;
    const std::string tag = std::move(m_question->tag);
    m_question.reset();
    m_services.prompts->withdrawQuestion(tag);
}

void CRPeerBriefingTransferManager::stopDownload() {
    if (!m_receiving || !m_receiving->fetch) return;
    auto fetch = std::move(m_receiving->fetch);
    fetch->stop();
}

void CRPeerBriefingTransferManager::endReceiving(const std::optional<std::string>& message) {
    stopDownload();
    takeDownQuestion();
    const bool wasReceiving = m_receiving.has_value();
    m_receiving.reset();
    if (!wasReceiving || !message) return;
    if (m_activeBriefingWorkflow && m_activeBriefingWorkflow->isRunning() &&
        m_activeBriefingWorkflow->type() == BriefingWorkflowType::BriefingWorkflowTypeSocketReceive)
        m_activeBriefingWorkflow->finishWithDelayConfirmButtonEnabed(*message, kFinishDelaySeconds, true);
}

// MARK: Store writes

void CRPeerBriefingTransferManager::writeStatus(const Transfer& offer, const std::string& status,
                                                const std::optional<std::string>& error) {
    Transfer answer;
    answer.id = offer.id;
    answer.senderID = offer.senderID;
    answer.receiverID = m_siteKey;
    answer.status = status;
    answer.statusBy = m_siteKey;
    answer.boundPackage = offer.boundPackage;
    answer.boundHash = offer.boundHash;
    answer.sent = offer.sent;
    answer.error = error.value_or("");
    Value::Map document{{"_id", Value(offer.id)},
                        {"status", Value(status)},
                        {"timestamp", Value(secondsSince1970())}};
    if (error) document["error"] = Value(*error);
    document["statusRecord"] = Value(signedRecord(m_signatures, std::move(answer)));
    m_queries.execute(kUpsert, {{"doc", Value(std::move(document))}}, *m_queue,
                      [](const base::Result<docstore::QueryResult>& written) {
                          if (!written)
                              LOG_INFO("Error updating transfer status: %@", written.error().localizedDescription());
                      });
}

void CRPeerBriefingTransferManager::writeReceiverID(const std::string& id) {
    Value::Map document{{"_id", Value(id)}, {"receiverID", Value(m_siteKey)}};
    m_queries.execute(kUpsert, {{"doc", Value(std::move(document))}}, *m_queue,
                      [](const base::Result<docstore::QueryResult>&) {});
}

void CRPeerBriefingTransferManager::writeProgress(const std::string& id, const std::string& package,
                                                   std::int64_t received, std::int64_t total) {
    Value::Map progress{{"by", Value(m_siteKey)},
                        {"package", Value(package)},
                        {"received", Value(received)},
                        {"total", Value(total)}};
    Value::Map document{{"_id", Value(id)}, {"progress", Value(std::move(progress))}};
    m_queries.execute(kUpsert, {{"doc", Value(std::move(document))}}, *m_queue,
                      [](const base::Result<docstore::QueryResult>&) {});
}

void CRPeerBriefingTransferManager::deleteTransferLater(const std::string& id) {
    std::weak_ptr<CRPeerBriefingTransferManager> weak =
        std::static_pointer_cast<CRPeerBriefingTransferManager>(shared_from_this());
    base::DispatchQueue::main().after(kDeleteDelay, [weak, id] {
        if (auto self = weak.lock()) self->deleteTransfer(id);
    });
}

void CRPeerBriefingTransferManager::deleteTransfer(const std::string& id) {
    m_queries.execute(kDelete, {{"id", Value(id)}}, *m_queue, [](const base::Result<docstore::QueryResult>&) {});
}

} // namespace corvane
