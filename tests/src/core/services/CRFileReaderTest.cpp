/*
 * Checks reading a file line by line: which lines arrive, how they are numbered, what count or
 * error ends a read, and which thread the blocks run on. The helper readAll starts a read, keeps
 * the main loop turning until the completion has run and hands back an Outcome for the test to
 * compare. The tests on overlapping reads and on a released reader call the reader directly,
 * because they have to act while a read is still going on. Files are written to a temporary folder
 * that belongs to the test.
 */
#include "core/services/CRFileReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>

#include "base/RunLoop.h"
#include "support/TempDir.h"

namespace {

using corvane::CRFileReader;
using Lines = std::vector<std::pair<std::size_t, std::optional<std::string>>>;

// What one read delivered. The count and error stay empty until the completion runs, and
// offMainThread starts as true and is and-ed by the blocks, so a single call on the main thread
// turns it false for good.
struct Outcome {
    Lines lines;
    std::optional<std::size_t> count;
    std::optional<base::Error> error;
    bool offMainThread = true;
};

// Runs the main loop until the completion has run (the reader's stream is
// driven from there) and answers what the blocks received.
Outcome readAll(const std::shared_ptr<CRFileReader>& reader) {
    // Shared with the blocks rather than kept on the stack: if the wait below times out and this
    // function returns, a late block still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    reader->enumerateLinesWithBlockCompletionHandler(
        [outcome](std::size_t number, const std::optional<std::string>& line) {
            outcome->offMainThread &= !base::RunLoop::isMainThread();
            outcome->lines.emplace_back(number, line);
        },
        [outcome, finished](std::size_t count, const std::optional<base::Error>& error) {
            outcome->offMainThread &= !base::RunLoop::isMainThread();
            // Count and error are stored before the atomic flag is raised, so the main thread sees
            // both once it sees the flag.
            outcome->count = count;
            outcome->error = error;
            *finished = true;
            base::RunLoop::main().post([] {}); // wakes the waiting loop
        });
    // A timeout after 30 seconds is recorded as a failure but does not stop here, so the caller
    // still receives whatever had arrived.
    EXPECT_TRUE(base::RunLoop::main().runUntil([&] { return finished->load(); }, base::Duration(30)));
    return *outcome;
}

std::shared_ptr<CRFileReader> readerFor(const std::filesystem::path& path) {
    return CRFileReader::initWithFileAtURL(base::URL::fileURL(path.string()));
}

// The count is one more than the pieces between line feeds, and a line feed at the end leaves one
// last empty piece. So "a\nb\n" has pieces "a\n", "b\n" and "", giving 3 + 1 = 4 with two lines
// delivered, while "a\nb" gives 2 + 1 = 3 and an empty file 1 + 1 = 2.
TEST(CRFileReaderTest, LinesArriveInOrderWithTheirLineFeedsAndTheCountPlusOne) {
    const std::string longLine(3 * CRFileReader::kChunkSize + 17, 'x'); // spans chunks
    struct Case {
        std::string name;
        std::string content;
        Lines lines;
        std::size_t count;
    };
    const Case cases[] = {
        {"two full lines", "a\nb\n", {{0, "a\n"}, {1, "b\n"}}, 4},
        {"last line without line feed", "a\nb", {{0, "a\n"}, {1, "b"}}, 3},
        {"empty file", "", {}, 2},
        {"empty lines", "\n\n", {{0, "\n"}, {1, "\n"}}, 4},
        {"line across chunks", longLine + "\nz", {{0, longLine + "\n"}, {1, "z"}}, 3},
        {"invalid UTF-8 counted without text", "ok\n\xff\xfe\nend", {{0, "ok\n"}, {1, std::nullopt}, {2, "end"}}, 4},
        {"carriage returns stay", "a\r\nb\r\n", {{0, "a\r\n"}, {1, "b\r\n"}}, 4},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / "file.txt";
        testsupport::writeFile(path, c.content);
        auto reader = readerFor(path);
        ASSERT_TRUE(reader);
        auto outcome = readAll(reader);
        // An undecodable line still uses up its number: it arrives as number 1 without text, and
        // "end" follows as number 2.
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.count, c.count);
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(outcome.offMainThread);
    }
}

TEST(CRFileReaderTest, ManyLinesKeepFileOrderAndTheReaderCanReadAgain) {
    testsupport::TempDir dir;
    std::string content;
    for (int i = 0; i < 5000; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    testsupport::writeFile(dir / "big.txt", content);
    auto reader = readerFor(dir / "big.txt");
    // The second round uses the same reader and must again number from 0, so nothing of a finished
    // read may carry over.
    for (int round = 0; round < 2; ++round) {
        auto outcome = readAll(reader);
        ASSERT_EQ(outcome.lines.size(), 5000u);
        for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
            ASSERT_EQ(outcome.lines[i].first, i);
            ASSERT_EQ(outcome.lines[i].second, "line " + std::to_string(i) + "\n");
        }
        // 5000 lines, the empty piece after the last line feed, and one more.
        EXPECT_EQ(outcome.count, 5002u);
    }
}

