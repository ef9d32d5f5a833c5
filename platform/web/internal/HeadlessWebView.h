#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "web/WebView.h"
#include "web/internal/Json.h"

namespace web::internal {

class PageHost;

class HeadlessWebView {
public:
    // A web view on a new target of `host`'s browser; calls made before the
    // target is attached wait for it.
    static std::unique_ptr<WebView> make(const std::shared_ptr<PageHost>& host);
};

// The id of the history entry `step` places from the current one, read from
// the browser's answer to Page.getNavigationHistory; none when the answer
// names no such entry or is malformed.
std::optional<std::int64_t> historyEntryId(const Json& history, int step);

// Custom scheme URLs travel through the browser as https URLs of a reserved
// host ("app://docs/a.html" as "https://docs.app.corvane-scheme.invalid/a.html"),
// because the browser hands unknown schemes to the system instead of loading them.
std::string schemeURLToTransport(const std::string& url);
// The custom scheme URL for a transport URL, or none.
std::optional<std::string> transportURLToScheme(const std::string& url);
bool isValidCustomScheme(const std::string& scheme);

// Whether `folder` may grant reading `file`: both exist, the folder holds
// the file, and it is neither "/" nor `containerRoot` nor its "Library".
base::Result<std::string> checkReadAccess(const std::string& file, const std::string& folder,
                                          const std::string& containerRoot);

} // namespace web::internal
