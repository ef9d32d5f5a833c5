/*
 * These tests pin down the byte format used for nearby transfer: discovery beacons, stream frames
 * and the payloads carried in them. Valid values go through an encoder and back through the
 * matching decoder, while damaged input is made either by editing good bytes or by writing a
 * header by hand. Stream tests push chunks into a reader with feed() and drain it with next(), so
 * they cover what the reader remembers between calls as well as its parsing. Refusals of beacons
 * and frames are matched by error code, which keeps "too large" apart from "malformed" and
 * "unknown".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NearbyWire.h"

using namespace net::nearby;

namespace {

// Writes the header by hand, since a lying header is the point: one type byte, then the length
// with its highest byte first. The length is merely claimed, and `present` says how many body
// bytes really follow. frameBytes(4, 1025, 0) gives 04 00 00 04 01 and no body.
base::Data frameBytes(std::uint8_t type, std::uint32_t length, std::size_t present) {
    base::Data out{type, std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
    out.resize(out.size() + present, 'x');
    return out;
}

TEST(NearbyWireTest, BeaconRoundTripsAndMalformedOnesAreRefused) {
    const Beacon beacon{Beacon::Kind::Announce, "CRFileTransfer", "Jane Doe 1A2B3C4D", 0x0102030405060708ull, 40123};
    const base::Data good = encodeBeacon(beacon);
    auto decoded = decodeBeacon(good);
    ASSERT_TRUE(decoded) << decoded.error().debugDescription();
    EXPECT_EQ(decoded.value(), beacon);

    // Each change works on a fresh copy of the good beacon, so a refusal can be put down to that
    // single edit.
    auto with = [&](auto change) {
        base::Data bytes = good;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        base::Data bytes;
        long code;
    };
    // The offsets follow the encoded layout: six leading bytes, a two-byte length, the 14
    // characters of "CRFileTransfer", another two-byte length, then the name. Index 6 + 2 + 14 + 2
    // = 24 therefore hits the 'J' of "Jane". A change to the layout or to the service string moves
    // these offsets.
    const std::vector<Case> cases = {
        {"empty", {}, kMalformed},
        {"wrong magic", with([](base::Data& b) { b[0] = 'X'; }), kMalformed},
        {"unknown version", with([](base::Data& b) { b[4] = 9; }), kMalformed},
        {"unknown kind", with([](base::Data& b) { b[5] = 7; }), kMalformed},
        {"truncated", with([](base::Data& b) { b.pop_back(); }), kMalformed},
        {"trailing bytes", with([](base::Data& b) { b.push_back(0); }), kMalformed},
        {"name longer than the datagram", with([](base::Data& b) { b[6] = 0xFF; }), kMalformed},
        {"control character in the name", with([](base::Data& b) { b[6 + 2 + 14 + 2] = '\n'; }), kMalformed},
        {"announce without a port", encodeBeacon(Beacon{Beacon::Kind::Announce, "CRFileTransfer", "A", 1, 0}), kMalformed},
        {"oversized", base::Data(kMaxBeaconSize + 1, 'C'), kTooLarge},
    };
    for (const auto& c : cases) {
        auto result = decodeBeacon(c.bytes);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().is(kWireErrorDomain, c.code)) << c.name << ": " << result.error().debugDescription();
    }
}

TEST(NearbyWireTest, FramesAreCutWhereverTheStreamIsSplit) {
    base::Data stream;
    for (const auto& frame : {encodeFrame(FrameType::Invite, encodeHello(Hello{"A", 7})), encodeFrame(FrameType::Data, base::dataFromString("hello")),
                              encodeFrame(FrameType::Bye, {})})
        stream.insert(stream.end(), frame.begin(), frame.end());

    // All at once (coalesced), byte by byte, and in two uneven halves.
    for (std::size_t step : {stream.size(), std::size_t(1), std::size_t(7)}) {
        FrameReader reader(1024);
        std::vector<Frame> frames;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            // The last chunk may be shorter than the step; without the minimum the view would run
            // past the end of the stream.
            const std::size_t n = std::min(step, stream.size() - at);
            ASSERT_TRUE(reader.feed(base::ByteView(stream.data() + at, n)));
            while (auto frame = reader.next()) frames.push_back(*frame);
        }
        ASSERT_EQ(frames.size(), 3u) << "step " << step;
        EXPECT_EQ(frames[0].type, FrameType::Invite);
        EXPECT_EQ(decodeHello(frames[0].payload).value(), (Hello{"A", 7}));
        EXPECT_EQ(base::stringFromData(frames[1].payload), "hello");
        EXPECT_EQ(frames[2].type, FrameType::Bye);
    }
}

TEST(NearbyWireTest, OversizedOrUnknownFramesEndTheStreamBeforeTheirBodyArrives) {
    struct Case {
        const char* name;
        base::Data bytes;
        long code;
    };
    // No body bytes are supplied, so the refusal has to come from the header alone. The type cases
    // claim length 0 to rule out the size as the cause. A length of 0xFFFFFFFF plus the five
    // header bytes would wrap to 4 in 32-bit arithmetic and look small.
    const std::vector<Case> cases = {
        {"data above the cap", frameBytes(4, 1025, 0), kTooLarge},
        {"control frame above its cap", frameBytes(1, kMaxControlPayload + 1, 0), kTooLarge},
        {"length near 4 GiB", frameBytes(6, 0xFFFFFFFF, 0), kTooLarge},
        {"type zero", frameBytes(0, 0, 0), kUnknownFrame},
        {"type past the last", frameBytes(10, 0, 0), kUnknownFrame},
    };
    for (const auto& c : cases) {
        FrameReader reader(1024);
        EXPECT_FALSE(reader.feed(c.bytes)) << c.name;
        ASSERT_TRUE(reader.error()) << c.name;
        EXPECT_TRUE(reader.error()->is(kWireErrorDomain, c.code)) << c.name;
        // A failed stream stays failed, even for a good frame.
        EXPECT_FALSE(reader.feed(encodeFrame(FrameType::Bye, {}))) << c.name;
        EXPECT_FALSE(reader.next()) << c.name;
    }
}

TEST(NearbyWireTest, ResourceHeadersRefuseNamesThatCouldBePathsAndSizesAboveTheCap) {
    struct Case {
        std::string name;
        std::uint64_t size;
        bool accepted;
    };
    // The cap passed to the decoder is 1000, so 1001 is the first size refused, while an empty
    // file is fine. The name with a NUL needs its explicit length of 3, because a plain literal
    // would stop at the NUL and become "a".
    const std::vector<Case> cases = {
        {"briefing.eff", 100, true},
        {"Flight plan (1).pdf", 0, true},
        {"../../x", 1, false},
        {"a/b", 1, false},
        {"a\\b", 1, false},
        {"..", 1, false},
        {".", 1, false},
        {"", 1, false},
        {std::string("a\0b", 3), 1, false},
        {std::string(kMaxNameSize + 1, 'n'), 1, false},
        {"big.bin", 1001, false},
    };
    for (const auto& c : cases) {
        // The encoder is given the bad names as they are; it is the receiving side, the decoder,
        // that must turn them down.
        auto result = decodeResourceHeader(encodeResourceHeader(ResourceHeader{3, c.size, c.name}), 1000);
        EXPECT_EQ(bool(result), c.accepted) << c.name;
        if (result) {
            EXPECT_EQ(result.value(), (ResourceHeader{3, c.size, c.name}));
        }
    }
    EXPECT_FALSE(decodeResourceHeader(base::Data{0, 0, 0}, 1000));
    EXPECT_FALSE(decodeResourceId(base::Data{0, 0, 0, 1, 0}));
    EXPECT_FALSE(decodeResourceChunk(base::Data{0, 0}));
}

} // namespace
