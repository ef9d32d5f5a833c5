/*
 * Checks the media controls against a real dbus-daemon that the fixture forks for the test. The
 * daemon prints its address into a pipe, the fixture passes that address to NowPlaying::connect,
 * and dbus-send children stand in for the desktop. The test thread waits for each child, then
 * turns the main loop before it looks at which commands ran. A last test, without the fixture,
 * connects to a socket path that does not exist.
 */
#include "media/NowPlaying.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/RunLoop.h"

namespace media {
namespace {

// A private session bus for the test: dbus-daemon, ended with the fixture.
class NowPlayingTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_daemon = fork();
        ASSERT_GE(m_daemon, 0);
        if (m_daemon == 0) {
            // File descriptor 1 becomes the pipe, so the address asked for with --print-address=1
            // goes to the parent.
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            _exit(127);
        }
        // While the parent held a write end, a daemon that failed to start would leave read()
        // waiting for ever instead of returning 0.
        close(fds[1]);
        char buffer[512] = {};
        std::string line;
        // The address may come in several pieces, so reading goes on to the newline; end of file
        // or an error also ends it.
        for (ssize_t n; line.find('\n') == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        m_address = line.substr(0, line.find('\n'));
        ASSERT_FALSE(m_address.empty()) << "dbus-daemon gave no address";
    }
    void TearDown() override {
        // m_daemon is still -1 when pipe() or fork() failed, and kill(-1) would signal every
        // process this user may signal.
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            waitpid(m_daemon, nullptr, 0);
        }
    }
    // A call as the desktop's controls make it (dbus-send); false when
    // nobody answers.
    bool call(const std::string& name, const char* method) {
        const pid_t child = fork();
        if (child == 0) {
            const std::string bus = "--bus=" + m_address;
            const std::string dest = "--dest=" + name;
            const std::string member = std::string("org.mpris.MediaPlayer2.Player.") + method;
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("dbus-send", "dbus-send", bus.c_str(), "--print-reply", "--reply-timeout=2000", dest.c_str(),
                   "/org/mpris/MediaPlayer2", member.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        // This blocks the test thread, so the reply has to come without the main loop being
        // turned.
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void turn() {
        // Twenty rounds with 5 ms between them give late work at least 100 ms to arrive.
        for (int i = 0; i < 20; ++i) {
            base::RunLoop::main().runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t m_daemon = -1;
    std::string m_address;
};

TEST_F(NowPlayingTest, CommandsReachTheOwnerOnlyWhileItLives) {
    std::vector<std::string> ran;
    NowPlaying::Commands commands;
    commands.play = [&] { ran.push_back("play"); };
    commands.pause = [&] { ran.push_back("pause"); };
    commands.togglePlayPause = [&] { ran.push_back("toggle"); };
    commands.next = [&] { ran.push_back("next"); };
    commands.previous = [&] { ran.push_back("previous"); };
    auto now = NowPlaying::connect(m_address, "corvane.test", commands);
    ASSERT_TRUE(now);
    now->setInfo({"Chapter 1", "Ops Manual", "A. Pilot", 12.5, 1.0, 1.5, true});
    for (const char* method : {"Play", "Pause", "PlayPause", "Next", "Previous"}) {
        EXPECT_TRUE(call(now->busName(), method)) << method;
    }
    turn();
    EXPECT_EQ(ran, (std::vector<std::string>{"play", "pause", "toggle", "next", "previous"}));

    // Copied first, because the object that knows the name is gone after reset().
    const std::string name = now->busName();
    now.reset();
    ran.clear();
    EXPECT_FALSE(call(name, "Play")) << "the controls went with the player";
    turn();
    EXPECT_TRUE(ran.empty());
}

TEST(NowPlayingWithoutBusTest, NoBusNoControls) {
    EXPECT_FALSE(NowPlaying::connect(std::string("unix:path=/nonexistent/bus"), "corvane.none", {}));
}

} // namespace
} // namespace media
