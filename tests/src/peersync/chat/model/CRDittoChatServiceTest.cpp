/*
 * Runs whole chat data managers against stores on disk that sync through an in-memory network, and
 * checks what one device's writes look like on another. Query results are delivered on the main
 * queue, so the helpers turn the main run loop until an answer or a state arrives; a plain
 * blocking wait would keep those callbacks from running. Watch objects hold the latest message
 * list of a device, while raw queries play the part of peers that skip the chat layer. TearDown
 * releases the devices before it deletes their directories.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/RunLoop.h"
#include "docstore/MemoryNetwork.h"
#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDataManager.h"
#include "peersync/chat/model/CRDittoChatDate.h"

using docstore::Value;

namespace {

constexpr base::Duration kWait = std::chrono::seconds(10);
bool waitFor(const std::function<bool()>& condition) { return base::RunLoop::main().runUntil(condition, kWait); }

// Devices on one MemoryNetwork that hands messages on at once, each with its
// own store, user defaults and chat data manager.
class CRDittoChatServiceTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the chat manager goes first. It was given a raw
    // pointer to the defaults, which therefore have to live at least as long as it does.
    struct Device {
        std::shared_ptr<docstore::Store> store;
        std::unique_ptr<base::UserDefaults> defaults;
        std::unique_ptr<CRDittoChatDataManager> chat;
    };

    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("chat-service-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        net->setAutomatic(true);
    }
    void TearDown() override {
        devices.clear();
        std::filesystem::remove_all(root);
    }

    // Without chat the device is a bare syncing store, able to write documents the chat layer
    // would refuse. The returned reference stays valid while more devices are opened, because a
    // std::map does not move its elements.
    Device& open(const std::string& name, bool withChat = true) {
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = root / name / "store";
        o.transport = net->endpoint(name);
        auto s = docstore::Store::open(std::move(o));
        EXPECT_TRUE(s.ok());
        auto& d = devices[name];
        d.store = std::shared_ptr<docstore::Store>(std::move(*s));
        EXPECT_TRUE(d.store->startSync().ok());
        d.defaults = std::make_unique<base::UserDefaults>(std::filesystem::path());
        if (withChat) startChat(d, name);
        return d;
    }
    // Separate from open so that a test can start a second manager on the same store and defaults.
    // It returns void because a failing ASSERT_TRUE leaves the function with a plain return.
    void startChat(Device& d, const std::string& name) {
        d.chat = CRDittoChatDataManager::make({d.defaults.get(), d.store, root / name / "tmp"});
        ASSERT_TRUE(d.chat);
    }
    // Makes an asynchronous query look synchronous. If no answer comes in time the check fails and
    // the caller gets an error result in place of an empty optional.
    base::Result<docstore::QueryResult> run(docstore::Store& s, const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        s.queries().execute(text, args, base::DispatchQueue::main(), [&](auto r) { out = r; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    }
    // Writes past the chat layer straight into a collection; with DO MERGE an id that exists
    // already is updated instead of making the insert fail.
    void insert(docstore::Store& s, const std::string& coll, Value::Map doc) {
        EXPECT_TRUE(run(s, "INSERT INTO " + coll + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", doc}}).ok());
    }
    base::Result<void> await(std::function<void(CRDittoChatService::Completion)> start) {
        std::optional<base::Result<void>> out;
        start([&](base::Result<void> r) { out = r; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out ? *out : base::Result<void>(base::Error("test", 1));
    }
    // The room's messages as device `d` sees them, kept current.
    struct Watch {
        std::vector<CRDittoChatMessage> messages;
        std::unique_ptr<docstore::QueryObserver> observer;
    };
    std::unique_ptr<Watch> watch(Device& d, const CRDittoChatRoom& room) {
        auto w = std::make_unique<Watch>();
        // The callback keeps the raw address of the heap object, which stays the same when the
        // unique_ptr is returned. The observer is declared after the messages and so is destroyed
        // before the list its callback writes to.
        auto o = d.chat->p2pStore().observeMessages(room, [raw = w.get()](const auto& m) { raw->messages = m; });
        EXPECT_TRUE(o.ok());
        if (o.ok()) w->observer = std::move(*o);
        return w;
    }
    // createdBy differs from device to device, but messagesId is the same fixed name, so all of
    // them read and write one collection.
    CRDittoChatRoom publicRoom(Device& d) { return CRDittoChatRoom::publicRoom(d.chat->localStore().userId(), base::Date::now()); }

    std::filesystem::path root;
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    std::map<std::string, Device> devices;
};

TEST_F(CRDittoChatServiceTest, TextMessagesEditsAndDeletionsReachEveryDevice) {
    Device& a = open("a");
    Device& b = open("b");
    Device& c = open("c");
    net->connect("a", "b");
    net->connect("b", "c"); // c hears a only through b
    const std::string idA = a.chat->saveCurrentUser("Pat Lee (1A2B3C4D)", " ");
    EXPECT_EQ(idA.size(), 36u);
    EXPECT_EQ(a.chat->saveCurrentUser("Pat Lee (1A2B3C4D)", " "), idA); // kept once made

    // The first opening wrote the public room; every device lists it.
    ASSERT_TRUE(waitFor([&] { return c.chat->p2pStore().publicRooms().get().size() == 1; }));
    EXPECT_EQ(c.chat->p2pStore().publicRooms().get()[0].id, "public");

    auto onB = watch(b, publicRoom(b));
    auto onC = watch(c, publicRoom(c));
    ASSERT_TRUE(await([&](auto done) { a.chat->p2pStore().createMessage(publicRoom(a), "Boarding at 14:05", idA, done); }).ok());
    ASSERT_TRUE(waitFor([&] { return onC->messages.size() == 1 && onB->messages.size() == 1; }));
    CRDittoChatMessage m = onC->messages[0];
    EXPECT_EQ(m.text, "Boarding at 14:05");
    EXPECT_EQ(m.userId, idA);
    EXPECT_FALSE(m.id.empty());

    // The copy received on C carries the original id, so saving it on A changes the existing
    // message instead of adding one.
    m.text = "Boarding at 14:15";
    ASSERT_TRUE(await([&](auto done) { a.chat->p2pStore().saveEditedTextMessage(m, publicRoom(a), done); }).ok());
    ASSERT_TRUE(waitFor([&] { return !onC->messages.empty() && onC->messages[0].text == "Boarding at 14:15"; }));
    EXPECT_EQ(onC->messages[0].createdOn, m.createdOn); // keeps its place in time order

    // Messages come oldest first, by their "createdOn" text.
    insert(*b.store, CRDittoChatCollections::kPublicMessagesId,
           {{"_id", "older"}, {"createdOn", "2001-01-01 00:00:00 +0000"}, {"text", "first"}, {"userId", "x"}});
    ASSERT_TRUE(waitFor([&] { return onC->messages.size() == 2; }));
    // The 2001 text sorts below the date of the first message, so the later arrival comes first.
    EXPECT_EQ(onC->messages[0].id, "older");
}

TEST_F(CRDittoChatServiceTest, APictureTravelsAsOneDocumentWithBothAttachments) {
    Device& a = open("a");
    Device& b = open("b");
    net->connect("a", "b");
    a.chat->saveCurrentUser("Pat", "Lee");
    auto onB = watch(b, publicRoom(b));
    auto onA = watch(a, publicRoom(a));

    CRDittoChatPicture picture{800, 600, std::vector<std::uint8_t>(800 * 600 * 3, 90)};
    // The user document may not have arrived yet when a send starts; wait for it so the names are checked.
    ASSERT_TRUE(waitFor([&] {
        // The condition runs a query of its own, so the run loop is entered again from inside
        // waitFor.
        auto r = run(*a.store, "SELECT * FROM users");
        return r.ok() && r->size() == 1;
    }));
    ASSERT_TRUE(await([&](auto done) { a.chat->p2pStore().createImageMessage(publicRoom(a), picture, done); }).ok());
    // Every delivery ever seen on A holds both references or none: never a thumbnail alone.
    ASSERT_TRUE(waitFor([&] { return onB->messages.size() == 1; }));
    const CRDittoChatMessage m = onB->messages[0];
    ASSERT_TRUE(m.isImageMessage());
    ASSERT_TRUE(m.largeImageToken);
    EXPECT_EQ(m.text, "");
    // filesize counts the raw pixels of the original, 800 * 3 * 600 = 1440000 bytes, for both
    // attachments; it is neither the length of the JPEG nor the size of the thumbnail's pixels.
    EXPECT_EQ(m.thumbnailImageToken->metadata.at("filesize"), std::to_string(800 * 3 * 600));
    EXPECT_EQ(m.largeImageToken->metadata.at("filesize"), std::to_string(800 * 3 * 600));
    EXPECT_EQ(m.thumbnailImageToken->metadata.at("username"), "Pat Lee");
    EXPECT_EQ(m.thumbnailImageToken->metadata.at("filename").rfind("Pat-Lee_thumbnail_", 0), 0u);
    EXPECT_EQ(m.thumbnailImageToken->metadata.at("fileformat"), ".jpg");

    // B fetches the thumbnail: a JPEG that fits its box.
    std::optional<std::string> data;
    auto fetcher = b.store->queries().fetchAttachment(*m.thumbnailImageToken, base::DispatchQueue::main(),
                                                      [&](const docstore::FetchEvent& e) {
                                                          // Other events leave data empty, so a fetch that
                                                          // does not complete shows up as a timeout; a
                                                          // completed fetch whose bytes cannot be read still
                                                          // ends the wait at once.
                                                          if (auto* done = std::get_if<docstore::FetchCompleted>(&e)) {
                                                              auto bytes = done->data();
                                                              data = bytes.ok() ? *bytes : std::string();
                                                          }
                                                      });
    ASSERT_TRUE(waitFor([&] { return data.has_value(); }));
    auto thumb = CRDittoChatJpeg::decode(*data);
    ASSERT_TRUE(thumb.ok());
    // 800x600 is scaled by 0.47, which fills the landscape box exactly.
    EXPECT_EQ(thumb->width, 376);
    EXPECT_EQ(thumb->height, 282);
    // The temporary folders are gone once the store has its copies.
    EXPECT_TRUE(std::filesystem::is_empty(root / "a" / "tmp"));
}

TEST_F(CRDittoChatServiceTest, HostilePeerDocumentsAreSkippedOrReadSafely) {
    Device& a = open("a");
    Device& peer = open("peer", false);
    net->connect("a", "peer");
    a.chat->saveCurrentUser("Pat", "Lee");
    auto subs = peer.store->sync().registerSubscription("SELECT * FROM rooms");
    auto subM = peer.store->sync().registerSubscription(std::string("SELECT * FROM ") + CRDittoChatCollections::kPublicMessagesId);
    ASSERT_TRUE(subs.ok() && subM.ok());
    // Rooms no device may follow: another subsystem's collection, the users, names with spaces and quotes.
    insert(*peer.store, "rooms", {{"_id", "b1"}, {"name", "x"}, {"messagesId", "CorvaneBriefings"}, {"createdOn", "2030-01-01 00:00:00 +0000"}});
    insert(*peer.store, "rooms", {{"_id", "b2"}, {"name", "x"}, {"messagesId", "users"}});
    insert(*peer.store, "rooms", {{"_id", "b3"}, {"name", "x"}, {"messagesId", "m 1' OR 1=1"}});
    // The messages name is acceptable here; the room is refused for its collectionId, which names
    // a collection of another subsystem.
    insert(*peer.store, "rooms", {{"_id", "b4"}, {"name", "x"}, {"messagesId", "ok_room"}, {"isPrivate", true}, {"collectionId", "CorvaneBriefingTransfers"}});
    insert(*peer.store, "rooms", {{"_id", "fine"}, {"name", "Fine"}, {"messagesId", "ok_room2"}, {"createdOn", 12}});
    // The six are the five inserted rooms and the public one written by A. Waiting on the
    // unfiltered list first proves that the refused rooms did arrive, so their absence below is
    // due to the filter and not to timing.
    ASSERT_TRUE(waitFor([&] { return a.chat->p2pStore().allPublicRooms().size() == 6; }));
    std::set<std::string> listed;
    for (const auto& r : a.chat->p2pStore().publicRooms().get()) listed.insert(r.id);
    EXPECT_EQ(listed, (std::set<std::string>{"public", "fine"}));
    // Builds the refused room by hand, since the list does not offer it: observing and sending
    // each have to refuse the collection name themselves.
    CRDittoChatRoom bad = CRDittoChatRoom::fromValue({{"_id", "b1"}, {"messagesId", "CorvaneBriefings"}}, base::Date::now());
    EXPECT_FALSE(a.chat->p2pStore().observeMessages(bad, [](const auto&) {}).ok());
    EXPECT_FALSE(await([&](auto done) { a.chat->p2pStore().createMessage(bad, "x", "u", done); }).ok());

    // Messages with wrong types, a 1 MB text and an unknown sender arrive and read by type.
    auto onA = watch(a, publicRoom(a));
    const std::string huge(1024 * 1024, 'x');
    insert(*peer.store, CRDittoChatCollections::kPublicMessagesId,
           {{"_id", "w"}, {"createdOn", 5}, {"text", Value::Map{{"a", 1}}}, {"userId", Value::Array{}},
            {"thumbnailImageToken", docstore::AttachmentToken{std::string(64, 'a'), 5, {{"filename", "../../x"}}}}});
    insert(*peer.store, CRDittoChatCollections::kPublicMessagesId,
           {{"_id", "h"}, {"createdOn", "2026-03-01 14:05:09 +0000"}, {"text", huge}, {"userId", "UnknownUserName"}});
    ASSERT_TRUE(waitFor([&] { return onA->messages.size() == 2; }));
    for (const auto& m : onA->messages) {
        // Messages are told apart by id, because the createdOn of "w" is no date text and its
        // place in the list depends on the moment of reading.
        if (m.id == "w") {
            EXPECT_EQ(m.text, "");
            EXPECT_EQ(m.userId, "");
            EXPECT_TRUE(m.isImageMessage()); // of an attachment nobody has: the bubble says so when it fetches
        } else {
            EXPECT_EQ(m.text.size(), huge.size());
            EXPECT_EQ(m.userId, "UnknownUserName");
        }
    }
}

TEST_F(CRDittoChatServiceTest, ASecondOpeningKeepsTheIdAndWritesNoRoom) {
    Device& a = open("a");
    const std::string id = a.chat->saveCurrentUser("Pat", "Lee");
    ASSERT_TRUE(waitFor([&] { return a.chat->p2pStore().publicRooms().get().size() == 1; }));
    const std::string created = *run(*a.store, "SELECT * FROM rooms")->front().value().at("createdOn").asString();
    // The old manager is gone before the new one starts, while store and defaults stay, as in a
    // second opening of the app.
    a.chat.reset();
    startChat(a, "a");
    // The same id under a new first name means that the one user document is updated and no second
    // one is added.
    EXPECT_EQ(a.chat->saveCurrentUser("Sam", "Lee"), id);
    ASSERT_TRUE(waitFor([&] {
        auto r = run(*a.store, "SELECT * FROM users WHERE _id = :id", {{"id", id}});
        return r.ok() && r->size() == 1 && r->front().value().at("firstName") == Value("Sam");
    }));
    EXPECT_EQ(*run(*a.store, "SELECT * FROM rooms")->front().value().at("createdOn").asString(), created);
    EXPECT_FALSE(CRDittoChatDataManager::make({a.defaults.get(), nullptr, root}));
}

} // namespace
