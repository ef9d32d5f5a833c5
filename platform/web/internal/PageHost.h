#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/Result.h"
#include "base/RunLoop.h"
#include "web/HeadlessBrowser.h"
#include "web/internal/DevToolsConnection.h"

namespace web::internal {

// What a page target hears from the browser.
class TargetListener {
public:
    virtual ~TargetListener() = default;
    virtual void onEvent(const std::string& method, const Json& params) = 0;
    virtual void onTargetInfo(const Json& targetInfo) = 0;
    virtual void onWindowOpened(const Json& targetInfo) = 0;
    virtual void onGone(const base::Error& error) = 0;
};

// What a page asks of the browser that holds its target. The browser core
// is the one host the app has; the page reads every reply and event it is
// handed as outside input, whoever hands it.
class PageHost {
public:
    virtual ~PageHost() = default;

    virtual const HeadlessBrowser::Options& options() const = 0;
    virtual base::RunLoop& loop() = 0;
    virtual void send(const std::string& method, Json params, const std::string& sessionId,
                      DevToolsConnection::Reply reply = {}) = 0;
    // A new page target attached in flat mode: (targetId, sessionId).
    virtual void createTarget(std::function<void(base::Result<std::pair<std::string, std::string>>)> completion) = 0;
    virtual void listen(const std::string& targetId, const std::string& sessionId,
                        std::weak_ptr<TargetListener> listener) = 0;
    virtual void closeTarget(const std::string& targetId) = 0;
};

} // namespace web::internal
