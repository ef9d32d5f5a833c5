#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"
#include "sec/Digest.h"

// A device killed (SIGKILL) at random moments while it fetches an attachment
// from another over TCP: no torn attachment is ever visible in its store, and
// once it runs again the fetch goes on (or starts over) and ends with the
// bytes the token names. The test binary runs itself again as the device
// that is killed.

namespace docstore {
namespace attachmentkilltest {

constexpr const char* kChildDir = "CORVANE_DOCSTORE_KILL_DIR";
constexpr const char* kChildPort = "CORVANE_DOCSTORE_KILL_PORT";
constexpr const char* kChildToken = "CORVANE_DOCSTORE_KILL_TOKEN"; // "<sha256> <length>"
constexpr std::int64_t kBytes = 64 * 1024 * 1024;

std::unique_ptr<Store> openFetching(const std::filesystem::path& dir, std::uint16_t port) {
    TcpTransport::Config c;
    c.applicationId = "app";
    c.sharedKey = "key";
    c.listen = false;
    c.staticPeers = {{"127.0.0.1", port}};
    Store::Options o;
    o.identity = {"app", "key"};
    o.directory = dir;
    o.transport = TcpTransport::make(c).value();
    o.deviceName = "Fetching device";
    auto s = Store::open(std::move(o));
    return s.ok() ? std::move(*s) : nullptr;
}

bool insertReference(Store& store, const AttachmentToken& token) {
    std::optional<bool> done;
    store.queries().execute("INSERT INTO docs DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                            {{"doc", Value(Value::Map{{"_id", "package"}, {"file", Value(token)}})}},
                            base::DispatchQueue::main(), [&](base::Result<QueryResult> r) { done = r.ok(); });
    base::RunLoop::main().runUntil([&] { return done.has_value(); }, std::chrono::seconds(10));
    return done.value_or(false);
}

// The device that is killed: fetches the attachment, saying so once bytes
// arrive.
TEST(DocstoreAttachmentKill, FetchingDevice) {
    const char* dir = std::getenv(kChildDir);
    if (!dir) GTEST_SKIP() << "runs only as the device the kill test kills";
    AttachmentToken token;
    char id[65] = {};
    long long length = 0;
    ASSERT_EQ(std::sscanf(std::getenv(kChildToken), "%64s %lld", id, &length), 2);
    token.id = id;
    token.len = length;
    auto store = openFetching(dir, std::uint16_t(std::atoi(std::getenv(kChildPort))));
    ASSERT_TRUE(store);
    ASSERT_TRUE(insertReference(*store, token));
    ASSERT_TRUE(store->startSync().ok());
    bool told = false;
    auto fetcher = store->queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent& e) {
        if (!told) {
            std::printf(std::holds_alternative<FetchProgress>(e) ? "fetching\n" : "ended\n");
            std::fflush(stdout);
            told = true;
        }
    });
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::seconds(60));
}

