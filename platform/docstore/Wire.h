#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Result.h"
#include "docstore/Change.h"

namespace docstore::wire {

// The messages two stores exchange, each one JSON object with a "t" member.
struct Hello {
    std::string site;
    std::string deviceName;
};
// "Send me your changes above these positions of your log."
struct Pull {
    std::uint64_t request = 0;
    std::map<std::string, std::int64_t> watermarks;
};
struct Batch {
    std::uint64_t request = 0;
    std::int64_t upTo = 0;
    std::vector<Change> changes;
};
// "I have new changes": the peer pulls when it is ready.
struct Poke {};
struct BlobGet {
    std::string id;
    std::int64_t offset = 0;
};
struct BlobPart {
    std::string id;
    std::int64_t offset = 0;
    std::int64_t total = 0;
    std::string data; // raw bytes (Base64 on the wire)
};
struct BlobNone {
    std::string id;
};

using Message = std::variant<Hello, Pull, Batch, Poke, BlobGet, BlobPart, BlobNone>;

inline constexpr std::size_t kMaxBatch = 1000;
inline constexpr std::size_t kChunkBytes = 64 * 1024;
// A full batch of large registers; a longer message is refused unread.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxCollectionsPerPull = 256;

std::string encode(const Message& message);
// Refuses oversize or malformed messages and ones breaking the bounds above
// (a batch over kMaxBatch, a chunk over kChunkBytes, an attachment id that
// is not a SHA-256).
base::Result<Message> decode(std::string_view text);

} // namespace docstore::wire
