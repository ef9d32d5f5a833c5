#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "docstore/Presence.h"
#include "docstore/Queries.h"
#include "docstore/Signatures.h"
#include "docstore/Sync.h"
#include "peersync/sharing/CRPeerStoreMirror.h"
#include "transfer/handover/CRBriefingHandoverLink.h"
#include "transfer/handover/CRBriefingTransferHandler.h"

namespace docstore {
class Store;
}

namespace corvane {

// The hand-over of the active briefing to one chosen crew device through the
// peer store: the sender uploads the package as an attachment and writes a
// transfer document into "CorvaneBriefingTransfers" naming itself and the
// receiver; the receiver answers in the same document's status. One document
// per briefing version ("crID-serverPath"):
//
//   "senderID", "receiverID"   the two devices' peer keys
//   "status"                   "pending", "accepted", "declined", "completed"
//   "timestamp"                seconds since 1970 (text at creation, a number later)
//   "briefingData"             the package's attachment token ("receivedFrom" metadata)
//   "briefingProperties"       the briefing's hand-over properties, texts only
//   "error"                    the receiver's reason with "declined"
//   "statusRecord"             {"status", "by", "package", "hash", "sent", "error",
//                               "signature"}: the status with the peer key of
//                              its writer, as one value; "package" and "hash"
//                              bind the attachment and "BriefingVersionHash"
//                              the sender wrote, "sent" tells one send from
//                              the next (the receiver's answers repeat the
//                              three of the send they answer); "signature"
//                              is the writer's device signature (Base64) of
//                              statusBytes()
//   "progress"                 {"by", "package", "received", "total"}: how far
//                              the receiver's download has come, written by
//                              the receiver every few seconds while bytes
//                              arrive, so that the sender's wait lasts as long
//                              as the download makes headway
//
// The store takes any write from any device of the operator, and merges
// field by field, so the plain "status" could be set by anyone and appear to
// be a party's. The manager therefore reads the status only from
// "statusRecord", a whole value whose writer is named in it and signed by
// that writer's device key, and takes it only from the other party:
// "pending" from the sender, every later status from the receiver, each
// only while that party is present and only if the signature verifies with
// the key its hello proved to the store. The signature covers the document
// id, both parties and the whole record, so a status cannot be moved to
// another document, another pair of devices or another send of the same
// document, nor changed on its way; a device that names another's key in
// "by" cannot sign for it. Unsigned and badly signed statuses are ignored
// (logged once each), as if never written. It acts only on
//   - as receiver: a "pending" document naming this device whose sender is
//     present, with this store caught up with it (a document kept here from
//     before is not asked about until what the sender did meanwhile, a
//     withdrawal say, is here too), and whose package and hash are still the
//     ones the sender bound;
//     the crew is asked, naming the sender, before anything is fetched; the
//     package goes to the temporary briefings folder under its hash (never a
//     name from the document) and through the verified import of the
//     hand-over base (hash, hash list, states) before anything is taken;
//   - as sender: the document of its own running hand-over, to the receiver
//     it chose.
// Outcomes: the sender reports success on "completed" (the receiver imported
// the briefing) and shows the reason of a "declined", also when its own wait
// ran out before (a timeout is said in words, and the answer that comes
// later is told all the same); a send without an active briefing, crID or
// package fails at once. A receiver whose download stops making headway
// declines, saying so. Only the running
// hand-over's document counts, and each side deletes it once handled
// ("declined" by the sender, "completed" by both), never a document of
// other devices. A running hand-over whose document disappears ends with a
// message. A sender whose every peer goes gives the hand-over up, says so,
// and deletes its document, so that no receiver back later is asked about
// it; only an offer the receiver already took ("accepted") stays, and its
// import's answer is told. The download entry is cleared on every path. Progress without a
// total shows no percentage.
//
// Store deliveries are read on the manager's serial queue and handed to the
// main queue, where all state lives; presence reports are reduced on the
// store's thread and pass through the same serial queue to the main queue,
// behind the deliveries before them. Main thread otherwise.
class CRPeerBriefingTransferManager final : public CRBriefingTransferHandler, public CRPeerStoreMirror {
public:
    static constexpr const char* kCollectionName = "CorvaneBriefingTransfers";
    static constexpr const char* kStatusPending = "pending";
    static constexpr const char* kStatusAccepted = "accepted";
    static constexpr const char* kStatusDeclined = "declined";
    static constexpr const char* kStatusCompleted = "completed";
    // How long a handled document stays before the party deletes it.
    static constexpr std::chrono::milliseconds kDeleteDelay{5000};
    // How often at most the receiver writes its download's progress.
    static constexpr std::chrono::milliseconds kProgressInterval{2000};

