/*
 * Tests how a later launch of the app hands a sign-in redirect to the instance already running,
 * over a Unix socket. forwardURL sends the address and waits for the answer; the RedirectListener
 * at that path checks the address and queues it for the main thread, where the fixture's callback
 * adds it to received. A successful forwardURL therefore means accepted, not delivered, and a test
 * has to run the main loop before it looks at received. Real sockets and folders are used, because
 * file modes decide much of the outcome.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "oidc/RedirectForwarding.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
// A ceiling for runUntil, not a fixed delay: a passing test goes on as soon as its condition
// holds.
constexpr base::Duration kWait{10};

TEST(RedirectForwarding, OnlyPrintableAddressesOfTheAppsSchemeAreTaken) {
    struct Case {
        std::string text;
        bool taken;
    };
    // The scheme is compared as a whole and without regard to case, so "corvanex" fails. A space
    // is taken only as %20, and line breaks, NUL and bytes beyond ASCII are refused. The explicit
    // length 28 carries the text past the embedded NUL; without it the string would end at
    // "code=a" and be acceptable. The last address exceeds the limit by the 24 characters in front
    // of its filler.
    const std::vector<Case> cases = {
        {"corvane://keycloak?code=abc&state=xyz", true},
        {"CORVANE://keycloak?code=abc", true},
        {"corvane://keycloak?code=a%20b", true},
        {"https://keycloak?code=abc", false},
        {"corvanex://keycloak", false},
        {"keycloak?code=abc", false},
        {"", false},
        {"corvane://keycloak?code=a b", false},
        {"corvane://keycloak?code=a\nb", false},
        {std::string("corvane://keycloak?code=a\0b", 28), false},
        {"corvane://keycloak?code=\xc3\xa9", false},
        {"corvane://keycloak?code=" + std::string(oidc::kMaxForwardedURLLength, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oidc::checkForwardedURL(c.text, "corvane").ok(), c.taken) << c.text;
    }
}

// The listener's callback holds a pointer to this fixture, so a listener must be gone before the
// fixture is. Those kept in a test body's local variables are.
class RedirectListenerTest : public ::testing::Test {
protected:
    std::string socketPath() const { return (m_dir / "redirect.sock").string(); }
    // Uses the same path every time, so a second call within a test plays the part of a second
    // instance. The callback runs on the main thread, which is why received needs no lock.
    base::Result<std::unique_ptr<oidc::RedirectListener>> listen() {
        return oidc::RedirectListener::listen(socketPath(), "corvane", [this](const std::string& url) {
            EXPECT_TRUE(base::RunLoop::isMainThread());
            received.push_back(url);
        });
    }
    testsupport::TempDir m_dir;
    std::vector<std::string> received;
};

TEST_F(RedirectListenerTest, ALaterLaunchHandsItsAddressToTheMainQueueOverAPrivateSocket) {
    auto listener = listen();
    ASSERT_TRUE(listener.ok()) << listener.error().localizedDescription();
    struct stat st{};
    ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Read and write for the owner alone, so other users cannot connect.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string redirect = "corvane://keycloak?code=c1&state=s1";
    ASSERT_TRUE(oidc::forwardURL(socketPath(), redirect).ok());
    // Refused addresses are answered as such and never reach the app.
    EXPECT_FALSE(oidc::forwardURL(socketPath(), "https://elsewhere.example/?code=c2").ok());
    EXPECT_FALSE(oidc::forwardURL(socketPath(), std::string(oidc::kMaxForwardedURLLength + 10, 'c')).ok());
    // Waiting for the first address is not enough: the loop is then run until idle so that a
    // refused one, had it been queued, would show up as a second entry.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !received.empty(); }, kWait));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(received, std::vector<std::string>{redirect});

    // Gone with the listener: the socket, and every later hand-over.
    listener->reset();
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_FALSE(oidc::forwardURL(socketPath(), redirect).ok());
}

TEST_F(RedirectListenerTest, AnAddressPostedAfterTheListenerWentIsDropped) {
    auto listener = listen();
    ASSERT_TRUE(listener.ok());
    // Accepted, but the main loop has not run yet, so the delivery is still pending when the
    // listener is destroyed. The callback must not be called after that.
    ASSERT_TRUE(oidc::forwardURL(socketPath(), "corvane://keycloak?code=late").ok());
    listener->reset();
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(received.empty());
}

TEST_F(RedirectListenerTest, ASocketLeftByADeadInstanceIsReplacedButALiveOneOrAnotherFileIsNot) {
    // A socket bound and closed, as a killed instance leaves it.
    {
        // Closing a bound socket does not remove its file. The name stays with nobody behind it,
        // and a plain bind to it would fail with "address already in use".
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto first = listen();
    ASSERT_TRUE(first.ok()) << first.error().localizedDescription();
    // The first instance still answers at this path, so the second must give up without removing
    // the socket under it.
    auto second = listen();
    EXPECT_FALSE(second.ok());
    // The first still serves.
    EXPECT_TRUE(oidc::forwardURL(socketPath(), "corvane://keycloak?code=c").ok());
    first->reset();

    // The first listener took its socket away, so the name is free for an ordinary file. The
    // listener may replace a dead socket but must not delete this.
    testsupport::writeFile(m_dir / "redirect.sock", "not a socket");
    EXPECT_FALSE(listen().ok());
    EXPECT_TRUE(fs::is_regular_file(socketPath()));
    // Delivers the address accepted above while the fixture still exists, so nothing is left on
    // the main queue for the next test.
    base::RunLoop::main().runUntilIdle();
}

TEST_F(RedirectListenerTest, AFolderOthersMayWriteToOrAPathTooLongIsRefused) {
    // Write permission for the group alone is enough for a refusal.
    fs::permissions(m_dir.path(), fs::perms::owner_all | fs::perms::group_write);
    EXPECT_FALSE(listen().ok());
    fs::permissions(m_dir.path(), fs::perms::owner_all);
    // A socket path on Linux has room for 107 characters and its terminator, and the folder name
    // alone has 120. That folder does not exist either, so the length has to be checked before the
    // folder is.
    const std::string tooLong = (m_dir / std::string(120, 'x') / "redirect.sock").string();
    auto refused = oidc::RedirectListener::listen(tooLong, "corvane", nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().localizedDescription().find("too long"), std::string::npos);
    // A later launch at the same path says why, not that a folder is missing.
    auto forwarded = oidc::forwardURL(tooLong, "corvane://keycloak?code=x");
    ASSERT_FALSE(forwarded.ok());
    EXPECT_NE(forwarded.error().localizedDescription().find("too long"), std::string::npos)
        << forwarded.error().localizedDescription();
}

TEST_F(RedirectListenerTest, TheSocketsFolderIsOnlyTheUsersWhateverTheUmask) {
    // A umask that leaves new folders open to the user's group, as many
    // desktops set it: the socket's folder, made by the listener, is not.
    const mode_t previous = ::umask(0002);
    // Neither of the two levels exists yet, so the listener has to create both.
    const fs::path folder = m_dir / "Library" / "signin-redirect";
    auto listener = oidc::RedirectListener::listen((folder / "socket").string(), "corvane",
                                                   [this](const std::string& url) { received.push_back(url); });
    ::umask(previous);
    ASSERT_TRUE(listener.ok()) << listener.error().localizedDescription();
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(oidc::forwardURL((folder / "socket").string(), "corvane://keycloak?code=u").ok());
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !received.empty(); }, kWait));
    listener->reset();

    // A folder others may list or enter, or a link in the folder's place
    // (to a folder that is private), is refused as well.
    const fs::path open = m_dir / "open", linked = m_dir / "linked", target = m_dir / "target";
    // This one ends up with mode 0705: others can look inside but not write, and that is already
    // too much.
    fs::create_directory(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(target);
    fs::permissions(target, fs::perms::owner_all);
    fs::create_directory_symlink(target, linked);
    for (const fs::path& refused : {open, linked})
        EXPECT_FALSE(oidc::RedirectListener::listen((refused / "socket").string(), "corvane", nullptr).ok())
            << refused;
}

TEST_F(RedirectListenerTest, LaunchesThatConnectAndStallHoldUpNoLaterOne) {
    auto listener = listen();
    ASSERT_TRUE(listener.ok());
    // Two that never finish writing, as a launch stopped halfway leaves it:
    // served one after the other, they held the listener longer than the
    // next launch waits for its answer.
    std::vector<int> stalled;
    // The first connection sends nothing, the second a well-formed start without ever ending its
    // writing. Both are queued ahead of the launch that follows.
    for (const char* part : {"", "corvane://keycloak?code=half"}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)::send(fd, part, std::strlen(part), MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    EXPECT_TRUE(oidc::forwardURL(socketPath(), "corvane://keycloak?code=next").ok());
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !received.empty(); }, kWait));
    // The half-sent address must be missing here although it would pass the check as it stands:
    // without the end of writing it is not complete.
    EXPECT_EQ(received, std::vector<std::string>{"corvane://keycloak?code=next"});
    // Closed only once the listener is gone: an end of writing completes
    // what the second had sent.
    listener->reset();
    for (int fd : stalled) ::close(fd);
}

TEST_F(RedirectListenerTest, TheCodeIsHandedOnlyToASocketInAFolderOnlyTheUserCouldWriteTo) {
    auto listener = listen();
    ASSERT_TRUE(listener.ok());
    // Once others may write to the folder, the socket there may be theirs.
    fs::permissions(m_dir.path(), fs::perms::owner_all | fs::perms::group_write | fs::perms::others_write);
    // The listener is alive and its socket is in order, so only the folder's mode can cause this
    // refusal.
    EXPECT_FALSE(oidc::forwardURL(socketPath(), "corvane://keycloak?code=secret").ok());
    fs::permissions(m_dir.path(), fs::perms::owner_all);
    // Shows that the code was not delivered despite the error: nothing is waiting on the main
    // queue.
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(received.empty());
}

TEST_F(RedirectListenerTest, APeerThatSendsTooMuchIsCutOffAndTheNextStillServed) {
    auto listener = listen();
    ASSERT_TRUE(listener.ok());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The 65,536 bytes need not all go out. MSG_DONTWAIT keeps the test from blocking once the
    // listener stops reading, and MSG_NOSIGNAL turns a closed connection into an error instead of
    // a signal that would end the process.
    const std::string flood(64 * 1024, 'a');
    (void)::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    EXPECT_TRUE(oidc::forwardURL(socketPath(), "corvane://keycloak?code=next").ok());
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !received.empty(); }, kWait));
    EXPECT_EQ(received, std::vector<std::string>{"corvane://keycloak?code=next"});
}

} // namespace
