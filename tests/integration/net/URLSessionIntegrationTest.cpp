/*
 * Runs the URL session client against local test servers and checks what a caller sees: events,
 * status, body, errors, progress counts and files on disk. Plain tests get a fresh server each
 * from URLSessionIntegration; TLS tests start servers with certificates made once for their suite.
 * A test first scripts replies or places files, then resumes a task and waits on a latch before it
 * reads results. Simple exchanges go through fetch, while tests about events or files hand a
 * RecordingDelegate to the session. Where redirects carry secrets, the requests the servers
 * received are checked too.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <fstream>

#include "NetTestSupport.h"
#include "TestPKI.h"
#include "net/HTTPURLResponse.h"
#include "net/URLError.h"
#include "net/URLSession.h"
#include "sec/Digest.h"

namespace fs = std::filesystem;
using namespace nettest;
using corvane::sampleserver::ScriptedReply;

namespace {

// Records every event of a session in order.
class RecordingDelegate : public net::URLSessionDelegate {
public:
    struct Event {
        std::string kind;
        // For "sent" and "written" these are the bytes of this step, the bytes so far and the
        // bytes expected; "data" fills only the first, with the size of the chunk. Other kinds
        // leave all three at zero.
        std::int64_t a = 0, b = 0, c = 0;
    };

    void URLSessionDataTaskDidReceiveResponse(net::URLSession&, net::URLSessionTask&, const net::URLResponse&) override {
        add({"response"});
    }
    void URLSessionDataTaskDidReceiveData(net::URLSession&, net::URLSessionTask&, const base::Data& data) override {
        // Locks by hand instead of calling add, so that the body and its event change together;
        // add takes the same non-recursive mutex and would deadlock if called from here.
        std::lock_guard lock(m_mutex);
        body.insert(body.end(), data.begin(), data.end());
        events.push_back({"data", static_cast<std::int64_t>(data.size())});
    }
    void URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(net::URLSession&, net::URLSessionTask&,
                                                                            std::int64_t sent, std::int64_t total,
                                                                            std::int64_t expected) override {
        add({"sent", sent, total, expected});
    }
    void URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
        net::URLSession&, net::URLSessionTask& task, std::int64_t written, std::int64_t total,
        std::int64_t expected) override {
        add({"written", written, total, expected});
        // Runs on each progress event while the flag is set, so cancel may be called more than
        // once. The lock taken inside add is already released here, so an event raised from within
        // cancel could still be recorded.
        if (cancelOnFirstProgress) task.cancel();
    }
    void URLSessionDownloadTaskDidFinishDownloadingToURL(net::URLSession&, net::URLSessionTask& task,
                                                         const std::string& location) override {
        add({"finished"});
        // Kept before the file is moved, so that a test can later ask whether anything stands
        // under the temporary name.
        tempLocation = location;
        // This overload of rename throws on failure, and a rename cannot cross file systems, so
        // keepAt has to lie on the same one as the download's temporary file.
        if (!keepAt.empty()) fs::rename(location, keepAt);
        if (saysMoved) task.setDownloadFileMoved();
        // Another file given the freed name meanwhile.
        if (!newFileAtLocation.empty()) std::ofstream(location, std::ios::binary) << newFileAtLocation;
    }
    void URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask&,
                                            const std::optional<base::Error>& e) override {
        {
            // The error and the event are stored before the latch is signalled, so a test woken by
            // it finds both. The inner scope gives the lock back first, so the woken thread does
            // not run into a mutex still held here.
            std::lock_guard lock(m_mutex);
            error = e;
            events.push_back({"complete"});
        }
        completed.signal();
    }
    void URLSessionDidBecomeInvalidWithError(net::URLSession&, const std::optional<base::Error>&) override {
        add({"invalid"});
        invalidated.signal();
    }

    // Gives the kinds in order with runs of the same kind folded into one, because the number of
    // progress events depends on how the bytes arrive. For example written, written, finished,
    // complete becomes written, finished, complete, while a "written" after "finished" would still
    // show up as an entry of its own.
    std::vector<std::string> kinds() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (auto& e : events)
            if (out.empty() || out.back() != e.kind) out.push_back(e.kind);
        return out;
    }
    // Adds up the per-step byte counts of one kind. Compared with the size of the file, it shows a
    // step reported twice or left out, which the running total in the last event alone would not.
    std::int64_t sum(const std::string& kind) {
        std::lock_guard lock(m_mutex);
        std::int64_t s = 0;
        for (auto& e : events)
            if (e.kind == kind) s += e.a;
        return s;
    }
    // Searches from the end for the newest event of a kind. With none recorded it returns an event
    // whose counts are zero, so a comparison with a real size fails instead of reading past the
    // list.
    Event last(const std::string& kind) {
        std::lock_guard lock(m_mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind) return *it;
        return {};
    }

    // Guards events, body and error while callbacks write them. Tests read body and error
    // directly, without the lock, and so have to wait on one of the latches first.
    std::mutex m_mutex;
    std::vector<Event> events;
    // Joins the data of every task that reports to this delegate, with nothing to mark where one
    // reply ends and the next begins.
    base::Data body;
    // Holds the result of the task that completed last: a later success sets it back to empty, so
    // a test that reuses the delegate must check it between transfers.
    std::optional<base::Error> error;
    // Stays empty until a download has finished, and is not cleared afterwards; an empty value
    // therefore means that no file was handed over.
    std::string tempLocation;
    // Where to move a finished download. When empty, the file is left in place for the session to
    // deal with.
    std::string keepAt;
    bool saysMoved = false;
    // Content to write under the temporary name after the move; empty means no such file is made.
    std::string newFileAtLocation;
    bool cancelOnFirstProgress = false;
    // Signalled once for every task that ends. A test that runs several tasks on one delegate
    // passes the running number of completions to wait, otherwise an earlier signal would already
    // satisfy it.
    Latch completed;
    Latch invalidated;

private:
    // Takes the lock itself, so it must not be called by code that already holds m_mutex.
    void add(Event e) {
        std::lock_guard lock(m_mutex);
        events.push_back(std::move(e));
    }
};

struct Reply {
    std::optional<base::Data> data;
    std::shared_ptr<const net::URLResponse> response;
    std::optional<base::Error> error;
};

// Turns the asynchronous data task into a blocking call: the handler fills the local reply, then
// signals, and only then is the reply read. A session passed as a temporary lives until the whole
// call expression ends, so it covers the wait. Transport errors are returned in the reply and not
// reported as test failures here, since many tests expect them.
Reply fetch(const std::shared_ptr<net::URLSession>& session, const net::URLRequest& request) {
    Reply reply;
    Latch done;
    auto task = session->dataTaskWithRequest(request, [&](auto data, auto response, auto error) {
        reply = {std::move(data), std::move(response), std::move(error)};
        done.signal();
    });
    task->resume();
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_TRUE(done.wait());
    return reply;
}

// Gives -1 when there is no response or it is not an HTTP one; the cast of a null pointer is null
// again. As no test expects -1, a missing response fails the status check instead of crashing it.
int statusOf(const Reply& r) {
    auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(r.response);
    return http ? http->statusCode() : -1;
}

class URLSessionIntegration : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so scripted replies, files and the list
    // of received requests do not carry over. A fatal failure here keeps the test body from
    // running, so the bodies may use the fixture without checking it.
    void SetUp() override {
        corvane::sampleserver::SampleServerOptions options;
        options.user = "crew";
        options.password = "secret";
        options.bearerToken = "token-1";
        fixture = std::make_unique<ServerFixture>(options);
        ASSERT_TRUE(fixture->start());
    }

    // Builds a request that logs in through the header fields "user" and "password". The setter
    // takes the value first and the field name second, so the first call sets "user" to "crew";
    // swapped arguments would still compile, as both are strings.
    net::URLRequest classic(const std::string& path) {
        net::URLRequest r(fixture->url(path));
        r.setValueForHTTPHeaderField("crew", "user");
        r.setValueForHTTPHeaderField("secret", "password");
        return r;
    }

    std::unique_ptr<ServerFixture> fixture;
};

TEST_F(URLSessionIntegration, DataTaskDeliversWholeReplyAndStatus) {
    testsupport::writeFile(fixture->content() / "docs" / "a.txt", "hello crew");
    auto session = net::URLSession::make({});
    struct Case {
        std::string path;
        std::string user;
        int status;
    };
    // A missing file and an unknown user come back as statuses of an ordinary reply, 907 and 905.
    // In the last path %2F stands for a slash, so it names ../../etc/passwd, outside the content
    // folder; it has to get the same 907 as a file that is not there.
    for (const Case& c : {Case{"/CorvaneDownload/GetFile/docs/a.txt", "crew", 200},
                          Case{"/CorvaneDownload/GetFile/docs/missing.txt", "crew", 907},
                          Case{"/CorvaneDownload/GetFile/docs/a.txt", "nobody", 905},
                          Case{"/CorvaneDownload/GetFile/..%2F..%2Fetc%2Fpasswd", "crew", 907}}) {
        auto request = classic(c.path);
        // Replaces the user that classic has set, which is what makes the "nobody" case fail its
        // login although the password is right.
        request.setValueForHTTPHeaderField(c.user, "user");
        auto reply = fetch(session, request);
        // Refused requests must not show up as errors: the exchange itself worked, and the caller
        // learns of the refusal from the status.
        EXPECT_FALSE(reply.error) << c.path;
        EXPECT_EQ(statusOf(reply), c.status) << c.path;
        if (c.status == 200) {
            ASSERT_TRUE(reply.data);
            EXPECT_EQ(base::stringFromData(*reply.data), "hello crew");
        }
    }
}

// A server that is not there reads to a person as one that cannot be
// reached; the transport's words (address and port) stay below, for the log.
TEST_F(URLSessionIntegration, AServerThatIsNotThereCannotBeReachedAndTheLogKeepsWhy) {
    // Built while the fixture still exists, since the port is part of it and cannot be asked for
    // after the reset below.
    const std::string url = fixture->url("/status");
    fixture.reset(); // its port is closed now
    auto reply = fetch(net::URLSession::make({}), net::URLRequest(url));
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code(), net::URLErrorCode::kCannotConnectToHost);
    EXPECT_EQ(reply.error->localizedDescription(), "Could not connect to the server.");
    // The reason meant for people must not name the address, while the debug text has to; the two
    // last checks hold both sides, so moving the transport's message up into the reason breaks the
    // test.
    EXPECT_EQ(reply.error->failureReason(), "The server cannot be reached.");
    EXPECT_EQ(reply.error->failureReason().find("127.0.0.1"), std::string::npos);
    EXPECT_NE(reply.error->debugDescription().find("127.0.0.1"), std::string::npos) << reply.error->debugDescription();
}

TEST_F(URLSessionIntegration, RestHostCarriesServiceTenantAndBearer) {
    // The first label of the host name selects the folder under "rest" and the path selects the
    // file: /folders on document.default.localhost is answered from rest/document/folders.json.
    testsupport::writeFile(fixture->content() / "rest" / "document" / "folders.json", R"({"folders":[]})");
    auto session = net::URLSession::make({});
    std::string base = "http://document.default.localhost:" + std::to_string(fixture->server->port());
    net::URLRequest request(base + "/folders");
    request.setValueForHTTPHeaderField("Bearer token-1", "Authorization");
    auto ok = fetch(session, request);
    EXPECT_EQ(statusOf(ok), 200);
    ASSERT_TRUE(ok.data);
    EXPECT_EQ(base::stringFromData(*ok.data), R"({"folders":[]})");

    // The same request object is sent again with only this field replaced, so the change from 200
    // to 401 can come from nothing but the token.
    request.setValueForHTTPHeaderField("Bearer wrong", "Authorization");
    EXPECT_EQ(statusOf(fetch(session, request)), 401);
}

TEST_F(URLSessionIntegration, CredentialsNeverFollowARedirectToAnotherHost) {
    ScriptedReply landed;
    // A body and a status of 200 at the target let a followed redirect be told from a refused one.
    landed.body = "landed";
    fixture->server->scriptReply("GET", "/landing", landed);
    auto redirect = [](const std::string& to) {
        ScriptedReply r;
        r.status = 302;
        r.headers["Location"] = to;
        return r;
    };
    // The same server under another name is another host to the client.
    const std::string otherHost = "http://localhost:" + std::to_string(fixture->server->port());
    fixture->server->scriptReply("GET", "/elsewhere", redirect(otherHost + "/landing"));
    // A relative Location is resolved against the URL of the request, so this hop stays on the
    // same host and port.
    fixture->server->scriptReply("GET", "/same-host", redirect("/landing"));

    struct Case {
        std::string name;
        std::string path;
        std::vector<std::pair<std::string, std::string>> fields; // name, value
        // Whether the client may go on to the target with these fields. When false, the whole
        // redirect is refused; the fields are not just dropped and the request sent without them.
        bool followed;
    };
    // User, password, Authorization and Cookie each stop a redirect to another host, whereas
    // Accept and Range do not. The last case shows that the rule is about the host: the same user
    // and password may follow a redirect that stays on it.
    const std::vector<Case> cases = {
        {"classic user and password to another host", "/elsewhere", {{"user", "crew"}, {"password", "secret"}}, false},
        {"bearer token to another host", "/elsewhere", {{"Authorization", "Bearer token-1"}}, false},
        {"cookie to another host", "/elsewhere", {{"Cookie", "session=1"}}, false},
        {"plain fields to another host", "/elsewhere", {{"Accept", "*/*"}, {"Range", "bytes=0-"}}, true},
        {"classic user and password on the same host", "/same-host", {{"user", "crew"}, {"password", "secret"}}, true},
    };
    auto session = net::URLSession::make({});
    for (const auto& c : cases) {
        net::URLRequest request(fixture->url(c.path));
        for (const auto& [field, value] : c.fields) request.setValueForHTTPHeaderField(value, field);
        auto reply = fetch(session, request);
        if (c.followed) {
            EXPECT_FALSE(reply.error) << c.name;
            EXPECT_EQ(statusOf(reply), 200) << c.name;
        } else {
            ASSERT_TRUE(reply.error) << c.name;
            // A refused redirect is reported as a bad server response, with no data, so the caller
            // cannot take the redirect's own body for the answer.
            EXPECT_EQ(reply.error->code(), net::URLErrorCode::kBadServerResponse) << c.name;
            EXPECT_FALSE(reply.data) << c.name;
        }
    }
    // The field checks below would pass without looking at anything if no request got through, so
    // the requests are counted and exactly one must have arrived.
    int reachedOtherHost = 0;
    for (auto r : fixture->server->receivedRequests()) {
        // With a start position of 0, rfind returns 0 only for a match at the very beginning, so
        // this keeps host values that start with "localhost" and skips the landing reached through
        // 127.0.0.1.
        if (r.path != "/landing" || r.host.rfind("localhost", 0) != 0) continue;
        ++reachedOtherHost;
        for (const char* field : {"user", "password", "Authorization", "Cookie"})
            EXPECT_EQ(r.headers.count(field), 0u) << field << " reached the other host";
    }
    EXPECT_EQ(reachedOtherHost, 1); // the plain request only
}

