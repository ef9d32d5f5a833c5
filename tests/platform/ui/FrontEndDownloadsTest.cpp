/*
 * Runs a real front end on a loopback port and checks how files are offered to the page and
 * fetched from it. An offer goes to PageDownloads, which passes a message with a one-time path to
 * the announcer; the test keeps that message and then requests the path over a plain socket with
 * the token. Other tests cover refused offers, the cap on waiting ones and the header that carries
 * the saved name.
 */
#include "UiTestSupport.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ui/frontend/FrontEnd.h"
#include "ui/frontend/PageDownloads.h"

using namespace ui;
using json = nlohmann::json;

namespace {

// One request on a connection of its own; the whole answer, read to its close.
std::string exchange(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    // Bounds each wait for data to ten seconds, so a server that never closes the connection fails
    // the test instead of hanging it.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL matters because writing to a connection the server has closed would otherwise
    // raise SIGPIPE and end the whole test program. A request sent only in part leaves the answer
    // empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[65536];
        // Ends on 0, when the server closes, and on -1, for an error or the timeout; whatever came
        // before is still returned.
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

struct Answer {
    // Stays -1 when no complete head arrived, so a failed exchange matches no expected status.
    int status = -1;
    std::string head, body;
    std::string header(const std::string& name) const {
        // The leading line break ties the name to the start of a line, so it cannot match inside a
        // value or a longer name. The match is case-sensitive. The 4 added below covers that break
        // plus the colon and space.
        auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

class FrontEndDownloadsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        show(std::make_shared<ViewController>());
        // The process id keeps test programs running at the same time out of each other's folders.
        folder = std::filesystem::temp_directory_path() / ("frontend-downloads-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<!doctype html><p>page</p>";
        // Port 0 lets the system choose a free port; requests ask the server which one it got.
        frontend::FrontEndOptions options{0, folder.string(), kToken};
        // The server and the test share this one object, so a file offered by the test can be
        // fetched through the server.
        options.downloads = downloads;
        auto started = frontend::FrontEnd::start(options);
        ASSERT_TRUE(started) << started.error().localizedDescription();
        server = std::move(*started);
        // The page's socket stands in: what would be sent to the page is kept.
        downloads->setAnnouncer([this](const Window& shownIn, const std::string& message) {
            // Returning false says that no page shows this window, which the offer then reports as
            // NoPage.
            if (&shownIn != window.get()) return false;
            announced.push_back(json::parse(message));
            return true;
        });
    }
    void TearDown() override {
        // The server goes first, so it is not running while its folder is deleted.
        server.reset();
        std::filesystem::remove_all(folder);
        UiTest::TearDown();
    }
    Answer request(const std::string& method, const std::string& target) {
        auto text = exchange(server->port(), method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                 std::to_string(server->port()) + "\r\nConnection: close\r\n\r\n");
        Answer answer;
        auto end = text.find("\r\n\r\n");
        // In "HTTP/1.1 200" the code starts at offset 9 and ends at 12, so a shorter text has no
        // status to read.
        if (text.size() < 12 || end == std::string::npos) return answer;
        answer.status = std::atoi(text.c_str() + 9);
        // Keeps the line break of the last header, which header() needs to find where that value
        // ends.
        answer.head = text.substr(0, end + 2);
        answer.body = text.substr(end + 4);
        return answer;
    }
    std::string file(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
    std::filesystem::path folder;
    std::shared_ptr<frontend::PageDownloads> downloads = std::make_shared<frontend::PageDownloads>();
    std::unique_ptr<frontend::FrontEnd> server;
    std::vector<json> announced;
};

TEST_F(FrontEndDownloadsTest, AnOfferedFileIsFetchedWholeOnceWithThePagesToken) {
    // Larger than one 65536-byte read, and the pattern runs through all 256 byte values, zeros and
    // line breaks included, so cut or converted content would show.
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
    ASSERT_TRUE(downloads->offerDownload(*window, file("Flight plan.pdf", bytes), "Flight plan.pdf").ok());
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["type"], "download");
    EXPECT_EQ(announced[0]["name"], "Flight plan.pdf");
    const std::string path = announced[0]["path"];
    ASSERT_EQ(path.rfind("/download/", 0), 0u);
    EXPECT_EQ(path.size(), std::string("/download/").size() + 32);

    // The three refused requests come before the good one on purpose: the 200 that follows proves
    // that none of them used up the offer.
    EXPECT_EQ(request("GET", path).status, 403) << "without the token";
    EXPECT_EQ(request("GET", path + "?token=" + std::string(kToken).substr(1)).status, 403);
    EXPECT_EQ(request("HEAD", path + "?token=" + kToken).status, 405) << "a look at the head takes nothing";
    auto fetched = request("GET", path + "?token=" + kToken);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, bytes);
    EXPECT_EQ(fetched.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(fetched.header("Content-Disposition"),
              "attachment; filename=\"Flight plan.pdf\"; filename*=UTF-8''Flight%20plan.pdf");
    EXPECT_EQ(fetched.header("Cache-Control"), "no-store");
    EXPECT_EQ(request("GET", path + "?token=" + kToken).status, 404) << "a second fetch finds nothing";
    // A path of the right form that was never offered gets the same 404 as one already fetched.
    EXPECT_EQ(request("GET", "/download/" + std::string(32, 'a') + "?token=" + kToken).status, 404);
    EXPECT_EQ(downloads->pending(), 0u);
}

TEST_F(FrontEndDownloadsTest, WhatCannotBeOfferedIsRefusedAndNothingWaits) {
    const std::string readable = file("notes.txt", "notes");
    std::filesystem::create_directories(folder / "Manuals");
    // A second scene gives a real window that the announcer does not recognise.
    auto otherScene = Application::shared().connectScene();
    auto elsewhere = Window::create(otherScene.get());
    struct Case {
        const Window* window;
        std::string path, name;
        int code;
    };
    // Each row is expected to fail for one reason. The name with a zero byte needs its length
    // given, since a string built from the literal alone would stop after "a".
    const std::vector<Case> cases{
        {window.get(), (folder / "missing.txt").string(), "missing.txt", frontend::PageDownloads::Unreadable},
        {window.get(), (folder / "Manuals").string(), "Manuals", frontend::PageDownloads::Unreadable},
        {window.get(), readable, "", frontend::PageDownloads::BadName},
        {window.get(), readable, "../notes.txt", frontend::PageDownloads::BadName},
        {window.get(), readable, "..", frontend::PageDownloads::BadName},
        {window.get(), readable, std::string("a\0b", 3), frontend::PageDownloads::BadName},
        // No page draws that window.
        {elsewhere.get(), readable, "notes.txt", frontend::PageDownloads::NoPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " as " + c.name);
        auto offered = downloads->offerDownload(*c.window, c.path, c.name);
        ASSERT_FALSE(offered.ok());
        EXPECT_EQ(offered.error().code(), c.code);
    }
    // A refused offer leaves nothing behind, even in the last row, where the file and name were
    // good and only the page was lacking.
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(downloads->pending(), 0u);
    // Offers nobody fetches are capped.
    for (size_t i = 0; i < frontend::PageDownloads::kMaxPending; ++i)
        ASSERT_TRUE(downloads->offerDownload(*window, readable, "notes.txt").ok());
    // The cap counts offers and not distinct files: the same file fills every place, and one more
    // is refused.
    auto refused = downloads->offerDownload(*window, readable, "notes.txt");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), frontend::PageDownloads::TooMany);
}

TEST(PageDownloadsTest, TheSavedNameIsTheFilesOwnInQuotesAndExactInUTF8) {
    using frontend::PageDownloads;
    // The quoted name replaces quotes, backslashes, control characters and non-ASCII bytes with
    // one underscore per byte, so the two-byte letter in the third name becomes two. The second
    // form keeps the exact name, percent-encoded. Line breaks must not pass through, as they would
    // end the header line. The octal escapes stop after three digits; a hex escape would take the
    // following "c" as a digit.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
        {"a \"b\" \\c.txt", "attachment; filename=\"a _b_ _c.txt\"; filename*=UTF-8''a%20%22b%22%20%5Cc.txt"},
        {"Br\303\274cke;x.erp", "attachment; filename=\"Br__cke;x.erp\"; filename*=UTF-8''Br%C3%BCcke%3Bx.erp"},
        {"line\r\nX-Evil: 1", "attachment; filename=\"line__X-Evil: 1\"; filename*=UTF-8''line%0D%0AX-Evil%3A%201"},
    };
    for (const auto& [name, header] : cases) EXPECT_EQ(PageDownloads::contentDisposition(name), header) << name;
}

} // namespace
