// fuzz-deps: platform_ui
// The front end's HTTP and WebSocket request handling, as any local process
// can reach it: routing, the token, the Host and Origin checks, the
// published documents and frames, and the socket's messages after an
// upgrade. The first byte picks the port (the page's or the frames'); the
// rest is sent as it stands, with "{T}" replaced by the token, "{P}" by the
// page's port and "{F}" by the frames' port, so that the search reaches what
// lies behind the checks. Whatever is sent, the page, a document and the
// socket are answered only with the token, and nothing outside a published
// folder is served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/RunLoop.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "ScratchFolder.h"

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kPageMarker = "PAGE-OF-THE-FRONT-END";
constexpr std::string_view kDocumentMarker = "CREW-MANUAL-BODY";
constexpr std::string_view kOutsideMarker = "OUTSIDE-THE-FOLDER";

struct Server {
    std::unique_ptr<ui::frontend::FrontEnd> frontEnd;
    Server() {
        namespace fs = std::filesystem;
        const fs::path root = fuzz::scratchFolder();
        const fs::path assets = root / "assets";
        fs::create_directories(assets / "app");
        std::ofstream(assets / "index.html") << "<!doctype html><p>" << kPageMarker << "</p>";
        std::ofstream(assets / "app" / "app.js") << "// app";
        fs::create_directories(root / "published");
        std::ofstream(root / "published" / "page.html") << "<p>frame page</p>";
        std::ofstream(root / "secret.txt") << kOutsideMarker;
        auto documents = std::make_shared<ui::frontend::DocumentRegistry>();
        documents->publish(ui::frontend::DocumentRegistry::Scope::Page, "/doc/fixed/manual.pdf",
                           {"%PDF-1.4 " + std::string(kDocumentMarker) + std::string(600, 'x'), "application/pdf"});
        documents->publish(ui::frontend::DocumentRegistry::Scope::Frame, "/frame/fixed/index.html",
                           {"<p>frame</p>", "text/html; charset=utf-8"});
        documents->publishFolder(ui::frontend::DocumentRegistry::Scope::Frame, "/frame/folder/",
                                 fs::canonical(root / "published").string());
        ui::frontend::FrontEndOptions options;
        options.assetsDirectory = assets.string();
        options.token = kToken;
        options.documents = documents;
        auto started = ui::frontend::FrontEnd::start(std::move(options));
        if (!started) std::abort();
        frontEnd = std::move(*started);
    }
};

std::string substituted(std::string_view text, const Server& server) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "{T}") out += kToken;
        else if (text.substr(i, 3) == "{P}") out += std::to_string(server.frontEnd->port());
        else if (text.substr(i, 3) == "{F}") out += std::to_string(server.frontEnd->framePort());
        else {
            out += text[i];
            continue;
        }
        i += 2;
    }
    return out;
}

// A connection to the server. Hundreds of exchanges a second leave their
// closed connections waiting out TIME_WAIT, which would use up the ports of
// one source address in under a minute: the source address goes round the
// loopback network's (each a loopback address the server accepts).
int connectTo(std::uint16_t port) {
    static std::uint32_t next = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) std::abort();
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7f000002u + (next++ % 250u)); // 127.0.0.2 ... 127.0.0.251
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        ::usleep(10'000);
    }
    std::abort(); // the server stopped accepting
}

// Sends the request, ends the sending side, and reads the answer until the
// server closes, turning the main loop (where socket messages are handled).
std::string exchange(std::uint16_t port, const std::string& request) {
    const int fd = connectTo(port);
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    bool closed = false;
    base::RunLoop::main().runUntil(
        [&] {
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 1) > 0) {
                char buffer[16384];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                answer.append(buffer, static_cast<std::size_t>(n));
            }
            return closed;
        },
        base::Duration(5));
    ::close(fd);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    if (size == 0) return 0;
    const bool frames = data[0] % 2 == 1;
    const std::string request =
        substituted(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), server);
    const std::string answer =
        exchange(frames ? server.frontEnd->framePort() : server.frontEnd->port(), request);
    const bool hasToken = request.find(kToken) != std::string::npos;
    if (answer.find(kOutsideMarker) != std::string::npos) std::abort();
    if (!hasToken && (answer.find(kPageMarker) != std::string::npos ||
                      answer.find(kDocumentMarker) != std::string::npos ||
                      answer.find("101 Switching Protocols") != std::string::npos))
        std::abort();
    // The frames' port serves no page, no document and no socket at all.
    if (frames && (answer.find(kPageMarker) != std::string::npos ||
                   answer.find(kDocumentMarker) != std::string::npos ||
                   answer.find("101 Switching Protocols") != std::string::npos))
        std::abort();
    return 0;
}
