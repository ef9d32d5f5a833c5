/*
 * Runs one headless browser process and shares it among pages: commands go out through one
 * DevTools connection, and events come back to a page's listener by session id or, for
 * browser-wide events, by target id. Listeners are held weakly. start() comes before
 * createTarget(), and listen() takes the two ids createTarget() yields.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

#include "base/Result.h"
#include "base/RunLoop.h"
#include "web/HeadlessBrowser.h"
#include "web/internal/DevToolsConnection.h"
#include "web/internal/PageHost.h"

namespace web::internal {

class BrowserCore : public PageHost, public std::enable_shared_from_this<BrowserCore> {
public:
    BrowserCore(HeadlessBrowser::Options options, base::RunLoop& loop);
    ~BrowserCore();

    base::Result<void> start();
    bool isRunning() const;
    void shutdown();

    const HeadlessBrowser::Options& options() const override { return m_options; }
    base::RunLoop& loop() override { return *m_loop; }

    void send(const std::string& method, Json params, const std::string& sessionId,
              DevToolsConnection::Reply reply = {}) override;
    void createTarget(std::function<void(base::Result<std::pair<std::string, std::string>>)> completion) override;
    void listen(const std::string& targetId, const std::string& sessionId,
                std::weak_ptr<TargetListener> listener) override;
    void closeTarget(const std::string& targetId) override;

private:
    void onEvent(const std::string& method, const Json& params, const std::string& sessionId);
    void onClosed(const base::Error& error);
    // With force it waits up to 3 s (60 rounds of 50 ms) for the browser to end; without it, a
    // running browser is left alone.
    void reapProcess(bool force);

    HeadlessBrowser::Options m_options;
    std::shared_ptr<base::RunLoop> m_loop;
    std::unique_ptr<DevToolsConnection> m_connection;
    pid_t m_pid = -1;
    std::string m_profileDir;
    std::map<std::string, std::weak_ptr<TargetListener>> m_bySession;
    std::map<std::string, std::weak_ptr<TargetListener>> m_byTarget;
};

} // namespace web::internal
