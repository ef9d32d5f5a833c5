/*
 * Runs the log file uploader against a sample server on localhost and compares what the server
 * recorded with what was sent. The fixture starts the server, writes three small logs and creates
 * the uploader; upload() hands over a list of files, pumps the main run loop until the completion
 * arrives and returns the number of calls with the error. Failures are provoked by scripting one
 * reply on a server route or by naming a file that does not exist. The naming test at the end
 * needs no server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "BriefingService.h"
#include "SampleServer.h"
#include "ScriptedReplies.h"
#include "base/RunLoop.h"
#include "diagnostics/upload/CRLogFileUploader.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// The condition is asked once more after the loop, so the result is false on a timeout and true if
// it was met at the last moment.
bool pumpUntil(const std::function<bool()>& condition, double seconds = 30.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

class LogFileUpload : public ::testing::Test {
protected:
    void SetUp() override {
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.bearerToken = "tok";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        prefs = std::make_unique<testing::ServerPreferences>("http://localhost:" + std::to_string(*port));
        // Must equal options.bearerToken above, the token the server is set up with.
        prefs->tokenSource()->setToken(std::string("tok"));
        prefs->get().setSignedInUser(std::string("crew01"));
        CRLogFileUploader::Services services;
        services.preferences = &prefs->get();
        services.transfer = prefs->transfer();
        uploader = *CRLogFileUploader::create(services);
        // The order counts: paths[0] is "corvane 3.log", and the tests compare the server's lists
        // with paths by index.
        for (const char* name : {"corvane 3.log", "corvane 2.log", "corvane 1.log"}) {
            paths.push_back((m_logs.path() / name).string());
            std::ofstream(paths.back(), std::ios::binary) << "log of " << name << "\n";
        }
    }
    void TearDown() override {
        // The uploader is let go while the server still runs.
        uploader.reset();
        if (server) server->stop();
    }
    // Returns how often the completion was called, not just whether, so the tests can insist on
    // exactly one call.
    std::pair<int, std::optional<base::Error>> upload(std::vector<std::string> files) {
        std::atomic<int> calls = 0;
        std::optional<base::Error> result;
        uploader->transferLogFiles(std::move(files), [&](std::optional<base::Error> error) {
            result = error;
            ++calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls.load() > 0; }));
        // Another 50 ms of the main loop, so that a second call of the completion would still be
        // counted.
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
        return {calls.load(), result};
    }
    sampleserver::BriefingService& service() { return server->briefingService(); }

    testsupport::TempDir m_content, m_logs;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<CRLogFileUploader> uploader;
    std::vector<std::string> paths;
};

TEST_F(LogFileUpload, EachFileGoesUpThenIsLinkedBeforeTheCompletion) {
    auto [calls, error] = upload(paths);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error) << (error ? error->debugDescription() : "");
    EXPECT_EQ(service().systemFileUploads(), (std::vector<std::string>{"corvane 3.log", "corvane 2.log", "corvane 1.log"}));
    // Every link has answered when the completion comes.
    auto linked = service().linkedDebugFiles();
    ASSERT_EQ(linked.size(), 3u);
    // A linked name looks like crew01_241230120000_corvane 3.log. Its start and its end are
    // checked; the stamp between them depends on the clock.
    for (std::size_t i = 0; i < linked.size(); ++i) {
        EXPECT_EQ(linked[i].type, "IOSDebugLog");
        EXPECT_EQ(linked[i].fileName, fs::path(paths[i]).filename().string());
        EXPECT_EQ(linked[i].name.rfind("crew01_", 0), 0u) << linked[i].name;
        EXPECT_EQ(linked[i].name.substr(linked[i].name.size() - fs::path(paths[i]).filename().string().size()),
                  fs::path(paths[i]).filename().string());
    }
    // A second try sends every file once more, each once.
    auto again = upload(paths);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(service().linkedDebugFiles().size(), 6u);
}

TEST_F(LogFileUpload, AReplyWithoutAGuidAnUnreadableFileOrAFailedLinkIsAnError) {
    // The first three replies have status 200, so the uploader must find the fault in the body;
    // the last two fail by status, one on each route.
    struct Case {
        const char* name;
        const char* route;
        int status;
        const char* body;
    } cases[] = {
        {"guid not a text", "systemfile-upload", 200, R"({"guid": 42})"},
        {"no guid", "systemfile-upload", 200, R"({"id": "x"})"},
        {"not JSON", "systemfile-upload", 200, "<html>"},
        {"upload refused", "systemfile-upload", 500, R"({"message": "full"})"},
        {"link refused", "debug-linked-file", 500, R"({"message": "no"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sampleserver::ScriptedReply reply;
        reply.status = c.status;
        reply.body = c.body;
        // Even the "<html>" reply is declared as JSON, so it is the body that gives it away, not
        // the header.
        reply.contentType = "application/json";
        // One faulty reply per case; the next case then meets just its own fault.
        reply.times = 1;
        service().setFault(c.route, reply);
        auto [calls, error] = upload({paths[0]});
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(error);
    }
    // The cases above may have left links behind, so the check below counts from here.
    auto before = service().linkedDebugFiles().size();
    // The missing file comes first: its error must outlast the success of the second, and one
    // completion answers for both.
    auto [calls, error] = upload({(m_logs.path() / "gone.log").string(), paths[1]});
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(error) << "an unreadable file is no success";
    // The other file still went up.
    EXPECT_EQ(service().linkedDebugFiles().size(), before + 1);
}

TEST(LogFileUploadNames, TheStampTakesTheCalendarYear) {
    // 30 December 2024, 12:00:00 UTC: a Monday of the week-based year 2025.
    EXPECT_EQ(CRLogFileUploader::linkedFileName("crew01", "/logs/app-1.log", base::Date::fromTimeIntervalSince1970(1735560000)),
              "crew01_241230120000_app-1.log");
    // A user name holding "/" stays one text: the server gets it as a JSON member.
    EXPECT_EQ(CRLogFileUploader::linkedFileName("a/b", "x.log", base::Date::fromTimeIntervalSince1970(0)),
              "a/b_700101000000_x.log");
}

} // namespace
} // namespace corvane
