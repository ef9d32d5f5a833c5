/*
 * Cuts a byte stream into messages ended by a terminator and raw blocks of a length announced
 * through `expectRaw`. Chunks may break anywhere: `feed` keeps an unfinished message in
 * `m_pending` and looks at `m_rawRemaining` on each pass, so a sink can announce a block from
 * within `onMessage`.
 */
#include "net/FrameSplitter.h"

#include <algorithm>
#include <string>

namespace net {

FrameSplitter::FrameSplitter(std::size_t maxMessageSize, std::uint64_t maxRawSize)
    : m_maxMessageSize(maxMessageSize), m_maxRawSize(maxRawSize) {}

base::Error FrameSplitter::tooLong() const {
    return base::Error(kLinkErrorDomain, LinkErrorCode::kMessageTooLong,
                       "A message of the peer exceeds " + std::to_string(m_maxMessageSize) + " bytes.");
}

base::Result<void> FrameSplitter::expectRaw(std::uint64_t count) {
    // Zero is refused as `onRawComplete` only ever follows raw bytes, so an empty block would
    // never complete.
    if (count == 0 || count > m_maxRawSize || m_rawRemaining > 0 || m_failed)
        return base::Error(kLinkErrorDomain, LinkErrorCode::kRawSizeRefused,
                           "A raw block of " + std::to_string(count) + " bytes is refused.");
    m_rawRemaining = count;
    return {};
}

base::Result<void> FrameSplitter::feed(base::ByteView chunk, Sink& sink) {
    if (m_failed)
        return base::Error(kLinkErrorDomain, LinkErrorCode::kStreamRefused, "The stream was refused before.");
    std::size_t at = 0;
    while (at < chunk.size() && !m_stopped) {
        const base::ByteView rest = chunk.subspan(at);
        if (m_rawRemaining > 0) {
            // Raw bytes are passed on unbuffered: 10 announced, arriving as 4 and 6, give two
            // `onRawData` calls, then `onRawComplete`.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(m_rawRemaining, rest.size()));
            m_rawRemaining -= take;
            at += take;
            sink.onRawData(rest.first(take));
            if (m_rawRemaining == 0 && !m_stopped) sink.onRawComplete();
            continue;
        }
        const auto end = std::find(rest.begin(), rest.end(), kTerminator);
        const auto length = static_cast<std::size_t>(end - rest.begin());
        // Checked before copying, terminator not counted: with a limit of 8, 5 pending bytes and 4
        // more fail at once, even without a terminator.
        if (m_pending.size() + length > m_maxMessageSize) {
            m_failed = true;
            m_pending.clear();
            m_pending.shrink_to_fit();
            return tooLong();
        }
        if (end == rest.end()) {
            m_pending.insert(m_pending.end(), rest.begin(), rest.end());
            break;
        }
        at += length + 1;
        if (m_pending.empty()) {
            sink.onMessage(rest.first(length));
        } else {
            m_pending.insert(m_pending.end(), rest.begin(), end);
            // The swap empties `m_pending` before the sink runs; the bytes live only until this
            // block ends.
            base::Data message;
            message.swap(m_pending);
            sink.onMessage(message);
        }
    }
    return {};
}

} // namespace net
