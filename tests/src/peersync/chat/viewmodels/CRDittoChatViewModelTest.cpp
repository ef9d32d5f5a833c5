/*
 * Checks the chat's view models without a screen: first the rules for ordering messages and
 * merging keyboard events, then sending, editing, deleting and fetching pictures between two
 * devices on a memory network. The fixture opens a store and a data manager for each device and
 * makes view models that report their errors into one shared list. Tests act on one side and turn
 * the main run loop until the other side's list shows the change. Work on the stores is
 * asynchronous, so callbacks that write to a test's locals are waited for before the test goes on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "docstore/MemoryNetwork.h"
#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDate.h"
#include "peersync/chat/model/CRDittoChatErrors.h"
#include "peersync/chat/viewmodels/CRDittoChatMessageBubbleViewModel.h"
#include "peersync/chat/viewmodels/CRDittoChatViewModel.h"

using docstore::Value;

namespace {

constexpr base::Duration kWait = std::chrono::seconds(10);
bool waitFor(const std::function<bool()>& condition) { return base::RunLoop::main().runUntil(condition, kWait); }
// The same second as the createdOn strings inserted further down. It is a whole second, so whole
// offsets added to it stay whole.
const base::Date kT0 = base::Date::fromTimeIntervalSince1970(1772373909);

// Here at counts seconds after kT0. Leaving sentAt out gives a message that has a time to the
// second and nothing finer.
CRDittoChatMessage msg(std::string id, double at, std::string user, std::optional<std::int64_t> sentAt = {}) {
    return {std::move(id), kT0.addingTimeInterval(at), "public", "t", std::move(user), {}, {}, sentAt};
}
// A "sentAt" within the second of kT0 + at.
std::int64_t ms(double at, int milliseconds) {
    // Fractions of a second are cut off before the milliseconds are added: ms(1, 700) is
    // 1772373910 * 1000 + 700 = 1772373910700.
    return static_cast<std::int64_t>(kT0.addingTimeInterval(at).timeIntervalSince1970()) * 1000 + milliseconds;
}

TEST(CRDittoChatViewModelRules, PairsMessagesOldestFirstWithTheirSenders) {
    // The id u1 appears twice; the first entry wins, so the cases expect "Pat" and not "Other".
    std::vector<CRDittoChatUser> users = {{"u1", "Pat", "Lee"}, {"u2", "Sam", "Ray"}, {"u1", "Other", "Pat"}};
    struct Case {
        const char* name;
        std::vector<CRDittoChatMessage> in;
        std::vector<std::string> ids;
        std::vector<std::string> firstNames;
    } cases[] = {
        {"sorted by time", {msg("c", 3, "u1"), msg("a", 1, "u2"), msg("b", 2, "u1")}, {"a", "b", "c"}, {"Sam", "Pat", "Pat"}},
        {"equal times keep delivered order", {msg("y", 1, "u1"), msg("x", 1, "u1")}, {"y", "x"}, {"Pat", "Pat"}},
        {"one second in send order", {msg("a", 1, "u1", ms(1, 700)), msg("b", 1, "u2", ms(1, 20)), msg("c", 1, "u1", ms(1, 21))},
         {"b", "c", "a"}, {"Sam", "Pat", "Pat"}},
        {"the second comes first", {msg("a", 2, "u1", ms(2, 0)), msg("b", 1, "u2", ms(1, 999))}, {"b", "a"}, {"Sam", "Pat"}},
        {"without a send time: the second's start",
         {msg("late", 1, "u1", ms(1, 5)), msg("old", 1, "u2"), msg("zero", 1, "u1", ms(1, 0))}, {"old", "zero", "late"},
         {"Sam", "Pat", "Pat"}},
        {"unknown sender", {msg("m", 1, "nobody")}, {"m"}, {"UnknownUserName"}},
        {"empty", {}, {}, {}},
    };
    // In the case without a send time, "old" counts as millisecond 0 and ties with "zero". The tie
    // keeps delivered order, so old, zero, late comes out, although "late" was delivered first.
    for (const auto& c : cases) {
        auto out = CRDittoChatViewModel::pairMessagesWithUsers(c.in, users);
        std::vector<std::string> ids, names;
        for (const auto& m : out) {
            ids.push_back(m.message.id);
            names.push_back(m.user.firstName);
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(names, c.firstNames) << c.name;
    }
    // The user is copied out, because the returned vector is gone at the end of this statement.
    auto unknown = CRDittoChatViewModel::pairMessagesWithUsers({msg("m", 1, "nobody")}, users)[0].user;
    EXPECT_EQ(unknown.id, "unknownUserId");
    EXPECT_EQ(unknown.lastName, "");
}

TEST(CRDittoChatKeyboard, MergesFocusAndViewportIntoOneStream) {
    CRDittoChatKeyboardChangePublisher keyboard;
    std::vector<CRDittoChatKeyboardChangeEvent> seen;
    auto token = keyboard.subscribe([&](auto e) { seen.push_back(e); });
    // Focus gives willShow and didShow; the resize to 400 of 844 gives didShow, the one back to
    // 844 didHide; blur gives willHide and didHide. The unchanged event sent by hand does not
    // reach the subscriber, so six events are seen in all.
    keyboard.inputFocused();
    keyboard.viewportResized(400, 844);
    keyboard.viewportResized(380, 844); // still shown: nothing new
    keyboard.viewportResized(844, 844);
    keyboard.send(CRDittoChatKeyboardChangeEvent::unchanged);
    keyboard.inputBlurred();
    using E = CRDittoChatKeyboardChangeEvent;
    EXPECT_EQ(seen, (std::vector<E>{E::willShow, E::didShow, E::didShow, E::didHide, E::willHide, E::didHide}));
}

// Two devices on a MemoryNetwork, each with its data manager; the view model
// under test runs on device a.
class CRDittoChatViewModelTest : public ::testing::Test {
protected:
    // The manager is declared last and so destroyed first, while the defaults it points to still
    // exist.
    struct Device {
        std::shared_ptr<docstore::Store> store;
        std::unique_ptr<base::UserDefaults> defaults;
        std::unique_ptr<CRDittoChatDataManager> chat;
    };
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("chat-vm-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        net->setAutomatic(true);
        open("a");
        open("b");
        // The two endpoints are joined once both stores are open and syncing.
        net->connect("a", "b");
    }
    void TearDown() override {
        // The view model has a plain pointer to its device's manager, so it goes before the
        // managers do.
        vm.reset();
        // A store let go may still be closing its files on its own queue (the
        // task running then holds it): the folders go once each queue has
        // run past the store's end. Sync stops first, so that no peer's
        // message starts new work.
        auto closing = std::make_shared<int>(0);
        for (auto& [name, d] : devices) {
            d.chat.reset();
            d.store->stopSync();
            // Counted up before the matching callback is queued. The callbacks run on the main
            // queue, the thread that counts here, so a plain int will do; each holds the counter
            // by shared pointer, so one that comes after a timeout still has it.
            ++*closing;
            d.store->whenIdle(base::DispatchQueue::main(), [closing] { --*closing; });
        }
        devices.clear();
        // A non-fatal check, so the folders are removed even if a store did not finish in time.
        EXPECT_TRUE(waitFor([&] { return *closing == 0; }));
        std::filesystem::remove_all(root);
    }
    Device& open(const std::string& name) {
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = root / name / "store";
        o.transport = net->endpoint(name);
        auto s = docstore::Store::open(std::move(o));
        // EXPECT and not ASSERT, since gtest's fatal assertions need a function that returns void
        // and this one returns the device.
        EXPECT_TRUE(s.ok());
        auto& d = devices[name];
        d.store = std::shared_ptr<docstore::Store>(std::move(*s));
        EXPECT_TRUE(d.store->startSync().ok());
        d.defaults = std::make_unique<base::UserDefaults>(std::filesystem::path());
        d.chat = CRDittoChatDataManager::make({d.defaults.get(), d.store, root / name / "tmp"});
        return d;
    }
    std::shared_ptr<CRDittoChatViewModel> makeVM(const std::string& device, CRDittoChatRoom room) {
        // The view models of both devices report into the same errors list, so an empty list at a
        // test's end speaks for both sides.
        return CRDittoChatViewModel::make({devices[device].chat.get(), std::move(room), "Device " + device, &keyboard,
                                           [this](const base::Error& e) { errors.push_back(e.localizedDescription()); }});
    }
    CRDittoChatRoom publicRoom() { return CRDittoChatRoom::publicRoom(std::nullopt, base::Date::now()); }
    // Writes straight through the store's queries, past the chat, so a test can choose the id,
    // time and fields itself. A document whose id exists already is merged into it instead of
    // failing.
    void insert(docstore::Store& s, const std::string& coll, Value::Map doc) {
        std::optional<bool> ok;
        s.queries().execute("INSERT INTO " + coll + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", doc}},
                            base::DispatchQueue::main(), [&](auto r) { ok = r.ok(); });
        // The callback writes to a local of this function, so the wait has to see it before
        // returning. A fatal failure here leaves this helper only, not the calling test.
        ASSERT_TRUE(waitFor([&] { return ok.has_value(); }));
        ASSERT_TRUE(*ok);
    }
    // The pointer leads into the model's own list and holds only until that list changes; copy the
    // message before turning the run loop. Null means that no message has exactly this text.
    const CRDittoChatMessageWithUser* find(const CRDittoChatViewModel& model, const std::string& text) {
        for (const auto& m : model.messagesWithUsers())
            if (m.message.text == text) return &m;
        return nullptr;
    }

    std::filesystem::path root;
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    std::map<std::string, Device> devices;
    CRDittoChatKeyboardChangePublisher keyboard;
    std::vector<std::string> errors;
    std::shared_ptr<CRDittoChatViewModel> vm;
};

TEST_F(CRDittoChatViewModelTest, SendsEditsAndDeletesOwnMessagesOnly) {
    vm = makeVM("a", publicRoom());
    auto onB = makeVM("b", publicRoom());
    ASSERT_TRUE(vm && onB);
    vm->sendTextMessage(); // nothing typed: nothing happens
    EXPECT_FALSE(vm->isSending());
    vm->setInputText("   ");
    vm->sendTextMessage();
    // Three spaces count as text: they are sent as they stand, neither trimmed nor refused.
    ASSERT_TRUE(waitFor([&] { return find(*onB, "   ") != nullptr; }));
    EXPECT_EQ(vm->inputText(), "");
    // Messages are ordered by their time to the second; the next one goes in
    // a later second, so the order below is the order they were sent in.
    const std::string sentAt = CRDittoChatDate::format(base::Date::now());
    // Waits for the formatted time to change, which takes up to about a second.
    ASSERT_TRUE(waitFor([&] { return CRDittoChatDate::format(base::Date::now()) != sentAt; }));

    vm->setInputText("Doors closed");
    vm->sendTextMessage();
    EXPECT_EQ(vm->inputText(), "Doors closed"); // kept until the store has it
    ASSERT_TRUE(waitFor([&] { return find(*onB, "Doors closed") != nullptr; }));
    EXPECT_EQ(vm->inputText(), "");
    // The sender's name travels too: the device name given to makeVM shows up on B as the user's
    // first name.
    EXPECT_EQ(find(*onB, "Doors closed")->user.firstName, "Device a");

    // B may not edit or delete A's message.
    const CRDittoChatMessage mine = find(*onB, "Doors closed")->message;
    onB->handleMessageOperation(CRDittoChatMessageOperation::edit, mine);
    EXPECT_FALSE(onB->isEditing());
    onB->handleMessageOperation(CRDittoChatMessageOperation::deleteText, mine);
    // Checked right after the call, without turning the loop: a refused delete must not even start
    // a write.
    EXPECT_FALSE(onB->isSending());

    // The copy of the message came from B's list; A accepts it because the sender is A's own user.
    vm->handleMessageOperation(CRDittoChatMessageOperation::edit, mine);
    ASSERT_TRUE(vm->isEditing());
    auto editing = vm->messagesForEditing();
    ASSERT_TRUE(editing.ok());
    EXPECT_EQ(editing->first.message.id, mine.id);
    // The blank message and "Doors closed" make two; the second part of the pair is the list
    // around the edited message.
    EXPECT_EQ(editing->second.size(), 2u);
    CRDittoChatMessage edited = mine;
    // The leading spaces are there to show that an edit is not trimmed either.
    edited.text = "  Doors closed, armed";
    vm->saveEditedMessage(edited);
    ASSERT_TRUE(waitFor([&] { return find(*onB, "  Doors closed, armed") != nullptr; }));
    EXPECT_FALSE(vm->isEditing());
    EXPECT_FALSE(vm->presentEditingView());

    vm->handleMessageOperation(CRDittoChatMessageOperation::deleteText, find(*vm, "  Doors closed, armed")->message);
    ASSERT_TRUE(waitFor([&] { return find(*onB, "[text deleted by sender]") != nullptr; }));
    // With the edit over there is no message id to look for, so the call gives an error that names
    // nil.
    EXPECT_EQ(vm->messagesForEditing().error().localizedDescription(), "could not find message with id: nil");
    EXPECT_TRUE(errors.empty());
}

// Messages written in one burst (one second, mostly one millisecond) show on
// the peer in the order they were sent, and an edit keeps a message's place.
TEST_F(CRDittoChatViewModelTest, MessagesOfOneSecondShowInSendOrder) {
    auto onB = makeVM("b", publicRoom());
    ASSERT_TRUE(onB);
    // Writes go directly to the store below the view model, so the user has to be saved first to
    // have an id to send under.
    const std::string user = devices["a"].chat->saveCurrentUser("Pat", "Lee");
    const CRDittoChatRoom room = publicRoom();
    int written = 0;
    std::vector<std::string> sent;
    for (int i = 0; i < 12; ++i) {
        sent.push_back("n" + std::to_string(i));
        // The loop does not wait between writes, which is what packs them into one burst. The
        // callback counts in a local, so the test waits for all twelve before moving on.
        devices["a"].chat->p2pStore().createMessage(room, sent.back(), user, [&](base::Result<void> r) {
            EXPECT_TRUE(r.ok());
            ++written;
        });
    }
    auto shown = [&] {
        std::vector<std::string> texts;
        for (const auto& m : onB->messagesWithUsers()) texts.push_back(m.message.text);
        return texts;
    };
    ASSERT_TRUE(waitFor([&] { return written == 12 && shown().size() == 12; }));
    // The numbering also rules out an order by text, which would put n10 before n2.
    EXPECT_EQ(shown(), sent);

    CRDittoChatMessage first = onB->messagesWithUsers().front().message;
    ASSERT_TRUE(first.sentAt);
    first.text = "n0, edited";
    std::optional<bool> saved;
    devices["a"].chat->p2pStore().saveEditedTextMessage(first, room, [&](base::Result<void> r) { saved = r.ok(); });
    ASSERT_TRUE(waitFor([&] { return saved && onB->messagesWithUsers().front().message.text == "n0, edited"; }));
    // The send time is what holds the message's place, so an edit has to leave it as it was.
    EXPECT_EQ(onB->messagesWithUsers().front().message.sentAt, first.sentAt);
}

TEST_F(CRDittoChatViewModelTest, AFailedWriteKeepsTheTextAndSaysWhy) {
    CRDittoChatRoom bad = publicRoom();
    // Only the collection name differs from the public room; the chat refuses this one for reading
    // and for writing.
    bad.messagesId = "CorvaneBriefings";
    vm = makeVM("a", bad);
    ASSERT_EQ(errors.size(), 1u); // the room cannot even be listed
    vm->setInputText("hello");
    vm->sendTextMessage();
    // The first error came from listing the room while the model was made; the second is the
    // failed send.
    ASSERT_TRUE(waitFor([&] { return errors.size() == 2; }));
    EXPECT_EQ(vm->inputText(), "hello");
    EXPECT_FALSE(vm->isSending());

    vm->sendImageMessage(); // nothing picked
    // Reported within the call itself, so no wait is needed.
    EXPECT_EQ(errors.back(), "Unknown error accessing image from Photos");
}

TEST_F(CRDittoChatViewModelTest, KeyboardOpeningScrollsToTheNewestMessage) {
    vm = makeVM("a", publicRoom());
    // Written on device b, so it reaches the view model by sync. No user "x" is saved, and the
    // message is listed all the same.
    insert(*devices["b"].store, CRDittoChatCollections::kPublicMessagesId,
           {{"_id", "m1"}, {"createdOn", "2026-03-01 14:05:09 +0000"}, {"text", "one"}, {"userId", "x"}});
    ASSERT_TRUE(waitFor([&] { return vm->messagesWithUsers().size() == 1; }));
    const auto before = vm->scrollRequest();
    keyboard.inputFocused();
    EXPECT_EQ(vm->keyboardStatus(), CRDittoChatKeyboardChangeEvent::didShow);
    // The target may have been m1 already, so the id alone would not show a new scroll; the
    // growing request number does.
    EXPECT_GT(vm->scrollRequest(), before);
    EXPECT_EQ(vm->scrollTarget(), "m1");
}

TEST_F(CRDittoChatViewModelTest, BubblesFetchPicturesAndRefuseWhatIsNone) {
    vm = makeVM("a", publicRoom());
    auto onB = makeVM("b", publicRoom());
    CRDittoChatPicture picture{640, 480, std::vector<std::uint8_t>(640 * 480 * 3, 30)};
    vm->setSelectedImage(picture);
    std::optional<bool> sent;
    // The picture has 640 * 480 * 3 = 921,600 raw bytes. A successful send clears the selection,
    // as checked below, so that it is not sent twice.
    vm->sendImageMessage([&](base::Result<void> r) { sent = r.ok(); });
    ASSERT_TRUE(waitFor([&] { return sent.has_value(); }));
    ASSERT_TRUE(*sent);
    EXPECT_FALSE(vm->selectedImage());
    ASSERT_TRUE(waitFor([&] { return onB->messagesWithUsers().size() == 1; }));
    const CRDittoChatMessage m = onB->messagesWithUsers()[0].message;
    ASSERT_TRUE(m.isImageMessage());

    auto& b = devices["b"];
    // The bubble uses B's service and a folder of B, so the picture it shows has to have come
    // across from A.
    auto bubble = CRDittoChatMessageBubbleViewModel::make(m, CRDittoChatCollections::kPublicMessagesId, b.chat->service(),
                                                          root / "b" / "bubbles");
    bubble->fetchAttachment(CRDittoChatAttachmentType::thumbnailImage);
    // Waits for success or failure, so a failed fetch ends the test at once instead of after ten
    // seconds.
    ASSERT_TRUE(waitFor([&] { return bubble->thumbnailFile() || bubble->thumbnailFailed(); }));
    ASSERT_TRUE(bubble->thumbnailFile());
    EXPECT_EQ(bubble->thumbnailFile()->filename(), "thumbnail.jpg");
    EXPECT_FALSE(bubble->fileURL()); // the large one only when asked
    bubble->fetchAttachment(CRDittoChatAttachmentType::largeImage);
    ASSERT_TRUE(waitFor([&] { return bubble->fileURL() || bubble->largeImageError(); }));
    ASSERT_TRUE(bubble->fileURL());
    EXPECT_EQ(bubble->fileURL()->filename(), "largeImage.jpg"); // never the peer's "filename"
    EXPECT_EQ(bubble->fetchProgress(), 1.0);
    // The path is copied while the bubble exists; destroying the bubble removes its folder with
    // the pictures in it.
    const auto folder = bubble->fileURL()->parent_path();
    bubble.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));

    // A peer's message whose large "image" is text named "../../x", and one whose attachment nobody has.
    std::filesystem::create_directories(root);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read as an attachment.
    std::ofstream(root / "x.txt") << "not a picture at all";
    std::optional<base::Result<docstore::AttachmentToken>> token;
    b.store->queries().newAttachment(root / "x.txt", {{"filename", "../../x"}}, base::DispatchQueue::main(),
                                     [&](auto r) { token = r; });
    ASSERT_TRUE(waitFor([&] { return token.has_value(); }));
    ASSERT_TRUE(token->ok());
    // One token serves as thumbnail and as large image, so both fetches below meet the same text.
    // The first star opens the optional, the second the result.
    insert(*b.store, CRDittoChatCollections::kPublicMessagesId,
           {{"_id", "evil"}, {"createdOn", "2026-03-01 14:05:09 +0000"}, {"userId", "x"},
            {"thumbnailImageToken", **token}, {"largeImageToken", **token}});
    ASSERT_TRUE(waitFor([&] { return vm->messagesWithUsers().size() == 2; }));
    const CRDittoChatMessage* evil = nullptr;
    for (const auto& e : vm->messagesWithUsers())
        if (e.message.id == "evil") evil = &e.message;
    ASSERT_TRUE(evil);
    auto onA = CRDittoChatMessageBubbleViewModel::make(*evil, CRDittoChatCollections::kPublicMessagesId,
                                                       devices["a"].chat->service(), root / "a" / "bubbles");
    onA->fetchAttachment(CRDittoChatAttachmentType::largeImage);
    onA->fetchAttachment(CRDittoChatAttachmentType::thumbnailImage);
    ASSERT_TRUE(waitFor([&] { return onA->largeImageError() && onA->thumbnailFailed(); }));
    EXPECT_EQ(onA->largeImageError()->localizedDescription(), "Unknown error occurred initializing image from data");
    EXPECT_FALSE(onA->fileURL());
    // Two steps up from the bubbles folder would be x in root; two steps up from a folder inside
    // it would be x in a. Neither may exist, as the name in the metadata must not decide where
    // bytes are written.
    EXPECT_FALSE(std::filesystem::exists(root / "x"));
    EXPECT_FALSE(std::filesystem::exists(root / "a" / "x"));
}

} // namespace
