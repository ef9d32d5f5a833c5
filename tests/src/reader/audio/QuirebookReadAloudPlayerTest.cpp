#include "reader/audio/QuirebookReadAloudPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "base/RunLoop.h"
#include "reader/book/QBEpubParser.h"
#include "support/TempDir.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Mono 16-bit PCM of a quiet tone.
void putTone(const fs::path& path, double seconds) {
    constexpr int kRate = 16000;
    const auto samples = static_cast<std::uint32_t>(seconds * kRate);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(3000 * std::sin(i * 0.1))));
}

std::string par(const std::string& text, const std::string& audio, const std::string& begin, const std::string& end) {
    return "<par><text src=\"" + text + "\"/><audio src=\"" + audio + "\" clipBegin=\"" + begin + "\" clipEnd=\"" +
           end + "\"/></par>";
}

struct RecordingCenter : QuirebookAudioPlayerCenter {
    std::optional<std::string> currentChapterHref() const override { return href; }
    void runPageScript(const std::string& script) override { scripts.push_back(script); }
    // The page's sentences, handed out one by one.
    void evaluatePageScript(const std::string& script,
                            std::function<void(std::optional<std::string>)> completion) override {
        scripts.push_back(script);
        std::optional<std::string> next;
        if (!sentences.empty()) {
            next = sentences.front();
            sentences.erase(sentences.begin());
        }
        completion(next);
    }
    bool isOnLastChapter() const override { return lastChapter; }
    std::vector<std::string> sentences;
    bool lastChapter = false;
    void goToHrefWithAudioMark(const std::string& h, const std::string& fragment) override {
        href = h;
        marks.push_back(h + "#" + fragment);
        markedAt.push_back(std::chrono::steady_clock::now());
        playedAt.push_back(position ? position() : -1);
    }
    void audioMarkPlaybackEnded() override { ++playbackEnds; }
    void goToNextChapter(std::function<void()> completion) override {
        ++turns;
        if (completion) completion();
    }
    void goToPreviousChapter(std::function<void()> completion) override { ++turns; }
    std::optional<std::string> href;
    std::vector<std::string> scripts;
    std::vector<std::string> marks;
    std::vector<std::chrono::steady_clock::time_point> markedAt;
    // Where the sound stands in its file as each fragment is marked.
    std::function<double()> position;
    std::vector<double> playedAt;
    int playbackEnds = 0;
    int turns = 0;
};

// A book of three chapters: the first two narrated from one file, in two
// "seq" groups, the third without narration.
class QuirebookReadAloudPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path book = m_tmp.path() / "book";
        put(book / "META-INF" / "container.xml",
            "<container><rootfiles><rootfile full-path=\"OPS/package.opf\"/></rootfiles></container>");
        put(book / "OPS" / "package.opf",
            "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
            "<dc:identifier id=\"id\">x</dc:identifier><dc:title>T</dc:title></metadata><manifest>"
            "<item id=\"o1\" href=\"c1.smil\" media-type=\"application/smil+xml\"/>"
            "<item id=\"o2\" href=\"c2.smil\" media-type=\"application/smil+xml\"/>"
            "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\" media-overlay=\"o1\"/>"
            "<item id=\"c2\" href=\"c2.xhtml\" media-type=\"application/xhtml+xml\" media-overlay=\"o2\"/>"
            "<item id=\"c3\" href=\"c3.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
            "<spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/><itemref idref=\"c3\"/></spine></package>");
        for (const char* c : {"c1", "c2", "c3"}) put(book / "OPS" / (std::string(c) + ".xhtml"), "<html><body/></html>");
        put(book / "OPS" / "c1.smil", "<smil><body><seq>" + par("c1.xhtml#f10", "audio/tone.wav", "0", "0.25") +
                                          par("c1.xhtml#f1", "audio/tone.wav", "0.25", "0.5") + "</seq><seq>" +
                                          par("c1.xhtml#f2", "audio/tone.wav", "0.5", "0.75") +
                                          "</seq></body></smil>");
        put(book / "OPS" / "c2.smil",
            "<smil><body>" + par("c2.xhtml#g1", "audio/tone.wav", "0:00:01.000", "1250ms") + "</body></smil>");
        putTone(book / "OPS" / "audio" / "tone.wav", 2.0);
        putTone(m_tmp.path() / "outside.wav", 1.0);
        auto parsed = QBEpubParser(m_tmp.path()).parseBookFolder(book);
        ASSERT_TRUE(parsed) << parsed.error().localizedDescription();
        m_book = *parsed;
        m_player = std::make_unique<QuirebookReadAloudPlayer>(
            m_book, QuirebookReadAloudServices{media::AudioOutput::null(), [this] { return m_rateIndex; }, {}, {}});
        m_player->setCenter(m_center);
    }

    bool runUntil(const std::function<bool()>& done, double seconds = 5) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            base::RunLoop::main().runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    testsupport::TempDir m_tmp;
    std::shared_ptr<QBBook> m_book;
    std::shared_ptr<RecordingCenter> m_center = std::make_shared<RecordingCenter>();
    std::int64_t m_rateIndex = 1;
    std::unique_ptr<QuirebookReadAloudPlayer> m_player;
};

