/*
 * Forks a copy of the test binary for each of five delays, lets it send pictures through a chat
 * data manager and kills it when the delay is over. The children work on one store directory in
 * turn, so each opens what the previous kill left behind. After the last kill the parent opens
 * that directory itself and checks the image tokens of the public messages. The child's standard
 * output runs through a pipe, and its first bytes tell the parent that the process is up.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/RunLoop.h"
#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDataManager.h"

// A device killed (SIGKILL) at any moment of a picture send: after the
// restart no message of the room holds a thumbnail without its large image.
// The test binary runs itself again as the device that is killed.

namespace {

// Set only in the forked child; without it SendingDevice skips, so an ordinary run of the binary
// does not start the endless sending.
constexpr const char* kChildDir = "CORVANE_CHAT_CRASH_DIR";

std::shared_ptr<docstore::Store> openStore(const std::filesystem::path& dir) {
    docstore::Store::Options o;
    o.identity = {"app", "key"};
    o.directory = dir / "store";
    auto s = docstore::Store::open(std::move(o));
    return s.ok() ? std::shared_ptr<docstore::Store>(std::move(*s)) : nullptr;
}

// The device that is killed: sends pictures one after another for ever.
TEST(CRDittoChatCrash, SendingDevice) {
    const char* dir = std::getenv(kChildDir);
    if (!dir) GTEST_SKIP() << "runs only as the device the crash test kills";
    auto store = openStore(dir);
    ASSERT_TRUE(store);
    base::UserDefaults defaults{std::filesystem::path()};
    auto chat = CRDittoChatDataManager::make({&defaults, store, std::filesystem::path(dir) / "tmp"});
    chat->saveCurrentUser("Pat", "Lee");
    const auto room = CRDittoChatRoom::publicRoom(chat->localStore().userId(), base::Date::now());
    CRDittoChatPicture picture{1600, 1200, std::vector<std::uint8_t>(std::size_t(1600) * 1200 * 3, 77)};
    // Each completion starts the next send whatever its result. The lambda holds locals by
    // reference, so it may run only while this test's run loop turns.
    std::function<void()> next = [&] {
        chat->p2pStore().createImageMessage(room, picture, [&](base::Result<void>) { next(); });
    };
    std::printf("sending\n");
    std::fflush(stdout);
    next();
    // The condition stays false; the 60 seconds bound the child's life if no kill comes.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::seconds(60));
}

TEST(CRDittoChatCrash, NoThumbnailOnlyMessageAfterAKill) {
    const auto root = std::filesystem::temp_directory_path() / ("chat-crash-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (int delayMs : {30, 120, 250, 400, 700}) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], 1);
            ::setenv(kChildDir, root.c_str(), 1);
            ::execl("/proc/self/exe", "chat-crash-child", "--gtest_filter=CRDittoChatCrash.SendingDevice", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[16] = {};
        ASSERT_GT(::read(out[0], buf, sizeof buf - 1), 0); // "sending"
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(out[0]);
    }
    auto store = openStore(root);
    ASSERT_TRUE(store);
    std::optional<base::Result<docstore::QueryResult>> result;
    store->queries().execute(std::string("SELECT * FROM ") + CRDittoChatCollections::kPublicMessagesId, {},
                             base::DispatchQueue::main(), [&](auto r) { result = r; });
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(result->ok());
    std::size_t pictures = 0;
    for (const auto& item : **result) {
        const auto m = CRDittoChatMessage::fromValue(item.value(), base::Date::now());
        // Text messages pass with neither token; a message with just one of them fails.
        EXPECT_EQ(m.thumbnailImageToken.has_value(), m.largeImageToken.has_value()) << m.id;
        pictures += m.isImageMessage();
    }
    // Recorded rather than checked, because the number of finished sends depends on the machine's
    // speed.
    RecordProperty("pictures", int(pictures));
    store.reset();
    std::filesystem::remove_all(root);
}

} // namespace
