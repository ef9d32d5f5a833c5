#pragma once

#include <string>
#include <vector>

namespace web {

// The script every page gets at document start, in every frame: it offers
// window.webkit.messageHandlers.NAME.postMessage(body) and hands each call,
// as {"name":..., "body":"<JSON text>"}, to the engine's native function
// named `nativeFunctionName` (removed from the page once taken). Both engines
// inject the same script.
class BridgeScript {
public:
    static constexpr const char* kDefaultNativeFunctionName = "__corvaneBridgePost";
    // `foreignProtocols`: documents under these (as location.protocol spells
    // them, "https:") are not the app's own and get no bridge, but for those
    // on a host ending in `ownHostSuffix` (where an engine carries the app's
    // own schemes); empty where the engine injects the script into the
    // app's own documents only.
    static std::string source(const std::string& nativeFunctionName = kDefaultNativeFunctionName,
                              const std::vector<std::string>& foreignProtocols = {},
                              const std::string& ownHostSuffix = {});

    // Reserved handler name under which the page reports where it is scrolled.
    static constexpr const char* kScrollHandlerName = "__corvaneScroll";
    // At document start: reports scrolling (once a frame) and the size after
    // load through the bridge, and sets the text size to `textZoomPercent`.
    // A later `generation` wins over an earlier script still registered.
    static std::string viewStateSource(int textZoomPercent, unsigned generation = 0);
    // Applies a new text size to the current document.
    static std::string textZoomCall(int textZoomPercent);

};

} // namespace web