TEST_F(QuirebookReadAloudPlayerTest, PlaysClipByClipIntoTheNextChapterAndStopsAtItsEnd) {
    m_player->playFromFragment("c1.xhtml", "f1");
    ASSERT_TRUE(m_player->playing());
    EXPECT_TRUE(m_player->isPollingClipEnd());
    ASSERT_FALSE(m_center->marks.empty());
    EXPECT_EQ(m_center->marks.front(), "c1.xhtml#f1") << "\"f1\" is not \"f10\"";
    EXPECT_NEAR(m_player->audioPlayer()->currentTime(), 0.25, 0.02);

    // "after" the end of the first seq is the first clip of the second;
    // after the chapter's last clip comes the next chapter's first.
    ASSERT_TRUE(runUntil([&] { return m_center->marks.size() >= 3; }));
    EXPECT_EQ(m_center->marks, (std::vector<std::string>{"c1.xhtml#f1", "c1.xhtml#f2", "c2.xhtml#g1"}));
    EXPECT_GE(m_player->audioPlayer()->currentTime(), 0.99) << "clock values read as numbers";

    // The third chapter has no narration: the book's end for the player.
    ASSERT_TRUE(runUntil([&] { return !m_player->playing(); }));
    EXPECT_FALSE(m_player->isPollingClipEnd()) << "nothing polls once the book has ended";
    EXPECT_EQ(m_center->marks.size(), 3u);
}

TEST_F(QuirebookReadAloudPlayerTest, StopAndPauseEndThePollingOrHoldThePlace) {
    m_player->playFromFragment("c1.xhtml", "f10");
    ASSERT_TRUE(m_player->playing());
    m_player->pause();
    EXPECT_FALSE(m_player->playing());
    EXPECT_FALSE(m_player->audioPlayer()->isPlaying());
    m_player->togglePlay();
    EXPECT_EQ(m_center->scripts, std::vector<std::string>{"playAudio()"}) << "the page names where to go on";

    m_player->playFromFragment("c1.xhtml", "f2");
    m_player->stop();
    EXPECT_FALSE(m_player->playing());
    EXPECT_FALSE(m_player->isPollingClipEnd());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(m_center->marks.back(), "c1.xhtml#f2");
}

// The page shows that the recording plays from the first mark until it
// pauses, stops or the book ends; a player that marked nothing says nothing.
TEST_F(QuirebookReadAloudPlayerTest, ThePageIsToldWhenTheRecordingStopsPlaying) {
    m_player->pause();
    m_player->stop();
    EXPECT_EQ(m_center->playbackEnds, 0);

    m_player->playFromFragment("c1.xhtml", "f1");
    m_player->pause();
    EXPECT_EQ(m_center->playbackEnds, 1);
    m_player->stop();
    EXPECT_EQ(m_center->playbackEnds, 1) << "once for each time it played";

    m_player->playFromFragment("c1.xhtml", "f2");
    m_player->stop();
    EXPECT_EQ(m_center->playbackEnds, 2);

    m_player->playFromFragment("c2.xhtml", "g1");
    ASSERT_TRUE(runUntil([&] { return !m_player->playing(); }));
    EXPECT_EQ(m_center->playbackEnds, 3) << "the book's end";

    m_player->playFromFragment("c2.xhtml", "g1");
    m_player.reset();
    EXPECT_EQ(m_center->playbackEnds, 4) << "a player closed while it plays";
}