TEST_F(URLSessionIntegration, CompressedReplyIsDecoded) {
    // Every entry ends with a comma and "end" closes the list, which keeps the JSON valid. Five
    // hundred similar entries make a text long and repetitive enough to compress well.
    std::string json = "{\"items\":[";
    for (int i = 0; i < 500; ++i) json += "\"entry number " + std::to_string(i) + "\",";
    json += "\"end\"]}";
    ScriptedReply scripted;
    scripted.body = json;
    scripted.contentType = "application/json";
    fixture->server->scriptReply("GET", "/compressed", scripted);
    auto reply = fetch(net::URLSession::make({}), net::URLRequest(fixture->url("/compressed")));
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(base::stringFromData(*reply.data), json);
    auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(reply.response);
    ASSERT_TRUE(http);
    // The header still says gzip although the data is already decoded, so a caller must not decode
    // it a second time. A missing header becomes an empty string and fails the comparison, which
    // proves that the reply really travelled compressed.
    EXPECT_EQ(http->valueForHTTPHeaderField("Content-Encoding").value_or(""), "gzip");
}

TEST_F(URLSessionIntegration, LargeDownloadStreamsToTemporaryFileInOrder) {
    const std::int64_t size = 200LL * 1024 * 1024;
    makeLargeFile(fixture->content() / "big.bin", size);
    auto delegate = std::make_shared<RecordingDelegate>();
    // The file is moved away during the finish event because it has to outlast the transfer to be
    // hashed below.
    delegate->keepAt = (fixture->dir.path() / "kept.bin").string();
    auto session = net::URLSession::make({}, delegate);
    auto task = session->downloadTaskWithRequest(classic("/CorvaneDownload/GetFile/big.bin"));
    // A new task does nothing until resume is called, which leaves room to set its folder or
    // digest algorithm first.
    EXPECT_EQ(task->state(), net::URLSessionTaskState::Suspended);
    task->resume();
    ASSERT_TRUE(delegate->completed.wait());
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"written", "finished", "complete"}));
    // Three views of the same 209715200 bytes: the steps must add up to the size, the last running
    // total must reach it, and the expected total must match it. Together they catch lost,
    // repeated and wrongly announced bytes.
    EXPECT_EQ(delegate->sum("written"), size);
    EXPECT_EQ(delegate->last("written").b, size);
    EXPECT_EQ(delegate->last("written").c, size);
    EXPECT_EQ(md5OfFile(delegate->keepAt), md5OfFile(fixture->content() / "big.bin"));
    EXPECT_EQ(task->state(), net::URLSessionTaskState::Completed);
}

