/*
 * Gives each integration test its own sample server and a set of preferences pointing at it. SetUp
 * starts the server first, because the port that goes into the preferences' URL is known only
 * afterwards. Tests then script replies through env(), and TearDown stops the server.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "EnvironmentService.h"
#include "SampleServer.h"
#include "integration/server/ServerIntegrationSupport.h"

namespace corvane::testing {

// A file that cannot be opened reads as an empty string, and binary mode keeps the bytes
// unchanged.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Scripts a reply that announces success but breaks off after the given number of bytes, so the
// client meets the failure during the transfer.
inline sampleserver::ScriptedReply cutReply(std::string body, std::size_t after) {
    sampleserver::ScriptedReply r;
    r.status = 200;
    r.body = std::move(body);
    r.truncateAfter = after;
    r.contentType = "application/json";
    return r;
}

// The sample server on loopback, answering both back ends: the classic user
// "pilot" / "secret", the bearer token "tok" on the service hosts; settings
// pointing at it through "localhost", so that service hosts resolve to it.
class EnvironmentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.user = "pilot";
        options.password = classicPassword("secret");
        options.bearerToken = "tok";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        prefs = std::make_unique<ServerPreferences>("http://localhost:" + std::to_string(*port));
        prefs->tokenSource()->setToken(std::string("tok"));
        prefs->get().setSignedInUserGUID(std::string("u-1"));
        prefs->paths().createCorvaneFolders();
        server->environmentService().setUserRecord(std::string(R"({"guid":"u-1","name":"Pilot"})"));
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the server may not have been created.
        if (server) server->stop();
    }

public:
    sampleserver::EnvironmentService& env() { return server->environmentService(); }
    std::filesystem::path privateFolder() const { return prefs->paths().corvanePrivateFolderPath(); }
    std::filesystem::path content() const { return m_content.path(); }

    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<ServerPreferences> prefs;

private:
    // Declared last and so destroyed before the server, which TearDown has stopped by then.
    testsupport::TempDir m_content;
};

} // namespace corvane::testing
