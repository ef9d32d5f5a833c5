/*
 * Runs upload operations on a real queue against the sample server and checks what the client
 * reports, what stays on disk and what the server received. Each test builds a log file, wraps it
 * in an operation and passes it to `run`, which returns once the observer has announced the last
 * operation. The recorder then tells how many operations ended, while the operation itself holds
 * the error to examine. Replies are either the server's own or scripted for the PUT path just
 * before the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/OperationQueue.h"
#include "integration/server/ServerIntegrationSupport.h"
#include "sec/Digest.h"
#include "server/CRUploadOperation.h"

namespace corvane {
namespace {

using testing::pumpUntil;

class ObserverRecorder : public CRUploadOperationObserverDelegate {
public:
    // Adds an entry for a success too, so the size of `errors` counts finished operations, not
    // failures.
    void didFinishOperationWithError(CRUploadOperation&, const std::optional<base::Error>& e) override {
        errors.push_back(e);
    }
    void didFinishLastOperation() override { ++last; }
    std::vector<std::optional<base::Error>> errors;
    // Atomic because the wait in `run` polls it while operations may still be reporting; `errors`
    // is read only after that wait.
    std::atomic<int> last{0};
};

class CRUploadOperationIntegrationTest : public testing::ServerFixture {
protected:
    // Shared by the upload URL and the scripted replies; if the two differed, a script would not
    // match the request.
    const std::string kPut = "/CorvaneDownload/PutData";

    std::shared_ptr<CRLogUploadObject> logFile(const std::string& name, const std::string& text) {
        auto path = content() / ("local-" + name);
        std::ofstream(path) << text;
        auto object = std::make_shared<CRLogUploadObject>(name, path.string());
        object->delegate = object; // a log object handles its own end
        return object;
    }
    // Runs the operations on a queue and waits until the observer heard the last one.
    std::shared_ptr<ObserverRecorder> run(const std::vector<std::shared_ptr<CRUploadOperation>>& operations) {
        // A new recorder for each run starts the counts at zero, though the queue and observer are
        // reused within a test.
        auto recorder = std::make_shared<ObserverRecorder>();
        observer.setUploadOperationObserverDelegate(recorder);
        // All operations are registered before any is queued, so an early finisher cannot be taken
        // for the last one.
        for (const auto& op : operations) observer.addObserverForOperation(op);
        for (const auto& op : operations) queue.addOperation(op);
        // ASSERT_TRUE needs a function returning void, so a timeout is recorded here and the
        // caller still gets its recorder.
        EXPECT_TRUE(pumpUntil([&] { return recorder->last.load() > 0; }));
        return recorder;
    }
    std::string putURL() const { return server->baseURL() + kPut; }

    base::OperationQueue queue;
    CRUploadOperationObserver observer;
};

TEST_F(CRUploadOperationIntegrationTest, UploadedLogIsConfirmedByHashAndDeleted) {
    auto object = logFile("log1.xml", "<log>run</log>");
    std::string local = object->filePath;
    auto op = CRUploadOperation::initWithUrlAndUploadObject(putURL(), object, prefs->get(), prefs->endpoint());
    EXPECT_EQ(op->utype(), "Log");
    auto recorder = run({op});
    EXPECT_EQ(recorder->errors.size(), 1u);
    // The streamed text is evaluated only when the expectation fails, which is when there is an
    // error to dereference.
    EXPECT_FALSE(op->error()) << op->error()->debugDescription();
    EXPECT_FALSE(std::filesystem::exists(local));
    // The server stores the file under the object's name, "log1.xml", not the local
    // "local-log1.xml".
    std::ifstream stored(std::filesystem::path(server->uploadFolder()) / "log1.xml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "<log>run</log>");
    auto sent = server->receivedRequests().back();
    EXPECT_EQ(sent.headers["PutType"], "Log");
    EXPECT_EQ(sent.headers["user"], "pilot");
}

TEST_F(CRUploadOperationIntegrationTest, FailedUploadsAreErrorsAndKeepTheFile) {
    const std::string text = "<log>payload</log>";
    struct Case {
        const char* what;
        sampleserver::ScriptedReply reply;
        std::string domain;
        long code;
    };
    // Thirty-two 'a's have the form of an MD5 hex digest but not this text's value, so even a 200
    // ends in error -2. For the other two, the error code is the reply's status.
    const std::vector<Case> cases = {
        {"hash mismatch", testing::reply(200, std::string(32, 'a')), "FileUploadError", -2},
        {"unknown user", testing::reply(905, "User does not exist"), "DownloadUrlToDiskOperationDomain", 905},
        {"server error", testing::reply(500, "down"), "DownloadUrlToDiskOperationDomain", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's reply so that it cannot answer this upload.
        server->clearScripts();
        server->scriptReply("PUT", kPut, c.reply);
        auto object = logFile("log2.xml", text);
        auto op = CRUploadOperation::initWithUrlAndUploadObject(putURL(), object, prefs->get(), prefs->endpoint());
        run({op});
        ASSERT_TRUE(op->error());
        EXPECT_EQ(op->error()->domain(), c.domain);
        EXPECT_EQ(op->error()->code(), c.code);
        EXPECT_TRUE(std::filesystem::exists(object->filePath));
        EXPECT_FALSE(object->uploadSucces);
    }
    // Upper-case digits of the right hash, and a short status word, are accepted.
    std::string upper = sec::md5Hex(text);
    // The cast matters because toupper is undefined for negative char values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& reply : {upper, std::string("OK")}) {
        server->clearScripts();
        server->scriptReply("PUT", kPut, testing::reply(200, reply));
        // The file is written anew for each reply, since a confirmed upload deletes it.
        auto op = CRUploadOperation::initWithUrlAndUploadObject(putURL(), logFile("log3.xml", text), prefs->get(), prefs->endpoint());
        run({op});
        EXPECT_FALSE(op->error()) << reply;
    }
}

TEST_F(CRUploadOperationIntegrationTest, MissingFileAndCancelledOperationsSendNothing) {
    auto missing = std::make_shared<CRUploadObject>("x.bin", (content() / "nothing-here").string());
    auto op = CRUploadOperation::initWithUrlAndUploadObject(putURL(), missing, prefs->get(), prefs->endpoint());
    auto cancelled = CRUploadOperation::initWithUrlAndUploadObject(putURL(), logFile("c.xml", "c"), prefs->get(), prefs->endpoint());
    // Cancelled before it is queued, it must still finish and be reported: two entries, one last
    // call, and its own error 123.
    cancelled->cancel();
    auto recorder = run({op, cancelled});
    EXPECT_EQ(recorder->errors.size(), 2u);
    EXPECT_EQ(recorder->last.load(), 1);
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->localizedDescription(), "Cannot upload file");
    ASSERT_TRUE(cancelled->error());
    EXPECT_TRUE(cancelled->error()->is("CRUploadOperation", 123));
    EXPECT_TRUE(server->receivedRequests().empty());
}

} // namespace
} // namespace corvane
