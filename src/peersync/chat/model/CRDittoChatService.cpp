/*
 * Turns the chat's rooms, messages and users into subscriptions, live queries and writes on one
 * document store. Starting up registers the fixed subscriptions and then observes "rooms"; each
 * result is filtered, sorted, subscribed room by room and published. Observers, single queries and
 * writes hand their results to the main queue, and only image preparation runs on a background
 * queue. Collection names are joined into statement text, so those taken from a room are checked
 * before use, while ids and documents travel as bound parameters. Text and image messages share
 * one counter that keeps their "sentAt" values rising.
 */
#include "peersync/chat/model/CRDittoChatService.h"

#include <algorithm>
#include <iostream>

#include "base/DispatchQueue.h"
#include "base/UUID.h"
#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDate.h"
#include "peersync/chat/model/CRDittoChatErrors.h"
#include "peersync/chat/model/CRDittoChatTemporaryFile.h"

using docstore::Value;
namespace Collections = CRDittoChatCollections;

namespace {

// The :doc placeholder must keep matching the "doc" argument that upsert binds. ON ID CONFLICT DO
// MERGE lets one statement serve for both new documents and rewrites of existing ones.
std::string upsertStatement(const std::string& collection) {
    // Only names that passed the check (or the chat's own constants) get
    // here; the store checks them once more against its name pattern.
    return "INSERT INTO " + collection + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
}

// The id is quoted up to 64 characters, so an id of 200 characters cannot swell the error text; a
// shorter or empty id passes through substr unchanged.
base::Error refusedRoom(const CRDittoChatRoom& room) {
    return CRDittoChatAppError::unknown("The room \"" + room.id.substr(0, 64) + "\" names a collection the chat does not use.");
}

// Logs the length of the id and not its text, which comes from a document.
void logSkippedRoom(const CRDittoChatRoom& room) {
    std::cout << "DittoService: skipping room with unacceptable collection names, id length " << room.id.size()
              << std::endl;
}

std::string replaceAll(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

} // namespace

// Construction has two steps because start() reaches weak_from_this(), which yields an empty
// pointer until a shared_ptr owns the object. Called from the constructor, the rooms observer
// would never find its service. The constructor is private, so std::make_shared cannot be used
// here.
std::shared_ptr<CRDittoChatService> CRDittoChatService::make(std::shared_ptr<docstore::Store> store,
                                                             CRDittoChatLocalDataInterface& localStore,
                                                             std::filesystem::path temporaryRoot) {
    std::shared_ptr<CRDittoChatService> s(
        new CRDittoChatService(std::move(store), localStore, std::move(temporaryRoot)));
    s->start();
    return s;
}

// The local store is kept by reference, not owned, so it must outlive the service. The document
// store is shared and stays alive at least as long as the service.
CRDittoChatService::CRDittoChatService(std::shared_ptr<docstore::Store> store,
                                       CRDittoChatLocalDataInterface& localStore,
                                       std::filesystem::path temporaryRoot)
    : m_store(std::move(store)), m_localStore(localStore), m_temporaryRoot(std::move(temporaryRoot)) {}

// Members go in reverse order of declaration, so the rooms observer and the subscriptions are
// released before this object's hold on the store. Keep m_store declared ahead of them.
CRDittoChatService::~CRDittoChatService() = default;

// Returns null when the store refuses the query, and callers test for that instead of handling an
// error. The subscription lasts as long as the returned handle, so a caller has to keep it. The
// name goes into the statement as it is and must be checked beforehand.
std::unique_ptr<docstore::Subscription> CRDittoChatService::subscribe(const std::string& collection) {
    auto sub = m_store->sync().registerSubscription("SELECT * FROM " + collection);
    if (!sub.ok()) return nullptr;
    return std::move(*sub);
}

void CRDittoChatService::start() {
    // "users" and "rooms" travel for the chat itself, and the public room's
    // messages from the start: a device that never saw the room document
    // still takes part in the room every device knows.
    for (const char* c : {Collections::kUsers, Collections::kRooms, Collections::kPublicMessagesId})
        if (auto sub = subscribe(c)) m_fixedSubscriptions.push_back(std::move(sub));
    // As long as no local user id exists, each start writes the public room again. The fixed "_id"
    // makes this a merge into one document, not a second room.
    if (!m_localStore.userId()) createPublicRoom();
    observePublicRooms();
    updatePrivateRooms(m_localStore.privateRooms());
}

// The empty completion means that a failed write is dropped silently here; start() does not wait
// for the outcome.
void CRDittoChatService::createPublicRoom() {
    upsert(Collections::kRooms,
           {{"_id", "public"},
            {"name", "Public Room"},
            {"collectionId", Collections::kRooms},
            {"messagesId", Collections::kPublicMessagesId},
            {"createdOn", CRDittoChatDate::format(base::Date::now())},
            {"isPrivate", false}},
           {});
}

void CRDittoChatService::observePublicRooms() {
    // The service owns the observer and the observer owns this callback, so a strong pointer here
    // would form a cycle and the service would never be destroyed.
    std::weak_ptr<CRDittoChatService> weak = weak_from_this();
    auto observer = m_store->queries().registerObserver(
        "SELECT * FROM rooms ORDER BY createdOn ASC", {}, base::DispatchQueue::main(),
        [weak](const docstore::QueryResult& result) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<CRDittoChatRoom> rooms;
            // One time is taken for the whole result, so rooms without a readable "createdOn" all
            // get the same date and compare as equal in the later sort.
            const base::Date now = base::Date::now();
            for (const auto& item : result) rooms.push_back(CRDittoChatRoom::fromValue(item.value(), now));
            self->updatePublicRooms(std::move(rooms));
        });
    if (observer.ok()) m_publicRoomsObserver = std::move(*observer);
}

