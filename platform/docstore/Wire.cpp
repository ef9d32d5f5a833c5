/*
 * Turns peer messages into the text that travels between two stores and back, as JSON or, for
 * attachment bytes, as a fixed header followed by the raw bytes. Encoding picks a JSON shape by
 * the message's type. Decoding looks at the first byte to tell the two forms apart, bounds the
 * size and nesting, then checks each member as it is read. The parsing helpers report bad input by
 * throwing, and the public decoders turn that into a BadMessage result, so a caller gets a whole
 * message or an error. Encoder and decoder must change together, since row positions, member names
 * and header offsets are written out on both sides.
 */
#include "docstore/Wire.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "docstore/Errors.h"
#include "docstore/Value.h"
#include "sec/Hex.h"

namespace docstore::wire {

namespace {

using json = nlohmann::json;

// Messages are flat: a batch row is an array inside an array inside the
// message. Register values travel as JSON text and are checked again by the
// engine with the document bounds.
constexpr int kMaxDepth = 6;

// Not derived from std::exception, so the decoders need a catch clause of its own for it.
struct Bad {};

// Absence is refused here, but a member that is present and null is returned, so its type is left
// to the caller to check.
const json& member(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) throw Bad{};
    return *it;
}
std::string text(const json& j, const char* key, std::size_t max = 1024) {
    const json& v = member(j, key);
    if (!v.is_string()) throw Bad{};
    auto s = v.get<std::string>();
    if (s.size() > max) throw Bad{};
    return s;
}
// The parser stores non-negative literals as unsigned, and is_number_integer() is true for those
// too, so the unsigned case must come first: 9223372036854775808 would otherwise come out
// negative. Fractions and numbers written like 1.0 are refused.
std::int64_t integer(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(INT64_MAX)) throw Bad{};
        return std::int64_t(u);
    }
    if (!v.is_number_integer()) throw Bad{};
    return v.get<std::int64_t>();
}
std::uint64_t unsignedInteger(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
    throw Bad{};
}

// The position in the array is the only thing that names a field, so the order must match
// changeFrom(). A missing value is written as null, which stays distinct from the JSON text
// "null", since that travels as a string.
json changeRow(const Change& c) {
    return json::array({c.collection, c.id, c.field, c.value ? json(*c.value) : json(nullptr), c.hlc, c.site, c.cl,
                        c.seq});
}

Change changeFrom(const json& row) {
    if (!row.is_array() || row.size() != 8) throw Bad{};
    Change c;
    for (int i : {0, 1, 2, 5})
        if (!row[i].is_string()) throw Bad{};
    c.collection = row[0].get<std::string>();
    c.id = row[1].get<std::string>();
    c.field = row[2].get<std::string>();
    if (row[3].is_string()) c.value = row[3].get<std::string>();
    else if (!row[3].is_null()) throw Bad{};
    // Read over the full unsigned 64-bit range, unlike the two counters below, which must fit a
    // signed number.
    c.hlc = unsignedInteger(row[4]);
    c.site = row[5].get<std::string>();
    c.cl = integer(row[6]);
    c.seq = integer(row[7]);
    return c;
}

struct Encoder {
    json operator()(const Hello& m) const {
        json j = {{"t", "hello"}, {"site", m.site}, {"name", m.deviceName}};
        // Left out at 1, which is also what a decoded hello holds when the member is absent.
        if (m.blobs > 1) j["blobs"] = m.blobs;
        if (m.proof > 0) {
            j["proof"] = m.proof;
            if (!m.key.empty()) j["key"] = sec::hexString(m.key);
            if (!m.signature.empty()) j["sig"] = sec::hexString(base::byteView(m.signature));
        }
        return j;
    }
    json operator()(const Pull& m) const {
        // Made an object explicitly: with no watermarks a default json would be written as null,
        // which the decoder refuses.
        json w = json::object();
        for (const auto& [c, v] : m.watermarks) w[c] = v;
        return {{"t", "pull"}, {"req", m.request}, {"w", w}};
    }
    json operator()(const Batch& m) const {
        json rows = json::array();
        for (const Change& c : m.changes) rows.push_back(changeRow(c));
        return {{"t", "batch"}, {"req", m.request}, {"upTo", m.upTo}, {"rows", rows}};
    }
    json operator()(const Poke&) const { return {{"t", "poke"}}; }
    json operator()(const BlobGet& m) const {
        json j = {{"t", "blobGet"}, {"id", m.id}, {"off", m.offset}};
        if (m.length > 0) j["len"] = m.length;
        return j;
    }
    json operator()(const BlobPart& m) const {
        return {{"t", "blobPart"}, {"id", m.id}, {"off", m.offset}, {"total", m.total},
                {"data", base::Base64::encode(std::string_view(m.data))}};
    }
    json operator()(const BlobNone& m) const { return {{"t", "blobNone"}, {"id", m.id}}; }
};