TEST(CRFileReaderTest, FailuresReachTheCompletion) {
    testsupport::TempDir dir;
    // A URL that is not a file URL is turned down at creation, so there is no reader and no
    // completion.
    EXPECT_FALSE(CRFileReader::initWithFileAtURL(*base::URL::fromString("https://example.com/a.txt")));

    // A missing file does not prevent the reader from being created; the system's error code comes
    // with the completion instead.
    auto missing = readAll(readerFor(dir / "missing.txt"));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code(), ENOENT);
    EXPECT_TRUE(missing.lines.empty());

    // A folder opens but cannot be read.
    auto folder = readAll(readerFor(dir.path()));
    ASSERT_TRUE(folder.error);
    EXPECT_EQ(folder.error->code(), EISDIR);
}

TEST(CRFileReaderTest, SecondReadWhileReadingIsRefusedAndTheFirstGoesOn) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "f.txt", "a\nb\n");
    auto reader = readerFor(dir / "f.txt");
    std::optional<base::Error> refused;
    // The completions capture these locals by reference, so the test waits for both flags before
    // going on.
    std::atomic<bool> refusedDone{false};
    auto first = std::make_shared<Outcome>();
    std::atomic<bool> firstDone{false};
    reader->enumerateLinesWithBlockCompletionHandler(
        [first](std::size_t n, const std::optional<std::string>& line) { first->lines.emplace_back(n, line); },
        [&](std::size_t count, const std::optional<base::Error>& error) {
            first->count = count;
            first->error = error;
            firstDone = true;
            base::RunLoop::main().post([] {});
        });
    // Asked for before the main loop has had a turn, so the first read is still under way. The
    // missing line block does not matter, as a refused read delivers no lines.
    reader->enumerateLinesWithBlockCompletionHandler(nullptr,
                                                     [&](std::size_t, const std::optional<base::Error>& error) {
                                                         refused = error;
                                                         refusedDone = true;
                                                         base::RunLoop::main().post([] {});
                                                     });
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return firstDone && refusedDone; }, base::Duration(30)));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is(CRFileReader::kErrorDomain, CRFileReader::kErrorAlreadyReading));
    // The first read still gets its full result, 3 pieces plus one, so the refusal left its
    // numbering and buffer alone.
    EXPECT_EQ(first->lines, (Lines{{0, "a\n"}, {1, "b\n"}}));
    EXPECT_EQ(first->count, 4u);
}

class RawLines : public corvane::CRFileReaderDelegate {
public:
    // The view is turned into a string of its own, so the collected lines stay valid after the
    // call.
    void didReadLine(base::ByteView line) override { lines.push_back(base::stringFromData(line)); }
    std::vector<std::string> lines;
};

TEST(CRFileReaderTest, DelegateTakesRawLinesAndNothingIsCounted) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "f.txt", "a\n\xff\n");
    auto reader = readerFor(dir / "f.txt");
    auto delegate = std::make_shared<RawLines>();
    reader->setDelegate(delegate);
    auto outcome = readAll(reader);
    EXPECT_TRUE(outcome.lines.empty());
    // With a delegate the block receives nothing. The delegate gets the undecodable bytes
    // unchanged and also the empty piece after the last line feed, which the block never sees in
    // the other tests.
    EXPECT_EQ(delegate->lines, (std::vector<std::string>{"a\n", "\xff\n", ""}));
    // No pieces are counted here, which leaves only the one that is added.
    EXPECT_EQ(outcome.count, 1u);
}

TEST(CRFileReaderTest, ReleasedReaderStopsQuietly) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "f.txt", std::string(20 * CRFileReader::kChunkSize, 'y'));
    std::atomic<bool> called{false};
    {
        auto reader = readerFor(dir / "f.txt");
        reader->enumerateLinesWithBlockCompletionHandler(
            [&](std::size_t, const std::optional<std::string>&) {},
            [&](std::size_t, const std::optional<base::Error>&) { called = true; });
        // The condition never holds and the wait is zero, so the loop gets a brief turn at most
        // before the scope drops the only reference held here.
        base::RunLoop::main().runUntil([] { return false; }, base::Duration(0));
    }
    // Runs what is still queued, so that a completion posted late would show up before the check.
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(called);
}

} // namespace
