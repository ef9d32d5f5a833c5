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
    // The attachment protocol the sender speaks: 1, one 64 KiB piece per
    // request in JSON; 2, ranges of up to kMaxRangeBytes answered by binary
    // pieces. A hello without it comes from a store that speaks 1 only, and
    // such a store ignores the member, so both kinds keep talking.
    int blobs = 1;
    // How the sender proves the site id is its own: 1, `key` is the Ed25519
    // public key the site id stands for and `signature` its signature of
    // helloProof() of the link's binding value, so the hello is good on that
    // one link only. 0, none: a store of an earlier build, which ignores
    // the members as this one ignores a higher number it cannot check.
    int proof = 0;
    std::vector<std::uint8_t> key{};
    std::string signature{};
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
// "Send me the attachment's bytes from `offset`": with `length` 0 one
// JSON piece of at most kChunkBytes (protocol 1); otherwise binary pieces of
// at most kPieceBytes covering `length` bytes, or up to the file's end
// (protocol 2, asked only of a peer whose hello said so).
struct BlobGet {
    std::string id;
    std::int64_t offset = 0;
    std::int64_t length = 0;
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
inline constexpr int kBlobProtocol = 2;
inline constexpr int kProofProtocol = 1;
inline constexpr std::size_t kPieceBytes = 256 * 1024;
inline constexpr std::int64_t kMaxRangeBytes = 1024 * 1024;
// A full batch of large registers; a longer message is refused unread.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxCollectionsPerPull = 256;

// A BlobPart encodes as JSON (protocol 1, at most kChunkBytes of data);
// encodeBinary gives protocol 2's form: the byte 0x01, the 64 hex digits of
// the id, the offset and the total as 8-byte big-endian numbers, then the
// bytes (at most kPieceBytes), with no Base64 and no JSON to parse.
std::string encode(const Message& message);
std::string encodeBinary(const BlobPart& part);
// The same, made in the part's own buffer: its bytes stay where they are
// read to, the header goes in front (without moving house when the buffer
// holds kBinaryRoom more bytes than the data).
std::string encodeBinary(BlobPart&& part);
inline constexpr std::size_t kBinaryHeaderBytes = 1 + 64 + 8 + 8;
inline constexpr std::size_t kBinaryRoom = kBinaryHeaderBytes + 16;
inline constexpr char kBinaryPartTag = '\x01';
// Refuses oversize or malformed messages and ones breaking the bounds above
// (a batch over kMaxBatch, a chunk over kChunkBytes, an attachment id that
// is not a SHA-256).
base::Result<Message> decode(std::string_view text);
// The same, taking the text over: a binary piece keeps the text's buffer as
// its bytes rather than copying them out.
base::Result<Message> decodeOwned(std::string&& text);
// The bytes a hello's proof signs: a label, the link's binding value and the
// site id, each with its length.
std::string helloProof(std::string_view binding, std::string_view site);

} // namespace docstore::wire