    using ChoosePeer = std::function<void(const std::vector<docstore::PresencePeer>& peers,
                                          std::function<void(const docstore::PresencePeer&)> chosen)>;

    struct Services {
        CRBriefingTransferHandler::Services base;
        // Required: read at creation only.
        docstore::Store* store = nullptr;
        // Required: asks the crew whether to take a briefing from a device.
        std::shared_ptr<CRBriefingHandoverPrompts> prompts;
        // Required: where a received package waits for its import.
        std::filesystem::path incomingFolder;
        // Optional: lets the crew pick one of several devices (none: a send
        // with several devices present fails, saying so).
        ChoosePeer choosePeer;
        // Optional: the store manager's reload of its collections after a
        // briefing arrived.
        std::function<void()> reloadCollections;
        // Optional: where a received package is taken out of the store and
        // digested, never the main queue (none: a serial queue of its own).
        std::shared_ptr<base::DispatchQueue> packageQueue;
    };

    static base::Result<std::shared_ptr<CRPeerBriefingTransferManager>> create(Services services);
    ~CRPeerBriefingTransferManager() override;

    // CRPeerStoreMirror: the subscription, the observer and the presence
    // observer (again after a restart: the new ones replace the old).
    void setUpCollection() override;
    void reloadCollection() override {}
    void stopObserving() override;
    // Every peer went: a running hand-over ends, and an offer not yet taken
    // is withdrawn.
    void connectionLost() override;

    // Sends the active briefing: at once to the one device present, through
    // the crew's choice to one of several; with none, nothing happens.
    void sendActiveBriefingToPeer();
    void sendBriefingToPeer(const docstore::PresencePeer& peer);

    // The devices present, at most one per address.
    const std::vector<docstore::PresencePeer>& peers() const { return m_peers; }
    const std::string& localPeerKey() const { return m_siteKey; }
    // A hand-over under way (not one whose wait ended, whose answer is still told).
    bool isSending() const { return m_sending && !m_sending->ended; }
    bool isReceiving() const { return m_receiving.has_value(); }
    bool hasDownload() const { return m_receiving && m_receiving->fetch; }

    // One transfer document as the dispatch reads it.
    struct Transfer {
        std::string id;
        std::string senderID;
        std::string receiverID;
        std::string status; // from "statusRecord"
        std::string statusBy;
        std::string boundPackage;
        std::string boundHash;
        std::string sent;
        std::string error;
        std::string signature; // the record's, decoded; empty when missing or malformed
        // From "progress": its writer, the attachment and the bytes so far
        // (-1 when missing).
        std::string progressBy;
        std::string progressPackage;
        std::int64_t progressReceived = -1;
        std::optional<docstore::AttachmentToken> package;
        base::ValueDictionary properties; // the text entries only
        bool propertiesValid = false;
    };
    // A peer's document as the dispatch reads it: none without a text "_id";
    // values of other kinds count as missing.
    static std::optional<Transfer> readTransfer(const docstore::Value::Map& document);

    // What a status record's signature covers: the document, its two
    // parties and every member of the record but the signature.
    static std::string statusBytes(const Transfer& transfer);

    // The percentage text of a progress report; none without a total.
    static std::optional<std::string> percentageText(std::int64_t received, std::int64_t total);
    // Whether this device holds an active briefing, or an active copy, of
    // another briefing than `briefingServerGuid` (empty: any).
    bool hasOtherActiveBriefing(const std::string& briefingServerGuid) const;

protected:
    // The briefing mirror makes the sender's active briefing active here
    // too; an offer of it (the offer's check lets through only the same
    // briefing) takes over that version.
    bool takesOverSameActiveBriefing() const override { return true; }
    void sendBriefing(Briefing& briefing) override;
    void didReceiveBriefing(const base::ValueDictionary& properties, Briefing& briefing) override;
    void didFailReceivingBriefing(const base::ValueDictionary& properties, const base::Error& error) override;

private:
    struct Sending {
        std::string id;
        std::string receiverKey;
        std::string receiverName;
        std::string packageId;
        std::string sent; // of the send this device's record bound
        bool seen = false;
        // The wait ended on this device (it ran out, the peer went) and said
        // so; the receiver's answer is still told.
        bool ended = false;
        bool accepted = false;
        // The most the receiver reported to have received.
        std::int64_t progress = -1;
    };
    struct Receiving {
        std::string id;
        std::string senderKey;
        std::string senderName;
        std::string packageId;
        std::string answerKey;
        std::string hash;
        // The offer's bound package, hash and send, repeated in the answers.
        Transfer offer;
        base::ValueDictionary properties;
        docstore::AttachmentToken package;
        std::unique_ptr<docstore::AttachmentFetcher> fetch;
        bool importing = false;
        // When the download's progress was last written (none yet).
        std::optional<base::MonoTime> progressWritten;
    };