// Keeps subscriptions by room id: two for a private room (its own document and its messages), one
// for a public room, whose document already travels with "rooms". The new subscription is
// registered before the assignment releases the old one, so a repeated call leaves no gap. If
// registration fails, the old entry is erased as well.
void CRDittoChatService::subscribeRoom(const CRDittoChatRoom& room) {
    if (!room.hasAcceptableCollections()) {
        logSkippedRoom(room);
        return;
    }
    if (room.isPrivate) {
        if (auto sub = subscribe(*room.collectionId)) m_privateRoomSubscriptions[room.id] = std::move(sub);
        else m_privateRoomSubscriptions.erase(room.id);
        if (auto sub = subscribe(room.messagesId)) m_privateRoomMessagesSubscriptions[room.id] = std::move(sub);
        else m_privateRoomMessagesSubscriptions.erase(room.id);
        return;
    }
    if (auto sub = subscribe(room.messagesId)) m_publicRoomMessagesSubscriptions[room.id] = std::move(sub);
    else m_publicRoomMessagesSubscriptions.erase(room.id);
}

// Runs for each result of the rooms query. With A, B and C created in that order and B archived,
// m_allPublicRooms holds A, B, C, while the published list is C, A.
void CRDittoChatService::updatePublicRooms(std::vector<CRDittoChatRoom> rooms) {
    // Copied before the filter, so this list still holds archived rooms and rooms with refused
    // collections, in the query's oldest-first order.
    m_allPublicRooms = rooms;
    const std::set<std::string> archived = m_localStore.archivedPublicRoomIds();
    std::erase_if(rooms, [&](const CRDittoChatRoom& r) { return archived.count(r.id) || !r.hasAcceptableCollections(); });
    // Newest first, the reverse of the query. The sort is stable, so rooms with equal dates keep
    // the order the query gave them and do not swap places between updates.
    std::stable_sort(rooms.begin(), rooms.end(),
                     [](const CRDittoChatRoom& a, const CRDittoChatRoom& b) { return a.createdOn > b.createdOn; });
    // Must come before the publishing line, which moves the vector away. It also means that
    // observers of the list hear of a room after its subscription was attempted.
    for (const auto& room : rooms) subscribeRoom(room);
    m_publicRooms.set(std::move(rooms));
}

// Takes the complete list of private rooms, not a change to it: both maps are emptied first, so a
// room missing from the argument loses its subscriptions.
void CRDittoChatService::updatePrivateRooms(const std::vector<CRDittoChatRoom>& rooms) {
    m_privateRoomSubscriptions.clear();
    m_privateRoomMessagesSubscriptions.clear();
    for (const auto& room : rooms) subscribeRoom(room);
}

