#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "NewsService.h"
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

// A classic status document has no attachment lists: the server writes a
// message's links into its text where "@3%" stands, a document it knows by
// its name, one it does not know left out, and nothing of the message lost.
TEST(SampleServerStatusMessages, TheClassicFormWritesTheLinksIntoTheText) {
    auto entry = [](const std::string& body, const std::string& attachments) {
        return "{\"id\":\"m1\",\"title\":\"Ops\",\"createdAt\":\"2026-03-01T10:00:00.0000000Z\",\"message\":\"" +
               base::Base64::encode(std::string_view(body)) + "\",\"attachments\":" + attachments + "}";
    };
    auto names = [](const std::string& id) -> std::optional<std::string> {
        if (id == "d&1") return std::string("Manual <A>");
        return std::nullopt;
    };
    auto text = [](const std::optional<sampleserver::StatusDocument::Message>& m) {
        auto data = m ? base::Base64::decode(m->base64Text) : std::nullopt;
        return data ? std::string(data->begin(), data->end()) : std::string("(none)");
    };
    struct Row {
        std::string body, attachments, expected;
    };
    for (const Row& row : {
             Row{"<p>Read: @3%</p>", "{\"d&1\":\"document\"}",
                 "<p>Read: <a href=\"corvane://documentation/viewer?serverid=d%261\">Manual &lt;A&gt;</a> </p>"},
             Row{"<p>Read: @3%</p>", "{\"gone\":\"document\",\"n1\":\"news\"}",
                 "<p>Read: <a href=\"corvane://news\">News</a> </p>"},
             Row{"<p>no marker</p>", "{\"d&1\":\"document\"}", "<p>no marker</p>"},
         }) {
        auto message = sampleserver::NewsService::classicStatusMessageOf(entry(row.body, row.attachments), names);
        ASSERT_TRUE(message) << row.body;
        EXPECT_EQ(message->id, "m1");
        EXPECT_EQ(text(message), row.expected) << row.attachments;
    }
    EXPECT_FALSE(sampleserver::NewsService::classicStatusMessageOf("{\"id\":\"x\"}", names)) << "no text, no message";
    EXPECT_FALSE(sampleserver::NewsService::classicStatusMessageOf("not json", names));
}

} // namespace
} // namespace corvane