TEST_F(URLSessionIntegration, DownloadDigestIsTheHashOfTheWrittenFileOnlyWhenAskedAndWhole) {
    // 3 MiB and 17 bytes, 3145745 in all, so the end of the file does not fall on a round block
    // and the hash has to take in a partial last piece.
    makeLargeFile(fixture->content() / "big.bin", 3LL * 1024 * 1024 + 17);
    testsupport::writeFile(fixture->content() / "empty.bin", "");
    ScriptedReply truncated;
    truncated.body = std::string(100000, 'x');
    // The connection is cut after 1000 of the 100000 bytes, so part of a file exists but no digest
    // may be offered for it.
    truncated.truncateAfter = 1000;
    fixture->server->scriptReply("GET", "/truncated", truncated);
    struct Case {
        std::string name;
        net::URLRequest request;
        std::optional<sec::DigestAlgorithm> algorithm;
        bool digest; // expected: the file's own hash
    };
    const Case cases[] = {
        {"md5 of a large file", classic("/CorvaneDownload/GetFile/big.bin"), sec::DigestAlgorithm::MD5, true},
        {"sha-256", classic("/CorvaneDownload/GetFile/big.bin"), sec::DigestAlgorithm::SHA256, true},
        {"empty file", classic("/CorvaneDownload/GetFile/empty.bin"), sec::DigestAlgorithm::MD5, true},
        {"not asked", classic("/CorvaneDownload/GetFile/big.bin"), std::nullopt, false},
        {"cut connection", net::URLRequest(fixture->url("/truncated")), sec::DigestAlgorithm::MD5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->keepAt = (fixture->dir.path() / "kept.bin").string();
        std::error_code ec;
        // All cases share one path, and without this the file of the case before could be hashed
        // by mistake. The overload with an error code does not throw if the removal fails.
        fs::remove(delegate->keepAt, ec);
        auto session = net::URLSession::make({}, delegate);
        auto task = session->downloadTaskWithRequest(c.request);
        // Set before resume, as only then does the hash see every byte.
        if (c.algorithm) task->setDownloadDigestAlgorithm(*c.algorithm);
        // After this point a change of algorithm must have no effect. The "not asked" case would
        // otherwise gain a digest, and the SHA-256 case would end up with an MD5 one.
        task->resume();
        // Asked too late: the bytes already on their way would be missing from it.
        task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        ASSERT_TRUE(delegate->completed.wait());
        auto digest = task->downloadDigest();
        // Fatal, because the code below reads the digest and must not run when it is unexpectedly
        // absent.
        ASSERT_EQ(digest.has_value(), c.digest);
        if (!c.digest) continue;
        EXPECT_FALSE(delegate->error);
        // Hashes the file as it was written to disk, not the server's copy, because the digest
        // promises to describe that file.
        auto expected = sec::Digest::digestOfFile(*c.algorithm, delegate->keepAt);
        ASSERT_TRUE(expected);
        EXPECT_EQ(*digest, *expected);
    }
}

// The transfers of one session run one after another on handles that the
// transfers before them used: each gets its own request (method, body, header
// fields), its own file and the hash of that file alone, whether the file is
// closed on the transfer thread (a small one) or after the writer's blocks.
TEST_F(URLSessionIntegration, TransfersOneAfterAnotherTakeNothingFromTheOneBefore) {
    // The three methods share one path but differ in status, 201, 200 and 202, and in body. A
    // method left over from the transfer before would therefore pick the wrong script and be seen
    // at once.
    ScriptedReply posted;
    posted.status = 201;
    posted.body = "posted";
    fixture->server->scriptReply("POST", "/echo", posted);
    ScriptedReply got;
    got.body = "got";
    fixture->server->scriptReply("GET", "/echo", got);
    ScriptedReply headed;
    headed.status = 202;
    fixture->server->scriptReply("HEAD", "/echo", headed);
    auto session = net::URLSession::make({});
    auto post = net::URLRequest(fixture->url("/echo"));
    post.setHTTPMethod("POST");
    post.setHTTPBody(base::dataFromString("a body"));
    post.setValueForHTTPHeaderField("text/plain", "Content-Type");
    auto head = net::URLRequest(fixture->url("/echo"));
    head.setHTTPMethod("HEAD");
    // The second round puts a POST after a GET, so the order POST, HEAD, GET closes into a ring. A
    // plain GET right after HEAD would come back without its body if the handle still skipped
    // bodies, and one that kept the POST body or method would not receive "got".
    for (int round = 0; round < 2; ++round) {
        auto first = fetch(session, post);
        EXPECT_EQ(statusOf(first), 201);
        EXPECT_EQ(base::stringFromData(first.data.value_or(base::Data())), "posted");
        auto headReply = fetch(session, head);
        EXPECT_EQ(statusOf(headReply), 202);
        auto plain = fetch(session, net::URLRequest(fixture->url("/echo")));
        EXPECT_EQ(statusOf(plain), 200);
        EXPECT_EQ(base::stringFromData(plain.data.value_or(base::Data())), "got");
    }

    // Sizes about the most a file may have to be closed on the transfer
    // thread, and past the writer's first block.
    const std::int64_t sizes[] = {8 * 1024, 64 * 1024, 64 * 1024 + 1, 300 * 1024, 0, 3 * 1024 * 1024 + 5, 1};
    auto delegate = std::make_shared<RecordingDelegate>();
    auto downloads = net::URLSession::make({}, delegate);
    // The delegate and its latch serve all the downloads, so each wait asks for one completion
    // more than the last; waiting for 1 every time would return at once from the second download
    // on.
    int ended = 0;
    for (const auto size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "file-" + std::to_string(size) + ".bin";
        if (size > 0) makeLargeFile(fixture->content() / name, size);
        else testsupport::writeFile(fixture->content() / name, "");
        delegate->keepAt = (fixture->dir.path() / ("kept-" + name)).string();
        auto task = downloads->downloadTaskWithRequest(classic("/CorvaneDownload/GetFile/" + name));
        task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        task->resume();
        ASSERT_TRUE(delegate->completed.wait(++ended));
        EXPECT_FALSE(delegate->error);
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(delegate->keepAt)), size);
        // Compared with the server's own file this time, so equal hashes prove both that the right
        // bytes came and that the digest covers nothing else. An empty digest also fails, since an
        // empty optional does not equal a value.
        auto expected = sec::Digest::digestOfFile(sec::DigestAlgorithm::MD5, fixture->content() / name);
        ASSERT_TRUE(expected);
        EXPECT_EQ(task->downloadDigest(), *expected);
    }
}

