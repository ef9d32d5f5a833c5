/*
 * Runs the transfer managers against a sample server over HTTP and checks both the callbacks they
 * make and the files they leave on disk. A test puts source files in the server's content folder
 * or scripts a reply for a path, queues transfers, and blocks on a Latch until a completion or
 * batch-end callback signals it. Callbacks arrive while the test thread waits, so they store their
 * result in captured locals first and signal last; the Latch's mutex then makes those writes
 * visible to the waiting thread. Counters touched by several callbacks are atomic. Afterwards the
 * test compares error codes, callback counts, file contents and the number of entries in the
 * output folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "NetTestSupport.h"
#include "net/URLError.h"
#include "sec/Digest.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRDataTransferManager.h"
#include "server/CRDownloadManager.h"
#include "server/CRDownloadOperation.h"

namespace fs = std::filesystem;
using namespace nettest;
using corvane::CRDataTransferManager;
using corvane::CRDownloadResult;
using corvane::CRResponse;
using corvane::sampleserver::ScriptedReply;

namespace {

// Gives each test its own server, content folder and output folder. Several tests count the
// entries in the output folder, which works only because it starts out empty for every test.
class TransferManagerIntegration : public ::testing::Test {
protected:
    // The order matters: the options go in when the ServerFixture is built, the server has to be
    // started before a URL is asked of it, and the output path is derived from the fixture's
    // temporary folder. That path lies beside the content folder, not in it, so downloaded files
    // never mix with the served ones.
    void SetUp() override {
        corvane::sampleserver::SampleServerOptions options;
        // The same token that RefreshingTokenSource hands out below; the two strings have to stay
        // equal for the upload test.
        options.bearerToken = "tok";
        fixture = std::make_unique<ServerFixture>(options);
        ASSERT_TRUE(fixture->start());
        out = fixture->dir.path() / "out";
        fs::create_directories(out);
    }
    // Builds the address of a file that a test has written under the fixture's content folder. A
    // name that was never written there serves as the missing-file case.
    std::string fileURL(const std::string& name) { return fixture->url("/CorvaneDownload/GetFile/" + name); }

    std::unique_ptr<ServerFixture> fixture;
    fs::path out;
};

TEST_F(TransferManagerIntegration, BatchOfFiftyDownloadsEndsOnceAfterTheLast) {
    // Declared outside the inner scope, as are the counters below: the callbacks hold them by
    // reference and still run after the manager's pointer has gone out of scope.
    Latch batchEnded;
    std::atomic<int> endCalls{0};
    std::atomic<int> completed{0};
    std::atomic<bool> endedEarly{false};
    std::optional<base::Error> batchError;
    {
        auto manager = CRDataTransferManager::create([&](std::optional<base::Error> e) {
            // The last completion block must have run before the batch end is reported. With 49 or
            // fewer counted at this moment the flag is set, and it stays set even if the count
            // reaches 50 later.
            if (completed != 50) endedEarly = true;
            batchError = e;
            ++endCalls;
            batchEnded.signal();
        });
        // Declared after the manager, so it is destroyed before it at the closing brace: the
        // starts are released while this scope still holds its manager pointer.
        auto hold = manager->holdStarts();
        for (int i = 0; i < 50; ++i) {
            std::string name = "f" + std::to_string(i) + ".bin";
            // Sizes run from 10000 bytes for i = 0 to 57873 for i = 49 (10000 + 49 * 977), all
            // different, so two files stored under each other's names would fail the MD5
            // comparison below.
            makeLargeFile(fixture->content() / name, 10000 + i * 977);
            manager->download(fileURL(name), (out / name).string(), nullptr,
                              [&](std::shared_ptr<CRDownloadResult> r) {
                                  EXPECT_FALSE(r->error());
                                  EXPECT_TRUE(r->startTime() && r->endTime());
                                  ++completed;
                              });
        }
        // Held requests already count as in progress, although none of them may start yet.
        EXPECT_GT(manager->operationsInProgress(), 0);
    } // the batch keeps the manager alive
    ASSERT_TRUE(batchEnded.wait());
    EXPECT_FALSE(batchError);
    EXPECT_FALSE(endedEarly);
    EXPECT_EQ(completed, 50);
    for (int i = 0; i < 50; ++i) {
        std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_EQ(md5OfFile(out / name), md5OfFile(fixture->content() / name)) << name;
        EXPECT_FALSE(fs::exists(out / (name + ".tmp")));
    }
    // The files arrived beside their destinations; none is left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 50);
    EXPECT_EQ(endCalls, 1);
}

// Without the hold, the first request would end its batch before the second
// is added, and the owner would hear of two batch ends.
TEST_F(TransferManagerIntegration, HeldStartsMakeRequestsAddedOneByOneOneBatch) {
    testsupport::writeFile(fixture->content() / "a.txt", "A");
    Latch ended;
    std::atomic<int> endCalls{0};
    std::atomic<int> completed{0};
    // Starts at -1, so a batch end that was never recorded can't be mistaken for one that came
    // with no completed request.
    std::atomic<int> completedAtEnd{-1};
    auto manager = CRDataTransferManager::create([&](std::optional<base::Error>) {
        completedAtEnd = completed.load();
        ++endCalls;
        ended.signal();
    });
    {
        auto hold = manager->holdStarts();
        manager->addWithRequestCompletionBlock(net::URLRequest(fileURL("a.txt")),
                                               [&](std::shared_ptr<CRResponse>) { ++completed; });
        // Long enough for a small local request to finish if the hold failed to stop it; the count
        // checked next would then be 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(completed, 0) << "a transfer started while held";
        manager->addWithRequestCompletionBlock(net::URLRequest(fileURL("a.txt")),
                                               [&](std::shared_ptr<CRResponse>) { ++completed; });
    }
    ASSERT_TRUE(ended.wait());
    // A second batch end would arrive after the first has already released the latch, so the count
    // is read only after a short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(endCalls, 1);
    EXPECT_EQ(completedAtEnd, 2);
}

// Operations appended together are one batch even when the first ends
// before the others would have been appended one by one.
TEST_F(TransferManagerIntegration, OperationsAppendedTogetherEndTheBatchOnceAfterTheLast) {
    constexpr int kCount = 20;
    Latch batchEnded;
    std::atomic<int> endCalls{0};
    std::atomic<int> completed{0};
    std::atomic<int> completedAtEnd{-1};
    {
        auto manager = CRDataTransferManager::create([&](std::optional<base::Error> e) {
            EXPECT_FALSE(e);
            // Only the first end records the count. Were the batch split, a later end with all 20
            // completed would otherwise overwrite the low number that shows the split.
            if (endCalls++ == 0) completedAtEnd = completed.load();
            batchEnded.signal();
        });
        std::vector<std::shared_ptr<corvane::CRDataTransferOperation>> operations;
        for (int i = 0; i < kCount; ++i) {
            std::string name = "tiny" + std::to_string(i) + ".bin";
            // One byte per file, 'a' for i = 0 up to 't' for i = 19, so that a transfer is over
            // almost as soon as it starts.
            testsupport::writeFile(fixture->content() / name, std::string(1, 'a' + i));
            // The operation is only made here and collected; it joins the queue with the others in
            // the single appendOperations call after the loop.
            operations.push_back(manager->makeDownloadOperation(
                net::URLRequest(fileURL(name)), (out / name).string(), nullptr, nullptr,
                [&](std::shared_ptr<CRDownloadResult> r) {
                    EXPECT_FALSE(r->error());
                    ++completed;
                }));
        }
        manager->appendOperations(operations);
    }
    ASSERT_TRUE(batchEnded.wait());
    EXPECT_EQ(completedAtEnd, kCount);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a second end would come now
    EXPECT_EQ(endCalls, 1);
}

TEST_F(TransferManagerIntegration, TransfersRunOneAtATimeAndAppendsFromCompletionJoinTheBatch) {
    testsupport::writeFile(fixture->content() / "a.txt", "A");
    Latch ended;
    std::vector<std::string> order;
    std::mutex orderMutex;
    // Callbacks and the test thread both use the list, so each access takes the mutex, including
    // the final comparison.
    auto note = [&](std::string s) {
        std::lock_guard lock(orderMutex);
        order.push_back(std::move(s));
    };
    auto manager = CRDataTransferManager::create([&](std::optional<base::Error>) {
        note("end");
        ended.signal();
    });
    // The completion block captures this weak pointer, so the block itself does not keep the
    // manager alive. It can append only if something else still owns the manager when the first
    // request completes.
    std::weak_ptr<CRDataTransferManager> weak = manager;
    manager->addWithRequestCompletionBlock(net::URLRequest(fileURL("a.txt")), [&, weak](std::shared_ptr<CRResponse> r) {
        EXPECT_FALSE(r->error());
        note("first");
        if (auto m = weak.lock())
            m->addWithRequestCompletionBlock(net::URLRequest(fileURL("a.txt")),
                                             [&](std::shared_ptr<CRResponse>) { note("appended"); });
    });
    // Gives up the test's own reference while the batch is under way. If the manager went with it,
    // the lock in the completion block would fail and "appended" would be missing from the order
    // below.
    manager.reset();
    ASSERT_TRUE(ended.wait());
    std::lock_guard lock(orderMutex);
    // "end" in last place shows that a request added from a completion block extends the running
    // batch, instead of starting another after an end has been reported.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "appended", "end"}));
}

TEST_F(TransferManagerIntegration, FailedDownloadsLeaveNoFileInPlace) {
    ScriptedReply serverError;
    serverError.status = 500;
    // The number in brackets is what the error is expected to carry: 77, not the HTTP status 500.
    serverError.body = "Internal failure [77]";
    fixture->server->scriptReply("GET", "/fail", serverError);
    ScriptedReply truncated;
    truncated.body = std::string(50000, 'z');
    // The connection closes after 100 of the 50000 bytes, so part of a file has arrived when the
    // transfer fails.
    truncated.truncateAfter = 100;
    fixture->server->scriptReply("GET", "/cut", truncated);
    // A separate port whose connections are reset. It is used after the loop, as its failure is
    // checked only for being an error, not for a particular code.
    auto resetPort = fixture->server->resetPort();
    ASSERT_TRUE(resetPort.ok());

    struct Case {
        std::string url;
        long code;
    };
    const std::vector<Case> cases = {
        {fixture->url("/fail"), 77},
        {fixture->url("/cut"), net::URLErrorCode::kNetworkConnectionLost},
        // The body has no bracketed code: -1, with the status underneath.
        {fileURL("missing.bin"), -1},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so that an untouched destination can be told from one that
        // was replaced, emptied or deleted.
        testsupport::writeFile(out / "target.bin", "previous");
        Latch done;
        std::shared_ptr<CRDownloadResult> result;
        auto manager = CRDataTransferManager::create();
        manager->download(c.url, (out / "target.bin").string(), nullptr, [&](std::shared_ptr<CRDownloadResult> r) {
            result = r;
            done.signal();
        });
        ASSERT_TRUE(done.wait()) << c.url;
        ASSERT_TRUE(result->error()) << c.url;
        EXPECT_EQ(result->error()->code(), c.code) << c.url << ": " << result->error()->debugDescription();
        if (c.code == -1) {
            ASSERT_NE(result->error()->underlyingError(), nullptr);
            EXPECT_EQ(result->error()->underlyingError()->code(), 907);
        }
        EXPECT_EQ(testsupport::readFile(out / "target.bin"), "previous") << c.url;
        EXPECT_FALSE(fs::exists(out / "target.bin.tmp")) << c.url;
        // Nor is the transfer's own file left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << c.url;
    }
    // A reset connection is an error too.
    Latch done;
    std::shared_ptr<CRDownloadResult> result;
    auto manager = CRDataTransferManager::create();
    manager->download("http://127.0.0.1:" + std::to_string(*resetPort) + "/x", (out / "reset.bin").string(), nullptr,
                      [&](std::shared_ptr<CRDownloadResult> r) {
                          result = r;
                          done.signal();
                      });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(result->error());
    EXPECT_FALSE(fs::exists(out / "reset.bin"));
}

// With a file check, the file keeps the session's hidden name until reply
// and check pass, then takes its destination's name in one step: the check
// still sees the old file in place, and a refused or failed file leaves it.
TEST_F(TransferManagerIntegration, ACheckedFileTakesItsNameOnlyOnceItsCheckPasses) {
    testsupport::writeFile(fixture->content() / "new.bin", "fresh bytes");
    ScriptedReply serverError;
    serverError.status = 500;
    serverError.body = "Internal failure [77]";
    fixture->server->scriptReply("GET", "/fail", serverError);
    // One download with its expected outcome. The value of accept is what the check would answer,
    // and checkRuns says whether it is asked at all: the reply with status 500 fails before that,
    // so its accept has no effect.
    struct Case {
        std::string url;
        bool accept;
        bool checkRuns;
        std::string left; // in the destination afterwards
    };
    const std::vector<Case> cases = {
        {fileURL("new.bin"), true, true, "fresh bytes"},
        {fileURL("new.bin"), false, true, "previous"},
        {fixture->url("/fail"), true, false, "previous"},
    };
    for (const auto& c : cases) {
        const fs::path target = out / "target.bin";
        testsupport::writeFile(target, "previous");
        Latch done;
        std::shared_ptr<CRDownloadResult> result;
        bool checked = false;
        auto manager = CRDataTransferManager::create();
        // Made without being queued, because the digest algorithm and the file check have to be
        // set on the operation before appendOperations lets it start.
        auto op = manager->makeDownloadOperation(net::URLRequest(c.url), target.string(), nullptr, nullptr,
                                                 [&](std::shared_ptr<CRDownloadResult> r) {
                                                     result = r;
                                                     done.signal();
                                                 });
        // Has the MD5 computed for the download; the check below expects to receive it along with
        // the path.
        op->task()->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        // Returns no error to accept the file, or an error to refuse it. The path it gets lies in
        // the destination's own folder, so the later change of name stays within one file system
        // and can replace the old file in a single step.
        op->fileCheck = [&](const std::string& path, const std::optional<std::string>& md5) {
            checked = true;
            EXPECT_EQ(fs::path(path).parent_path(), out);
            EXPECT_EQ(testsupport::readFile(path), "fresh bytes");
            EXPECT_EQ(md5, sec::md5Hex("fresh bytes"));
            EXPECT_EQ(testsupport::readFile(target), "previous");
            return c.accept ? std::nullopt
                            : std::optional<base::Error>(base::Error("Check", 5, "refused", "refused"));
        };
        manager->appendOperations({op});
        ASSERT_TRUE(done.wait()) << c.url;
        EXPECT_EQ(checked, c.checkRuns) << c.url;
        // Success needs both an accepting check and one that was reached: true and true for the
        // first case, while the second fails on accept and the third on checkRuns.
        EXPECT_EQ(!result->error(), c.accept && c.checkRuns) << c.url;
        // The check's own error has to come through unchanged, with its code 5. The third case
        // also ends in an error, but that one comes from the server's reply.
        if (!c.accept) {
            EXPECT_EQ(result->error()->code(), 5);
        }
        EXPECT_EQ(testsupport::readFile(target), c.left) << c.url;
        // Neither the session's file nor a ".tmp" is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << c.url;
    }
}

// A successful reply is a fault when its markup names an "ErrorCode"
// element, wherever the name stands in the file (across the blocks it is
// read in, or out of an entity it declares); a page of markup without one is
// a file like any other, however large.
TEST_F(TransferManagerIntegration, ASuccessfulReplyIsAFaultOnlyWhenItNamesAnErrorCode) {
    const std::string fault =
        "<s:Envelope xmlns:s='x'><s:Body><a:ErrorCode xmlns:a='y'>906</a:ErrorCode></s:Body></s:Envelope>";
    // At least 716800 bytes, which is more than ten blocks of 64 KiB, filled with near misses:
    // another case, a space inside the name, two words. The body element is never closed, so the
    // page is not well-formed XML either.
    std::string page = "<!DOCTYPE html><html><body>";
    while (page.size() < 700 * 1024) page += "<p>errorcode, ErrorCod e, Error Code: no fault here</p>";
    // Its name across the end of the first block read.
    std::string split = "<r>";
    // Pads the text to 65531 bytes (3 for the opening tag and 65528 spaces). The "<" and "Erro"
    // fill the first 64 KiB exactly and "rCode" starts the next block, so a search that looks at
    // each block alone misses the name.
    split += std::string(64 * 1024 - split.size() - 5, ' ') + "<ErrorCode/></r>";
    struct Case {
        const char* name;
        std::string body;
        std::optional<long> code; // none: the file is stored
    };
    // In the entity case &#69; stands for "E", so the raw bytes never contain the whole name; it
    // appears only once a parser expands &e;. The plain text case is the reverse: the name is
    // there, but not as an element, and the file is stored.
    std::vector<Case> cases = {
        {"fault", fault, 906},
        {"fault across blocks", split, -1}, // an empty code: "Unexpected response"
        {"fault from an entity", "<!DOCTYPE r [<!ENTITY e \"<&#69;rrorCode>906</&#69;rrorCode>\">]><r>&e;</r>", 906},
        {"page", page, std::nullopt},
        {"text", "ErrorCode 906 in plain text", std::nullopt},
    };
    // Guards the test data: if an edit to the filler ever produced the exact name, also across two
    // repeats, the page case would no longer test what it is meant to.
    ASSERT_EQ(page.find("ErrorCode"), std::string::npos);
    for (const auto& c : cases) {
        ScriptedReply reply;
        reply.body = c.body;
        // The same type for all the cases, so the outcome can depend only on the body.
        reply.contentType = "text/html";
        // The loop variable has to be a reference into the vector for this subtraction to give the
        // index. The paths are then /reply-0 to /reply-4, and no case can receive another's
        // scripted reply.
        const std::string path = std::string("/reply-") + std::to_string(&c - cases.data());
        fixture->server->scriptReply("GET", path, reply);
        testsupport::writeFile(out / "target.html", "previous");
        Latch done;
        std::shared_ptr<CRDownloadResult> result;
        auto manager = CRDataTransferManager::create();
        manager->download(fixture->url(path), (out / "target.html").string(), nullptr,
                          [&](std::shared_ptr<CRDownloadResult> r) {
                              result = r;
                              done.signal();
                          });
        ASSERT_TRUE(done.wait()) << c.name;
        if (c.code) {
            ASSERT_TRUE(result->error()) << c.name;
            EXPECT_EQ(result->error()->code(), *c.code) << c.name;
            EXPECT_EQ(testsupport::readFile(out / "target.html"), "previous") << c.name;
        } else {
            // The streamed text is evaluated only when the expectation fails, which is when an
            // error exists, so the dereference never meets an empty optional.
            EXPECT_FALSE(result->error()) << c.name << ": " << result->error()->debugDescription();
            EXPECT_EQ(testsupport::readFile(out / "target.html"), c.body) << c.name;
        }
    }
}

TEST_F(TransferManagerIntegration, CancelAllStopsTheBatchWithItsOwnErrorOnce) {
    ScriptedReply slow;
    // Keeps the replies back far longer than the test needs to reach cancelAll, so that no
    // download can complete normally first.
    slow.delaySeconds = 30;
    fixture->server->scriptReply("GET", "/slow", slow);
    Latch reported;
    std::atomic<int> reports{0};
    std::optional<base::Error> error;
    auto manager = corvane::CRDownloadManager::create([&](std::optional<base::Error> e) {
        error = e;
        ++reports;
        reported.signal();
    });
    Latch downloadsDone;
    std::atomic<int> cancelledDownloads{0};
    for (int i = 0; i < 3; ++i)
        manager->download(fixture->url("/slow"), (out / ("s" + std::to_string(i))).string(), nullptr,
                          [&](std::shared_ptr<CRDownloadResult> r) {
                              if (r->error() && r->error()->code() == net::URLErrorCode::kCancelled) ++cancelledDownloads;
                              downloadsDone.signal();
                          });
    manager->cancelAll();
    ASSERT_TRUE(reported.wait());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failureReason(), "Download cancelled");
    // Waits for one download only, and for less than the 30 second delay: a pass means that
    // cancelling ended it, not the server's late answer.
    ASSERT_TRUE(downloadsDone.wait(1, std::chrono::seconds(20)));
    // With the batch already cancelled, another call must not report a second time.
    manager->cancelAll();
    EXPECT_EQ(reports, 1);
    // One is enough here, since the wait above returns at the first finished download and the
    // other two may still be on their way.
    EXPECT_GE(cancelledDownloads, 1);
}

// A manager let go after cancelAll, while its transfer's end is still on the
// way: the transfer still ends, cancelled, and nothing of it stays behind.
TEST_F(TransferManagerIntegration, ATransferUnderWayWhenItsManagerGoesEndsCancelledAndIsFreed) {
    ScriptedReply slow;
    slow.delaySeconds = 30;
    fixture->server->scriptReply("GET", "/slow", slow);
    // How the release of the manager and the end of the transfer fall together varies from run to
    // run, so the sequence is repeated five times.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Latch ended;
        std::atomic<int> cancelled{0};
        // Observes the operation without owning it, so it can show below whether anyone still
        // does.
        std::weak_ptr<corvane::CRDownloadOperation> weakOperation;
        {
            auto manager = corvane::CRDownloadManager::create([](std::optional<base::Error>) {});
            auto operation = manager->download(fixture->url("/slow"), (out / "gone").string(), nullptr,
                                               [&](std::shared_ptr<CRDownloadResult> r) {
                                                   if (r->error() && r->error()->code() == net::URLErrorCode::kCancelled)
                                                       ++cancelled;
                                                   ended.signal();
                                               });
            weakOperation = operation;
            // Polls for up to 5 seconds (500 times 10 ms) until the transfer is running, so that
            // cancelAll meets one under way and not one still queued. The strong pointers to
            // operation and manager are dropped at the closing brace right after it.
            for (int i = 0; i < 500 && !operation->isExecuting(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            manager->cancelAll();
        }
        ASSERT_TRUE(ended.wait(1, std::chrono::seconds(20)));
        EXPECT_EQ(cancelled, 1);
        // The completion block signals while the operation may still be finishing its own work, so
        // its last owner can let go a little later. Up to 5 seconds are allowed before the
        // operation counts as leaked.
        for (int i = 0; i < 500 && !weakOperation.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(weakOperation.expired());
    }
}

// A token source that answers from another thread, as a refresh would.
class RefreshingTokenSource : public corvane::CRAccessTokenSource {
public:
    // Counts the call on the caller's thread, then answers from a detached one. The thread owns
    // the moved completion and captures nothing of this object, so it may outlive the token
    // source.
    void acquireTokenWithCompletionHandler(Completion completion) override {
        ++calls;
        std::thread([completion = std::move(completion)]() mutable { completion(std::string("tok"), std::nullopt); }).detach();
    }
    std::atomic<int> calls{0};
};

TEST_F(TransferManagerIntegration, MultipartUploadReachesRestService) {
    auto source = fixture->dir.path() / "report.erp";
    testsupport::writeFile(source, "eReport zip bytes");
    auto tokens = std::make_shared<RefreshingTokenSource>();
    CRDataTransferManager::Services services;
    services.tokenSource = tokens;
    auto manager = CRDataTransferManager::create(nullptr, services);
    std::string url = "http://eform.default.localhost:" + std::to_string(fixture->server->port()) + "/file-upload";
    Latch built;
    // Stays empty until the completion block fills it, so the check after the wait can tell a
    // missing answer from a failed request.
    std::optional<base::Result<net::URLRequest>> made;
    manager->multiPartFormDataRequestWithUrlForUploadFileName(url, source.string(), std::nullopt,
                                                            CRDataTransferManager::ParameterList{{"id", "42"}},
                                                            [&](base::Result<net::URLRequest> r) {
                                                                made = std::move(r);
                                                                built.signal();
                                                            });
    ASSERT_TRUE(built.wait());
    ASSERT_TRUE(made && made->ok());
    // Takes the whole Result out, not the bare request, which is why the request is still
    // dereferenced below.
    auto request = std::move(*made);
    EXPECT_EQ(tokens->calls, 1);
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), std::optional<std::string>("Bearer tok"));

    // Without a token source the request is refused, not sent without a token.
    std::optional<base::Error> refused;
    // There is no latch for this call: the refusal is read on the next line, so the completion
    // block has to run before the call returns.
    CRDataTransferManager::create()->multiPartFormDataRequestWithUrlForUploadFileName(
        url, source.string(), std::nullopt, std::nullopt, [&](base::Result<net::URLRequest> r) {
            if (!r.ok()) refused = r.error();
        });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->localizedDescription(), "No sign-in available");
    Latch done;
    std::shared_ptr<CRResponse> reply;
    // The last total reported to the progress block. It is compared with the size of the multipart
    // body, which holds more than the 17 bytes of the file itself.
    std::atomic<std::int64_t> lastTotal{0};
    manager->uploadDataOperation(*request, *request->httpBody(), nullptr,
                                 [&](std::int64_t, std::int64_t total, std::int64_t) { lastTotal = total; },
                                 [&](std::shared_ptr<CRResponse> r) {
                                     reply = r;
                                     done.signal();
                                 });
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(reply->error()) << reply->error()->debugDescription();
    EXPECT_EQ(lastTotal, static_cast<std::int64_t>(request->httpBody()->size()));
    // Reads the file back from the server's side: the multipart wrapping must be gone and the
    // original name kept, in a folder that matches the first label of the host name in the URL.
    EXPECT_EQ(testsupport::readFile(fs::path(fixture->server->uploadFolder()) / "eform" / "report.erp"),
              "eReport zip bytes");
}

} // namespace
