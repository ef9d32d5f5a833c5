/*
 * Drives the briefing services against a sample server in the same process and compares what they
 * report with what the server recorded. The fixture starts the server first, builds the
 * preferences from its port and keeps the briefings in a test store. Finalizing, the debug upload
 * and activation are covered, with faults set on the server to reach the failure paths. Results
 * arrive through the main run loop, so each test has to pump it before it looks at them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "BriefingService.h"
#include "SampleServer.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/services/CRBriefingDebugUpload.h"
#include "briefings/services/CRFinalizeBriefingOperation.h"
#include "core/services/CRLogger.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane {
namespace briefingservicesintegration {

const std::string kHash = "0123456789abcdef0123456789abcdef";

// Completes at once, within the call, with the token that the server is set up to accept.
class FixedToken : public CRAccessTokenSource {
public:
    void acquireTokenWithCompletionHandler(Completion completion) override {
        completion(std::string("tok"), std::nullopt);
    }
};

// A scripted answer with an HTML body, for use with setFault.
sampleserver::ScriptedReply status(int code) {
    sampleserver::ScriptedReply r;
    r.status = code;
    r.body = "<html>server error</html>";
    r.contentType = "text/html";
    return r;
}

// The services against the sample server's briefing service, on a store of
// the whole model.
class BriefingServicesAgainstTheServer : public modeltest::StoreFixture {
protected:
    // The content folder must exist before the server starts on it, and the preferences need the
    // port that the start returns.
    void SetUp() override {
        modeltest::StoreFixture::SetUp();
        fs::create_directories(m_content.path() / "briefings");
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.bearerToken = "tok";
        options.user = "pilot";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        url = "http://localhost:" + std::to_string(*port);
        // The preferences make a container of their own, where the briefings' folders are then.
        prefs = std::make_unique<testing::ServerPreferences>(url);
    }
    void TearDown() override {
        // The server is null if the base fixture's setup failed first, and it may already have
        // been stopped by a test.
        if (server) server->stop();
        modeltest::StoreFixture::TearDown();
    }
    // The deadline is part of the condition, so the loop ends after the given seconds and not
    // after the hour. The condition is evaluated once more at the end, so the result tells success
    // from a timeout.
    bool pumpUntil(const std::function<bool()>& condition, double seconds = 30.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                       std::chrono::hours(1));
        return condition();
    }
    // Makes a saved briefing in the Finalized state, the starting point of the finalize operation.
    // Each call adds another one to the store, so tests that need several pass different ids.
    Briefing* finalizedBriefing(std::optional<std::string> revision = std::nullopt, const std::string& crID = "B1") {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        d->setCrID(crID);
        auto* b = Briefing::insertNewObjectInContext(*context);
        b->setCrID(crID);
        b->setPackageHash(kHash);
        // This is 2^32 + 1. Cut to 32 bits it would become 1, so the check of the server's
        // packageSize argument shows that the full number is sent.
        b->setPackageSize(std::int64_t(4'294'967'297));
        b->setServerPath(std::string("XY1_F260201080000.eff"));
        b->setState(BriefingState::Finalized);
        b->setOrigin_(std::string(Briefing::kOriginService));
        b->setRevision(revision);
        // The description and the briefing are linked in both directions before the save.
        b->setBriefingDescription(d);
        d->setCurrentBriefing(b);
        EXPECT_TRUE(context->save().ok());
        return b;
    }
    // Runs the operation to its end and returns it, so the caller can look at its error. The
    // briefing is passed by object id, and the operation gets the fixture's own context, which is
    // why the caller's object shows the new state.
    std::shared_ptr<CRFinalizeBriefingOperation> finalize(Briefing& b) {
        CRFinalizeBriefingOperation::Services services;
        services.preferences = &prefs->get();
        services.context = context;
        services.endpoint = prefs->endpoint();
        services.log = CRLogger::make(prefs->paths().corvaneLogsFolderPath(), [p = &prefs->get()] { return CRLogger::deviceInfoFrom(*p); });
        auto op = std::make_shared<CRFinalizeBriefingOperation>(services, b.objectID(), "XY1_F260201080000.eff");
        op->start();
        EXPECT_TRUE(pumpUntil([&] { return op->isFinished(); }));
        return op;
    }
    // Counts over the whole log so far, so a caller has to compare the numbers before and after a
    // step.
    int controlledErrors() {
        int n = 0;
        for (const auto& line : prefs->env().log().lines())
            if (line.find("Controlled error: we are in testing mode") != std::string::npos) ++n;
        return n;
    }
    // Reads the state through a reopened context and not through the object in memory, so it shows
    // what was saved. With no briefing or more than one in the store there is no answer.
    std::optional<BriefingState> savedState() {
        auto fresh = reopened();
        auto all = fresh->executeFetchRequest(store::FetchRequest(Briefing::kEntityName));
        if (!all || all->size() != 1) return std::nullopt;
        return dynamic_cast<Briefing*>(all->front())->state();
    }

    testsupport::TempDir m_content;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::string url;
};

TEST_F(BriefingServicesAgainstTheServer, FinalizeBriefingArchivesAndTheServerSeesItsArguments) {
    auto* b = finalizedBriefing(std::string("2"));
    auto op = finalize(*b);
    // The message on the right is evaluated just when the expectation fails, that is when there is
    // an error to dereference.
    EXPECT_FALSE(op->error()) << op->error()->debugDescription();
    EXPECT_EQ(b->state(), BriefingState::Archived);
    // The state in memory can be ahead of the stored one, so the store is polled until it follows.
    EXPECT_TRUE(pumpUntil([&] { return savedState() == BriefingState::Archived; }));
    auto calls = server->briefingService().classicFinalizations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["corvaneID"], "B1");
    EXPECT_EQ(calls[0]["fileServerPath"], "XY1_F260201080000.eff");
    // The arguments are compared as text, as the server received them.
    EXPECT_EQ(calls[0]["packageSize"], "4294967297");
    EXPECT_EQ(calls[0]["packageHash"], kHash);
    EXPECT_EQ(calls[0]["revision"], "2");
    EXPECT_EQ(calls[0]["isTesting"], "false");
    // The request must not carry a password argument at all, not even an empty one.
    EXPECT_EQ(calls[0].count("password"), 0u);
    EXPECT_EQ(server->briefingService().finalizedBriefings(), std::vector<std::string>{"B1"});
}

TEST_F(BriefingServicesAgainstTheServer, AServer500IsAnErrorExceptInTestingMode) {
    struct Case {
        bool testing;
        int status;
        bool archived;
    };
    int n = 0;
    // A 500 in testing mode is the one failure that counts as success. The 503 in testing mode
    // shows that other server errors aren't let through, and the 500 outside it that the mode is
    // needed.
    for (const Case c :
         {Case{false, 500, false}, Case{true, 500, true}, Case{true, 503, false}, Case{false, 404, false}}) {
        SCOPED_TRACE(std::to_string(c.status) + (c.testing ? " testing" : " production"));
        prefs->get().setIsTesting(c.testing);
        server->briefingService().setFault("classic-finalize", status(c.status));
        // The ids run from B1 to B4, so each case works on a briefing of its own and not on one
        // that an earlier case archived.
        auto* b = finalizedBriefing(std::nullopt, "B" + std::to_string(++n));
        const int before = controlledErrors();
        auto op = finalize(*b);
        EXPECT_EQ(!op->error(), c.archived);
        EXPECT_EQ(b->state(), c.archived ? BriefingState::Archived : BriefingState::Finalized);
        // The one accepted failure says what it is.
        EXPECT_EQ(controlledErrors() - before, c.archived ? 1 : 0);
        // Clears the fault so that it doesn't reach into the next case.
        server->briefingService().clearFaults();
    }
}

TEST_F(BriefingServicesAgainstTheServer, ATransportFailureIsAnErrorAlsoInTestingMode) {
    auto* b = finalizedBriefing();
    prefs->get().setIsTesting(true);
    // Stopped before the operation starts, so there is no HTTP status at all. The exception for
    // testing mode depends on a 500 and doesn't apply here.
    server->stop();
    auto op = finalize(*b);
    ASSERT_TRUE(op->error());
    EXPECT_EQ(b->state(), BriefingState::Finalized);
}

TEST_F(BriefingServicesAgainstTheServer, TheDebugUploadReachesTheSystemFileHost) {
    prefs->get().setIsOAuthEnabled(true);
    prefs->setServer(url, std::string("2.0"));
    auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto* b = Briefing::insertNewObjectInContext(*context);
    b->setPackageHash(kHash);
    b->setServerPath(std::string("XY1_F260201080000.eff"));
    b->setBriefingDescription(d);
    // Gives the briefing's temporary folder a file, which is looked for again in the uploaded
    // archive below.
    testsupport::writeFile(fs::path(*b->temporaryFolderPath(prefs->paths())) / "ofp.xml", "<OFP/>");

    CRBriefingDebugUpload::Services services;
    services.preferences = &prefs->get();
    services.transfer = prefs->transfer();
    // Replaces the token source of the copied transfer settings, so this upload gets its token
    // without a sign-in.
    services.transfer.tokenSource = std::make_shared<FixedToken>();
    services.paths = prefs->paths();
    auto upload = CRBriefingDebugUpload::create(services);
    ASSERT_TRUE(upload.ok());
    std::optional<base::Result<void>> done;
    (*upload)->uploadBriefing(*b, [&](base::Result<void> r) { done = r; });
    // The completion sets the result later, from the run loop, so the wait is for a value of
    // either kind. Success is checked separately.
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    auto files = server->briefingService().debugFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(server->briefingService().callCount("debug-file"), 1) << "one upload, one call";
    EXPECT_EQ(files[0].type, "IOSDebugLog");
    EXPECT_EQ(files[0].fileName, "DEBUG_XY1_F260201080000.zip");
    // The name starts with 14 characters that aren't compared here, followed by an underscore and
    // the file name. The length is asserted first because substr throws when the start lies beyond
    // the end.
    ASSERT_GE(files[0].name.size(), 15u);
    EXPECT_EQ(files[0].name.substr(14), "_DEBUG_XY1_F260201080000.zip");
    testsupport::TempDir unpacked;
    // Unpacks the file as the server stored it, which shows that a readable archive arrived and
    // not just a request.
    ASSERT_TRUE(archive::extractArchive(files[0].storedAt, unpacked.path()).ok());
    EXPECT_TRUE(fs::exists(unpacked.path() / "ofp.xml"));
    // The zip made for it is gone.
    EXPECT_FALSE(fs::exists(fs::path(*b->temporaryFolderPath(prefs->paths())).parent_path() / "workingDir.zip"));

    // Refused by the server: "Error uploading zip".
    server->briefingService().setFault("debug-file", status(500));
    // Without the reset the result of the first upload would end the wait at once.
    done.reset();
    (*upload)->uploadBriefing(*b, [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    ASSERT_FALSE(done->ok());
    EXPECT_EQ(done->error().failureReason(), "Error uploading zip");
    // The refused upload was counted as a call but stored nothing: two calls, still one file. It
    // also shows that the upload wasn't tried again.
    EXPECT_EQ(server->briefingService().debugFiles().size(), 1u);
    EXPECT_EQ(server->briefingService().callCount("debug-file"), 2);
}

TEST_F(BriefingServicesAgainstTheServer, TheServerRecordsActivations) {
    auto request = net::URLRequest("http://briefing.default.localhost:" + url.substr(url.rfind(':') + 1) +
                                   "/briefings/B7/activate?definitionversionguid=D1&briefingversionguid=V7");
    request.setHTTPMethod("PUT");
    request.setValueForHTTPHeaderField(std::string("Bearer tok"), "Authorization");
    request.setValueForHTTPHeaderField(std::string("application/json"), "Content-Type");
    request.setHTTPBody(base::Data{'{', '}'});
    std::optional<long> code;
    auto manager = CRRequestManager::create(nullptr, prefs->transfer());
    // The completion turns the response into a plain mark: 200 when validation found no error, 0
    // otherwise. It isn't the status the server sent.
    manager->addWithRequestCompletionBlock(
        request, [&](std::shared_ptr<CRResponse> response) { code = response->validationError() ? 0 : 200; });
    ASSERT_TRUE(pumpUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 200);
    // The server notes the briefing's id from the path and the briefingversionguid from the query,
    // joined by an equals sign.
    EXPECT_EQ(server->briefingService().activations(), std::vector<std::string>{"B7=V7"});
}

} // namespace briefingservicesintegration
} // namespace corvane
