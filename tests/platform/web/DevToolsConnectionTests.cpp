/*
 * Drives a DevToolsConnection over one end of a Unix socket pair while a thread plays the browser
 * on the other end. openTo() hands the fake's second descriptor to the connection and expects the
 * opening exchange to succeed. The tests then send commands and spin the main run loop through
 * waitFor() until the reply handlers have filled local optionals. The fake answers on its own
 * thread, so what a test reads from it is either atomic or copied under a mutex. Between them the
 * cases cover framing, command errors, time-outs, losing the browser, closing, and opening that
 * fails.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/RunLoop.h"
#include "web/WebTypes.h"
#include "web/internal/DevToolsConnection.h"

using namespace std::chrono_literals;
using web::internal::DevToolsConnection;
using web::internal::Json;

namespace {

// The browser's side of the pipe, played by a thread: it reads commands and
// writes what `answer` gives back for each, raw, so that a test can send
// broken, split or joined messages.
class FakeBrowser {
public:
    using Answer = std::function<std::string(const Json& command)>;

    // The thread starts last, once both descriptors are set, because serve() reads m_ours without
    // a lock.
    explicit FakeBrowser(Answer answer) : m_answer(std::move(answer)) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_ours = ends[0];
        m_theirs = ends[1];
        m_thread = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptors are closed, since serve() would otherwise poll a
    // number the process may have given to something else. The join takes about 20 ms at most when
    // serve() is idle, its poll interval. m_theirs is closed here only if release() was not
    // called, as release() leaves -1 behind.
    ~FakeBrowser() {
        m_stop = true;
        m_thread.join();
        if (m_ours >= 0) close(m_ours);
        if (m_theirs >= 0) close(m_theirs);
    }

    // The end the connection takes.
    int release() { return std::exchange(m_theirs, -1); }
    // The browser going away.
    void hangUp() {
        // A shutdown rather than a close keeps the descriptor valid for the serving thread and the
        // destructor. Both directions end, so the connection reads end-of-file, and this side's
        // own recv returns 0 too.
        shutdown(m_ours, SHUT_RDWR);
    }
    bool sawEnd() const { return m_sawEnd; }
    // Returns a copy made under the lock, because serve() may append while the test compares.
    std::vector<std::string> methods() {
        std::lock_guard lock(m_mutex);
        return m_methods;
    }

    // A message on this pipe is JSON text ended by one NUL byte; JSON text holds no raw NUL, so
    // the byte is free to serve as the separator.
    static std::string message(const Json& json) { return json.dump() + '\0'; }
    // Repeats the command's id, which is what ties a reply to the command that waits for it.
    static std::string result(const Json& command, Json result = Json::object()) {
        return message({{"id", command["id"]}, {"result", std::move(result)}});
    }

    // Raw text: answers, and unsolicited text as the browser's events are.
    void write(std::string_view text) {
        // send() may take only part of the text, so the loop goes on with the rest. MSG_NOSIGNAL
        // makes writing to a closed peer an error, which ends the loop, instead of a SIGPIPE that
        // would kill the test process.
        while (!text.empty()) {
            ssize_t n = ::send(m_ours, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    void serve() {
        std::string inbox;
        char buffer[4096];
        while (!m_stop) {
            pollfd fd{m_ours, POLLIN, 0};
            // The 20 ms limit is what lets the loop notice m_stop when no command comes.
            if (poll(&fd, 1, 20) <= 0) continue;
            ssize_t n = recv(m_ours, buffer, sizeof buffer, 0);
            // Zero means the other side closed and a negative value means an error; both are
            // recorded as the end and stop the thread.
            if (n <= 0) {
                m_sawEnd = true;
                return;
            }
            inbox.append(buffer, static_cast<std::size_t>(n));
            // Takes each complete message and keeps an unfinished tail for the next recv: from
            // "A\0B\0C" it handles A and B and leaves C in the inbox. The erase is the loop's
            // step, so it runs after the message was answered.
            for (std::size_t end; (end = inbox.find('\0')) != std::string::npos; inbox.erase(0, end + 1)) {
                Json command = Json::parse(inbox.substr(0, end));
                {
                    // The lock covers only the append, so methods() does not wait while the answer
                    // is made and written. Recording comes before answering, so a test that has a
                    // reply also finds its command in the list.
                    std::lock_guard lock(m_mutex);
                    m_methods.push_back(command["method"].get<std::string>());
                }
                write(m_answer(command));
            }
        }
    }

    // Called on the serving thread, so an answer must not touch a test's unguarded state.
    Answer m_answer;
    int m_ours = -1;
    int m_theirs = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sawEnd{false};
    std::mutex m_mutex;
    std::vector<std::string> m_methods;
    std::thread m_thread;
};

// Handlers are delivered on the main run loop, so waiting has to turn that loop rather than sleep.
// The 10 s is only a limit; the wait ends as soon as the condition holds.
bool waitFor(const std::function<bool()>& condition) { return base::RunLoop::main().runUntil(condition, 10s); }

// Answers the first command and every "Echo" with its params; leaves the rest unanswered.
std::string echoing(const Json& command) {
    // Opening sends this command first and waits for its reply; with no answer here openTo() could
    // not succeed.
    if (command["method"] == "Browser.getVersion") return FakeBrowser::result(command, {{"product", "fake"}});
    if (command["method"] == "Echo") return FakeBrowser::result(command, command["params"]);
    if (command["method"] == "Fails")
        return FakeBrowser::message({{"id", command["id"]}, {"error", {{"code", -32601}, {"message", "no such method"}}}});
    // For an empty string write() sends nothing, which is how a command such as "Silent" stays
    // waiting.
    return {};
}

// Takes the browser's second descriptor through release(), so it can be called once per
// FakeBrowser. On failure it records the error and gives nullptr, which is why callers assert the
// pointer before using it.
std::unique_ptr<DevToolsConnection> openTo(FakeBrowser& browser, std::size_t maxBytes = DevToolsConnection::kMaxMessageBytes) {
    auto connection = DevToolsConnection::open(browser.release(), base::RunLoop::main(), 5s, maxBytes);
    EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : connection.error().debugDescription());
    return connection.ok() ? std::move(connection.value()) : nullptr;
}

TEST(DevToolsConnection, RepliesErrorsAndEventsReachTheLoopWhateverTheFraming) {
    FakeBrowser browser([](const Json& command) -> std::string {
        // Only the Echo with n = 1 gets the noisy answer; the opening command and the other sends
        // go to echoing().
        if (command["method"] != "Echo" || command["params"].value("n", 0) != 1) return echoing(command);
        // Noise first, then an event split across two writes and the reply
        // joined to it: none of the noise may end the connection.
        std::string event = FakeBrowser::message(
            {{"method", "Page.loadEventFired"}, {"params", {{"timestamp", 1}}}, {"sessionId", "S1"}});
        // The whole answer is one string, so the reader has to cut it at the NULs. In order: text
        // that is no JSON, an array, a reply to an unknown id, an id that is text, a method that
        // is a number, and an event whose session is a number.
        return std::string("not json") + '\0' + "[1,2]" + '\0' + FakeBrowser::message({{"id", 999}, {"result", {}}}) +
               FakeBrowser::message({{"id", "text id"}}) + FakeBrowser::message({{"method", 7}}) +
               FakeBrowser::message({{"method", "Odd"}, {"sessionId", 5}}) + event + FakeBrowser::result(command, command["params"]);
    });
    auto connection = openTo(browser);
    ASSERT_TRUE(connection);
    std::vector<std::string> events;
    // Set before the first send, so the events that come with its reply find a sink.
    connection->setEventSink([&](const std::string& method, const Json& params, const std::string& session) {
        events.push_back(method + "@" + session + ":" + params.dump());
    });

    std::optional<base::Result<Json>> echoed, failed, after;
    connection->send("Echo", {{"n", 1}}, "S1", [&](base::Result<Json> r) { echoed = r; }, 5s);
    connection->send("Fails", {}, {}, [&](base::Result<Json> r) { failed = r; }, 5s);
    connection->send("Echo", {{"n", 2}}, {}, [&](base::Result<Json> r) { after = r; }, 5s);
    ASSERT_TRUE(waitFor([&] { return echoed && failed && after; }));

    ASSERT_TRUE(echoed->ok());
    EXPECT_EQ((*echoed)->value("n", 0), 1);
    ASSERT_FALSE(failed->ok());
    EXPECT_EQ(failed->error().code(), web::kWebErrorUnknown);
    EXPECT_EQ(failed->error().localizedDescription(), "Fails: no such method");
    ASSERT_TRUE(after->ok());
    EXPECT_EQ((*after)->value("n", 0), 2);
    // Of the noise only "Odd" reaches the sink: its numeric session is given as an empty string
    // and its absent params as an empty object. The message whose method is 7 leaves no entry.
    EXPECT_EQ(events, (std::vector<std::string>{"Odd@:{}", "Page.loadEventFired@S1:{\"timestamp\":1}"}));
    EXPECT_TRUE(connection->isOpen());
    EXPECT_EQ(browser.methods(), (std::vector<std::string>{"Browser.getVersion", "Echo", "Fails", "Echo"}));
}

TEST(DevToolsConnection, AnUnansweredCommandTimesOutAndTheConnectionStays) {
    FakeBrowser browser(echoing);
    auto connection = openTo(browser);
    ASSERT_TRUE(connection);
    std::optional<base::Result<Json>> silent, echoed;
    // 200 ms lies far inside the 10 s of waitFor(), so the command's own time-out ends the wait.
    connection->send("Silent", {}, {}, [&](base::Result<Json> r) { silent = r; }, 200ms);
    ASSERT_TRUE(waitFor([&] { return silent.has_value(); }));
    ASSERT_FALSE(silent->ok());
    EXPECT_EQ(silent->error().code(), web::kWebErrorTimedOut);
    EXPECT_NE(silent->error().localizedDescription().find("Silent"), std::string::npos);

    connection->send("Echo", {{"n", 3}}, {}, [&](base::Result<Json> r) { echoed = r; }, 5s);
    ASSERT_TRUE(waitFor([&] { return echoed.has_value(); }));
    EXPECT_TRUE(echoed->ok());
}

TEST(DevToolsConnection, ABrowserThatGoesAwayOrFloodsFailsWhatWaitsAndWhatFollows) {
    struct Case {
        const char* name;
        std::size_t maxBytes;
        std::function<void(FakeBrowser&)> end;
    };
    // The second case sends 4096 bytes without a NUL against a limit of 1024, so the connection
    // has to give up on a message whose end it has not seen.
    const Case cases[] = {
        {"hangs up", DevToolsConnection::kMaxMessageBytes, [](FakeBrowser& b) { b.hangUp(); }},
        {"sends a message over the limit", 1024, [](FakeBrowser& b) { b.write(std::string(4096, 'x')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrowser browser(echoing);
        auto connection = openTo(browser, c.maxBytes);
        ASSERT_TRUE(connection);
        std::optional<base::Error> closed;
        connection->setClosedHandler([&](const base::Error& e) { closed = e; });
        std::optional<base::Result<Json>> waiting, later;
        connection->send("Silent", {}, {}, [&](base::Result<Json> r) { waiting = r; }, 10s);
        // Two recorded commands, the opening one and "Silent", show that the command has reached
        // the browser and is truly waiting when the end comes.
        ASSERT_TRUE(waitFor([&] { return browser.methods().size() == 2; }));
        c.end(browser);
        ASSERT_TRUE(waitFor([&] { return waiting && closed; }));
        ASSERT_FALSE(waiting->ok());
        EXPECT_EQ(waiting->error().code(), web::kWebErrorBrowserUnavailable);
        EXPECT_EQ(closed->code(), web::kWebErrorBrowserUnavailable);
        EXPECT_FALSE(connection->isOpen());
        // The browser's end sees the socket close: a real one ends then.
        EXPECT_TRUE(waitFor([&] { return browser.sawEnd(); }));

        // A command sent after the end still gets its handler called, with the same error code as
        // the one that was waiting.
        connection->send("Echo", {}, {}, [&](base::Result<Json> r) { later = r; }, 5s);
        ASSERT_TRUE(waitFor([&] { return later.has_value(); }));
        EXPECT_EQ(later->error().code(), web::kWebErrorBrowserUnavailable);
    }
}

TEST(DevToolsConnection, ClosingFailsWaitingCommandsQuietlyAndEndsTheBrowsersSide) {
    FakeBrowser browser(echoing);
    auto connection = openTo(browser);
    ASSERT_TRUE(connection);
    bool heardClose = false;
    connection->setClosedHandler([&](const base::Error&) { heardClose = true; });
    std::optional<base::Result<Json>> waiting;
    connection->send("Silent", {}, {}, [&](base::Result<Json> r) { waiting = r; }, 10s);
    connection->close();
    ASSERT_TRUE(waitFor([&] { return waiting.has_value(); }));
    EXPECT_EQ(waiting->error().code(), web::kWebErrorBrowserUnavailable);
    EXPECT_FALSE(connection->isOpen());
    EXPECT_TRUE(waitFor([&] { return browser.sawEnd(); }));
    // Lets anything still queued on the loop run first, so a late call of the closed handler would
    // show in the check below.
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(heardClose);
    connection.reset(); // a second close, from the destructor, is harmless
}

TEST(DevToolsConnection, OpeningFailsForABrowserThatIsSilentOrGone) {
    struct Case {
        const char* name;
        bool hangUp;
        long code;
    };
    for (const Case& c : {Case{"silent", false, web::kWebErrorTimedOut},
                          Case{"gone", true, web::kWebErrorBrowserUnavailable}}) {
        SCOPED_TRACE(c.name);
        FakeBrowser browser([](const Json&) { return std::string(); });
        // Hanging up before open() makes the opening itself meet the end of the stream, so the
        // error is a lost browser and not a time-out.
        if (c.hangUp) browser.hangUp();
        auto connection = DevToolsConnection::open(browser.release(), base::RunLoop::main(), 300ms);
        ASSERT_FALSE(connection.ok());
        EXPECT_EQ(connection.error().code(), c.code);
        // Only the silent case depends on the socket being closed by the failed open(); the other
        // browser had already ended its own side.
        EXPECT_TRUE(waitFor([&] { return browser.sawEnd() || c.hangUp; }));
    }
}

} // namespace
