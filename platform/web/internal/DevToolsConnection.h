#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/Result.h"
#include "base/RunLoop.h"
#include "web/internal/Json.h"

namespace web::internal {

// One WebSocket to the browser's DevTools endpoint. The socket lives on a
// thread of its own; replies and events are handed to the given run loop.
// Every command has a deadline: a browser that stops answering gives a
// time-out error, one that goes away fails every command still waiting.
class DevToolsConnection {
public:
    using Reply = std::function<void(base::Result<Json>)>;
    using EventSink = std::function<void(const std::string& method, const Json& params, const std::string& sessionId)>;
    using ClosedHandler = std::function<void(const base::Error&)>;

    static base::Result<std::unique_ptr<DevToolsConnection>> connect(int port, const std::string& path,
                                                                     base::RunLoop& loop, base::Duration timeout);
    ~DevToolsConnection();

    // Set before the first command; both run on the loop.
    void setEventSink(EventSink sink);
    void setClosedHandler(ClosedHandler handler);

    // `reply` runs on the loop with the command's "result" object or an error.
    void send(const std::string& method, Json params, const std::string& sessionId, Reply reply,
              base::Duration timeout);
    bool isOpen() const;
    void close();

    struct Impl;

private:
    explicit DevToolsConnection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

} // namespace web::internal
