#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/Result.h"
#include "base/RunLoop.h"
#include "web/internal/Json.h"

namespace web::internal {

// The pipe's framing: each message is a JSON text ended by a NUL. Bytes go
// in as they arrive; each message they complete comes out without its NUL.
class PipeFrames {
public:
    explicit PipeFrames(std::size_t maxMessageBytes) : m_maxMessageBytes(maxMessageBytes) {}

    // Hands each completed message to `message`, in order; false once the
    // message still open has grown past the limit (the pipe is then unusable).
    bool append(std::string_view bytes, const std::function<void(std::string_view)>& message);

private:
    const std::size_t m_maxMessageBytes;
    std::string m_inbox; // the start of a message still to come; holds no NUL
};

// One message from the browser, read without trusting its shape.
struct BrowserMessage {
    enum class Kind { Malformed, Reply, Event, Other };
    Kind kind = Kind::Malformed;
    // A reply: the command's id and its "result" object, or the browser's
    // error text.
    std::int64_t id = 0;
    Json result = Json::object();
    std::optional<std::string> error;
    // An event: its method, parameters and the session it belongs to (empty
    // for the browser's own).
    std::string method;
    Json params = Json::object();
    std::string sessionId;
};
BrowserMessage readBrowserMessage(std::string_view text);

// The browser's DevTools pipe: commands and answers as JSON texts, each ended
// by a NUL, over a socket the browser was given as its descriptors 3 and 4.
// Nothing else can reach it, unlike a DevTools port. The socket is served by a
// thread of its own; replies and events are handed to the given run loop.
// Every command has a deadline: a browser that stops answering gives a
// time-out error, one that goes away fails every command still waiting.
class DevToolsConnection {
public:
    using Reply = std::function<void(base::Result<Json>)>;
    using EventSink = std::function<void(const std::string& method, const Json& params, const std::string& sessionId)>;
    using ClosedHandler = std::function<void(const base::Error& error)>;

    // Screenshots and PDFs come back as Base64 in one message.
    static constexpr std::size_t kMaxMessageBytes = 256u * 1024 * 1024;

    // Takes `socket` (closed on every path) and waits, up to `timeout`, for
    // the browser to answer a first command: a browser that cannot start
    // fails here rather than in the first caller's command.
    static base::Result<std::unique_ptr<DevToolsConnection>> open(int socket, base::RunLoop& loop,
                                                                  base::Duration timeout,
                                                                  std::size_t maxMessageBytes = kMaxMessageBytes);
    ~DevToolsConnection();
    DevToolsConnection(const DevToolsConnection&) = delete;
    DevToolsConnection& operator=(const DevToolsConnection&) = delete;

    // Set before the first command; both run on the loop.
    void setEventSink(EventSink sink);
    void setClosedHandler(ClosedHandler handler);

    // `reply` runs on the loop with the command's "result" object or an error.
    void send(const std::string& method, Json params, const std::string& sessionId, Reply reply,
              base::Duration timeout);
    bool isOpen() const;
    // Closes the socket, which ends a browser that is still running; commands
    // still waiting fail, and neither the sink nor the closed handler hears it.
    void close();

    struct Impl;

private:
    explicit DevToolsConnection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

} // namespace web::internal