TEST(DocstoreAttachmentKill, NoTornAttachmentAndTheFetchEndsWithItsBytes) {
    const auto root = std::filesystem::temp_directory_path() / ("docstore-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);

    // The device that has the bytes, listening on loopback.
    std::string bytes(std::size_t(kBytes), '\0');
    std::mt19937 random(72);
    for (char& c : bytes) c = char(random());
    const auto source = root / "package.zip";
    std::ofstream(source, std::ios::binary) << bytes;
    TcpTransport::Config c;
    c.applicationId = "app";
    c.sharedKey = "key";
    c.listenAddress = "127.0.0.1";
    auto listening = TcpTransport::make(c).value();
    const std::uint16_t port = listening->port();
    Store::Options o;
    o.identity = {"app", "key"};
    o.directory = root / "having";
    o.transport = listening;
    o.deviceName = "Having device";
    auto having = Store::open(std::move(o)).value();
    std::optional<base::Result<AttachmentToken>> attached;
    having->queries().newAttachment(source, {{"filename", "package.zip"}}, base::DispatchQueue::main(),
                                    [&](auto r) { attached = r; });
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return attached.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(attached->ok());
    const AttachmentToken token = **attached;
    ASSERT_EQ(token.id, sec::sha256Hex(bytes));
    ASSERT_TRUE(insertReference(*having, token));
    ASSERT_TRUE(having->startSync().ok());

    const auto fetching = root / "fetching";
    const auto complete = fetching / "attachments" / token.id;
    const auto partial = fetching / "attachments" / "partial" / (token.id + ".part");
    // Short enough that kills land while the bytes still travel, which on
    // loopback takes a few tenths of a second.
    std::uniform_int_distribution<int> delays(0, 60);
    int killedWhileFetching = 0;
    std::int64_t kept = 0;
    for (int round = 0; round < 6; ++round) {
        const int delayMs = delays(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delayMs) + " ms into the fetch");
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], 1);
            ::setenv(kChildDir, fetching.c_str(), 1);
            ::setenv(kChildPort, std::to_string(port).c_str(), 1);
            ::setenv(kChildToken, (token.id + " " + std::to_string(token.len)).c_str(), 1);
            ::execl("/proc/self/exe", "docstore-kill-child", "--gtest_filter=DocstoreAttachmentKill.FetchingDevice",
                    nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The child's first word comes once its fetch began (or found the
        // attachment whole); the main queue of this process keeps serving
        // the other device's store meanwhile.
        std::atomic<int> said{0}; // 1: fetching, 2: anything else
        std::thread reader([&] {
            // Google Test's own lines come first.
            std::string heard;
            char buf[256];
            for (;;) {
                ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n <= 0) break;
                heard.append(buf, std::size_t(n));
                if (heard.find("fetching\n") != std::string::npos || heard.find("ended\n") != std::string::npos) break;
            }
            said = heard.find("fetching\n") != std::string::npos ? 1 : 2;
        });
        while (said.load() == 0)
            base::RunLoop::main().runUntil([&] { return said.load() != 0; }, std::chrono::milliseconds(50));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (std::chrono::steady_clock::now() < until)
            base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(10));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        reader.join();
        ::close(out[0]);
        if (said.load() == 1 && !std::filesystem::exists(complete)) ++killedWhileFetching;

        // What the killed device's store shows: the whole attachment or none.
        std::error_code ec;
        if (std::filesystem::exists(complete, ec)) {
            EXPECT_EQ(std::int64_t(std::filesystem::file_size(complete)), token.len);
            EXPECT_EQ(sec::sha256HexOfFile(complete).valueOr(""), token.id);
        }
        if (std::filesystem::exists(partial, ec)) {
            const std::int64_t size = std::int64_t(std::filesystem::file_size(partial));
            EXPECT_LE(size, token.len);
            // Each run goes on from what the one before kept.
            EXPECT_GE(size, kept);
            kept = size;
        }
    }
    EXPECT_GT(killedWhileFetching, 0) << "no kill landed during a fetch";

    // Started again, the fetch ends with the token's bytes.
    std::error_code ec;
    const std::int64_t left = std::filesystem::exists(partial, ec) ? std::int64_t(std::filesystem::file_size(partial)) : 0;
    auto again = openFetching(fetching, port);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->startSync().ok());
    std::optional<FetchEvent> end;
    std::optional<FetchProgress> first;
    auto fetcher = again->queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent& e) {
        if (auto p = std::get_if<FetchProgress>(&e)) {
            if (!first) first = *p;
        } else {
            end = e;
        }
    });
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return end.has_value(); }, std::chrono::seconds(60)));
    auto done = std::get_if<FetchCompleted>(&*end);
    ASSERT_TRUE(done);
    EXPECT_EQ(sec::sha256HexOfFile(done->filePath).valueOr(""), token.id);
    // What was received before the kills is not fetched again.
    if (first && left > 0) {
        EXPECT_GT(first->received, left);
    }
    EXPECT_FALSE(std::filesystem::exists(partial));
    again.reset();
    having.reset();
    std::filesystem::remove_all(root);
}

} // namespace attachmentkilltest
} // namespace docstore