// Members it does not look for are ignored, while an unknown "t" falls through to the final throw.
Message decodeTree(const json& j) {
    if (!j.is_object()) throw Bad{};
    std::string t = text(j, "t", 16);
    if (t == "hello") {
        Hello h{text(j, "site", 128), text(j, "name", 256)};
        if (auto it = j.find("blobs"); it != j.end()) {
            // Capped while still 64 bits wide: 4294967297 becomes 2, where narrowing first would
            // give 1.
            std::int64_t v = integer(*it);
            if (v < 1) throw Bad{};
            // A newer protocol than ours is spoken at ours.
            h.blobs = int(std::min<std::int64_t>(v, kBlobProtocol));
        }
        if (auto it = j.find("proof"); it != j.end()) {
            std::int64_t v = integer(*it);
            // Not capped like the member above, because a higher number has to stay recognisable
            // as one. An explicit 0 is refused; no proof is said by leaving the member out.
            if (v < 1 || v > INT32_MAX) throw Bad{};
            h.proof = int(v);
            // A proof of a later kind is kept by its number only: it cannot
            // be checked here, and the hello is refused for it.
            if (h.proof == kProofProtocol) {
                auto key = sec::dataFromHexString(text(j, "key", 64));
                auto signature = sec::dataFromHexString(text(j, "sig", 128));
                // Only the form is checked: 32 bytes of key and 64 of signature. Whether the
                // signature matches is not decided here.
                if (!key || key->size() != 32 || !signature || signature->size() != 64) throw Bad{};
                h.key = std::move(*key);
                h.signature.assign(signature->begin(), signature->end());
            }
        }
        return h;
    }
    if (t == "poke") return Poke{};
    if (t == "pull") {
        Pull p;
        p.request = unsignedInteger(member(j, "req"));
        const json& w = member(j, "w");
        if (!w.is_object() || w.size() > kMaxCollectionsPerPull) throw Bad{};
        for (auto it = w.begin(); it != w.end(); ++it) p.watermarks[it.key()] = integer(*it);
        return p;
    }
    if (t == "batch") {
        Batch b;
        b.request = unsignedInteger(member(j, "req"));
        b.upTo = integer(member(j, "upTo"));
        const json& rows = member(j, "rows");
        // The count is bounded before it sizes the reservation below. One malformed row refuses
        // the whole batch.
        if (!rows.is_array() || rows.size() > kMaxBatch) throw Bad{};
        b.changes.reserve(rows.size());
        for (const json& row : rows) b.changes.push_back(changeFrom(row));
        return b;
    }
    if (t == "blobGet" || t == "blobPart" || t == "blobNone") {
        std::string id = text(j, "id", 64);
        if (!isSha256Hex(id)) throw Bad{};
        if (t == "blobNone") return BlobNone{id};
        std::int64_t offset = integer(member(j, "off"));
        if (offset < 0) throw Bad{};
        if (t == "blobGet") {
            BlobGet get{id, offset, 0};
            if (auto it = j.find("len"); it != j.end()) {
                // The range's end is tested by subtracting from INT64_MAX, which cannot overflow
                // because the offset is already known not to be negative.
                get.length = integer(*it);
                // The range's end is worked out by the side that answers: it
                // must not pass the largest offset.
                if (get.length < 0 || get.length > kMaxRangeBytes || get.length > INT64_MAX - offset) throw Bad{};
            }
            return get;
        }
        BlobPart part{id, offset, integer(member(j, "total")), {}};
        // The text limit is a coarse first bound: a full 65536-byte piece takes 87384 Base64
        // characters, under the 131072 allowed. The exact limit is applied to the decoded bytes.
        // With total 100 and offset 90, 10 bytes pass and 11 are refused.
        auto data = base::Base64::decode(text(j, "data", kChunkBytes * 2));
        if (!data || data->size() > kChunkBytes || part.total < 0 || offset > part.total ||
            std::int64_t(data->size()) > part.total - offset)
            throw Bad{};
        part.data.assign(data->begin(), data->end());
        return part;
    }
    throw Bad{};
}