// A task's own folder holds its file while it downloads (so that the caller
// renames within one folder) and nothing once it has ended; a folder that
// refuses the file leaves the task on the session's.
TEST_F(URLSessionIntegration, DownloadFileLandsInTheTasksFolderAndGoesWithTheTask) {
    ScriptedReply truncated;
    truncated.body = std::string(100000, 'x');
    truncated.truncateAfter = 1000;
    fixture->server->scriptReply("GET", "/truncated", truncated);
    const fs::path folder = fixture->dir.path() / "task-folder";
    fs::create_directories(folder);
    struct Case {
        std::string name;
        net::URLRequest request;
        fs::path directory;
        // True when the task must end with an error. The missing folder is not such a case: the
        // download goes on with its file somewhere else.
        bool fails;
        bool inFolder; // expected: the file was made in `directory`
    };
    const Case cases[] = {
        {"whole file", classic("/CorvaneDownload/GetFile/big.bin"), folder, false, true},
        {"cut connection", net::URLRequest(fixture->url("/truncated")), folder, true, true},
        {"missing folder", classic("/CorvaneDownload/GetFile/big.bin"), folder / "absent", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto session = net::URLSession::make({}, delegate);
        auto task = session->downloadTaskWithRequest(c.request);
        // Has to come before resume, like the digest algorithm, because the file is made while the
        // task runs.
        task->setDownloadDirectory(c.directory.string());
        task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        task->resume();
        ASSERT_TRUE(delegate->completed.wait());
        EXPECT_EQ(delegate->error.has_value(), c.fails);
        if (!c.fails) {
            ASSERT_FALSE(delegate->tempLocation.empty());
            const fs::path location(delegate->tempLocation);
            // Compares two truths: the file lies in the asked folder exactly when the case says
            // so. For the missing folder this demands that the location is somewhere else.
            EXPECT_EQ(location.parent_path() == c.directory, c.inFolder) << location;
            if (c.inFolder) {
                // The leading dot hides the unfinished file from an ordinary listing of the
                // caller's folder.
                EXPECT_EQ(location.filename().string().front(), '.') << location;
            }
            // This delegate neither moves the file nor says that it did, so the session must have
            // removed it by the time the task is complete.
            EXPECT_FALSE(fs::exists(location));
            EXPECT_TRUE(task->downloadDigest());
        }
        // Nothing is left behind, whole or cut.
        EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
    }
}

// The session removes a download's file after the finish event unless the
// delegate said it moved it away: a moved file's name is free again, and
// what stands there then is not the session's to remove.
TEST_F(URLSessionIntegration, AMovedDownloadFileIsNotLookedForAgain) {
    struct Case {
        std::string name;
        bool moves;
        bool saysMoved;
        // The second case is the one that needs care: the file was moved but the session was not
        // told, so it removes whatever stands under the old name, even a file it did not make. A
        // delegate that moves the file must therefore call setDownloadFileMoved.
        bool newFileStays; // expected: the file made under the freed name is still there
    };
    const Case cases[] = {
        {"moved and said so", true, true, true},
        {"moved, not said", true, false, false},
        {"left in place", false, false, false},
    };
    testsupport::writeFile(fixture->content() / "small.bin", "a small file");
    const fs::path folder = fixture->dir.path() / "moved-folder";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        const fs::path kept = fixture->dir.path() / "moved.bin";
        std::error_code ec;
        fs::remove(kept, ec);
        // The new file is only written after a move; with the download still in place it would
        // overwrite it, and the last case would no longer be about an untouched file.
        if (c.moves) {
            delegate->keepAt = kept.string();
            delegate->newFileAtLocation = "another transfer's bytes";
        }
        delegate->saysMoved = c.saysMoved;
        auto session = net::URLSession::make({}, delegate);
        auto task = session->downloadTaskWithRequest(classic("/CorvaneDownload/GetFile/small.bin"));
        task->setDownloadDirectory(folder.string());
        task->resume();
        ASSERT_TRUE(delegate->completed.wait());
        EXPECT_FALSE(delegate->error);
        EXPECT_EQ(fs::exists(kept), c.moves);
        // And once the transfer is gone with its session.
        task.reset();
        // Task and session are let go before the check, so that a removal done as late as their
        // destruction is caught too. The wait comes before the reset so that the session has
        // finished its work.
        session->finishTasksAndInvalidate();
        ASSERT_TRUE(delegate->invalidated.wait());
        session.reset();
        EXPECT_EQ(fs::exists(delegate->tempLocation), c.newFileStays);
        if (c.newFileStays) {
            EXPECT_EQ(testsupport::readFile(delegate->tempLocation), "another transfer's bytes");
        }
        // Clears the file that stays in the first case, so that the next case starts with an empty
        // folder.
        fs::remove(delegate->tempLocation, ec);
    }
}

