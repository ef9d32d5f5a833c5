#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ui::frontend {

// A request of a frame that the app answers itself rather than from a
// published document: the frame origin hands it over as it came, its
// header and body already bounded by the server's limits.
struct FrameRequest {
    std::string method;
    std::string target;                                       // path and query, as the browser sent them
    std::vector<std::pair<std::string, std::string>> headers; // Host left out
    std::string body;
};

struct FrameReply {
    int status = 200;
    // Passed on as they are, apart from the framing (length, encoding,
    // connection) and the frame origin's own security headers, which the
    // server sets.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers requests of the frame origin asynchronously (a page of another
// site fetched on the frame's behalf, a question put to the person).
// Called on the server's network thread; `reply` may be called on any
// thread, exactly once; a reply never given leaves the request to the
// server's own time limit.
class FrameRequestHandler {
public:
    virtual ~FrameRequestHandler() = default;
    virtual void handleFrameRequest(FrameRequest request, std::function<void(FrameReply)> reply) = 0;
};

} // namespace ui::frontend
