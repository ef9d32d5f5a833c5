#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Result.h"
#include "base/RunLoop.h"
#include "web/WebView.h"

namespace web {

namespace internal {
class BrowserCore;
}

// The headless Chromium that runs web views when no front-end page shows
// them. One browser process serves every view (a target per view); it starts
// on first use and ends cleanly with shutdown() or the destructor. Results
// are delivered on the loop given at creation.
class HeadlessBrowser {
public:
    // Chromium's headless shell where it is installed: the browser's engine
    // and DevTools without the browser around them, at about half its CPU.
    // Otherwise the browser itself.
    static constexpr const char* kHeadlessShell = "/usr/bin/chromium-headless-shell";
    static constexpr const char* kBrowser = "/usr/bin/chromium";
    static std::string defaultExecutable();

    struct Options {
        std::string executable = defaultExecutable();
        std::vector<std::string> extraArguments;
        base::Duration launchTimeout = std::chrono::seconds(30);
        // Every DevTools call; a browser that hangs gives errors after this.
        base::Duration callTimeout = std::chrono::seconds(15);
        // Never granted as a read-access folder (the app's container root).
        std::string containerRoot;
    };

    HeadlessBrowser(Options options, base::RunLoop& loop);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    static bool isAvailable(const std::string& executable = defaultExecutable());

    // Starts the browser when it is not running (waits for its first DevTools answer).
    base::Result<void> start();
    bool isRunning() const;
    // Closes the browser; views made from it answer errors afterwards.
    void shutdown();

    // A new page; starts the browser when needed.
    base::Result<std::unique_ptr<WebView>> makeWebView();

private:
    std::shared_ptr<internal::BrowserCore> m_core;
};

} // namespace web