// A file that cannot be written (here: over the process's file size limit)
// ends its download as a write failure, with no file handed over and none
// left behind, and the session's next download is whole.
TEST_F(URLSessionIntegration, DownloadThatCannotBeWrittenFailsAndTheNextOneIsWhole) {
    // Made before the limit below is set: the limit holds for the whole process, and this file is
    // larger than it.
    makeLargeFile(fixture->content() / "big.bin", 3LL * 1024 * 1024 + 17);
    const fs::path folder = fixture->dir.path() / "limited-folder";
    fs::create_directories(folder);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = net::URLSession::make({}, delegate);
    int downloads = 0;
    // Runs one download to its end and returns the task. It counts its calls, because the
    // delegate's latch still holds the signal of the first download when the second one waits.
    auto download = [&] {
        auto task = session->downloadTaskWithRequest(classic("/CorvaneDownload/GetFile/big.bin"));
        task->setDownloadDirectory(folder.string());
        task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        task->resume();
        EXPECT_TRUE(delegate->completed.wait(++downloads));
        return task;
    };
    {
        // A write past the limit fails with EFBIG instead of ending the process.
        auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit limited = previous;
        // 1 MiB against a file of 3145745 bytes, so the download starts well and fails partway.
        // Only the soft limit is lowered: an ordinary process may raise that again up to the hard
        // limit, but not the hard limit itself.
        limited.rlim_cur = 1024 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The limit and the signal handler are put back as soon as the download is over, before
        // the first assertion that could leave the test early and hand the low limit on to later
        // tests.
        auto task = download();
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        ASSERT_TRUE(delegate->error);
        EXPECT_EQ(delegate->error->code(), net::URLErrorCode::kCannotWriteToFile);
        EXPECT_FALSE(task->downloadDigest());
        // Must be looked at before the second download, because the delegate keeps all its events
        // and that one will add a "finished" of its own.
        const auto kinds = delegate->kinds();
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "finished"), kinds.end());
        EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
    }
    // The same session and delegate are used again on purpose: the failed write must leave nothing
    // in them that harms the next transfer. Its success also replaces the stored error with an
    // empty one.
    delegate->keepAt = (fixture->dir.path() / "after-limit.bin").string();
    auto task = download();
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(md5OfFile(delegate->keepAt), md5OfFile(fixture->content() / "big.bin"));
    auto digest = task->downloadDigest();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, *sec::Digest::digestOfFile(sec::DigestAlgorithm::MD5, delegate->keepAt));
}

// A process killed while downloading leaves its partial file behind; the
// next process to download into that folder takes away the old ones, and
// keeps the files of transfers that may still be running and anything else.
TEST_F(URLSessionIntegration, PartialFilesLeftByAnEndedProcessGoWithTheNextDownloadThere) {
    const fs::path folder = fixture->dir.path() / "left-over-folder";
    fs::create_directories(folder);
    auto make = [&](const std::string& name, std::chrono::hours age) {
        const fs::path path = folder / name;
        // The stream is a temporary and closes at the end of this statement. Setting the time
        // afterwards keeps a late flush from making the file look new again.
        std::ofstream(path) << "partial";
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    };
    // Each of the other three files differs from this one in a single respect or more: one is
    // fresh, one has an unrelated name, and one lacks only the leading dot. Only a file with both
    // the hidden download name and the age may go.
    const fs::path stale = make(".net_download_Ab12Cd.tmp", std::chrono::hours(3));
    const fs::path running = make(".net_download_Ef34Gh.tmp", std::chrono::hours(0));
    const fs::path other = make("manual.pdf", std::chrono::hours(3));
    const fs::path visible = make("net_download_Ij56Kl.tmp", std::chrono::hours(3));

    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = net::URLSession::make({}, delegate);
    auto task = session->downloadTaskWithRequest(classic("/CorvaneDownload/GetFile/big.bin"));
    task->setDownloadDirectory(folder.string());
    task->resume();
    ASSERT_TRUE(delegate->completed.wait());
    EXPECT_FALSE(delegate->error);
    EXPECT_FALSE(fs::exists(stale));
    // A fresh partial file may belong to another process that is still writing, so its age is the
    // only thing that protects it here.
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(visible));
}

TEST_F(URLSessionIntegration, LargeUploadFromFileArrivesIntact) {
    const std::int64_t size = 200LL * 1024 * 1024;
    auto source = fixture->dir.path() / "outgoing.bin";
    makeLargeFile(source, size);
    auto request = classic("/CorvaneDownload/PutData");
    request.setHTTPMethod("PUT");
    // The server stores the upload under the name given in this field, as the check of its upload
    // folder below shows.
    request.setValueForHTTPHeaderField("log.bin", "FileName");
    Reply reply;
    Latch done;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = net::URLSession::make({}, delegate);
    auto task = session->uploadTaskWithRequestFromFile(request, source.string());
    task->resume();
    ASSERT_TRUE(delegate->completed.wait());
    EXPECT_FALSE(delegate->error);
    // The server answers with the MD5 of what it received, and the next line hashes the file it
    // stored, so both the transfer and the storing are checked.
    EXPECT_EQ(base::stringFromData(delegate->body), md5OfFile(source));
    EXPECT_EQ(md5OfFile(fs::path(fixture->server->uploadFolder()) / "log.bin"), md5OfFile(source));
    // The steps must add up to the file's size exactly; a body sent a second time would push the
    // sum above it.
    EXPECT_EQ(delegate->sum("sent"), size);
    EXPECT_EQ(delegate->last("sent").c, size);
}

TEST_F(URLSessionIntegration, TransportFailuresAreErrorsAndLeaveNoFile) {
    ScriptedReply truncated;
    truncated.body = std::string(100000, 'x');
    truncated.truncateAfter = 1000;
    fixture->server->scriptReply("GET", "/truncated", truncated);
    ScriptedReply slow;
    slow.delaySeconds = 5;
    fixture->server->scriptReply("GET", "/slow", slow);
    auto resetPort = fixture->server->resetPort();
    ASSERT_TRUE(resetPort.ok());

    struct Case {
        std::string url;
        double timeout;
        // Any one of these codes will do. The reset connection may surface as lost or as a bad
        // reply, so that case names both.
        std::vector<long> codes;
    };
    // The slow reply waits 5 seconds against a timeout of 1, so only the timeout can end it in
    // time. The other cases get 60 seconds, long enough for their own failure to come first. The
    // ftp and file URLs must be refused for their scheme.
    const std::vector<Case> cases = {
        {fixture->url("/truncated"), 60, {net::URLErrorCode::kNetworkConnectionLost}},
        {fixture->url("/slow"), 1, {net::URLErrorCode::kTimedOut}},
        {"http://127.0.0.1:" + std::to_string(*resetPort) + "/x", 60,
         {net::URLErrorCode::kNetworkConnectionLost, net::URLErrorCode::kBadServerResponse}},
        {"ftp://127.0.0.1/file", 60, {net::URLErrorCode::kUnsupportedURL}},
        // A URL from outside never reads a local file.
        {"file:///etc/hostname", 60, {net::URLErrorCode::kUnsupportedURL}},
    };
    for (const auto& c : cases) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto session = net::URLSession::make({}, delegate);
        net::URLRequest request(c.url);
        request.setTimeoutInterval(c.timeout);
        // The returned task is dropped right here, yet its completion must still arrive: a running
        // task cannot depend on the caller holding on to it.
        session->downloadTaskWithRequest(request)->resume();
        ASSERT_TRUE(delegate->completed.wait()) << c.url;
        ASSERT_TRUE(delegate->error) << c.url;
        // Codes are only meaningful within their domain, so the domain is checked along with them.
        EXPECT_EQ(delegate->error->domain(), net::kURLErrorDomain);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), delegate->error->code()), c.codes.end())
            << c.url << ": " << delegate->error->debugDescription();
        auto kinds = delegate->kinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "finished"), 0) << c.url;
        if (!delegate->tempLocation.empty()) {
            EXPECT_FALSE(fs::exists(delegate->tempLocation));
        }
    }
}

TEST_F(URLSessionIntegration, ServerErrorIsAReplyNotATransportError) {
    ScriptedReply failing;
    failing.status = 500;
    failing.body = "Internal failure [42]";
    fixture->server->scriptReply("GET", "/fail", failing);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = net::URLSession::make({}, delegate);
    auto task = session->downloadTaskWithRequest(net::URLRequest(fixture->url("/fail")));
    task->resume();
    ASSERT_TRUE(delegate->completed.wait());
    EXPECT_FALSE(delegate->error);
    // The events listed below hold no "response" for a download, so the status has to be read from
    // the task itself.
    auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(task->response());
    ASSERT_TRUE(http);
    EXPECT_EQ(http->statusCode(), 500);
    // The body is handed over; the temporary file goes once the event returns.
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"written", "finished", "complete"}));
    EXPECT_FALSE(fs::exists(delegate->tempLocation));
}

