#pragma once

// What the integration tests of the module synchronisers share: the sample
// server on loopback, a device's container and settings, scripted replies,
// one run of a module to its end, and a crash test's worker process.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SampleServer.h"
#include "base/UserDefaults.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"
#include "src/server/ServerTestSupport.h"
#include "src/sync/engine/SyncTestSupport.h"

namespace corvane::testing {

// A reply the sample server gives in place of its own.
inline sampleserver::ScriptedReply scriptedReply(int status, std::string body,
                                                 std::string contentType = "application/json",
                                                 std::optional<std::size_t> truncateAfter = std::nullopt) {
    sampleserver::ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    reply.truncateAfter = truncateAfter;
    return reply;
}

// The sample server over `contentRoot` on loopback, answering REST requests
// that carry the bearer "tok" and, when `user` is given, the classic ones of
// that user. `url` is empty when it did not start.
struct LoopbackServer {
    std::unique_ptr<sampleserver::SampleServer> server;
    // "http://localhost:<port>": the service hosts "<service>.<tenant>.localhost"
    // reach the same server.
    std::string url;

    static LoopbackServer start(const std::filesystem::path& contentRoot,
                                std::optional<std::string> user = std::nullopt) {
        sampleserver::SampleServerOptions options;
        options.contentRoot = contentRoot.string();
        options.bearerToken = "tok";
        if (user) options.user = *user;
        LoopbackServer started;
        started.server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = started.server->start();
        EXPECT_TRUE(port.ok());
        if (port.ok()) started.url = "http://localhost:" + std::to_string(*port);
        return started;
    }
};

// Hears how a module's runs end: how often, and the error of the last end.
class RunEnds : public CRSynchronizeModuleDelegate {
public:
    void synchronizeDidSynchWithError(CRSynchronizeModule&, std::optional<base::Error> error) override {
        record(std::move(error));
    }
    void synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error> error) override {
        record(std::move(error));
    }
    int ends() const {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    std::optional<base::Error> lastError() const {
        std::lock_guard lock(m_mutex);
        return m_lastError;
    }
    // The last end's error for a failure message ("" when none).
    std::string describe() const {
        auto error = lastError();
        return error ? error->debugDescription() : std::string();
    }

private:
    void record(std::optional<base::Error> error) {
        std::lock_guard lock(m_mutex);
        ++m_ends;
        m_lastError = std::move(error);
    }

    mutable std::mutex m_mutex;
    int m_ends = 0;
    std::optional<base::Error> m_lastError;
};

// One run of `module` to its end, heard by `ends`; answers the final state.
// `afterEnd` runs once the end is heard. A run ends exactly once: a second
// end heard while the main loop turns a moment longer fails the test.
inline std::int64_t runToEnd(CRSynchronizeModule& module, const RunEnds& ends, double seconds = 120.0,
                             const std::function<void()>& afterEnd = nullptr) {
    const int before = ends.ends();
    module.activate();
    module.synchronize();
    EXPECT_TRUE(pumpUntil([&] { return ends.ends() > before; }, seconds)) << "the run did not end";
    if (afterEnd) afterEnd();
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(ends.ends(), before + 1) << "one end per run";
    return module.syncState();
}

// One device's container and settings against `server` on either back end:
// the process's container paths point into `container`, the settings file
// lies there, the access token is "tok", and the current server's owner holds
// the server. The settings outlive what the device makes from them when it
// derives from this.
class DeviceSettings {
public:
    DeviceSettings(const std::filesystem::path& container, const std::string& server, bool secondGeneration,
                   std::optional<std::string> backendVersion = std::string(),
                   std::optional<base::ValueDictionary> managed = std::nullopt)
        : m_paths(container.string(), (container / "bundle").string()) {
        std::filesystem::create_directories(container / "bundle");
        m_paths.createCorvaneFolders();
        m_defaults = std::make_unique<base::UserDefaults>(
            (std::filesystem::path(m_paths.preferencesFolderPath()) / "standard.plist").string());
        if (managed) m_defaults->setManagedDomain({{CRPreferences::kManagedConfigurationKey, base::Value(*managed)}});
        prefs = std::make_unique<CRPreferences>(m_defaults.get(), m_paths, m_paths.openKeychain());
        prefs->setDefaultServerUrl(server);
        prefs->setIsOAuthEnabled(secondGeneration);
        m_server = std::make_shared<CRCurrentServer>(*prefs);
        m_server->setEndpoint(CRServerEndpoint{server, "default", std::move(backendVersion)});
        m_tokenSource = std::make_shared<testing::StoredTokenSource>(std::string("tok"));
    }

    std::shared_ptr<CRCurrentServer> currentServer() const { return m_server; }
    // The device's container and its bundle.
    const CRContainerPaths& paths() const { return m_paths; }
    // Transfer services whose requests go to the current server.
    CRTransferServices transfer() const {
        CRTransferServices services;
        services.endpoint = m_server;
        services.tokenSource = m_tokenSource;
        return services;
    }

private:
    CRContainerPaths m_paths;
    // Before the settings that read them.
    std::unique_ptr<base::UserDefaults> m_defaults;

public:
    std::unique_ptr<CRPreferences> prefs;

private:
    // After the settings they read.
    std::shared_ptr<CRCurrentServer> m_server;
    std::shared_ptr<testing::StoredTokenSource> m_tokenSource;
};

// How a crash test's worker process ended.
struct WorkerEnd {
    bool endedByItself = false; // before it could be killed
    bool killed = false;        // by the kill
};

// Runs the test `workerTest` of this test binary in a child process with
// `environment` set (its output silenced), until `ready()` holds, the child
// ends, or two minutes pass; then runs `beforeKill` and kills the child that
// still runs.
inline WorkerEnd runWorkerUntil(const std::string& workerTest,
                                const std::vector<std::pair<std::string, std::string>>& environment,
                                const std::function<bool()>& ready, const std::function<void()>& beforeKill = nullptr) {
    const std::string filter = "--gtest_filter=" + workerTest;
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        (void)freopen("/dev/null", "w", stdout);
        execl("/proc/self/exe", "worker", filter.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
        _exit(127);
    }
    WorkerEnd end;
    if (pid < 0) {
        ADD_FAILURE() << "no worker process for " << workerTest;
        return end;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        if (ready()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    end.endedByItself = ended != 0;
    if (!end.endedByItself) {
        if (beforeKill) beforeKill();
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        end.killed = WIFSIGNALED(status);
    }
    return end;
}

} // namespace corvane::testing
