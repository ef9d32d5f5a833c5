#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "SampleServer.h"
#include "base/Base64.h"
#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "sec/Cipher.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace corvane::testing {

// Serves the main run loop until `condition` holds; gives up after a few
// seconds of real time (the tests' clock may be a manual one).
inline bool pumpUntil(const std::function<bool()>& condition, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil(
        [&] { return condition() || std::chrono::steady_clock::now() > deadline; }, std::chrono::hours(1));
    return condition();
}

// Server replies reach their completion handlers on the transfer's own queue;
// the tests read what a handler saw on the main thread, so the call travels
// there first (the main loop runs it while the test pumps).
template <typename F> auto onMain(F f) {
    return [f = std::move(f)](auto... args) { base::DispatchQueue::main().async([f, args...] { f(args...); }); };
}

// Drops `owner` and serves the main run loop until no task of a queue still
// holds the object, so that it is gone before what it was made with (the
// settings, the store). False when something still holds it after `seconds`.
template <typename T>
bool releaseAndWait(std::shared_ptr<T>& owner, double seconds = 10.0) {
    std::weak_ptr<T> weak = owner;
    owner.reset();
    return pumpUntil([&] { return weak.expired(); }, seconds);
}

// A scripted reply of the sample server.
inline sampleserver::ScriptedReply reply(int status, std::string body = {}, double delaySeconds = 0, int times = 0) {
    sampleserver::ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.delaySeconds = delaySeconds;
    r.times = times;
    return r;
}

inline std::string classicPassword(const std::string& plain) {
    auto key = base::Base64::decode(ServerPreferences::kKey);
    auto iv = base::Base64::decode(ServerPreferences::kIV);
    return *sec::Cipher::encryptToBase64(plain, *key, *iv);
}

// The sample server on loopback with the classic user "pilot" / "secret",
// and a settings store pointing at it.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.user = "pilot";
        options.password = classicPassword("secret");
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        prefs = std::make_unique<ServerPreferences>(server->baseURL());
        m_statusObserver = base::NotificationCenter::defaultCenter().addObserver(
            kServerStatusChangedNotification, nullptr, nullptr,
            [this](const std::optional<CRServerStatus>& status) { posted.push_back(status); });
    }
    void TearDown() override {
        m_statusObserver.reset();
        if (server) server->stop();
    }
    std::filesystem::path content() const { return m_content.path(); }

    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<ServerPreferences> prefs;
    std::vector<std::optional<CRServerStatus>> posted;

private:
    testsupport::TempDir m_content;
    base::ObserverToken m_statusObserver;
};

} // namespace corvane::testing