TEST_F(URLSessionIntegration, CancelInTheMiddleEndsWithCancelledError) {
    // At 200 MiB the transfer is far from its end when the first progress event asks to cancel, so
    // the cancel meets a running download and not a finished one.
    makeLargeFile(fixture->content() / "big.bin", 200LL * 1024 * 1024);
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->cancelOnFirstProgress = true;
    auto session = net::URLSession::make({}, delegate);
    auto task = session->downloadTaskWithRequest(classic("/CorvaneDownload/GetFile/big.bin"));
    task->resume();
    ASSERT_TRUE(delegate->completed.wait());
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), net::URLErrorCode::kCancelled);
    auto kinds = delegate->kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "finished"), 0);
    // Shows that the transfer was really cut short, not run to the end and then merely labelled as
    // cancelled.
    EXPECT_LT(task->countOfBytesReceived(), 200LL * 1024 * 1024);
}

TEST_F(URLSessionIntegration, InvalidationWaitsForRunningTasksAndRefusesNewOnes) {
    ScriptedReply slowish;
    // The delay keeps both tasks running while the session is invalidated; with instant replies
    // they could be over already and the test would prove nothing.
    slowish.delaySeconds = 0.3;
    slowish.body = "late";
    fixture->server->scriptReply("GET", "/late", slowish);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = net::URLSession::make({}, delegate);
    auto first = session->dataTaskWithRequest(net::URLRequest(fixture->url("/late")));
    auto second = session->dataTaskWithRequest(net::URLRequest(fixture->url("/late")));
    EXPECT_NE(first->taskIdentifier(), second->taskIdentifier());
    first->resume();
    second->resume();
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(delegate->invalidated.wait());
    // Read right after the invalid event and without another wait, so both tasks must have
    // completed before that event was sent.
    EXPECT_EQ(delegate->completed.count(), 2);
    EXPECT_FALSE(delegate->error);
    // Both replies are the same text, so the result does not depend on which task ends first.
    EXPECT_EQ(base::stringFromData(delegate->body), "latelate");

    Reply refused;
    Latch done;
    // An invalidated session still returns a task, and the call to resume on it is valid; the
    // refusal comes through the handler as a cancelled error. Callers thus need no check for null,
    // and the handler is not left waiting.
    session->dataTaskWithRequest(net::URLRequest(fixture->url("/late")), [&](auto d, auto r, auto e) {
        refused = {d, r, e};
        done.signal();
    })->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), net::URLErrorCode::kCancelled);
}

TEST_F(URLSessionIntegration, InvalidateAndCancelEndsSuspendedAndRunningTasks) {
    ScriptedReply slow;
    slow.delaySeconds = 30;
    fixture->server->scriptReply("GET", "/slow", slow);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = net::URLSession::make({}, delegate);
    auto running = session->dataTaskWithRequest(net::URLRequest(fixture->url("/slow")));
    // Not resumed on purpose. Even a task that has not started must be completed with an error, or
    // whoever waits for its end would wait for good.
    auto waiting = session->dataTaskWithRequest(net::URLRequest(fixture->url("/slow")));
    running->resume();
    session->invalidateAndCancel();
    // The 20 seconds are shorter than the server's delay of 30, so the wait can only succeed if
    // the running task is cut off and not simply allowed to finish.
    ASSERT_TRUE(delegate->invalidated.wait(1, std::chrono::seconds(20)));
    EXPECT_EQ(delegate->completed.count(), 2);
    EXPECT_EQ(running->error()->code(), net::URLErrorCode::kCancelled);
    EXPECT_EQ(waiting->error()->code(), net::URLErrorCode::kCancelled);
}

// ---- TLS

class TLSIntegration : public ::testing::Test {
protected:
    // Runs once for all tests of this class, so the keys and certificates are generated a single
    // time. The members of pki are paths to files inside pkiDir, so the folder must outlive every
    // test that starts a server or loads a certificate.
    static void SetUpTestSuite() {
        pkiDir = std::make_unique<testsupport::TempDir>();
        auto made = corvane::sampleserver::generateTestPKI(pkiDir->str());
        ASSERT_TRUE(made.ok());
        pki = *made;
    }
    // Removes the folder when the last test of the class is over; the paths in pki point to
    // nothing from then on.
    static void TearDownTestSuite() { pkiDir.reset(); }

    // Starts an HTTPS server with the given certificate and, if asked, makes it demand client
    // certificates from the test CA. The private key is the same for every certificate, so a new
    // one added to the test PKI must be issued for serverKey to be usable here.
    std::unique_ptr<ServerFixture> serve(const std::string& cert, bool requireClient = false) {
        corvane::sampleserver::SampleServerOptions options;
        corvane::sampleserver::TLSOptions tls;
        tls.certificateFile = cert;
        tls.privateKeyFile = pki.serverKey;
        if (requireClient) tls.clientCAFile = pki.caCertificate;
        options.tls = tls;
        auto f = std::make_unique<ServerFixture>(options);
        EXPECT_TRUE(f->start());
        return f;
    }

    // Opens in binary mode and copies byte by byte without skipping white space, as certificate
    // containers are not text. A file that cannot be opened gives empty data, not an error.
    static base::Data readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return base::Data(std::istreambuf_iterator<char>(in), {});
    }

    static inline std::unique_ptr<testsupport::TempDir> pkiDir;
    static inline corvane::sampleserver::TestPKI pki;
};

TEST_F(TLSIntegration, ServerCertificatesAreVerified) {
    struct Case {
        std::string name;
        std::string cert;
        bool trustTestCA;
        // The expected error code; empty means that the connection must succeed.
        std::optional<long> code;
    };
    // Each failing case changes one thing: the CA is not given to the client, the certificate is
    // not signed by it, or its dates are over. The expired one has its own code, so callers can
    // tell a date problem from a lack of trust.
    const std::vector<Case> cases = {
        {"valid", pki.serverCertificate, true, std::nullopt},
        {"valid but CA unknown", pki.serverCertificate, false, net::URLErrorCode::kServerCertificateUntrusted},
        {"self-signed", pki.untrustedCertificate, true, net::URLErrorCode::kServerCertificateUntrusted},
        {"expired", pki.expiredCertificate, true, net::URLErrorCode::kServerCertificateHasBadDate},
    };
    for (const auto& c : cases) {
        auto f = serve(c.cert);
        net::URLSessionConfiguration config;
        if (c.trustTestCA) config.caFile = pki.caCertificate;
        auto reply = fetch(net::URLSession::make(config), net::URLRequest(f->url("/status")));
        if (!c.code) {
            // GoogleTest evaluates the streamed message only when the check fails, that is when an
            // error exists, so reading through the optional does no harm on success.
            EXPECT_FALSE(reply.error) << c.name << ": " << reply.error->debugDescription();
            EXPECT_EQ(statusOf(reply), 200) << c.name;
        } else {
            ASSERT_TRUE(reply.error) << c.name;
            EXPECT_EQ(reply.error->code(), *c.code) << c.name << ": " << reply.error->debugDescription();
            // The handshake failed before any request was sent, so there must be no response at
            // all, not even one without a body.
            EXPECT_FALSE(reply.response) << c.name;
        }
    }
}