// Into a WAV file, which is written in real time: each fragment is marked
// when its clip starts playing, at the normal pace and at 1.5 times. The
// clips of the first chapter follow one another; the second chapter's
// starts at 1 s of the file, right after the first chapter's end at 0.75 s.
// When a clip starts is read from the sound itself, where it stands in its
// file as the fragment is marked: inside that clip. The clock says only
// that no mark comes before the sound before it has played at its pace: a
// loaded machine starts the sound late and takes its time over the seek to
// the second chapter, and the marks rightly follow the sound, not a clock
// that assumed neither took any time.
TEST_F(QuirebookReadAloudPlayerTest, EachFragmentIsMarkedAsItsClipStarts) {
    const struct {
        const char* mark;
        double begin, end; // the clip, in seconds of the file
        double after;      // the sound that plays before it, in seconds of the file
    } clips[] = {{"c1.xhtml#f10", 0, 0.25, 0},
                 {"c1.xhtml#f1", 0.25, 0.5, 0.25},
                 {"c1.xhtml#f2", 0.5, 0.75, 0.5},
                 {"c2.xhtml#g1", 1.0, 1.25, 0.75}};
    for (const std::int64_t index : {1, 2}) {
        const double rate = index == 1 ? 1.0 : 1.5;
        auto center = std::make_shared<RecordingCenter>();
        m_rateIndex = index;
        QuirebookReadAloudPlayer player(
            m_book, {media::AudioOutput::wavFile(m_tmp.path() / ("sink" + std::to_string(index) + ".wav")),
                     [this] { return m_rateIndex; }, {}, {}});
        center->position = [&player] { return player.audioPlayer() ? player.audioPlayer()->currentTime() : -1.0; };
        player.setCenter(center);
        player.playFromFragment("c1.xhtml", "f10");
        // A second of sound; the bound is for a player that never ends, not a
        // pace: on a loaded machine each start and seek of the sound may wait
        // for its pipeline for seconds.
        ASSERT_TRUE(runUntil([&] { return !player.playing(); }, 60));
        std::vector<std::string> expected;
        for (const auto& clip : clips) expected.push_back(clip.mark);
        ASSERT_EQ(center->marks, expected);
        for (std::size_t i = 0; i < std::size(clips); ++i) {
            const auto& clip = clips[i];
            const auto at = std::string(clip.mark) + " at " + std::to_string(rate) + "x";
            EXPECT_GE(center->playedAt[i], clip.begin - 0.01) << at << ": marked before its clip starts";
            EXPECT_LT(center->playedAt[i], clip.end) << at << ": marked after its clip has played";
            const double after = std::chrono::duration<double>(center->markedAt[i] - center->markedAt[0]).count();
            EXPECT_GE(after, clip.after / rate - 0.05) << at << ": marked before the sound before it has played";
        }
    }
}

TEST_F(QuirebookReadAloudPlayerTest, RatesAndTheirIndexes) {
    const struct {
        std::int64_t index;
        std::optional<float> rate;
    } rows[] = {{0, 0.5f}, {1, 1.0f}, {2, 1.5f}, {3, 2.0f}, {4, std::nullopt}, {-1, std::nullopt}};
    for (const auto& row : rows) EXPECT_EQ(QuirebookReadAloudPlayer::audioRateForIndex(row.index), row.rate);

    m_rateIndex = 3;
    m_player->playFromFragment("c1.xhtml", "f1");
    EXPECT_EQ(m_player->audioPlayer()->rate(), 2.0f) << "a new file takes the stored rate";
    m_player->setRate(4);
    EXPECT_EQ(m_player->audioPlayer()->rate(), 2.0f);
    m_player->setRate(0);
    EXPECT_EQ(m_player->audioPlayer()->rate(), 0.5f);
}

TEST_F(QuirebookReadAloudPlayerTest, AudioSourcesStayInsideTheBook) {
    const fs::path book = m_tmp.path() / "book";
    const std::string ops = (book / "OPS").string();
    EXPECT_TRUE(QuirebookReadAloudPlayer::audioPathInBook(book, ops, "audio/tone.wav"));
    EXPECT_TRUE(QuirebookReadAloudPlayer::audioPathInBook(book, ops, "../OPS/audio/tone.wav"));
    for (const std::string src : {"../../outside.wav", "/etc/passwd", "", "audio/../../../outside.wav"}) {
        EXPECT_FALSE(QuirebookReadAloudPlayer::audioPathInBook(book, ops, src)) << src;
    }
    fs::create_directory_symlink(m_tmp.path(), book / "OPS" / "link");
    EXPECT_FALSE(QuirebookReadAloudPlayer::audioPathInBook(book, ops, "link/outside.wav")) << "a link out of the book";

    put(book / "OPS" / "c1.smil", "<smil><body>" + par("c1.xhtml#f1", "../../outside.wav", "0", "0.5") + "</body></smil>");
    auto parsed = QBEpubParser(m_tmp.path()).parseBookFolder(book);
    ASSERT_TRUE(parsed);
    QuirebookReadAloudPlayer player(*parsed, {media::AudioOutput::null(), {}, {}, {}});
    player.setCenter(m_center);
    player.playFromFragment("c1.xhtml", "f1");
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.audioPlayer(), nullptr);
}