// Most significant byte first: 258 is written as six zero bytes, then 1 and 2.
void putNumber(std::string& out, std::int64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((std::uint64_t(v) >> shift) & 0xFF));
}
std::int64_t getNumber(std::string_view in) {
    std::uint64_t v = 0;
    // The cast to an unsigned byte keeps a char of 0x80 or above from sign-extending over the bits
    // already gathered.
    for (char c : in.substr(0, 8)) v = (v << 8) | std::uint8_t(c);
    if (v > std::uint64_t(INT64_MAX)) throw Bad{};
    return std::int64_t(v);
}

constexpr std::size_t kBinaryHeader = kBinaryHeaderBytes;

// The header of a binary piece, checked; its bytes are left to the caller.
BlobPart decodeBinaryHeader(std::string_view text) {
    // The length is tested first, since the subtraction would wrap on a shorter text and the fixed
    // positions below would not exist. The header is 81 bytes: tag at 0, id from 1, offset from
    // 65, total from 73. The tag itself is tested by the callers.
    if (text.size() < kBinaryHeader || text.size() - kBinaryHeader > kPieceBytes) throw Bad{};
    BlobPart part;
    part.id.assign(text.substr(1, 64));
    if (!isSha256Hex(part.id)) throw Bad{};
    part.offset = getNumber(text.substr(65, 8));
    part.total = getNumber(text.substr(73, 8));
    const std::int64_t length = std::int64_t(text.size() - kBinaryHeader);
    // An empty piece at the very end, with offset equal to total, is accepted.
    if (part.offset > part.total || length > part.total - part.offset) throw Bad{};
    return part;
}

BlobPart decodeBinaryPart(std::string_view text) {
    BlobPart part = decodeBinaryHeader(text);
    part.data.assign(text.substr(kBinaryHeader));
    return part;
}

} // namespace

// dump() throws when a string is not valid UTF-8, and nothing here catches it.
std::string encode(const Message& message) { return std::visit(Encoder{}, message).dump(); }

// The id is written without a length, so it must be exactly 64 characters or the numbers after it
// land at the wrong positions.
std::string encodeBinary(const BlobPart& part) {
    std::string out;
    out.reserve(kBinaryHeader + part.data.size());
    out.push_back(kBinaryPartTag);
    out += part.id;
    putNumber(out, part.offset);
    putNumber(out, part.total);
    out += part.data;
    return out;
}

std::string encodeBinary(BlobPart&& part) {
    std::string out = std::move(part.data);
    // Built apart so that one insert shifts the data once, instead of once for each header field.
    std::string header;
    header.reserve(kBinaryHeader);
    header.push_back(kBinaryPartTag);
    header += part.id;
    putNumber(header, part.offset);
    putNumber(header, part.total);
    out.insert(0, header);
    return out;
}

base::Result<Message> decodeOwned(std::string&& text) {
    // Everything but a binary piece of acceptable size goes to decode(), which also words the
    // errors for empty and oversize text.
    if (text.empty() || text.front() != kBinaryPartTag || text.size() > kMaxMessageBytes) return decode(text);
    try {
        // Must run before the erase: it reads the header and works out the data's length from the
        // whole text.
        BlobPart part = decodeBinaryHeader(text);
        text.erase(0, kBinaryHeader);
        part.data = std::move(text);
        return Message(std::move(part));
    } catch (const Bad&) {
        return makeError(ErrorCode::BadMessage, "malformed peer message");
    }
}

base::Result<Message> decode(std::string_view text) {
    if (text.size() > kMaxMessageBytes) return makeError(ErrorCode::BadMessage, "message too large");
    try {
        // No JSON text can begin with the byte 0x01, so it is enough to tell the forms apart.
        if (!text.empty() && text.front() == kBinaryPartTag) return Message(decodeBinaryPart(text));
        // Runs while parsing, so text nested too deeply is abandoned before its whole tree is
        // built. Returning true keeps the value.
        json::parser_callback_t guard = [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxDepth) throw Bad{};
            return true;
        };
        return decodeTree(json::parse(text.begin(), text.end(), guard));
    } catch (const Bad&) {
        return makeError(ErrorCode::BadMessage, "malformed peer message");
    } catch (const std::exception& e) {
        return makeError(ErrorCode::BadMessage, std::string("malformed peer message: ") + e.what());
    }
}

std::string helloProof(std::string_view binding, std::string_view site) {
    std::string out = "docstore hello proof 1";
    for (std::string_view part : {binding, site}) {
        // The length before each part fixes where it ends: without it "ab" with "c" and "a" with
        // "bc" would give the same bytes. Signer and checker must build this text identically,
        // label included.
        putNumber(out, std::int64_t(part.size()));
        out += part;
    }
    return out;
}

} // namespace docstore::wire