    explicit CRPeerBriefingTransferManager(Services services);
    void transfersArrived(std::vector<Transfer> transfers);
    void peersArrived(std::vector<docstore::PresencePeer> peers);
    const docstore::PresencePeer* presentPeer(const std::string& key) const;
    // Whether the status of `transfer` is `party`'s: written in its name by
    // that device, present here, under its signature.
    bool statusFrom(const Transfer& transfer, const std::string& party);

    // Sender.
    void senderSees(const Transfer& transfer);
    // The package's MD5 is taken here while the store copies the package
    // in, and goes into the properties as "BriefingVersionHash".
    void createTransferDocument(const std::filesystem::path& package, const std::string& id,
                                const docstore::PresencePeer& peer, base::ValueDictionary properties);
    void failSending(const std::string& reason);
    void senderTimedOut();
    // The sender's final message, in a workflow of its own when the one that
    // waited has ended.
    void tellSender(const std::string& message, double delay);

    // Receiver.
    void offered(const Transfer& transfer);
    // Fetches the offer the crew took (the latest send of it).
    void accept();
    void fetchEvent(const std::string& id, const docstore::FetchEvent& event);
    void packageArrived(const std::string& id, const docstore::FetchCompleted& completed);
    // Back on the main queue: the package is under `staged` with its MD5, or
    // could not be taken (no digest).
    void packageTaken(const std::string& id, const std::filesystem::path& staged, std::optional<std::string> digest,
                      const std::map<std::string, std::string>& metadata);
    void declineReceiving(const std::string& id, const std::string& reason);
    void receiverTimedOut(const std::string& id);
    // Takes down the question the crew is asked, if any: what it asked
    // about is over.
    void takeDownQuestion();
    void watchTimeout(std::function<void()> timedOut);
    void stopDownload();
    void endReceiving(const std::optional<std::string>& message);

    // Store writes.
    // The receiver's answer to `offer` (whose id, sender, package, hash and
    // send it repeats), signed.
    void writeStatus(const Transfer& offer, const std::string& status, const std::optional<std::string>& error);
    void writeReceiverID(const std::string& id);
    void writeProgress(const std::string& id, const std::string& package, std::int64_t received, std::int64_t total);
    void deleteTransferLater(const std::string& id);
    void deleteTransfer(const std::string& id);

    Services m_services;
    docstore::Queries m_queries;
    docstore::Sync m_sync;
    docstore::Presence m_presence;
    docstore::Signatures m_signatures;
    std::string m_siteKey;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::shared_ptr<base::DispatchQueue> m_packageQueue;
    std::unique_ptr<docstore::Subscription> m_subscription;
    std::unique_ptr<docstore::QueryObserver> m_observer;
    std::unique_ptr<docstore::PresenceObserver> m_presenceObserver;
    std::vector<docstore::PresencePeer> m_peers;
    // The device the next packed briefing goes to.
    std::optional<docstore::PresencePeer> m_sendTo;
    std::optional<Sending> m_sending;
    std::optional<Receiving> m_receiving;
    // The question the crew is asked about `m_receiving`, until answered:
    // one at a time, taken down when the offer goes.
    struct Question {
        std::string tag;
        std::string message;
    };
    std::optional<Question> m_question;
    std::uint64_t m_questionsAsked = 0;
    // The last delivery of the collection, offered again when a device
    // appears: an offer that came before its sender's presence is not lost.
    std::vector<Transfer> m_transfers;
    // Offers this device refused or could not take, by document id and the
    // send: the same offer is not asked again, a new send of it is.
    std::vector<std::pair<std::string, std::string>> m_answered;
    // Statuses ignored for their signature, logged once each (bounded).
    std::set<std::string> m_ignoredStatuses;
};

} // namespace corvane
