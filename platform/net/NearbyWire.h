#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"

namespace net::nearby {

// What nearby peers put on the wire: the discovery beacon (one UDP datagram)
// and the frames of a session's TCP stream. Everything here comes from an
// untrusted peer: every length is checked against the bytes present and
// against a cap before anything is allocated, and a malformed input is an
// error, never a guess.
//
// Beacon: "CRNB" | version 1 | kind | service | display name | instance | port
// (texts as a 16-bit length and UTF-8 bytes, numbers big-endian).
// Frame:  type (1 byte) | payload length (32 bits) | payload.

inline constexpr const char* kWireErrorDomain = "NearbyWireErrorDomain";
enum WireErrorCode : long { kMalformed = 1, kTooLarge = 2, kUnknownFrame = 3 };

inline constexpr std::size_t kMaxBeaconSize = 512;
inline constexpr std::size_t kMaxNameSize = 255;
inline constexpr std::size_t kFrameHeaderSize = 5;
// Control frames are small; only data and resource chunks carry bulk.
inline constexpr std::size_t kMaxControlPayload = 1024;

struct Beacon {
    enum class Kind : std::uint8_t { Announce = 1, Bye = 2 };
    Kind kind = Kind::Announce;
    std::string serviceType;
    std::string displayName;
    std::uint64_t instance = 0;
    std::uint16_t port = 0;
    bool operator==(const Beacon&) const = default;
};

base::Data encodeBeacon(const Beacon& beacon);
base::Result<Beacon> decodeBeacon(base::ByteView datagram);

enum class FrameType : std::uint8_t {
    Invite = 1,        // name, instance
    Accept = 2,        // name, instance
    Refuse = 3,        // empty
    Data = 4,          // the bytes
    ResourceStart = 5, // id, size, name
    ResourceChunk = 6, // id, bytes
    ResourceEnd = 7,   // id
    ResourceCancel = 8,// id
    Bye = 9,           // empty
};

struct Frame {
    FrameType type = FrameType::Bye;
    base::Data payload;
    bool operator==(const Frame&) const = default;
};

base::Data encodeFrame(FrameType type, base::ByteView payload);

// Cuts a byte stream into frames. Bulk frames (data, resource chunks) may
// carry up to `maxBulkPayload` bytes, control frames kMaxControlPayload. Once
// it has failed it stays failed: the stream cannot be resynchronised.
class FrameReader {
public:
    explicit FrameReader(std::size_t maxBulkPayload) : m_maxBulk(maxBulkPayload) {}

    // Takes the bytes; false (and error()) once the stream is malformed.
    bool feed(base::ByteView bytes);
    std::optional<Frame> next();
    const std::optional<base::Error>& error() const { return m_error; }

private:
    bool parse();

    std::size_t m_maxBulk;
    base::Data m_buffer;
    std::size_t m_offset = 0;
    std::deque<Frame> m_ready;
    std::optional<base::Error> m_error;
};

// Payloads of the control frames.
struct Hello {
    std::string displayName;
    std::uint64_t instance = 0;
    bool operator==(const Hello&) const = default;
};
base::Data encodeHello(const Hello& hello);
base::Result<Hello> decodeHello(base::ByteView payload);

struct ResourceHeader {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    std::string name;
    bool operator==(const ResourceHeader&) const = default;
};
base::Data encodeResourceHeader(const ResourceHeader& header);
// Refuses sizes above `maxSize` and names that are empty, "." or "..", hold a
// '/', a backslash or a control character: the name is the sender's label,
// and whoever stores the file must still not take it as a path.
base::Result<ResourceHeader> decodeResourceHeader(base::ByteView payload, std::uint64_t maxSize);

base::Data encodeResourceId(std::uint32_t id);
base::Result<std::uint32_t> decodeResourceId(base::ByteView payload);

// A chunk: the id, then the bytes.
base::Data encodeResourceChunk(std::uint32_t id, base::ByteView bytes);
struct ResourceChunk {
    std::uint32_t id = 0;
    base::ByteView bytes;
};
base::Result<ResourceChunk> decodeResourceChunk(base::ByteView payload);

bool isValidResourceName(const std::string& name);
bool isValidDisplayName(const std::string& name);

} // namespace net::nearby
