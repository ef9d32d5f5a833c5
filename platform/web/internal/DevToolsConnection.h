#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/Result.h"
#include "base/RunLoop.h"
#include "web/internal/Json.h"

namespace web::internal {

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