base::Result<CRDittoChatService::Observer>
CRDittoChatService::observeRoom(const CRDittoChatRoom& room, Handler<std::optional<CRDittoChatRoom>> handler) {
    // The document's collection is checked here, not the one for messages, because this query
    // reads only the former. The check has to precede the statement, since a collection name is
    // joined into the text and only the id is bound.
    const std::string collection = room.roomCollection();
    if (!Collections::isAcceptableRoomCollection(collection)) return refusedRoom(room);
    return m_store->queries().registerObserver(
        "SELECT * FROM " + collection + " WHERE _id = :id", {{"id", room.id}}, base::DispatchQueue::main(),
        [handler = std::move(handler)](const docstore::QueryResult& result) {
            // An empty result is passed on as nullopt, so the caller learns that the room is
            // absent or has been removed. observeMessage, by contrast, stays quiet in that case.
            if (result.empty()) handler(std::nullopt);
            else handler(CRDittoChatRoom::fromValue(result.front().value(), base::Date::now()));
        });
}

base::Result<CRDittoChatService::Observer>
CRDittoChatService::observeMessages(const CRDittoChatRoom& room, Handler<std::vector<CRDittoChatMessage>> handler) {
    if (!Collections::isAcceptableMessagesCollection(room.messagesId)) return refusedRoom(room);
    return m_store->queries().registerObserver(
        "SELECT * FROM " + room.messagesId + " ORDER BY createdOn ASC", {}, base::DispatchQueue::main(),
        [handler = std::move(handler)](const docstore::QueryResult& result) {
            // The list is rebuilt in full for each result, so the handler gets the whole
            // conversation, oldest first, and never a difference.
            std::vector<CRDittoChatMessage> messages;
            messages.reserve(result.size());
            const base::Date now = base::Date::now();
            for (const auto& item : result) messages.push_back(CRDittoChatMessage::fromValue(item.value(), now));
            handler(messages);
        });
}

base::Result<CRDittoChatService::Observer> CRDittoChatService::observeMessage(const std::string& messageId,
                                                                             const std::string& collection,
                                                                             Handler<CRDittoChatMessage> handler) {
    // The caller passes a bare collection name and no room, so the refusal has its own wording
    // instead of refusedRoom's.
    if (!Collections::isAcceptableMessagesCollection(collection))
        return CRDittoChatAppError::unknown("The message's collection is not one the chat uses.");
    return m_store->queries().registerObserver(
        "SELECT * FROM " + collection + " WHERE _id = :id", {{"id", messageId}}, base::DispatchQueue::main(),
        [handler = std::move(handler)](const docstore::QueryResult& result) {
            // A message that disappears causes no call, so the handler keeps the last state it was
            // given.
            if (!result.empty()) handler(CRDittoChatMessage::fromValue(result.front().value(), base::Date::now()));
        });
}

// The collection is a fixed name and needs no check. The statement sets no order, so a handler
// that needs one must sort for itself.
base::Result<CRDittoChatService::Observer> CRDittoChatService::observeUsers(Handler<std::vector<CRDittoChatUser>> handler) {
    return m_store->queries().registerObserver(
        "SELECT * FROM users", {}, base::DispatchQueue::main(), [handler = std::move(handler)](const docstore::QueryResult& result) {
            std::vector<CRDittoChatUser> users;
            users.reserve(result.size());
            for (const auto& item : result) users.push_back(CRDittoChatUser::fromValue(item.value()));
            handler(users);
        });
}

// The common path for writes of documents. An empty completion is allowed and discards the
// outcome, errors included; otherwise the result is reduced to success or the store's error. The
// collection must already be checked, because no check happens here.
void CRDittoChatService::upsert(const std::string& collection, Value::Map doc, Completion completion) {
    m_store->queries().execute(upsertStatement(collection), {{"doc", Value(std::move(doc))}},
                               base::DispatchQueue::main(),
                               [completion = std::move(completion)](base::Result<docstore::QueryResult> r) {
                                   if (!completion) return;
                                   if (r.ok()) completion({});
                                   else completion(r.error());
                               });
}

void CRDittoChatService::addUser(const CRDittoChatUser& user, Completion completion) {
    upsert(Collections::kUsers, user.docDictionary(), std::move(completion));
}

void CRDittoChatService::createMessage(const CRDittoChatRoom& room, const std::string& text,
                                       const std::string& userId, Completion completion) {
    if (!Collections::isAcceptableMessagesCollection(room.messagesId)) {
        // The refusal is queued instead of called directly, so the completion never runs before
        // this method has returned, just as with a real write.
        base::DispatchQueue::main().async([completion, e = refusedRoom(room)] { completion(e); });
        return;
    }
    // One reading of the clock feeds both "createdOn" and "sentAt", so the two describe the same
    // moment unless nextSentAt has to move its value forward.
    const base::Date now = base::Date::now();
    upsert(room.messagesId,
           {{"createdOn", CRDittoChatDate::format(now)},
            {"sentAt", nextSentAt(now)},
            {"roomId", room.id},
            {"text", text},
            {"userId", userId}},
           std::move(completion));
}

