#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "integration/server/ServerIntegrationSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// What the server answers on a fresh connection that sends `request` after
// `pause`; empty when it closed the connection unanswered.
std::string answerAfterPause(int port, const std::string& request, std::chrono::milliseconds pause) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::this_thread::sleep_for(pause);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

class SampleServerConnectionTest : public testing::ServerFixture {};

// A client slow to send its first request, as on a loaded machine, is
// answered: the wait for a kept-alive connection's next request (a second)
// is not the wait for the first one.
TEST_F(SampleServerConnectionTest, AFirstRequestSentLateIsStillAnswered) {
    auto port = server->start();
    ASSERT_TRUE(port.ok());
    const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto pause : {0ms, 2500ms}) {
        SCOPED_TRACE(std::to_string(pause.count()) + " ms");
        EXPECT_EQ(answerAfterPause(*port, request, pause).rfind("HTTP/1.1 200", 0), 0u);
    }
}

// A crew of two, each with a password of their own: neither signs in with
// the other's, and a name the server does not know is refused as such.
TEST(SampleServerUsers, EachUserSignsInWithTheirOwnPasswordOnly) {
    sampleserver::SampleServerOptions options;
    options.user = "captain";
    options.password = "captain-password";
    options.otherUsers = {{"first-officer", "first-officer-password"}};
    struct Row {
        const char* user;
        const char* password;
        int refusal;
    };
    for (const Row& row : {Row{"captain", "captain-password", 0}, Row{"first-officer", "first-officer-password", 0},
                           Row{"captain", "first-officer-password", 906}, Row{"first-officer", "captain-password", 906},
                           Row{"first-officer", "", 906}, Row{"purser", "captain-password", 905}, Row{"", "", 905}}) {
        EXPECT_EQ(options.credentialsRefusal(row.user, row.password), row.refusal) << row.user << " " << row.password;
    }
    // A server that names no user takes anybody.
    EXPECT_EQ(sampleserver::SampleServerOptions().credentialsRefusal("anybody", "anything"), 0);
}

} // namespace
} // namespace corvane
