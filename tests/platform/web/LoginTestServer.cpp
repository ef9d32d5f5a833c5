/*
 * Answers HTTP requests on a loopback port from a table of pages and records the login and cookie
 * headers that came with them. The constructor opens the port and starts a thread running serve(),
 * which hands each accepted connection to a worker running answer(). Test code and workers share
 * the page and record maps, so both sides lock m_mutex around them. Shutdown runs the other way:
 * the stop flag is set, the serving thread joins its workers, and then the listener is closed.
 */
#include "LoginTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "base/Base64.h"

LoginTestServer::LoginTestServer(std::string user, std::string password, std::string realm)
    : m_user(std::move(user)), m_password(std::move(password)), m_realm(std::move(realm)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one. getsockname() then
    // writes the chosen port back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test server could not listen");
    m_port = ntohs(address.sin_port);
    // Started last, because serve() uses the listener at once.
    m_thread = std::thread([this] { serve(); });
}

LoginTestServer::~LoginTestServer() {
    // serve() and waiting workers look at this flag after a poll of at most 50 ms, so the join
    // below is not held up by an idle connection.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

// Replaces an earlier page for the path and may be called while the server runs. Paths are looked
// up without their query, so one set with a '?' would not be found.
void LoginTestServer::setPage(const std::string& path, Page page) {
    std::lock_guard lock(m_mutex);
    m_pages[path] = std::move(page);
}

std::string LoginTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// Returns a copy in the order the requests were recorded, or an empty list for a path not
// requested yet.
std::vector<std::string> LoginTestServer::authorizations(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_authorizations.find(path);
    return it == m_authorizations.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> LoginTestServer::cookies(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_cookies.find(path);
    return it == m_cookies.end() ? std::vector<std::string>{} : it->second;
}

void LoginTestServer::serve() {
    while (!m_stop) {
        pollfd wait{m_listener, POLLIN, 0};
        // A timeout or an error leads back to the loop condition, so the stop flag is seen even
        // when no browser connects.
        if (::poll(&wait, 1, 50) <= 0) continue;
        int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // The browser opens connections it may never use: each gets a thread.
        m_workers.emplace_back([this, socket] {
            answer(socket);
            ::close(socket);
        });
    }
    // The workers use this object's members, so they must end before this thread does and the
    // destructor goes on.
    for (auto& worker : m_workers) worker.join();
}

void LoginTestServer::answer(int socket) {
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, which may take several recv() calls. The
    // size limit ends the loop for a client that never sends that line.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd wait{socket, POLLIN, 0};
        int ready = ::poll(&wait, 1, 50);
        if (ready == 0 && !m_stop) continue;
        // Reached on a poll error, or on a timeout once the server is stopping.
        if (ready <= 0) return;
        ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
    }
    auto firstSpace = request.find(' ');
    auto secondSpace = request.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
    // For "GET /private/a?x=1 HTTP/1.1" the spaces are at 3 and 18, which gives "/private/a?x=1",
    // and the next line cuts it to "/private/a".
    std::string path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    path = path.substr(0, path.find('?'));
    std::string authorization;
    // The search is case-sensitive, hence two spellings. The leading line break keeps a longer
    // name such as Proxy-Authorization from matching.
    for (const char* name : {"\r\nAuthorization: ", "\r\nauthorization: "}) {
        auto at = request.find(name);
        if (at == std::string::npos) continue;
        auto start = at + std::strlen(name);
        authorization = request.substr(start, request.find("\r\n", start) - start);
    }

    std::string cookie;
    for (const char* name : {"\r\nCookie: ", "\r\ncookie: "}) {
        auto at = request.find(name);
        if (at == std::string::npos) continue;
        auto start = at + std::strlen(name);
        cookie = request.substr(start, request.find("\r\n", start) - start);
    }

    Page page;
    {
        // Recorded before the login check, so a refused first try leaves an entry too, "" if it
        // had no login. The page is copied out so that sending needs no lock.
        std::lock_guard lock(m_mutex);
        m_authorizations[path].push_back(authorization);
        m_cookies[path].push_back(cookie);
        auto it = m_pages.find(path);
        if (it == m_pages.end()) page = Page{404, "text/plain", "not found", {}};
        else page = it->second;
    }
    std::string expected = "Basic " + base::Base64::encode(m_user + ":" + m_password);
    // The refusal replaces whatever was found above, so a private path with no page gives 401, not
    // 404, until the login is right.
    if (path.starts_with("/private/") && authorization != expected) {
        page = Page{401, "text/html", "<title>Refused</title><p>login required</p>",
                    {{"WWW-Authenticate", "Basic realm=\"" + m_realm + "\""}}};
    }
    std::string reason = page.status == 200 ? "OK" : page.status == 204 ? "No Content" : "Other";
    std::string head = "HTTP/1.1 " + std::to_string(page.status) + " " + reason + "\r\n";
    if (page.status != 204) {
        head += "Content-Type: " + page.contentType + "\r\n";
        head += "Content-Length: " + std::to_string(page.body.size()) + "\r\n";
    }
    for (auto& [name, value] : page.headers) head += name + ": " + value + "\r\n";
    // no-store keeps the browser from reusing a saved copy, so a repeated load reaches the server
    // and is recorded.
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    std::string out = head + (page.status == 204 ? std::string() : page.body);
    size_t sent = 0;
    while (sent < out.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the browser into an error return instead of a SIGPIPE that would end the test
        // process.
        ssize_t n = ::send(socket, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}
