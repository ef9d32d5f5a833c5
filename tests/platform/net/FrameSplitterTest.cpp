/*
 * Feeds byte chunks to a FrameSplitter and compares the frames that come out. Messages end with
 * the byte 0x04, while a raw block is cut by its announced length alone. The Recorder sink turns
 * callbacks into text and arms raw blocks from inside onMessage, so the switch to raw takes effect
 * within the chunk being fed. A table covers the ways of cutting a stream; the single tests cover
 * the caps, the refusals and stopping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/FrameSplitter.h"

namespace {

// Records the frames as text: "m:<message>" for a message, "r:<block>" for a
// whole raw block. An announcement "RAW<n>" arms a raw block of n bytes, as
// the link's message handler does from inside onMessage.
class Recorder : public net::FrameSplitter::Sink {
public:
    explicit Recorder(net::FrameSplitter& splitter) : m_splitter(splitter) {}

    void onMessage(base::ByteView message) override {
        const std::string text = base::stringFromData(message);
        frames.push_back("m:" + text);
        // rfind with position 0 is a prefix test. For "RAW4" the count is stoull("4") = 4, and the
        // next four bytes are raw whatever they hold.
        if (text.rfind("RAW", 0) == 0) armed = m_splitter.expectRaw(std::stoull(text.substr(3))).ok();
    }
    void onRawData(base::ByteView piece) override {
        // Pieces are joined here, in the sink; the count shows how many deliveries the splitter
        // made.
        raw += base::stringFromData(piece);
        ++pieces;
    }
    void onRawComplete() override {
        frames.push_back("r:" + raw);
        raw.clear();
    }

    std::vector<std::string> frames;
    std::string raw;
    int pieces = 0;
    bool armed = false;

private:
    net::FrameSplitter& m_splitter;
};

std::string eot() { return std::string(1, '\x04'); }

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
    std::size_t pendingAfter; // bytes of an unfinished message left over
};

class FrameSplitterCases : public testing::TestWithParam<SplitCase> {};

TEST_P(FrameSplitterCases, CutsTheStreamIntoItsFrames) {
    const auto& c = GetParam();
    // Messages may have up to 64 bytes and raw blocks up to 1024, well above what the cases need.
    net::FrameSplitter splitter(64, 1024);
    Recorder sink(splitter);
    for (const auto& chunk : c.chunks) ASSERT_TRUE(splitter.feed(base::byteView(chunk), sink).ok());
    EXPECT_EQ(sink.frames, c.frames);
    EXPECT_EQ(splitter.pendingMessageSize(), c.pendingAfter);
    EXPECT_FALSE(splitter.isReadingRaw());
}

const std::string E = eot();

// In RawOverManyChunks six raw bytes are due: "ab" and "cd" leave two, "ef" completes the block,
// and "{p}" in the same chunk is a message again. In UnfinishedTailWaits the two bytes of "{b"
// stay pending.
INSTANTIATE_TEST_SUITE_P(
    Framing, FrameSplitterCases,
    testing::Values(
        SplitCase{"CoalescedMessages", {"{a}" + E + "{b}" + E + "{c}" + E}, {"m:{a}", "m:{b}", "m:{c}"}, 0},
        SplitCase{"SplitMessage", {"{he", "ll", "o}" + E}, {"m:{hello}"}, 0},
        SplitCase{"SplitThenCoalesced", {"{a", "}" + E + "{b", "}" + E}, {"m:{a}", "m:{b}"}, 0},
        SplitCase{"LoneTerminatorIsAnEmptyMessage", {E}, {"m:"}, 0},
        SplitCase{"UnfinishedTailWaits", {"{a}" + E + "{b"}, {"m:{a}"}, 2},
        // A raw block may hold the terminator anywhere, also as its last byte.
        SplitCase{"RawHoldsTerminators", {"RAW4" + E, "x" + E + "y" + E}, {"m:RAW4", "r:x" + E + "y" + E}, 0},
        // The file and the ping behind it in one segment: both are handed on.
        SplitCase{"RawThenPingInOneChunk", {"RAW3" + E + "abc{ping}" + E}, {"m:RAW3", "r:abc", "m:{ping}"}, 0},
        SplitCase{"RawOverManyChunks", {"RAW6" + E + "ab", "cd", "ef{p}" + E}, {"m:RAW6", "r:abcdef", "m:{p}"}, 0},
        SplitCase{"BytesBeforeAnnouncementStayMessages", {"{x}" + E + "RAW2" + E + "zz"},
                  {"m:{x}", "m:RAW2", "r:zz"}, 0}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(FrameSplitter, RawBytesArriveInPiecesNotGathered) {
    net::FrameSplitter splitter(64, 1u << 20);
    Recorder sink(splitter);
    ASSERT_TRUE(splitter.feed(base::byteView("RAW9" + E), sink).ok());
    for (const char* piece : {"abc", "def", "ghi"}) ASSERT_TRUE(splitter.feed(base::byteView(piece), sink).ok());
    // One delivery for each chunk of three bytes: the splitter passes raw bytes on as they come,
    // and none count as a pending message.
    EXPECT_EQ(sink.pieces, 3);
    EXPECT_EQ(sink.frames.back(), "r:abcdefghi");
    EXPECT_EQ(splitter.pendingMessageSize(), 0u);
}

TEST(FrameSplitter, RefusesAMessagePastTheCapAndEverythingAfter) {
    // Cut over two chunks, so the cap holds for what is gathered, not only per chunk.
    net::FrameSplitter splitter(8, 1024);
    Recorder sink(splitter);
    ASSERT_TRUE(splitter.feed(base::byteView("12345"), sink).ok());
    // Five gathered bytes and four new ones make nine, one past the cap of eight.
    const auto refused = splitter.feed(base::byteView("6789" + E), sink);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), net::LinkErrorCode::kMessageTooLong);
    // The refusal lasts: even a short, well-formed message is turned down afterwards, and the
    // gathered bytes have been dropped.
    EXPECT_FALSE(splitter.feed(base::byteView("{a}" + E), sink).ok());
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(splitter.pendingMessageSize(), 0u);
}

TEST(FrameSplitter, AMessageAtTheCapPasses) {
    net::FrameSplitter splitter(8, 1024);
    Recorder sink(splitter);
    // Eight bytes before the terminator, which does not count towards the cap.
    ASSERT_TRUE(splitter.feed(base::byteView("12345678" + E), sink).ok());
    EXPECT_EQ(sink.frames, std::vector<std::string>{"m:12345678"});
}

TEST(FrameSplitter, RefusesRawCountsOfNothingOrPastTheCap) {
    struct Row {
        std::uint64_t count;
        bool accepted;
    };
    // Accepted counts run from 1 to the cap, both included. The largest 64-bit value stands for a
    // count that would wrap in careless arithmetic.
    for (const Row row : {Row{0, false}, Row{1, true}, Row{1024, true}, Row{1025, false},
                          Row{~std::uint64_t{0}, false}}) {
        net::FrameSplitter splitter(64, 1024);
        EXPECT_EQ(splitter.expectRaw(row.count).ok(), row.accepted) << row.count;
    }
    net::FrameSplitter splitter(64, 1024);
    ASSERT_TRUE(splitter.expectRaw(10).ok());
    EXPECT_FALSE(splitter.expectRaw(10).ok()) << "a second block while one is read";
    // The refused call must leave the block already under way untouched.
    EXPECT_EQ(splitter.rawRemaining(), 10u);
}

TEST(FrameSplitter, StopFromTheSinkDropsTheRestOfTheChunk) {
    net::FrameSplitter splitter(64, 1024);
    struct Stopper : net::FrameSplitter::Sink {
        net::FrameSplitter* splitter = nullptr;
        int messages = 0;
        void onMessage(base::ByteView) override {
            ++messages;
            // Called while feed() is still working through the chunk. feed() returns without
            // error, but "{b}" is never delivered, so one message is counted.
            splitter->stop();
        }
        void onRawData(base::ByteView) override {}
        void onRawComplete() override {}
    } sink;
    sink.splitter = &splitter;
    ASSERT_TRUE(splitter.feed(base::byteView("{a}" + E + "{b}" + E), sink).ok());
    EXPECT_EQ(sink.messages, 1);
}

} // namespace
