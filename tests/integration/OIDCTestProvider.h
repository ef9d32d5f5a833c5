#pragma once

// The test OpenID provider (tests/oidc-provider, Node.js) and a scripted
// browser for it, for driving the sign-in screens on loopback.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/DispatchQueue.h"
#include "oidc/ExternalUserAgent.h"
#include "signin/services/CRAuthenticationController.h"

extern char** environ;

namespace corvane::testing {

inline const std::string kOIDCProviderDir = std::string(CORVANE_SOURCE_DIR) + "/tests/oidc-provider";

// The provider process, stopped with the object. `port` stays 0 when it did not start.
class OIDCTestProvider {
public:
    explicit OIDCTestProvider(const std::filesystem::path& logFile) {
        using namespace std::chrono_literals;
        std::string node = "node", script = kOIDCProviderDir + "/provider.mjs";
        char* argv[] = {node.data(), script.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "node", &actions, nullptr, argv, environ) != 0) m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        // Waits for another process to come up, not for timing: node loading the
        // provider's modules takes seconds on a loaded two-core machine, so allow
        // a minute, and stop waiting as soon as the process has died.
        for (int i = 0; i < 1200 && m_pid && port == 0; ++i) {
            std::this_thread::sleep_for(50ms);
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                break;
            }
            std::ifstream in(logFile);
            std::string word;
            while (in >> word) {
                if (word == "listening") in >> port;
            }
        }
    }
    ~OIDCTestProvider() {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    OIDCTestProvider(const OIDCTestProvider&) = delete;
    OIDCTestProvider& operator=(const OIDCTestProvider&) = delete;

    // The settings value `keycloakBaseURL` for this provider.
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port) + "/protocol/openid-connect"; }

    int port = 0;

private:
    pid_t m_pid = 0;
};

// Plays the user in the browser with tests/oidc-provider/browse.mjs and hands
// the provider's redirect to the controller on the main queue, as the app's
// URL handler does.
class ScriptedBrowser : public oidc::ExternalUserAgent, public std::enable_shared_from_this<ScriptedBrowser> {
public:
    explicit ScriptedBrowser(CRAuthenticationController& controller) : m_controller(controller) {}
    ~ScriptedBrowser() override {
        for (auto& thread : m_threads) thread.join();
    }

    base::Result<void> presentURL(const std::string& url) override {
        ++pagesShown;
        std::weak_ptr<ScriptedBrowser> weak = weak_from_this();
        std::lock_guard lock(m_mutex);
        m_threads.emplace_back([weak, url] {
            std::string redirect = browse(url);
            base::DispatchQueue::main().async([weak, redirect] {
                auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard lock(self->m_mutex);
                    self->m_lastRedirect = redirect;
                }
                self->redirectTaken = self->m_controller.handleRedirectURL(redirect);
            });
        });
        return {};
    }

    std::string lastRedirect() const {
        std::lock_guard lock(m_mutex);
        return m_lastRedirect;
    }

    std::atomic<int> pagesShown{0};
    std::atomic<bool> redirectTaken{false};

private:
    // The redirect URL that browse.mjs printed, or its "error ..." line.
    static std::string browse(const std::string& url) {
        std::string command = "node", script = kOIDCProviderDir + "/browse.mjs", page = url;
        int fds[2];
        if (pipe(fds) != 0) return "error pipe";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char* argv[] = {command.data(), script.data(), page.data(), nullptr};
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string out;
        std::array<char, 512> buf;
        ssize_t n;
        while ((n = read(fds[0], buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
        close(fds[0]);
        if (rc == 0) waitpid(pid, nullptr, 0);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return rc == 0 ? out : "error node did not start";
    }

    CRAuthenticationController& m_controller;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::string m_lastRedirect;
};

} // namespace corvane::testing
