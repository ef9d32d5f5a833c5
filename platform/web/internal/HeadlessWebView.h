#pragma once

#include <memory>

#include "web/WebView.h"

namespace web::internal {

class BrowserCore;

class HeadlessWebView {
public:
    // A web view on a new target of `core`'s browser; calls made before the
    // target is attached wait for it.
    static std::unique_ptr<WebView> make(const std::shared_ptr<BrowserCore>& core);
};

// Custom scheme URLs travel through the browser as https URLs of a reserved
// host ("app://docs/a.html" as "https://docs.app.corvane-scheme.invalid/a.html"),
// because the browser hands unknown schemes to the system instead of loading them.
std::string schemeURLToTransport(const std::string& url);
// The custom scheme URL for a transport URL, or none.
std::optional<std::string> transportURLToScheme(const std::string& url);
bool isValidCustomScheme(const std::string& scheme);

// Whether `folder` may grant reading `file`: both exist, the folder holds
// the file, and it is neither "/" nor `containerRoot`.
base::Result<std::string> checkReadAccess(const std::string& file, const std::string& folder,
                                          const std::string& containerRoot);

} // namespace web::internal
