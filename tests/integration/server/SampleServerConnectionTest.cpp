#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NewsService.h"
#include "integration/server/ServerIntegrationSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// The body of the server's answer to a classic SOAP call of `function` with
// the fixture's credentials, on a connection of its own; empty when none came.
std::string soapAnswer(int port, const std::string& function) {
    const std::string body = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
                             function + " xmlns=\"http://corvane.example.com/\"><userName>pilot</userName><password>" +
                             testing::classicPassword("secret") + "</password></" + function +
                             "></soap:Body></soap:Envelope>";
    const std::string request = "POST /CorvaneService/CorvaneService-CorvaneServiceDomainService.svc/soap HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto start = answer.find("\r\n\r\n");
    return start == std::string::npos ? std::string() : answer.substr(start + 4);
}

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

// The catalogue's two answers, the status count of new documents and the
// catalogue itself, are read from the server's copy of "menu.xml" for as
// long as the file stays the same, and follow it byte for byte when it
// changes: rewritten in place at the same size and modification time, or
// replaced by another file. Each answer is the one a server that reads the
// file afresh gives.
TEST_F(SampleServerConnectionTest, TheCatalogueAnswersFollowTheFileAsItChanges) {
    sampleserver::StatusDocument status;
    status.libraryFromCatalogue = true;
    server->classicService().setStatusDocument(status);
    auto port = server->start();
    ASSERT_TRUE(port.ok());
    const fs::path menu = content() / "menu.xml";
    auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    auto catalogue = [](const std::string& documents) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Menu><Documents>" + documents + "</Documents></Menu>";
    };
    auto document = [](const char* id, const char* hash) {
        return std::string("<Document ID=\"") + id + "\"><Version Version=\"1\" FileHash=\"" + hash + "\"/></Document>";
    };
    // The answers of a server started now over the same folder, which has
    // read nothing before.
    auto afresh = [&](const std::string& function) {
        sampleserver::SampleServerOptions options;
        options.contentRoot = content().string();
        options.user = "pilot";
        options.password = testing::classicPassword("secret");
        sampleserver::SampleServer other(options);
        other.classicService().setStatusDocument(status);
        auto otherPort = other.start();
        EXPECT_TRUE(otherPort.ok());
        auto answer = otherPort.ok() ? soapAnswer(*otherPort, function) : std::string();
        other.stop();
        return answer;
    };
    auto library = [](const std::string& answer) {
        auto at = answer.find("<Library Count=\"");
        return at == std::string::npos ? std::string("(none)")
                                       : answer.substr(at + 16, answer.find('"', at + 16) - at - 16);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string newBefore, hash;
    };
    const auto first = catalogue(document("a", "1111") + document("b", "2222"));
    const std::vector<Step> steps{
        {"the first catalogue", [&] { write(menu, first); }, "2", "2222"},
        {"rewritten in place, same size and time",
         [&] {
             const auto time = fs::last_write_time(menu);
             // Until the change time moves on: the file system's clock has
             // coarse steps, and a change within one step cannot be told.
             struct stat before {
             }, after{};
             ::stat(menu.c_str(), &before);
             do {
                 write(menu, catalogue(document("a", "1111") + document("b", "3333")));
                 fs::last_write_time(menu, time);
                 ::stat(menu.c_str(), &after);
             } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
         },
         "1", "3333"},
        {"replaced by a larger one",
         [&] {
             write(content() / "menu.next",
                   catalogue(document("a", "1111") + document("b", "3333") + document("c", "4444")));
             fs::rename(content() / "menu.next", menu);
         },
         "1", "4444"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Twice each, the second from what the first read.
        for (int ask = 0; ask < 2; ++ask) {
            const auto counted = soapAnswer(*port, "CheckStatus");
            EXPECT_EQ(counted, afresh("CheckStatus"));
            EXPECT_EQ(library(counted), ask == 0 ? step.newBefore : "0") << counted;
            const auto served = soapAnswer(*port, "GetMenuXml_ConnID");
            EXPECT_NE(served.find(step.hash), std::string::npos) << served;
            EXPECT_EQ(served, afresh("GetMenuXml_ConnID"));
        }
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