TEST_F(QuirebookReadAloudPlayerTest, AChapterWithoutNarrationMovesOnAfterASecond) {
    m_player->playFromFragment("c3.xhtml", "x");
    EXPECT_TRUE(m_player->playing());
    ASSERT_TRUE(runUntil([&] { return m_center->turns == 1; }, 3));
    EXPECT_EQ(m_center->scripts, std::vector<std::string>{"playAudio()"}) << "playing goes on there";

    // The same chapter again: only what played stops.
    m_player->playFromFragment("c3.xhtml", "x");
    EXPECT_FALSE(m_player->playing());
}

TEST_F(QuirebookReadAloudPlayerTest, ABookWithoutRecordingsIsSpokenSentenceBySentence) {
    auto book = std::make_shared<QBBook>();
    book->metadata.language = "en-GB";
    // A class from the book reaches the script as a JSON string only.
    Meta active;
    active.property = "media:active-class";
    active.value = "x');alert('1";
    book->metadata.metaAttributes.push_back(active);
    QuirebookReadAloudPlayer player(book, {media::AudioOutput::null(), [] { return std::int64_t{3}; },
                                           m_tmp.path() / "speech", {}});
    player.setCenter(m_center);
    m_center->href = "c1.xhtml";
    m_center->sentences = {"First sentence.", "Second one."};
    m_center->lastChapter = true;
    player.play();
    EXPECT_TRUE(player.isTextToSpeech());
    EXPECT_TRUE(player.playing());
    ASSERT_FALSE(m_center->scripts.empty());
    EXPECT_EQ(m_center->scripts.front(), "getSentenceWithIndex(\"x');alert('1\")");

    player.pause();
    ASSERT_TRUE(runUntil([&] { return player.synthesizer()->isPaused(); }));
    EXPECT_FALSE(player.playing());
    player.play();
    EXPECT_TRUE(player.playing()) << "goes on where it paused";
    ASSERT_TRUE(runUntil([&] { return !player.playing(); }, 10));
    EXPECT_TRUE(m_center->sentences.empty()) << "both sentences were read, then the book's end stopped it";
    EXPECT_EQ(m_center->scripts.size(), 3u);
}

// The desktop's controls, on a private session bus: they reach the player
// while it is open and are gone with it.
TEST_F(QuirebookReadAloudPlayerTest, MediaControlsGoWithThePlayer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string address;
    char buffer[256];
    for (ssize_t n; address.find('\n') == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        address.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    address = address.substr(0, address.find('\n'));
    ASSERT_FALSE(address.empty());
    auto send = [&](const char* method) {
        const pid_t child = fork();
        if (child == 0) {
            const std::string bus = "--bus=" + address;
            const std::string member = std::string("org.mpris.MediaPlayer2.Player.") + method;
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            execlp("dbus-send", "dbus-send", bus.c_str(), "--print-reply", "--dest=org.mpris.MediaPlayer2.corvane.t",
                   "/org/mpris/MediaPlayer2", member.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    QuirebookReadAloudServices services{media::AudioOutput::null(), {}, {}, {}};
    services.makeNowPlaying = [&](media::NowPlaying::Commands commands) {
        return media::NowPlaying::connect(address, "corvane.t", std::move(commands));
    };
    auto player = std::make_unique<QuirebookReadAloudPlayer>(m_book, std::move(services));
    player->setCenter(m_center);
    ASSERT_TRUE(player->nowPlaying());
    player->playFromFragment("c1.xhtml", "f1");
    EXPECT_EQ(player->nowPlaying()->info().album, "T");
    EXPECT_TRUE(player->nowPlaying()->info().playing);
    EXPECT_TRUE(send("Next"));
    ASSERT_TRUE(runUntil([&] { return m_center->turns == 1; }));
    player.reset();
    EXPECT_FALSE(send("Next")) << "no one answers for a closed player";
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(m_center->turns, 1);
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
}

} // namespace
} // namespace corvane