TEST_F(TLSIntegration, TrustHookDecidesAfterDefaultEvaluation) {
    auto untrusted = serve(pki.untrustedCertificate);
    auto valid = serve(pki.serverCertificate);
    // Atomic, because the handler may run on the session's transfer thread while the test thread
    // waits.
    std::atomic<int> asked{0};
    std::atomic<bool> sawFailure{false};
    net::URLSessionConfiguration pinning;
    pinning.caFile = pki.caCertificate;
    pinning.serverTrustHandler = [&](const net::ServerTrustChallenge& challenge) {
        ++asked;
        // The handler is told how the normal check ended, so it can accept a certificate that
        // failed it; the test needs to see that the check did run and fail before the handler
        // overruled it.
        if (!challenge.defaultEvaluationPassed) sawFailure = true;
        EXPECT_EQ(challenge.host, "127.0.0.1");
        EXPECT_FALSE(challenge.certificateChainDER.empty());
        return net::ServerTrustDisposition::UseCredential;
    };
    auto accepted = fetch(net::URLSession::make(pinning), net::URLRequest(untrusted->url("/status")));
    EXPECT_FALSE(accepted.error);
    // A lower bound only: what matters is that the handler was asked, not how often.
    EXPECT_GE(asked.load(), 1);
    EXPECT_TRUE(sawFailure);

    net::URLSessionConfiguration refusing;
    refusing.caFile = pki.caCertificate;
    refusing.serverTrustHandler = [](const net::ServerTrustChallenge&) { return net::ServerTrustDisposition::Reject; };
    // The counterpart of the case above: the certificate passes the normal check, but Reject still
    // ends the connection with the same error as an untrusted one.
    auto rejected = fetch(net::URLSession::make(refusing), net::URLRequest(valid->url("/status")));
    ASSERT_TRUE(rejected.error);
    EXPECT_EQ(rejected.error->code(), net::URLErrorCode::kServerCertificateUntrusted);

    net::URLSessionConfiguration defaults;
    defaults.caFile = pki.caCertificate;
    defaults.serverTrustHandler = [](const net::ServerTrustChallenge&) {
        return net::ServerTrustDisposition::PerformDefaultHandling;
    };
    // With default handling the handler changes nothing, so the two servers must get opposite
    // results. Testing only the good one would not notice a handler whose mere presence switches
    // the check off.
    EXPECT_FALSE(fetch(net::URLSession::make(defaults), net::URLRequest(valid->url("/status"))).error);
    EXPECT_TRUE(fetch(net::URLSession::make(defaults), net::URLRequest(untrusted->url("/status"))).error);
}

TEST_F(TLSIntegration, RedirectsNeverLeaveHTTPS) {
    auto secure = serve(pki.serverCertificate);
    ServerFixture plain;
    ASSERT_TRUE(plain.start());
    auto redirect = [](const std::string& to, int status) {
        ScriptedReply r;
        r.status = status;
        r.headers["Location"] = to;
        return r;
    };
    ScriptedReply landed;
    landed.body = "landed";
    // The plain server has an answer ready for both methods, so a redirect followed by mistake
    // would succeed and be recorded instead of failing for some other reason.
    plain.server->scriptReply("POST", "/landing", landed);
    plain.server->scriptReply("GET", "/landing", landed);
    secure->server->scriptReply("POST", "/landing", landed);
    // 307 and 308 tell the client to repeat the request with the same method and body, so
    // following this one would send the POST body in the clear.
    secure->server->scriptReply("POST", "/post-downgrade", redirect(plain.url("/landing"), 307));
    secure->server->scriptReply("GET", "/get-downgrade", redirect(plain.url("/landing"), 302));
    secure->server->scriptReply("POST", "/same-host", redirect("/landing", 308));
    // Plain to secure is an upgrade; the hop after it must stay secure.
    plain.server->scriptReply("GET", "/up", redirect(secure->url("/status"), 302));
    // Three stops: plain to secure, then secure back to plain at /landing. A client that judged
    // only by the first URL, which is http, would let the second hop pass.
    plain.server->scriptReply("GET", "/up-and-down", redirect(secure->url("/get-downgrade"), 302));

    struct Case {
        std::string name;
        std::string method;
        std::string url;
        std::optional<std::string> body; // the reply's, when followed
    };
    const std::vector<Case> cases = {
        {"POST with body, 307 to http", "POST", secure->url("/post-downgrade"), std::nullopt},
        {"GET, 302 to http", "GET", secure->url("/get-downgrade"), std::nullopt},
        {"http to https to http", "GET", plain.url("/up-and-down"), std::nullopt},
        {"POST with body, 308 on the same host", "POST", secure->url("/same-host"), "landed"},
        {"http to https", "GET", plain.url("/up"), std::nullopt},
    };
    net::URLSessionConfiguration config;
    config.caFile = pki.caCertificate;
    auto session = net::URLSession::make(config);
    for (const auto& c : cases) {
        net::URLRequest request(c.url);
        request.setHTTPMethod(c.method);
        if (c.method == "POST") request.setHTTPBody(base::Data{'s', 'e', 'c', 'r', 'e', 't'});
        auto reply = fetch(session, request);
        // An empty body normally means that the redirect is refused. The upgrade to https is the
        // exception: it is followed, but the content of /status is not compared, so it is picked
        // out by its URL.
        const bool followed = c.body || c.url == plain.url("/up");
        if (followed) {
            EXPECT_FALSE(reply.error) << c.name << ": " << reply.error->debugDescription();
            EXPECT_EQ(statusOf(reply), 200) << c.name;
            if (c.body) {
                EXPECT_EQ(std::string(reply.data->begin(), reply.data->end()), *c.body) << c.name;
            }
        } else {
            ASSERT_TRUE(reply.error) << c.name;
            EXPECT_EQ(reply.error->code(), net::URLErrorCode::kAppTransportSecurityRequiresSecureConnection)
                << c.name << ": " << reply.error->debugDescription();
            EXPECT_FALSE(reply.response) << c.name;
            EXPECT_FALSE(reply.data) << c.name;
        }
    }
    // The error alone could come after the request had already gone out, so the plain server's own
    // record has to show that nothing reached the target.
    for (const auto& r : plain.server->receivedRequests())
        EXPECT_NE(r.path, "/landing") << "a secure request reached the plain server";
    bool bodyResent = false;
    // Takes each record by value, because the subscript on headers needs a map that can be
    // changed; it adds an empty entry when the field is missing. The body "secret" has 6 bytes, so
    // a length of 6 proves that the 308 carried it along.
    for (auto r : secure->server->receivedRequests())
        if (r.path == "/landing") bodyResent = r.headers["Content-Length"] == "6";
    EXPECT_TRUE(bodyResent);
}