// Gives strictly rising values within one service object. If the last value was 5000, a clock
// reading of 5000 or 4990 yields 5001, and a reading of 5200 yields 5200. The counter starts at 0
// with each new service and is not synchronised, so calls belong on the main thread.
std::int64_t CRDittoChatService::nextSentAt(base::Date at) {
    const auto ms = static_cast<std::int64_t>(at.timeIntervalSince1970() * 1000);
    m_lastSentAt = std::max(ms, m_lastSentAt + 1);
    return m_lastSentAt;
}

void CRDittoChatService::saveEditedTextMessage(const CRDittoChatMessage& message, const CRDittoChatRoom& room,
                                               Completion completion) {
    // The target is taken from the room passed in, so the room must be the one the message belongs
    // to.
    if (!Collections::isAcceptableMessagesCollection(room.messagesId)) {
        base::DispatchQueue::main().async([completion, e = refusedRoom(room)] { completion(e); });
        return;
    }
    upsert(room.messagesId, message.docDictionary(), std::move(completion));
}

void CRDittoChatService::saveDeletedImageMessage(const CRDittoChatMessage& message, const CRDittoChatRoom& room,
                                                 Completion completion) {
    saveEditedTextMessage(message, room, std::move(completion));
}

// A failed query and an unknown id both arrive as nullopt, and the caller cannot tell them apart.
// The image send relies on this: it carries on without a user record and uses the placeholder
// name.
void CRDittoChatService::findUser(const std::string& userId, std::function<void(std::optional<CRDittoChatUser>)> done) {
    m_store->queries().execute("SELECT * FROM users WHERE _id = :id", {{"id", userId}}, base::DispatchQueue::main(),
                               [done = std::move(done)](const base::Result<docstore::QueryResult>& r) {
                                   std::optional<CRDittoChatUser> user;
                                   if (const docstore::QueryResult* items = r.ok() ? &*r : nullptr; items && !items->empty())
                                       user = CRDittoChatUser::fromValue(items->front().value());
                                   done(std::move(user));
                               });
}

// Blanks are replaced in the name and colons in the time, nothing else. For the name "Room Guest",
// the time "10:20:30" and ".jpg", the large image becomes "Room-Guest_large_10-20-30.jpg". The
// extension has to bring its own dot.
std::string CRDittoChatService::attachmentFileName(const std::optional<CRDittoChatUser>& user, bool thumbnail,
                                                   const std::string& time, const std::string& extension) {
    const std::string name = user ? user->fullName() : "UnknownUserName";
    return replaceAll(name, ' ', '-') + "_" + (thumbnail ? "thumbnail" : "large") + "_" + replaceAll(time, ':', '-') +
           extension;
}

