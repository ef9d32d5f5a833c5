#include "web/internal/BrowserCore.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/FileManager.h"
#include "web/WebTypes.h"

extern char** environ;

namespace web::internal {

namespace {

std::string makeProfileDir() {
    auto folder = base::FileManager::makeTemporaryDirectory("corvane-web-");
    return folder ? folder->string() : std::string();
}

} // namespace

BrowserCore::BrowserCore(HeadlessBrowser::Options options, base::RunLoop& loop)
    : m_options(std::move(options)), m_loop(loop.shared_from_this()) {}

BrowserCore::~BrowserCore() { shutdown(); }

bool BrowserCore::isRunning() const { return m_connection && m_connection->isOpen(); }

base::Result<void> BrowserCore::start() {
    if (isRunning()) return {};
    shutdown(); // a browser that ended leaves its process and folder behind

    m_profileDir = makeProfileDir();
    if (m_profileDir.empty())
        return webError(kWebErrorBrowserUnavailable, "Could not make a profile folder for the browser");

    std::vector<std::string> args = {m_options.executable, "--headless"};
    if (geteuid() == 0) args.push_back("--no-sandbox"); // the sandbox refuses to run as root
    for (const char* a : {"--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                          "--remote-debugging-pipe"})
        args.emplace_back(a);
    args.push_back("--user-data-dir=" + m_profileDir);
    for (const auto& a : m_options.extraArguments) args.push_back(a);
    args.emplace_back("about:blank");

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The browser reads DevTools commands on descriptor 3 and answers on 4:
    // here both are one end of a socket pair, whose other end only this
    // process holds. The browser ends when 3 reaches its end, so a killed app
    // takes its browser with it.
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        shutdown();
        return webError(kWebErrorBrowserUnavailable, "Could not make a socket for the browser");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 4);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string logPath = m_profileDir + "/stderr.log";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing else of this process goes with it. Sockets made without
    // close-on-exec (the front end's connections among them) would otherwise
    // live on in the browser: a connection the front end closes would then
    // stay open for the page's browser, which sends its next request on it
    // and waits for an answer that never comes.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that helpers it forks end with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(ends[1]);
    if (rc != 0) {
        close(ends[0]);
        shutdown();
        return webError(kWebErrorBrowserUnavailable, "Could not start " + m_options.executable + ": " +
                                                         std::strerror(rc));
    }
    m_pid = pid;

    auto connection = DevToolsConnection::open(ends[0], *m_loop, m_options.launchTimeout);
    if (!connection) {
        shutdown();
        return connection.error();
    }
    m_connection = std::move(connection.value());
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    m_connection->setEventSink([weak](const std::string& method, const Json& params, const std::string& sessionId) {
        if (auto self = weak.lock()) self->onEvent(method, params, sessionId);
    });
    m_connection->setClosedHandler([weak](const base::Error& error) {
        if (auto self = weak.lock()) self->onClosed(error);
    });
    send("Target.setDiscoverTargets", {{"discover", true}}, {});
    return {};
}

void BrowserCore::send(const std::string& method, Json params, const std::string& sessionId,
                       DevToolsConnection::Reply reply) {
    if (!m_connection) {
        m_loop->post([reply = std::move(reply), method] {
            if (reply) reply(webError(kWebErrorBrowserUnavailable, "The browser is not running (" + method + ")"));
        });
        return;
    }
    m_connection->send(method, std::move(params), sessionId, std::move(reply), m_options.callTimeout);
}

void BrowserCore::createTarget(std::function<void(base::Result<std::pair<std::string, std::string>>)> completion) {
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    send("Target.createTarget", {{"url", "about:blank"}}, {}, [weak, completion](base::Result<Json> created) {
        auto self = weak.lock();
        if (!created || !self) {
            completion(created ? webError(kWebErrorBrowserUnavailable, "The browser went away") : created.error());
            return;
        }
        std::string targetId = created->value("targetId", std::string());
        self->send("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, {},
                   [targetId, completion](base::Result<Json> attached) {
                       if (!attached) {
                           completion(attached.error());
                           return;
                       }
                       completion(std::make_pair(targetId, attached->value("sessionId", std::string())));
                   });
    });
}

void BrowserCore::listen(const std::string& targetId, const std::string& sessionId,
                         std::weak_ptr<TargetListener> listener) {
    m_bySession[sessionId] = listener;
    m_byTarget[targetId] = std::move(listener);
}

void BrowserCore::closeTarget(const std::string& targetId) {
    for (auto it = m_bySession.begin(); it != m_bySession.end();) {
        if (it->second.lock() == m_byTarget[targetId].lock()) it = m_bySession.erase(it);
        else ++it;
    }
    m_byTarget.erase(targetId);
    if (isRunning()) send("Target.closeTarget", {{"targetId", targetId}}, {});
}

void BrowserCore::onEvent(const std::string& method, const Json& params, const std::string& sessionId) {
    if (!sessionId.empty()) {
        auto it = m_bySession.find(sessionId);
        if (it != m_bySession.end())
            if (auto listener = it->second.lock()) listener->onEvent(method, params);
        return;
    }
    if (!params.is_object()) return;
    const Json* info = params.contains("targetInfo") && params["targetInfo"].is_object() ? &params["targetInfo"]
                                                                                       : nullptr;
    if (method == "Target.targetInfoChanged" && info) {
        auto it = m_byTarget.find(info->value("targetId", std::string()));
        if (it != m_byTarget.end())
            if (auto listener = it->second.lock()) listener->onTargetInfo(*info);
    } else if (method == "Target.targetCreated" && info) {
        auto it = m_byTarget.find(info->value("openerId", std::string()));
        if (it != m_byTarget.end() && info->value("type", std::string()) == "page")
            if (auto listener = it->second.lock()) listener->onWindowOpened(*info);
    } else if (method == "Target.targetCrashed" || method == "Target.targetDestroyed") {
        auto it = m_byTarget.find(params.value("targetId", std::string()));
        if (it != m_byTarget.end())
            if (auto listener = it->second.lock())
                listener->onGone(webError(kWebErrorBrowserUnavailable, "The page's process ended"));
    }
}

void BrowserCore::onClosed(const base::Error& error) {
    auto listeners = m_byTarget;
    m_bySession.clear();
    m_byTarget.clear();
    for (auto& [id, weak] : listeners)
        if (auto listener = weak.lock()) listener->onGone(error);
    reapProcess(false);
}

void BrowserCore::reapProcess(bool force) {
    if (m_pid <= 0) return;
    int status = 0;
    if (!force && waitpid(m_pid, &status, WNOHANG) == 0) return; // still running: shutdown() ends it
    if (force) {
        // A short grace period after Browser.close, then the whole group.
        for (int i = 0; i < 60; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) != 0) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
}

void BrowserCore::shutdown() {
    if (m_connection && m_connection->isOpen()) {
        // Asks the browser to end; the reply may never come as it closes the socket.
        m_connection->send("Browser.close", Json::object(), {}, {}, m_options.callTimeout);
    }
    if (m_pid > 0) reapProcess(true);
    if (m_connection) {
        m_connection->close();
        m_connection.reset();
    }
    m_bySession.clear();
    m_byTarget.clear();
    if (!m_profileDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_profileDir, ec);
        m_profileDir.clear();
    }
}

} // namespace web::internal
