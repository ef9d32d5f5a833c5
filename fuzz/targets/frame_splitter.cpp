// fuzz-deps: platform_net
// The byte stream of a device link peer, fed in chunks. The first byte of each
// chunk picks its length; a message that reads "RAW" with a digit arms a raw
// block of that many bytes, as the link's handler does. No message holds the
// terminator or passes the cap, raw blocks are exactly their count, nothing
// may crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/FrameSplitter.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr std::size_t kCap = 256;

struct Checker : net::FrameSplitter::Sink {
    net::FrameSplitter* splitter = nullptr;
    std::uint64_t armed = 0;
    std::uint64_t rawSeen = 0;

    void onMessage(base::ByteView message) override {
        require(message.size() <= kCap);
        for (auto byte : message) require(byte != net::FrameSplitter::kTerminator);
        const std::string_view text = base::textView(message);
        if (text.size() == 4 && text.substr(0, 3) == "RAW" && text[3] >= '0' && text[3] <= '9') {
            const std::uint64_t count = static_cast<std::uint64_t>(text[3] - '0');
            if (splitter->expectRaw(count).ok()) {
                armed = count;
                rawSeen = 0;
            }
        }
    }
    void onRawData(base::ByteView piece) override {
        require(!piece.empty());
        rawSeen += piece.size();
        require(rawSeen <= armed);
    }
    void onRawComplete() override {
        require(rawSeen == armed);
        armed = 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    net::FrameSplitter splitter(kCap, 9);
    Checker checker;
    checker.splitter = &splitter;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at] % 64 + 1;
        ++at;
        const base::ByteView chunk(data + at, std::min(length, size - at));
        if (!splitter.feed(chunk, checker).ok()) {
            // A refused stream stays refused.
            require(!splitter.feed(chunk, checker).ok());
            break;
        }
        at += chunk.size();
    }
    return 0;
}