namespace {

// What the background part of an image send hands back: both JPEG files,
// each in a folder of its own, and their times.
struct PreparedImage {
    CRDittoChatTemporaryFile thumbnail;
    CRDittoChatTemporaryFile large;
    std::string thumbnailTime;
    // Kept as a date beside its text form because nextSentAt needs the time itself, while
    // "createdOn" and the file name use the text.
    base::Date thumbnailDate;
    std::string largeTime;
    std::int64_t fileSize = 0;
};

// Runs on a background queue and therefore works on its arguments alone, without the service. It
// either returns both files written or removes the folders it made before returning an error, so a
// caller has folders to delete only after success.
base::Result<PreparedImage> prepareImage(const CRDittoChatPicture& picture, const std::filesystem::path& root) {
    using Code = CRDittoChatAttachmentError::Code;
    PreparedImage p;
    p.fileSize = picture.sizeInBytes();
    p.thumbnailDate = base::Date::now();
    p.thumbnailTime = CRDittoChatDate::format(p.thumbnailDate);
    CRDittoChatPicture thumb = CRDittoChatThumbnail::make(picture);
    // Tested before a folder exists, so this exit has nothing to remove.
    if (thumb.empty()) {
        std::cout << "DittoService.createImageMessage(for:image:text:): ERROR - expected non-nil thumbnail" << std::endl;
        return CRDittoChatAttachmentError::make(Code::thumbnailCreateFail);
    }
    auto thumbDir = CRDittoChatTemporaryFile::create(root, "thumbnail.jpg");
    if (!thumbDir.ok()) {
        std::cout << "DittoService.createImageMessage(for:image:text:): Error creating TMP storage directory" << std::endl;
        return thumbDir.error();
    }
    p.thumbnail = *thumbDir;
    auto thumbJpeg = CRDittoChatJpeg::encode(thumb, 100);
    // Encoding and writing failures share one error code. The encoder's result is tested first,
    // because it may be dereferenced only when it holds data.
    if (!thumbJpeg.ok() || !p.thumbnail.write(*thumbJpeg).ok()) {
        std::cout << "Error writing JPG attachment data to file at path: " << p.thumbnail.fileURL().string()
                  << " --> Throw" << std::endl;
        (void)p.thumbnail.deleteDirectory();
        return CRDittoChatAttachmentError::make(Code::tmpStorageWriteFail);
    }
    // Read again after the thumbnail was encoded, so it can be later than thumbnailTime. It labels
    // only the large attachment; the message itself is dated by the thumbnail's time.
    p.largeTime = CRDittoChatDate::format(base::Date::now());
    auto largeDir = CRDittoChatTemporaryFile::create(root, "largeImage.jpg");
    // From here on each failure must also delete the thumbnail's folder, because the caller
    // receives only the error and no path.
    if (!largeDir.ok()) {
        std::cout << "DittoService.createImageMessage(for:image:text:): Error creating TMP storage directory" << std::endl;
        (void)p.thumbnail.deleteDirectory();
        return largeDir.error();
    }
    p.large = *largeDir;
    auto largeJpeg = CRDittoChatJpeg::encode(picture, 100);
    if (!largeJpeg.ok() || !p.large.write(*largeJpeg).ok()) {
        std::cout << "Error writing JPG attachment data to file at path: " << p.large.fileURL().string()
                  << " --> Return" << std::endl;
        (void)p.thumbnail.deleteDirectory();
        (void)p.large.deleteDirectory();
        return CRDittoChatAttachmentError::make(Code::tmpStorageWriteFail);
    }
    return p;
}

// Each value is text, so the size is converted too. A sender without a record gets the same
// placeholder that attachmentFileName uses.
std::map<std::string, std::string> metadata(const std::optional<CRDittoChatUser>& sender,
                                            const std::optional<std::string>& localUserId, const std::string& fileName,
                                            std::int64_t fileSize, const std::string& time) {
    return {{"filename", fileName},
            {"userId", localUserId.value_or("")},
            {"username", sender ? sender->fullName() : "UnknownUserName"},
            {"fileformat", ".jpg"},
            {"filesize", std::to_string(fileSize)},
            {"timestamp", time}};
}

} // namespace

