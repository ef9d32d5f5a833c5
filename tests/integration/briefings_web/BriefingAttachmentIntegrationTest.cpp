/*
 * Sends briefing attachments through the real uploader to a sample server on localhost and
 * compares what the server stored, or the error that came back. The fixture starts the server with
 * one accepted bearer token, and upload() sends with a token of the test's choice, so a test sets
 * up a refusal by the token or by a scripted reply. Completion is awaited on the main run loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BriefingService.h"
#include "SampleServer.h"
#include "base/RunLoop.h"
#include "briefings/web/CRBriefingAttachmentUploader.h"
#include "server/CRAccessTokenSource.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

// A briefing page's attachment reaches the sample server's briefing service
// as its multipart form, with the bearer token; a refused token and a
// refusing server come back as errors.

namespace fs = std::filesystem;

namespace corvane {
namespace {

class Token : public CRAccessTokenSource {
public:
    explicit Token(std::string token) : m_token(std::move(token)) {}
    // Completes at once and never with an error, even for an empty token, so rejecting that one is
    // left to the uploader.
    void acquireTokenWithCompletionHandler(Completion completion) override { completion(m_token, std::nullopt); }

private:
    std::string m_token;
};

class AttachmentAgainstTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_content.path() / "briefings");
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.bearerToken = "tok";
        options.user = "pilot";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        url = "http://localhost:" + std::to_string(*port);
        prefs = std::make_unique<testing::ServerPreferences>(url);
        prefs->setServer(url, std::string("2.0"));
    }
    void TearDown() override {
        if (server) server->stop();
    }
    // The outer optional is empty if no completion came in time. Otherwise the inner one holds the
    // error, or nothing on success. Tests therefore check `done` first and `*done` second.
    std::optional<std::optional<base::Error>> upload(CRBriefingAttachment attachment, const std::string& token) {
        auto transfer = prefs->transfer();
        transfer.tokenSource = std::make_shared<Token>(token);
        auto uploader = CRBriefingAttachmentUploader::create(transfer);
        // Guards `done`, so the completion may come on another thread than the one turning the
        // loop.
        std::mutex mutex;
        std::optional<std::optional<base::Error>> done;
        uploader->uploadWithContent(std::move(attachment), nullptr, [&](std::optional<base::Error> error) {
            std::lock_guard lock(mutex);
            done = error;
        });
        // The effective limit is these 30 seconds, tested inside the condition. The hour given to
        // the loop is only an outer bound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        base::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return done.has_value() || std::chrono::steady_clock::now() > deadline;
            },
            std::chrono::hours(1));
        std::lock_guard lock(mutex);
        return done;
    }

    testsupport::TempDir m_content;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::string url;
    std::unique_ptr<testing::ServerPreferences> prefs;
};

} // namespace

TEST_F(AttachmentAgainstTheServer, TheFileArrivesWithItsFields) {
    // The quotes in the name check the escaping in the multipart header: unescaped, they would end
    // the file name early. The missing type must arrive as an empty string.
    CRBriefingAttachment attachment{base::Data{'c', 'r', 'e', 'w'}, std::nullopt, "remark \"1\".txt", "B7"};
    auto done = upload(attachment, "tok");
    ASSERT_TRUE(done);
    ASSERT_FALSE(*done) << (*done)->debugDescription();
    auto received = server->briefingService().attachments();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].briefingID, "B7");
    EXPECT_EQ(received[0].name, "remark \"1\".txt");
    EXPECT_EQ(received[0].type, "");
    EXPECT_EQ(received[0].comment, "");
    EXPECT_EQ(received[0].size, 4);
    std::ifstream in(received[0].storedAt, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "crew");
}

TEST_F(AttachmentAgainstTheServer, RefusalsComeBackAsErrors) {
    CRBriefingAttachment attachment{base::Data{'x'}, std::string("Remark"), "a.txt", "B7"};
    auto empty = upload(attachment, "");
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->failureReason(), "Empty token");
    auto wrong = upload(attachment, "other");
    // The server was started with "tok", so this token is well formed but not accepted.
    ASSERT_TRUE(wrong && *wrong);
    sampleserver::ScriptedReply refused;
    refused.status = 500;
    refused.body = "{}";
    server->briefingService().setFault("attachment", refused);
    // The token is right this time, so the error can only stem from the scripted 500.
    auto failed = upload(attachment, "tok");
    ASSERT_TRUE(failed && *failed);
    // Covers all three attempts: none of them left an attachment on the server.
    EXPECT_TRUE(server->briefingService().attachments().empty());
}

} // namespace corvane
