#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Observable.h"
#include "base/Result.h"
#include "docstore/Store.h"
#include "peersync/chat/model/CRDittoChatLocalDataInterface.h"
#include "peersync/chat/model/CRDittoChatMessage.h"
#include "peersync/chat/model/CRDittoChatPicture.h"
#include "peersync/chat/model/CRDittoChatRoom.h"
#include "peersync/chat/model/CRDittoChatUser.h"

// The chat's only door to the peer-sync store: the subscriptions that make
// the chat's collections travel, the room list, live queries of a room, its
// messages, one message and the users, and every write.
//
// Trust: every document is a peer's claim. Collection names read from room
// documents pass CRDittoChatCollections' check before they reach a statement
// (a room that fails is skipped, with a console line); every other field is
// read by type with a default, so a wrong type never fails a read.
//
// Main thread. Writes complete on the main queue; their failures reach the
// caller, who keeps what the user typed until a write succeeds.
class CRDittoChatService : public std::enable_shared_from_this<CRDittoChatService> {
public:
    using Completion = std::function<void(base::Result<void>)>;
    template <class T>
    using Handler = std::function<void(const T&)>;
    using Observer = std::unique_ptr<docstore::QueryObserver>;

    // `temporaryRoot`: where image files wait, each in a folder of its own,
    // until the store has copied them.
    static std::shared_ptr<CRDittoChatService> make(std::shared_ptr<docstore::Store> store,
                                                    CRDittoChatLocalDataInterface& localStore,
                                                    std::filesystem::path temporaryRoot);
    ~CRDittoChatService();

    docstore::Store& store() { return *m_store; }
    const std::shared_ptr<docstore::Store>& storeHandle() const { return m_store; }

    // The rooms offered: those of "rooms" with acceptable collections, minus
    // the archived ones, newest first.
    const base::Observable<std::vector<CRDittoChatRoom>>& publicRooms() const { return m_publicRooms; }
    const std::vector<CRDittoChatRoom>& allPublicRooms() const { return m_allPublicRooms; }

    // Live queries, delivered on the main queue until the handle is dropped.
    // A room whose collections fail the check gets an error, never a query.
    base::Result<Observer> observeRoom(const CRDittoChatRoom& room, Handler<std::optional<CRDittoChatRoom>> handler);
    base::Result<Observer> observeMessages(const CRDittoChatRoom& room, Handler<std::vector<CRDittoChatMessage>> handler);
    // Sends nothing while the message does not exist.
    base::Result<Observer> observeMessage(const std::string& messageId, const std::string& collection,
                                          Handler<CRDittoChatMessage> handler);
    base::Result<Observer> observeUsers(Handler<std::vector<CRDittoChatUser>> handler);

    void addUser(const CRDittoChatUser& user, Completion completion = {});
    // "createdOn" (now), "roomId", "text", "userId"; the store names the message.
    void createMessage(const CRDittoChatRoom& room, const std::string& text, const std::string& userId,
                       Completion completion);
    // The whole message written back (an edit or a deletion already applied).
    void saveEditedTextMessage(const CRDittoChatMessage& message, const CRDittoChatRoom& room, Completion completion);
    void saveDeletedImageMessage(const CRDittoChatMessage& message, const CRDittoChatRoom& room,
                                 Completion completion);
    // Both attachments are made first and the message is written once with
    // both references, so no device ever holds a message with a thumbnail
    // only (also when the app dies half way: the document is written or not).
    void createImageMessage(const CRDittoChatRoom& room, CRDittoChatPicture picture, Completion completion);
    void findUser(const std::string& userId, std::function<void(std::optional<CRDittoChatUser>)> done);

    // "username with blanks as -" _ "thumbnail"|"large" _ "time with : as -" ".jpg".
    static std::string attachmentFileName(const std::optional<CRDittoChatUser>& user, bool thumbnail,
                                          const std::string& time, const std::string& extension);

private:
    CRDittoChatService(std::shared_ptr<docstore::Store> store, CRDittoChatLocalDataInterface& localStore,
                       std::filesystem::path temporaryRoot);
    void start();
    void observePublicRooms();
    void updatePublicRooms(std::vector<CRDittoChatRoom> rooms);
    void updatePrivateRooms(const std::vector<CRDittoChatRoom>& rooms);
    void subscribeRoom(const CRDittoChatRoom& room);
    void createPublicRoom();
    void upsert(const std::string& collection, docstore::Value::Map doc, Completion completion);
    std::unique_ptr<docstore::Subscription> subscribe(const std::string& collection);
    // The "sentAt" of a message written now: its time in milliseconds, or one
    // more than the last one when the clock gave no later time.
    std::int64_t nextSentAt(base::Date at);

    std::shared_ptr<docstore::Store> m_store;
    CRDittoChatLocalDataInterface& m_localStore;
    std::filesystem::path m_temporaryRoot;
    base::Observable<std::vector<CRDittoChatRoom>> m_publicRooms;
    std::vector<CRDittoChatRoom> m_allPublicRooms;
    std::vector<std::unique_ptr<docstore::Subscription>> m_fixedSubscriptions; // users, rooms, public messages
    std::map<std::string, std::unique_ptr<docstore::Subscription>> m_privateRoomSubscriptions;
    std::map<std::string, std::unique_ptr<docstore::Subscription>> m_privateRoomMessagesSubscriptions;
    std::map<std::string, std::unique_ptr<docstore::Subscription>> m_publicRoomMessagesSubscriptions;
    Observer m_publicRoomsObserver;
    std::int64_t m_lastSentAt = 0;
};