// Runs as a chain in which each stage starts from the previous callback: user lookup, files,
// thumbnail attachment, large attachment, message. Each stage holds the service weakly and locks
// it anew, so a send in progress does not keep it alive. If the service has gone, the chain stops
// without calling the completion, and files already made are still deleted.
void CRDittoChatService::createImageMessage(const CRDittoChatRoom& room, CRDittoChatPicture picture,
                                            Completion completion) {
    using Code = CRDittoChatAttachmentError::Code;
    if (!Collections::isAcceptableMessagesCollection(room.messagesId)) {
        base::DispatchQueue::main().async([completion, e = refusedRoom(room)] { completion(e); });
        return;
    }
    // Read once and carried through the chain, so a change of local user during the send cannot
    // mix two ids in one message.
    const std::optional<std::string> localUserId = m_localStore.userId();
    const std::string senderId = localUserId.value_or("[unknown]");
    std::weak_ptr<CRDittoChatService> weak = weak_from_this();
    findUser(senderId, [weak, room, picture = std::move(picture), localUserId, senderId,
                        completion = std::move(completion)](std::optional<CRDittoChatUser> sender) mutable {
        auto self = weak.lock();
        // No files exist yet, so stopping here needs no cleanup.
        if (!self) return;
        // JPEG work is seconds for a large picture: off the main thread.
        base::DispatchQueue::global().async([weak, room, picture = std::move(picture), localUserId, senderId, sender,
                                             root = self->m_temporaryRoot, completion]() mutable {
            // Held through a shared pointer so that the closure sent back to the main queue
            // carries a pointer, not a copy of the result. The root path was copied for this
            // stage, which leaves the background work with no need to lock the service.
            auto prepared = std::make_shared<base::Result<PreparedImage>>(prepareImage(picture, root));
            base::DispatchQueue::main().async([weak, room, localUserId, senderId, sender, prepared, completion] {
                auto self = weak.lock();
                if (!self) {
                    if (prepared->ok()) {
                        (void)(*prepared)->thumbnail.deleteDirectory();
                        (void)(*prepared)->large.deleteDirectory();
                    }
                    return;
                }
                // No cleanup is needed, since prepareImage has already removed its folders on
                // failure.
                if (!prepared->ok()) return completion(prepared->error());
                const PreparedImage p = **prepared;
                auto cleanUp = [p] {
                    bool ok = p.thumbnail.deleteDirectory().ok();
                    // The deletion stands to the left of &&, so the large folder is removed even
                    // when the thumbnail's could not be. In the other order, a first failure would
                    // skip the second deletion.
                    ok = p.large.deleteDirectory().ok() && ok;
                    return ok;
                };
                auto& queries = self->m_store->queries();
                queries.newAttachment(
                    p.thumbnail.fileURL(),
                    metadata(sender, localUserId, attachmentFileName(sender, true, p.thumbnailTime, ".jpg"), p.fileSize,
                             p.thumbnailTime),
                    base::DispatchQueue::main(),
                    [weak, room, localUserId, senderId, sender, p, cleanUp, completion](
                        base::Result<docstore::AttachmentToken> thumb) {
                        auto self = weak.lock();
                        // Covers two cases, a service that is gone and a refused attachment. Both
                        // delete the files, but only a living service reports to the caller.
                        if (!self || !thumb.ok()) {
                            if (!thumb.ok())
                                std::cout << "DittoService.createImageMessage(for:image:text:): creating the thumbnail "
                                             "attachment failed --> Throw"
                                          << std::endl;
                            cleanUp();
                            if (self) completion(CRDittoChatAttachmentError::make(Code::createFail));
                            return;
                        }
                        // Started only once the thumbnail's token exists. Both folders stay in
                        // place until this call has answered, because the store reads the large
                        // file from its path.
                        self->m_store->queries().newAttachment(
                            p.large.fileURL(),
                            metadata(sender, localUserId, attachmentFileName(sender, false, p.largeTime, ".jpg"),
                                     p.fileSize, p.largeTime),
                            base::DispatchQueue::main(),
                            [weak, room, senderId, p, cleanUp, completion,
                             thumbToken = *thumb](base::Result<docstore::AttachmentToken> large) {
                                // Comes before the service is locked, so the folders go whether
                                // the attachment succeeded, failed or the service has ended. The
                                // outcome is kept for the end, as a failed deletion must not stop
                                // the message.
                                const bool cleaned = cleanUp();
                                auto self = weak.lock();
                                if (!self) return;
                                if (!large.ok()) {
                                    std::cout << "DittoService.createImageMessage(for:image:text:): creating the large "
                                                 "image attachment failed --> Throw"
                                              << std::endl;
                                    return completion(CRDittoChatAttachmentError::make(Code::createFail));
                                }
                                // The image was dated before encoding, so a text may have been
                                // sent meanwhile. With an image time of 5000 and a text sent at
                                // 7000, "sentAt" becomes 7001, while "createdOn" keeps the earlier
                                // time.
                                self->upsert(room.messagesId,
                                             {{"_id", base::UUID::random().uuidString()},
                                              {"createdOn", p.thumbnailTime},
                                              {"sentAt", self->nextSentAt(p.thumbnailDate)},
                                              {"roomId", room.id},
                                              {"userId", senderId},
                                              {"thumbnailImageToken", thumbToken},
                                              {"largeImageToken", *large}},
                                             [cleaned, completion](base::Result<void> written) {
                                                 // A write error takes precedence over a cleanup
                                                 // error. When tmpStorageCleanupFail is reported, the
                                                 // message has already been written, so sending again
                                                 // would create a second one under a new random id.
                                                 if (!written.ok()) return completion(written);
                                                 if (!cleaned)
                                                     return completion(
                                                         CRDittoChatAttachmentError::make(Code::tmpStorageCleanupFail));
                                                 completion({});
                                             });
                            });
                    });
            });
        });
    });
}
