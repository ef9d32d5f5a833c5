/*
 * Runs a front end server on loopback and checks, over raw sockets, how it takes uploads posted by
 * a page. The fixture gives the server and the test one shared upload registry, so a file sent
 * over HTTP can be claimed directly by the id in the JSON answer. Refused requests come first,
 * while the upload folder must still be empty; then one upload is taken and compared, and a last
 * one is left unclaimed. Its file must disappear once both the server and the fixture have let go
 * of the registry.
 */
#include "UiTestSupport.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ui/frontend/FrontEnd.h"
#include "ui/frontend/PageUploads.h"

using namespace ui;
using json = nlohmann::json;

namespace uploadstest {

// One request on a connection of its own; the whole answer, read to its close.
std::string postExchange(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        for (size_t sent = 0; sent < request.size();) {
            // A server that refuses early may close while the body is still being sent.
            // MSG_NOSIGNAL turns that into an error return instead of a SIGPIPE that would kill
            // the test process, and the loop's break still leads on to reading the answer.
            ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char chunk[65536];
        // Zero means the peer closed and a negative result covers the ten-second timeout; both end
        // the loop and keep what has arrived. The request must therefore ask for "Connection:
        // close", or a kept-open connection would stall here until the timeout.
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

class FrontEndUploadsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        show(std::make_shared<ViewController>());
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder = std::filesystem::temp_directory_path() / ("frontend-uploads-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<!doctype html><p>page</p>";
        uploads = std::make_shared<frontend::PageUploads>((folder / "Uploads").string(), kLimit);
        frontend::FrontEndOptions options{0, folder.string(), kToken};
        options.uploads = uploads;
        auto started = frontend::FrontEnd::start(options);
        ASSERT_TRUE(started) << started.error().localizedDescription();
        server = std::move(*started);
    }
    void TearDown() override {
        // The server goes before the fixture's own reference to the registry, and the folder is
        // removed only after both. If SetUp stopped at its assertion, server is still null and the
        // reset does nothing.
        server.reset();
        uploads.reset();
        std::filesystem::remove_all(folder);
        UiTest::TearDown();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
    // A page's POST of `body` to `target`; answers the status and the body.
    // `declared`: the length the head gives, where it is not the body's.
    std::pair<int, std::string> post(const std::string& target, const std::string& body,
                                     const std::string& originField, std::optional<std::uint64_t> declared = {}) {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                              "\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(declared.value_or(body.size())) + "\r\n";
        if (!originField.empty()) request += "Origin: " + originField + "\r\n";
        auto text = postExchange(server->port(), request + "\r\n" + body);
        auto end = text.find("\r\n\r\n");
        // A status line such as "HTTP/1.1 200" is 12 characters long, with the code starting at
        // offset 9. Anything shorter, or without the blank line that ends the head, yields -1 and
        // the raw text.
        if (text.size() < 12 || end == std::string::npos) return {-1, text};
        return {std::atoi(text.c_str() + 9), text.substr(end + 4)};
    }
    size_t filesInUploads() const {
        std::error_code ec;
        size_t n = 0;
        // With the error code overload, a folder that does not exist gives an end iterator, so it
        // counts as 0 files instead of throwing.
        for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder / "Uploads", ec)) ++n;
        return n;
    }

    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
    static constexpr std::uint64_t kLimit = 4 * 1024 * 1024;
    std::filesystem::path folder;
    std::shared_ptr<frontend::PageUploads> uploads;
    std::unique_ptr<frontend::FrontEnd> server;
};

TEST_F(FrontEndUploadsTest, APagesFileIsStreamedIntoAFileOnlyWithItsTokenFromItsOrigin) {
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // As 13 is odd, any 256 consecutive indexes produce every byte value, including zero, CR and
    // LF, so handling the body as text would show up. The size, 3145745 bytes, stays below
    // kLimit's 4194304.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + 5);
    const std::string withToken = std::string("/upload?token=") + kToken;
    struct Refused {
        const char* why;
        std::string target, origin;
        std::uint64_t declared;
        int status;
    };
    const Refused refused[] = {
        {"no token", "/upload", origin(), 10, 403},
        {"a wrong token", "/upload?token=" + std::string(kToken).substr(1) + "0", origin(), 10, 403},
        {"no origin", withToken, "", 10, 403},
        {"another site", withToken, "http://evil.example", 10, 403},
        {"more than the limit", withToken, origin(), kLimit + 1, 413},
    };
    for (const auto& r : refused) {
        // (A head that says too much is refused before its body is read.)
        EXPECT_EQ(post(r.target, std::string(10, 'x'), r.origin, r.declared).first, r.status) << r.why;
        EXPECT_EQ(filesInUploads(), 0u) << r.why << ": nothing is left";
    }
    // Any other request of the page stays small.
    EXPECT_NE(post("/?token=" + std::string(kToken), std::string(64 * 1024, 'x'), origin()).first, 200);

    auto [status, answer] = post(withToken, bytes, origin());
    ASSERT_EQ(status, 200) << answer;
    const std::string id = json::parse(answer)["upload"];
    // Taking hands the file over: the test deletes it itself further down, and the later count of
    // exactly one file depends on that.
    auto received = uploads->take(id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, bytes.size());
    std::ifstream in(received->path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read.str() == bytes) << "the file arrives byte for byte";
    EXPECT_EQ((std::filesystem::status(received->path).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(uploads->take(id)) << "taken once";
    std::filesystem::remove(received->path);
    // An upload nobody takes goes with the registry.
    auto [again, second] = post(withToken, "short", origin());
    ASSERT_EQ(again, 200);
    EXPECT_EQ(filesInUploads(), 1u);
    server.reset();
    uploads.reset();
    std::error_code ec;
    // is_empty returns false on an error, so the folder itself has to outlive the registry for
    // this to pass.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "Uploads", ec));
}

} // namespace uploadstest
