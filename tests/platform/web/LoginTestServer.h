#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for the web views' login and response
// tests: a thread per connection, one request per connection. Paths under "/private/"
// want a Basic login of `user`:`password` in `realm`; the others answer the
// page set for them. The browser keeps logins that worked by origin and
// realm, and a later server may get an earlier one's port: tests that must
// be asked again use a realm of their own.
class LoginTestServer {
public:
    struct Page {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    LoginTestServer(std::string user, std::string password, std::string realm);
    ~LoginTestServer();

    void setPage(const std::string& path, Page page);
    std::string url(const std::string& path) const;

    // What each request to a path carried: its Authorization header, or "".
    std::vector<std::string> authorizations(const std::string& path) const;
    // Its Cookie header, or "".
    std::vector<std::string> cookies(const std::string& path) const;

private:
    void serve();
    void answer(int socket);

    std::string m_user, m_password, m_realm;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Page> m_pages;
    std::map<std::string, std::vector<std::string>> m_authorizations;
    std::map<std::string, std::vector<std::string>> m_cookies;
    std::vector<std::thread> m_workers; // the serving thread's own
    std::thread m_thread;
};
