#pragma once

#include <string>

namespace web {

// The script every page gets at document start, in every frame: it offers
// window.webkit.messageHandlers.NAME.postMessage(body) and hands each call,
// as {"name":..., "body":"<JSON text>"}, to the engine's native function
// named `nativeFunctionName` (removed from the page once taken). Both engines
// inject the same script.
class BridgeScript {
public:
    static constexpr const char* kDefaultNativeFunctionName = "__corvaneBridgePost";
    static std::string source(const std::string& nativeFunctionName = kDefaultNativeFunctionName);
};

} // namespace web
