#include "web/internal/BrowserCore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/FileManager.h"
#include "log/Log.h"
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

    // The program may be a script that starts the browser as a child of its
    // own (the distribution's launcher does), so the browser is no child of
    // the app. It runs under a small shell of its own group instead, which
    // the app's end (below) makes end the whole group at once.
    if (access(m_options.executable.c_str(), X_OK) != 0) {
        const int missing = errno;
        shutdown();
        return webError(kWebErrorBrowserUnavailable,
                        "Could not start " + m_options.executable + ": " + std::strerror(missing));
    }
    std::vector<std::string> supervised = {"/bin/sh", "-c", "trap 'kill -KILL 0' TERM; \"$@\" & wait $!",
                                           "corvane-browser"};
    supervised.insert(supervised.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : supervised) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The browser reads DevTools commands on descriptor 3 and answers on 4:
    // here both are one end of a socket pair, whose other end only this
    // process holds. The browser ends when 3 reaches its end; a killed app
    // gives it no time for that, so it is also killed with the app (below).
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        shutdown();
        return webError(kWebErrorBrowserUnavailable, "Could not make a socket for the browser");
    }
    const std::string logPath = m_profileDir + "/stderr.log";
    // Everything the child needs is made before the fork: after it, in a
    // process of many threads, the child may only make system calls.
    const pid_t parent = getpid();
    const char* profile = m_profileDir.c_str();
    const char* log = logPath.c_str();
    // Tells the app why the program could not be started; closed unread by
    // a successful exec.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(ends[0]);
        close(ends[1]);
        shutdown();
        return webError(kWebErrorBrowserUnavailable, "Could not make a pipe for the browser");
    }
    // Above the descriptors the child sets up (0 to 5), so that none is
    // overwritten before it is copied.
    const auto lifted = [](int& fd) {
        if (fd >= 10) return;
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (moved < 0) return;
        close(fd);
        fd = moved;
    };
    lifted(ends[1]);
    lifted(report[1]);
    const int browserEnd = ends[1];
    const int reportEnd = report[1];
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so that helpers it forks end with it.
        setpgid(0, 0);
        // Told when the app ends in any way, even by SIGKILL, upon which the
        // shell kills its group: a browser that outlived a killed app went on
        // writing its profile in the app's temporary folder while that was
        // being removed. (The signal follows the thread that forks, the
        // loop's thread, which lives as long as the browser is used.)
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127); // the app ended before the line above
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int in = open("/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        int err = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int reportFd = reportEnd;
        const auto fail = [&] {
            int code = errno;
            [[maybe_unused]] auto written = write(reportFd, &code, sizeof code);
            _exit(127);
        };
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0 || dup2(browserEnd, 3) < 0 || dup2(browserEnd, 4) < 0 ||
            dup2(reportEnd, 5) < 0 || fcntl(5, F_SETFD, FD_CLOEXEC) < 0)
            fail();
        reportFd = 5;
        // Nothing else of this process goes with it. Sockets made without
        // close-on-exec (the front end's connections among them) would
        // otherwise live on in the browser: a connection the front end closes
        // would then stay open for the page's browser, which sends its next
        // request on it and waits for an answer that never comes.
        // The report pipe (5) stays until the exec closes it.
        if (syscall(SYS_close_range, 6u, ~0u, 0u) != 0)
            for (int fd = 6; fd < 65536; ++fd) close(fd);
        // It runs from its profile folder, not from the folder the app was
        // started in: nothing it writes by a relative path lands there.
        if (chdir(profile) != 0) fail();
        execve(argv[0], argv.data(), environ);
        fail();
    }
    int spawnError = pid < 0 ? errno : 0;
    close(ends[1]);
    close(report[1]);
    if (pid > 0) {
        int code = 0;
        ssize_t n;
        do n = read(report[0], &code, sizeof code);
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof code)) {
            spawnError = code;
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    close(report[0]);
    if (pid < 0) {
        close(ends[0]);
        shutdown();
        return webError(kWebErrorBrowserUnavailable, "Could not start " + m_options.executable + ": " +
                                                         std::strerror(spawnError));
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
    // A page never saves a file through the browser's own downloads (which
    // would drop it wherever the browser likes): the views take a response
    // to keep through their download handler, from the DevTools socket.
    send("Browser.setDownloadBehavior", {{"behavior", "deny"}}, {}, [](base::Result<Json> set) {
        if (!set) LOG_WARN("[web] the browser's downloads could not be turned off: %@", set.error().debugDescription());
    });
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
    // Whether the browser has ended, leaving it unreaped: its process id,
    // and with it the id of its group, stay taken until it is reaped, so the
    // group's helpers can still be ended by that id.
    // A process that is no child of this one (reaped elsewhere) is left
    // alone: its id may be another's by now.
    bool ours = true;
    const auto exited = [this, &ours] {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            ours = errno != ECHILD;
            return !ours;
        }
        return info.si_pid != 0;
    };
    if (!force && !exited()) return; // still running: shutdown() ends it
    if (force) {
        // A short grace period after Browser.close.
        for (int i = 0; i < 60 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ours) {
        m_pid = -1;
        return;
    }
    // Then the whole group: helpers (renderers, the network service) that
    // would notice their browser's end only a moment later, and write in its
    // profile until then, end with it.
    kill(-m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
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
