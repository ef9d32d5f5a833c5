/*
 * Drives the chat screen of device a in an in-process window and checks what reaches device b,
 * whose view model reads the same public room over a memory network. Tests of the screen find
 * views by identifier, tap and type through a screen driver, and turn the main run loop until the
 * window or the peer shows the result. The last two put a lease between the store's owner and the
 * chat, and recall it. The fixture owns stores, defaults and managers; screens and view models get
 * plain pointers to the managers, so they are let go first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/RunLoop.h"
#include "docstore/MemoryNetwork.h"
#include "peersync/chat/model/CRDittoChatStoreLease.h"
#include "peersync/chat/screens/CRDittoChatView.h"
#include "ui/Application.h"
#include "ui/FileInputView.h"
#include "ui/Label.h"
#include "ui/ScreenDriver.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace {

constexpr base::Duration kWait = std::chrono::seconds(10);
// Turns the main run loop while waiting, so that work queued there can run; a plain sleep on this
// thread would hold that work up. A condition still false after kWait gives false, which fails the
// assertion around the call.
bool waitFor(const std::function<bool()>& condition) { return base::RunLoop::main().runUntil(condition, kWait); }

// The chat screen of device a in a window; device b reads the same room
// through its own view model.
class CRDittoChatViewTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the manager goes before the defaults it was given
    // a plain pointer to.
    struct Device {
        std::shared_ptr<docstore::Store> store;
        std::unique_ptr<base::UserDefaults> defaults;
        std::unique_ptr<CRDittoChatDataManager> chat;
    };
    void SetUp() override {
        // Process id and test name together keep parallel runs and neighbouring tests in separate
        // folders.
        root = std::filesystem::temp_directory_path() /
               ("chat-view-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        net->setAutomatic(true);
        for (const char* name : {"a", "b"}) {
            docstore::Store::Options o;
            o.identity = {"app", "key"};
            o.directory = root / name / "store";
            o.transport = net->endpoint(name);
            auto s = docstore::Store::open(std::move(o));
            // A fatal failure here ends SetUp, and gtest then skips the test body, which counts on
            // both devices being there.
            ASSERT_TRUE(s.ok());
            auto& d = devices[name];
            d.store = std::shared_ptr<docstore::Store>(std::move(*s));
            ASSERT_TRUE(d.store->startSync().ok());
            d.defaults = std::make_unique<base::UserDefaults>(std::filesystem::path());
            d.chat = CRDittoChatDataManager::make({d.defaults.get(), d.store, root / name / "tmp"});
        }
        net->connect("a", "b");
        // The application object is shared by the tests of this process, so it is reset before
        // this test connects its own scene.
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1180, 820));
        host = std::make_shared<ui::ViewController>();
        window->setRootViewController(host);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The window, the screen and the peer's view model are let go before the devices, whose
        // managers they were handed as plain pointers.
        window.reset();
        chat.reset();
        peer.reset();
        devices.clear();
        // A store closes on its own queue once its last task has run, and
        // its files may still change for a moment: the folder goes once
        // nothing in it moves any more.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
            if (!ec) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The manager may be null, which stands for a chat without a store. The view is loaded right
    // after presenting, so tests can look up its parts without waiting.
    void openChat(CRDittoChatDataManager* manager) {
        chat = CRDittoChatView::make({manager, CRDittoChatRoom::publicRoom(std::nullopt, base::Date::now()), "Device a",
                                      &keyboard, root / "a" / "bubbles"});
        host->presentViewController(chat, false);
        chat->loadViewIfNeeded();
    }
    // Needs peer to be set. The whole text must match, so "Cabin ready" is not found once it has
    // become "Cabin ready, doors armed".
    bool bSees(const std::string& text) {
        for (const auto& m : peer->messagesWithUsers())
            if (m.message.text == text) return true;
        return false;
    }
    // Looks the field up anew on each call instead of keeping a reference across redraws. The
    // result is dereferenced unchecked, so call it only while the input is on screen.
    ui::TextField& input() { return static_cast<ui::TextField&>(*driver().findByIdentifier("chat.input")); }
    ui::ScreenDriver driver() { return ui::ScreenDriver(window); }

    std::filesystem::path root;
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    std::map<std::string, Device> devices;
    // Declared before chat, so it is destroyed after it: the screen holds a pointer to this
    // publisher.
    CRDittoChatKeyboardChangePublisher keyboard;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> host;
    std::shared_ptr<CRDittoChatView> chat;
    std::shared_ptr<CRDittoChatViewModel> peer;
};

TEST_F(CRDittoChatViewTest, WritesEditsDeletesAndShowsPictures) {
    openChat(devices["a"].chat.get());
    peer = CRDittoChatViewModel::make({devices["b"].chat.get(), CRDittoChatRoom::publicRoom(std::nullopt, base::Date::now()),
                                       "Device b", nullptr, {}});
    ui::ScreenDriver d = driver();
    ASSERT_TRUE(d.tap(input()).ok());
    ASSERT_TRUE(d.typeText(input(), "Cabin ready").ok());
    ASSERT_TRUE(d.tapIdentifier("chat.send").ok());
    ASSERT_TRUE(waitFor([&] { return bSees("Cabin ready"); }));
    // The field is emptied by the send's completion, which may come after the peer already shows
    // the message, hence a wait of its own.
    ASSERT_TRUE(waitFor([&] { return input().text().empty(); }));
    ASSERT_TRUE(waitFor([&] { return chat->scrolledToMessageId().has_value(); }));
    EXPECT_EQ(*chat->scrolledToMessageId(), chat->viewModel()->messagesWithUsers().back().message.id);

    // The room holds a single message here, so the identifier can mean only that one's edit
    // button.
    ASSERT_TRUE(d.tapIdentifier("chat.message.edit").ok());
    ASSERT_TRUE(waitFor([&] { return driver().findByIdentifier("chat.edit.input") != nullptr; }));
    auto& field = static_cast<ui::TextField&>(*driver().findByIdentifier("chat.edit.input"));
    EXPECT_EQ(field.text(), "Cabin ready"); // the draft is the message, never emptied
    ASSERT_TRUE(driver().tap(field).ok());
    // Typing appends to the draft: "Cabin ready" plus ", doors armed" gives the text awaited on B
    // below.
    ASSERT_TRUE(driver().typeText(field, ", doors armed").ok());
    ASSERT_TRUE(driver().tapIdentifier("chat.edit.save").ok());
    ASSERT_TRUE(waitFor([&] { return bSees("Cabin ready, doors armed"); }));

    ASSERT_TRUE(waitFor([&] { return driver().findByIdentifier("chat.message.delete") != nullptr; }));
    ASSERT_TRUE(driver().tapIdentifier("chat.message.delete").ok());
    // Deleting replaces the text and keeps the message, which is why the picture sent next makes
    // two messages and not one.
    ASSERT_TRUE(waitFor([&] { return bSees("[text deleted by sender]"); }));

    // A picture through the page's file input; B's bubble shows its thumbnail.
    CRDittoChatPicture picture{800, 600, std::vector<std::uint8_t>(800 * 600 * 3, 120)};
    // The source is 800 by 600 pixels at three bytes each, 1,440,000 bytes of one value; encoding
    // it gives the file input real JPEG bytes to decode.
    auto jpeg = CRDittoChatJpeg::encode(picture);
    ASSERT_TRUE(jpeg.ok());
    auto& photo = static_cast<ui::FileInputView&>(*driver().findByIdentifier("chat.photo"));
    ASSERT_TRUE(photo.receiveFile("../../x.jpg", base::byteView(*jpeg)));
    ASSERT_TRUE(waitFor([&] { return peer->messagesWithUsers().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return driver().findByIdentifier("chat.message.picture") != nullptr; }));
    ASSERT_TRUE(driver().tapIdentifier("chat.message.picture").ok());
    ASSERT_TRUE(waitFor([&] { return driver().findByIdentifier("chat.preview.image") != nullptr; }));
    ASSERT_TRUE(driver().tapIdentifier("chat.preview.close").ok());
    ASSERT_TRUE(waitFor([&] { return driver().findByIdentifier("chat.preview") == nullptr; }));
    // The model's flag has to fall together with the cover, so both the view tree and the state
    // behind it are checked.
    EXPECT_FALSE(chat->viewModel()->presentAttachmentView());

    // Bytes that are no picture: an alert, nothing sent.
    ASSERT_TRUE(photo.receiveFile("notes.jpg", base::byteView(std::string("plain text"))));
    ASSERT_TRUE(waitFor([&] { return chat->errorHandler().currentAlert().has_value(); }));
    EXPECT_EQ(chat->errorHandler().currentAlert()->message, "Unknown error occurred initializing image from data");
}

TEST_F(CRDittoChatViewTest, WithoutAStoreTheChatSaysItIsNotAvailable) {
    openChat(nullptr);
    EXPECT_NE(driver().findByIdentifier("chat.unavailable"), nullptr);
    EXPECT_EQ(driver().findByIdentifier("chat.input"), nullptr);
    EXPECT_NE(driver().findByIdentifier("chat.close"), nullptr);
}

// The room's messages are pointed at the "users" collection, which makes the write fail while the
// rest of the screen works as usual.
TEST_F(CRDittoChatViewTest, AFailedSendKeepsTheTypedTextAndShowsWhy) {
    chat = CRDittoChatView::make({devices["a"].chat.get(),
                                  CRDittoChatRoom::fromValue({{"_id", "x"}, {"messagesId", "users"}}, base::Date::now()),
                                  "Device a", &keyboard, root / "a" / "bubbles"});
    host->presentViewController(chat, false);
    chat->loadViewIfNeeded();
    ui::ScreenDriver d = driver();
    ASSERT_TRUE(d.tap(input()).ok());
    ASSERT_TRUE(d.typeText(input(), "Still here").ok());
    ASSERT_TRUE(d.tapIdentifier("chat.send").ok());
    // Waits for the end of the send as well as the alert, because the text is to be judged after
    // the send has finished.
    ASSERT_TRUE(waitFor([&] { return chat->errorHandler().currentAlert().has_value() && !chat->viewModel()->isSending(); }));
    // The condition is never true, so the loop runs the full 50 ms; a late clearing of the field
    // would happen before the check.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(input().text(), "Still here");
}

// The store's owner closes it after a recall: by then the open screen, its
// covers and bubbles hold nothing of it, and the screen says why it is empty.
TEST_F(CRDittoChatViewTest, ARecalledStoreLeavesNothingOfTheChatHoldingIt) {
    auto lease = std::make_shared<CRDittoChatStoreLease>();
    auto provider = CRDittoChatStoreLease::providerOf(lease);
    EXPECT_EQ(provider(), nullptr); // before the owner opened it
    lease->lend(*devices["a"].store);
    // A second manager for device a, built on the lent handle, so that the recall can destroy it
    // without touching the fixture's own.
    std::unique_ptr<CRDittoChatDataManager> borrowed =
        CRDittoChatDataManager::make({devices["a"].defaults.get(), provider(), root / "a" / "tmp"});
    ASSERT_NE(borrowed, nullptr);
    // Starts as true, so a recall that never ran the handler fails the check below.
    bool askedDuringRecall = true;
    lease->setRecallHandler([&] {
        askedDuringRecall = provider() != nullptr;
        // The screen drops the manager first; destroying the manager before that would leave the
        // screen with a dangling pointer.
        chat->storeStopped();
        borrowed.reset();
    });
    openChat(borrowed.get());
    peer = CRDittoChatViewModel::make({devices["b"].chat.get(), CRDittoChatRoom::publicRoom(std::nullopt, base::Date::now()),
                                       "Device b", nullptr, {}});
    CRDittoChatPicture picture{400, 300, std::vector<std::uint8_t>(400 * 300 * 3, 90)};
    auto jpeg = CRDittoChatJpeg::encode(picture);
    ASSERT_TRUE(jpeg.ok());
    auto& photo = static_cast<ui::FileInputView&>(*driver().findByIdentifier("chat.photo"));
    ASSERT_TRUE(photo.receiveFile("p.jpg", base::byteView(*jpeg)));
    ASSERT_TRUE(waitFor([&] { return peer->messagesWithUsers().size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return driver().findByIdentifier("chat.message.picture") != nullptr; }));
    ASSERT_TRUE(driver().tapIdentifier("chat.message.picture").ok());
    // The preview stays open on purpose: the recall has to clear a cover and a bubble with a
    // picture, not just the message list.
    ASSERT_TRUE(waitFor([&] { return driver().findByIdentifier("chat.preview") != nullptr; }));

    lease->recall();
    // No waiting between the recall and these checks: the handler has to have run, and every
    // handle be released, by the time recall returns.
    EXPECT_FALSE(askedDuringRecall);
    EXPECT_FALSE(lease->outstanding());
    EXPECT_EQ(provider(), nullptr);
    EXPECT_EQ(driver().findByIdentifier("chat.preview"), nullptr);
    EXPECT_NE(driver().findByIdentifier("chat.unavailable"), nullptr);
    EXPECT_EQ(driver().findByIdentifier("chat.input"), nullptr);
    EXPECT_EQ(chat->viewModel(), nullptr);
    // What was queued for the screen before the recall finds nothing to touch.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_NE(driver().findByIdentifier("chat.unavailable"), nullptr);

    // Lent again (the next sign-in), the chat gets the store back.
    lease->lend(*devices["a"].store);
    // Comparing addresses shows that the provider made before the first loan works again and leads
    // to the very same store.
    EXPECT_EQ(provider().get(), devices["a"].store.get());
}

// A handle kept past the recall is the chat's fault, and is told.
TEST_F(CRDittoChatViewTest, AHandleKeptPastTheRecallIsTold) {
    auto lease = std::make_shared<CRDittoChatStoreLease>();
    lease->lend(*devices["a"].store);
    // A handle of its own, outside any chat object; the recall cannot take it back, so outstanding
    // stays true until it is reset.
    auto kept = lease->current();
    lease->recall();
    EXPECT_TRUE(lease->outstanding());
    kept.reset();
    EXPECT_FALSE(lease->outstanding());
}

} // namespace