TEST_F(TLSIntegration, RedirectToAnotherHostChecksThatHostsOwnCertificate) {
    // Each server's certificate names one host only.
    auto byAddress = serve(pki.ipOnlyCertificate);
    auto byName = serve(pki.localhostOnlyCertificate);
    const std::string nameURL = "https://localhost:" + std::to_string(byName->server->port()) + "/status";
    // The address server's certificate, reached under a name it does not carry.
    const std::string wrongNameURL = "https://localhost:" + std::to_string(byAddress->server->port()) + "/status";
    ScriptedReply toName;
    toName.status = 302;
    toName.headers["Location"] = nameURL;
    byAddress->server->scriptReply("GET", "/to-name", toName);
    ScriptedReply toWrongName = toName;
    toWrongName.headers["Location"] = wrongNameURL;
    byAddress->server->scriptReply("GET", "/to-wrong-name", toWrongName);

    std::mutex mutex;
    std::vector<std::string> hosts;
    // Hook and no hook are tried in turn, since the host name has to be checked against the
    // certificate in both set-ups, also for the connection made after a redirect.
    net::URLSessionConfiguration hooked;
    hooked.caFile = pki.caCertificate;
    hooked.serverTrustHandler = [&](const net::ServerTrustChallenge& challenge) {
        // The handler may run on another thread. Copies of the configuration share this vector, as
        // the lambda holds it by reference.
        std::lock_guard lock(mutex);
        hosts.push_back(challenge.host);
        return net::ServerTrustDisposition::PerformDefaultHandling;
    };
    net::URLSessionConfiguration plainTrust;
    plainTrust.caFile = pki.caCertificate;
    // Both pairs must have the same type to stand in one list; it works because the labels decay
    // to plain character pointers in spite of their different lengths.
    for (const auto& [label, config] : {std::pair{"trust hook", hooked}, std::pair{"no trust hook", plainTrust}}) {
        auto good = fetch(net::URLSession::make(config), net::URLRequest(byAddress->url("/to-name")));
        EXPECT_FALSE(good.error) << label << ": " << good.error->debugDescription();
        EXPECT_EQ(statusOf(good), 200) << label;
        ASSERT_TRUE(good.response) << label;
        // The response names the URL that finally answered, not the one first asked for.
        EXPECT_EQ(good.response->url(), nameURL) << label;

        auto bad = fetch(net::URLSession::make(config), net::URLRequest(byAddress->url("/to-wrong-name")));
        ASSERT_TRUE(bad.error) << label;
        EXPECT_EQ(bad.error->code(), net::URLErrorCode::kServerCertificateUntrusted)
            << label << ": " << bad.error->debugDescription();
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "localhost", "127.0.0.1", "localhost"}));
}

TEST_F(TLSIntegration, CredentialsNeverFollowARedirectToAnotherPort) {
    // Two servers on one host: another port is another origin, plain or secure.
    ServerFixture plainFrom, plainTo;
    ASSERT_TRUE(plainFrom.start());
    ASSERT_TRUE(plainTo.start());
    auto secureFrom = serve(pki.serverCertificate);
    auto secureTo = serve(pki.serverCertificate);
    ScriptedReply landed;
    landed.body = "landed";
    auto redirect = [](const std::string& to) {
        ScriptedReply r;
        r.status = 302;
        r.headers["Location"] = to;
        return r;
    };
    // All four servers can answer /landing, so whether a redirect succeeds depends on the client's
    // decision and not on the target.
    for (auto* f : {&plainFrom, &plainTo, secureFrom.get(), secureTo.get()})
        f->server->scriptReply("GET", "/landing", landed);
    plainFrom.server->scriptReply("GET", "/other-port", redirect(plainTo.url("/landing")));
    plainFrom.server->scriptReply("GET", "/same-port", redirect(plainFrom.url("/landing")));
    secureFrom->server->scriptReply("GET", "/other-port", redirect(secureTo->url("/landing")));
    secureFrom->server->scriptReply("GET", "/same-port", redirect(secureFrom->url("/landing")));

    struct Case {
        std::string name;
        std::string url;
        std::vector<std::pair<std::string, std::string>> fields; // name, value
        bool followed;
    };
    // The same rule is tried over http and https: a user, password or bearer token stops a change
    // of port, a plain Accept field does not, and a password may follow a redirect back to its own
    // port.
    const std::vector<Case> cases = {
        {"http: user and password to another port",
         plainFrom.url("/other-port"),
         {{"user", "crew"}, {"password", "secret"}},
         false},
        {"http: bearer token to another port",
         plainFrom.url("/other-port"),
         {{"Authorization", "Bearer token-1"}},
         false},
        {"https: user and password to another port",
         secureFrom->url("/other-port"),
         {{"user", "crew"}, {"password", "secret"}},
         false},
        {"https: bearer token to another port",
         secureFrom->url("/other-port"),
         {{"Authorization", "Bearer token-1"}},
         false},
        {"http: plain fields to another port", plainFrom.url("/other-port"), {{"Accept", "*/*"}}, true},
        {"https: plain fields to another port", secureFrom->url("/other-port"), {{"Accept", "*/*"}}, true},
        {"http: password to the same port", plainFrom.url("/same-port"), {{"password", "secret"}}, true},
        {"https: password to the same port", secureFrom->url("/same-port"), {{"password", "secret"}}, true},
    };
    net::URLSessionConfiguration config;
    config.caFile = pki.caCertificate;
    auto session = net::URLSession::make(config);
    for (const auto& c : cases) {
        net::URLRequest request(c.url);
        for (const auto& [field, value] : c.fields) request.setValueForHTTPHeaderField(value, field);
        auto reply = fetch(session, request);
        if (c.followed) {
            EXPECT_FALSE(reply.error) << c.name;
            EXPECT_EQ(statusOf(reply), 200) << c.name;
        } else {
            ASSERT_TRUE(reply.error) << c.name;
            EXPECT_EQ(reply.error->code(), net::URLErrorCode::kBadServerResponse) << c.name;
            EXPECT_FALSE(reply.data) << c.name;
        }
    }
    // Only the two target servers are looked at. The redirects to the same port land on the
    // servers they started from, where the password is meant to arrive, so they do not add to this
    // count.
    for (auto* to : {&plainTo, secureTo.get()}) {
        int landings = 0;
        for (auto r : to->server->receivedRequests()) {
            if (r.path != "/landing") continue;
            ++landings;
            for (const char* field : {"user", "password", "Authorization"})
                EXPECT_EQ(r.headers.count(field), 0u) << field << " reached port " << to->server->port();
        }
        EXPECT_EQ(landings, 1); // the plain request only
    }
}

TEST_F(TLSIntegration, ClientCertificateIsRequired) {
    auto f = serve(pki.serverCertificate, true);
    struct Case {
        std::string name;
        // Path of the PKCS#12 file with the client's certificate and key; empty means that the
        // client offers none.
        std::optional<std::string> p12;
        std::string password;
        bool ok;
    };
    // The unknown CA and the wrong passphrase differ from the good case in one value each, so it
    // is the server's check of the issuer and the client's reading of the file that make them
    // fail.
    const std::vector<Case> cases = {
        {"no identity", std::nullopt, "", false},
        {"identity from the test CA", pki.clientCertificateP12, pki.clientP12Password, true},
        {"identity from an unknown CA", pki.strangerClientP12, pki.clientP12Password, false},
        {"wrong passphrase", pki.clientCertificateP12, "wrong", false},
    };
    for (const auto& c : cases) {
        net::URLSessionConfiguration config;
        config.caFile = pki.caCertificate;
        // The session gets the bytes of the file and the passphrase, not a path, so the test reads
        // the file itself.
        if (c.p12) config.clientIdentity = net::ClientIdentity{readAll(*c.p12), c.password};
        auto reply = fetch(net::URLSession::make(config), net::URLRequest(f->url("/status")));
        if (c.ok) {
            EXPECT_FALSE(reply.error) << c.name << ": " << reply.error->debugDescription();
            EXPECT_EQ(statusOf(reply), 200) << c.name;
        } else {
            ASSERT_TRUE(reply.error) << c.name;
            // The refusals happen at different places, so only the error domain is fixed here and
            // not a code.
            EXPECT_EQ(reply.error->domain(), net::kURLErrorDomain) << c.name;
        }
    }
}

} // namespace
