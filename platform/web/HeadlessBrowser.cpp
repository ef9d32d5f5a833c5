/*
 * Passes each public call on to one shared core, which starts and ends the browser process. A new
 * view is handed that same core, so the views of one browser share its process and its shutdown.
 */
#include "web/HeadlessBrowser.h"

#include <unistd.h>

#include "web/internal/BrowserCore.h"
#include "web/internal/HeadlessWebView.h"

namespace web {

base::Error webError(long code, std::string description) {
    return base::Error(kWebErrorDomain, code, std::move(description));
}

HeadlessBrowser::HeadlessBrowser(Options options, base::RunLoop& loop)
    : m_core(std::make_shared<internal::BrowserCore>(std::move(options), loop)) {}

HeadlessBrowser::~HeadlessBrowser() { m_core->shutdown(); }

// True only when the file exists and this process may execute it; the file is not run.
bool HeadlessBrowser::isAvailable(const std::string& executable) { return access(executable.c_str(), X_OK) == 0; }

std::string HeadlessBrowser::defaultExecutable() { return isAvailable(kHeadlessShell) ? kHeadlessShell : kBrowser; }

base::Result<void> HeadlessBrowser::start() { return m_core->start(); }
bool HeadlessBrowser::isRunning() const { return m_core->isRunning(); }
void HeadlessBrowser::shutdown() { m_core->shutdown(); }

base::Result<std::unique_ptr<WebView>> HeadlessBrowser::makeWebView() {
    // The start comes first, so a failed launch is returned as the error and no view is made.
    if (auto started = m_core->start(); !started) return started.error();
    return std::unique_ptr<WebView>(internal::HeadlessWebView::make(m_core));
}

} // namespace web
