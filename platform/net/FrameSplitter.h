#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Data.h"
#include "base/Result.h"

namespace net {

// Cuts the byte stream of a device link into its two kinds of frames: text
// messages, each ended by one 0x04 byte, and raw blocks of a length announced
// beforehand, sent without terminator.
//
// In message mode every 0x04 ends a message, wherever it falls in a chunk: a
// peer may coalesce several messages into one segment, or split one over many.
// In raw mode exactly the armed count is taken (a raw block may hold 0x04
// anywhere) and what follows in the same chunk is read in message mode again,
// so a ping sent right behind a file is not lost.
//
// Raw bytes are handed on piece by piece as they arrive, never gathered, so a
// large file costs no more memory than one chunk. A message longer than the
// cap is refused: the stream can no longer be trusted and the caller closes it.
class FrameSplitter {
public:
    // Receives the frames, on the thread that calls feed(). A sink may arm raw
    // mode (expectRaw) from onMessage: it applies to the bytes right after
    // that message, in the same chunk.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void onMessage(base::ByteView message) = 0;
        // A piece of the raw block being read; the pieces in order are the block.
        virtual void onRawData(base::ByteView piece) = 0;
        // The armed count was reached by the last piece.
        virtual void onRawComplete() = 0;
    };

    static constexpr std::uint8_t kTerminator = 0x04;

    explicit FrameSplitter(std::size_t maxMessageSize, std::uint64_t maxRawSize);

    // Takes exactly `count` bytes next as a raw block. Refused for 0, for a
    // count over the raw cap, and while a raw block is being read.
    base::Result<void> expectRaw(std::uint64_t count);

    // Feeds one received chunk. Fails when a message grows past the cap; the
    // splitter then refuses every further chunk.
    base::Result<void> feed(base::ByteView chunk, Sink& sink);

    // Stops handing on the rest of the chunk being fed (the sink closes the
    // stream), and everything after.
    void stop() { m_stopped = true; }

    bool isReadingRaw() const { return m_rawRemaining > 0; }
    std::uint64_t rawRemaining() const { return m_rawRemaining; }
    // Bytes of a message not yet ended.
    std::size_t pendingMessageSize() const { return m_pending.size(); }

private:
    base::Error tooLong() const;

    std::size_t m_maxMessageSize;
    std::uint64_t m_maxRawSize;
    base::Data m_pending;
    std::uint64_t m_rawRemaining = 0;
    bool m_stopped = false;
    bool m_failed = false;
};

// The error domain of the device link's framing and sockets.
inline constexpr const char* kLinkErrorDomain = "CRLinkErrorDomain";

namespace LinkErrorCode {
inline constexpr long kMessageTooLong = 1;
inline constexpr long kRawSizeRefused = 2;
inline constexpr long kStreamRefused = 3;
} // namespace LinkErrorCode

} // namespace net
