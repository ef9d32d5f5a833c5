/*
 * Turns the messages between nearby devices into bytes and back, in two formats: beacons, each
 * whole in one datagram, and frames, cut from a byte stream by a type and length header. A sender
 * builds a payload with one of the encoders and wraps it with encodeFrame; a receiver passes
 * stream bytes to FrameReader::feed, takes whole frames from next and hands each payload to the
 * matching decoder. Encoder and decoder must handle the same fields in the same order and widths,
 * since nothing in the bytes names a field. The decoders report bad input as an error result.
 */
#include "net/NearbyWire.h"

#include <cstring>

namespace net::nearby {

namespace {

constexpr char kMagic[4] = {'C', 'R', 'N', 'B'};
constexpr std::uint8_t kVersion = 1;

base::Error malformed(const std::string& what) {
    return base::Error(kWireErrorDomain, kMalformed, "Malformed nearby peer message", what);
}

// Writes the highest byte first: 15028 (0x3AB4) in 2 bytes becomes 3A B4. Bits above the given
// width are dropped.
void putUint(base::Data& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putText(base::Data& out, const std::string& text) {
    // Cut to what the 2-byte length can express, so that the prefix always matches the bytes that
    // follow.
    const std::size_t size = std::min<std::size_t>(text.size(), 0xFFFF);
    putUint(out, size, 2);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Reads from a view, refusing to run past its end.
class Cursor {
public:
    explicit Cursor(base::ByteView bytes) : m_bytes(bytes) {}

    // On failure neither the value nor the position changes.
    bool uint(std::uint64_t& value, int bytes) {
        if (remaining() < static_cast<std::size_t>(bytes)) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | m_bytes[m_pos++];
        return true;
    }
    // The width read is the size of T, so a field's type must match the byte count its encoder
    // passes to putUint.
    template <class T>
    bool number(T& value) {
        std::uint64_t wide = 0;
        if (!uint(wide, sizeof(T))) return false;
        value = static_cast<T>(wide);
        return true;
    }
    // The length is checked against the limit and the remaining bytes before anything is copied. A
    // refused text may leave its prefix consumed, so the caller has to give up on the message.
    bool text(std::string& value, std::size_t maxSize) {
        std::uint64_t size = 0;
        if (!uint(size, 2) || size > maxSize || remaining() < size) return false;
        value.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), size);
        m_pos += size;
        return true;
    }
    base::ByteView rest() {
        auto view = m_bytes.subspan(m_pos);
        m_pos = m_bytes.size();
        return view;
    }
    std::size_t remaining() const { return m_bytes.size() - m_pos; }
    bool atEnd() const { return remaining() == 0; }

private:
    base::ByteView m_bytes;
    // Never beyond the end of m_bytes; otherwise the subtraction in remaining() would wrap to a
    // huge count.
    std::size_t m_pos = 0;
};

bool validText(const std::string& text) {
    if (text.empty() || text.size() > kMaxNameSize) return false;
    // Unsigned, because a signed char would make bytes from 0x80 up negative and refuse non-ASCII
    // UTF-8 as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// These types get the reader's own limit instead of kMaxControlPayload. For a ResourceChunk that
// limit also covers the 4-byte id before the file bytes.
bool isBulk(FrameType type) { return type == FrameType::Data || type == FrameType::ResourceChunk; }

} // namespace

bool isValidDisplayName(const std::string& name) { return validText(name); }

bool isValidResourceName(const std::string& name) {
    if (!validText(name) || name == "." || name == "..") return false;
    // Both slashes are refused on every platform, as sender and receiver may use different
    // separators.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

base::Data encodeBeacon(const Beacon& beacon) {
    base::Data out(kMagic, kMagic + 4);
    out.push_back(kVersion);
    out.push_back(static_cast<std::uint8_t>(beacon.kind));
    putText(out, beacon.serviceType);
    putText(out, beacon.displayName);
    putUint(out, beacon.instance, 8);
    putUint(out, beacon.port, 2);
    return out;
}

base::Result<Beacon> decodeBeacon(base::ByteView datagram) {
    if (datagram.size() > kMaxBeaconSize) return base::Error(kWireErrorDomain, kTooLarge, "Nearby beacon too large");
    // The size test comes first: the memcmp, the version and kind bytes and the subspan below all
    // rely on these 6 bytes.
    if (datagram.size() < 6 || std::memcmp(datagram.data(), kMagic, 4) != 0) return malformed("not a beacon");
    if (datagram[4] != kVersion) return malformed("unknown beacon version");
    Beacon beacon;
    const std::uint8_t kind = datagram[5];
    if (kind != 1 && kind != 2) return malformed("unknown beacon kind");
    beacon.kind = static_cast<Beacon::Kind>(kind);
    Cursor cursor(datagram.subspan(6));
    // Bytes left over are refused too, so a field added at the end needs a new version.
    if (!cursor.text(beacon.serviceType, kMaxNameSize) || !cursor.text(beacon.displayName, kMaxNameSize) ||
        !cursor.number(beacon.instance) || !cursor.number(beacon.port) || !cursor.atEnd())
        return malformed("truncated beacon");
    if (!validText(beacon.serviceType) || !isValidDisplayName(beacon.displayName)) return malformed("bad beacon names");
    // Only an announcement needs a port to connect to; the other kind may carry 0.
    if (beacon.kind == Beacon::Kind::Announce && beacon.port == 0) return malformed("beacon without port");
    return beacon;
}

// The header is one type byte and four length bytes, which kFrameHeaderSize has to equal; 300
// payload bytes give the length 00 00 01 2C. Size limits are applied by the reader, not here.
base::Data encodeFrame(FrameType type, base::ByteView payload) {
    base::Data out;
    out.reserve(kFrameHeaderSize + payload.size());
    out.push_back(static_cast<std::uint8_t>(type));
    putUint(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool FrameReader::feed(base::ByteView bytes) {
    // An error is final, because after a bad header the start of the next frame is unknown. Frames
    // completed before it can still be taken with next().
    if (m_error) return false;
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    return parse();
}

// Moves every complete frame from the buffer to m_ready. With a length of 4 and only 7 bytes
// buffered, the frame waits; 2 more bytes complete its 9, and the header is read again from the
// same offset.
bool FrameReader::parse() {
    while (m_buffer.size() - m_offset >= kFrameHeaderSize) {
        const std::uint8_t rawType = m_buffer[m_offset];
        if (rawType < 1 || rawType > 9) {
            m_error = base::Error(kWireErrorDomain, kUnknownFrame, "Unknown nearby frame");
            return false;
        }
        const auto type = static_cast<FrameType>(rawType);
        std::size_t length = 0;
        for (int i = 1; i <= 4; ++i) length = (length << 8) | m_buffer[m_offset + i];
        // Checked before the payload has arrived, so an oversized frame is refused from its header
        // instead of being buffered.
        if (length > (isBulk(type) ? m_maxBulk : kMaxControlPayload)) {
            m_error = base::Error(kWireErrorDomain, kTooLarge, "Nearby frame too large");
            return false;
        }
        if (m_buffer.size() - m_offset - kFrameHeaderSize < length) break;
        const auto begin = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset + kFrameHeaderSize);
        m_ready.push_back(Frame{type, base::Data(begin, begin + static_cast<std::ptrdiff_t>(length))});
        m_offset += kFrameHeaderSize + length;
    }
    // Keep the buffer from growing with the consumed prefix.
    if (m_offset > 0 && (m_offset == m_buffer.size() || m_offset > 64 * 1024)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    return true;
}

// Frames come out in arrival order. One feed can complete several, so call this until it returns
// none.
std::optional<Frame> FrameReader::next() {
    if (m_ready.empty()) return std::nullopt;
    Frame frame = std::move(m_ready.front());
    m_ready.pop_front();
    return frame;
}

base::Data encodeHello(const Hello& hello) {
    base::Data out;
    putText(out, hello.displayName);
    putUint(out, hello.instance, 8);
    return out;
}

base::Result<Hello> decodeHello(base::ByteView payload) {
    Cursor cursor(payload);
    Hello hello;
    if (!cursor.text(hello.displayName, kMaxNameSize) || !cursor.number(hello.instance) || !cursor.atEnd())
        return malformed("truncated greeting");
    if (!isValidDisplayName(hello.displayName)) return malformed("bad display name");
    return hello;
}

base::Data encodeResourceHeader(const ResourceHeader& header) {
    base::Data out;
    putUint(out, header.id, 4);
    putUint(out, header.size, 8);
    putText(out, header.name);
    return out;
}

base::Result<ResourceHeader> decodeResourceHeader(base::ByteView payload, std::uint64_t maxSize) {
    Cursor cursor(payload);
    ResourceHeader header;
    if (!cursor.number(header.id) || !cursor.number(header.size) || !cursor.text(header.name, kMaxNameSize) ||
        !cursor.atEnd())
        return malformed("truncated resource header");
    // A size equal to the limit is accepted. It is only what the sender announces; chunks are not
    // counted against it here.
    if (header.size > maxSize) return base::Error(kWireErrorDomain, kTooLarge, "Nearby resource too large");
    if (!isValidResourceName(header.name)) return malformed("bad resource name");
    return header;
}

base::Data encodeResourceId(std::uint32_t id) {
    base::Data out;
    putUint(out, id, 4);
    return out;
}

base::Result<std::uint32_t> decodeResourceId(base::ByteView payload) {
    Cursor cursor(payload);
    std::uint32_t id = 0;
    if (!cursor.number(id) || !cursor.atEnd()) return malformed("bad resource id");
    return id;
}

base::Data encodeResourceChunk(std::uint32_t id, base::ByteView bytes) {
    base::Data out;
    out.reserve(4 + bytes.size());
    putUint(out, id, 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The chunk has no length of its own: whatever follows the id in the frame is file data, so a
// payload of just 4 bytes is a valid empty chunk.
base::Result<ResourceChunk> decodeResourceChunk(base::ByteView payload) {
    Cursor cursor(payload);
    ResourceChunk chunk;
    if (!cursor.number(chunk.id)) return malformed("truncated resource chunk");
    chunk.bytes = cursor.rest();
    return chunk;
}

} // namespace net::nearby
