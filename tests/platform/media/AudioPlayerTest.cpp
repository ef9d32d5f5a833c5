/*
 * Plays a generated tone through the audio player, into a null output or one that writes a WAV
 * file, and checks position, rate, the finish notice and the recorded file. Playback runs in real
 * time, so the tests wait by turning the main loop in short steps until a condition holds. Where a
 * recording is read back, the player is first destroyed at the end of an inner block, because the
 * header has to match what was written by then.
 */
#include "media/AudioPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/RunLoop.h"
#include "support/TempDir.h"

namespace media {
namespace {

// A mono 16-bit PCM WAV file of a tone, `seconds` long.
void writeTone(const std::filesystem::path& path, double seconds, int sampleRate = 22050) {
    const auto samples = static_cast<std::uint32_t>(seconds * sampleRate);
    std::ofstream out(path, std::ios::binary);
    // Writes the host's byte order; WAV fields are little-endian, so this needs a little-endian
    // machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size leaves out the first 8 bytes, the tag and this field itself: 44 - 8 = 36 for the
    // rest of the header, plus two bytes a sample. One second at 22,050 gives 36 + 44,100 =
    // 44,136.
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    // The format block: 16 bytes long, PCM, one channel, then the sample rate, bytes a second,
    // bytes a frame and bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(sampleRate));
    u32(static_cast<std::uint32_t>(sampleRate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // The value goes through a signed type first, because converting a negative floating-point
        // number straight to an unsigned one is undefined.
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / sampleRate))));
    }
}

// Turns the main loop until `done` or the time is up.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { writeTone(m_file, 1.0); }
    // Must stay above m_file, whose initialiser uses it.
    testsupport::TempDir m_tmp;
    std::filesystem::path m_file = m_tmp.path() / "tone.wav";
};

TEST_F(AudioPlayerTest, LoadsSeeksExactlyAndPlaysToTheEnd) {
    auto player = AudioPlayer::make(m_file, AudioOutput::null());
    ASSERT_TRUE(player) << player.error().failureReason();
    auto& p = **player;
    EXPECT_NEAR(p.duration(), 1.0, 0.01);
    EXPECT_NEAR(p.currentTime(), 0.0, 0.001);
    EXPECT_FALSE(p.isPlaying());

    p.setCurrentTime(0.6123);
    EXPECT_NEAR(p.currentTime(), 0.6123, 0.002) << "exact, not to a nearby point";

    int finished = 0;
    bool success = false;
    p.setFinishHandler([&](bool ok) {
        ++finished;
        success = ok;
    });
    p.play();
    EXPECT_TRUE(p.isPlaying());
    ASSERT_TRUE(runUntil([&] { return finished > 0; }));
    EXPECT_TRUE(success);
    EXPECT_FALSE(p.isPlaying());
    EXPECT_EQ(finished, 1);
}

TEST_F(AudioPlayerTest, RateIsKeptWithinItsRangeAndSpeedsPlaybackUp) {
    auto player = AudioPlayer::make(m_file, AudioOutput::null());
    ASSERT_TRUE(player);
    auto& p = **player;
    // The rows run in order on one player: rates are held to 0.5 to 2.0, and NaN leaves the rate
    // as it was, here the 2.0 from the row before.
    const struct {
        float asked;
        float kept;
    } rows[] = {{1.5f, 1.5f}, {0.1f, 0.5f}, {3.0f, 2.0f}, {NAN, 2.0f}, {1.0f, 1.0f}};
    for (const auto& row : rows) {
        p.setRate(row.asked);
        EXPECT_EQ(p.rate(), row.kept) << row.asked;
    }
    p.setRate(2.0f);
    bool finished = false;
    p.setFinishHandler([&](bool) { finished = true; });
    const auto start = std::chrono::steady_clock::now();
    p.play();
    ASSERT_TRUE(runUntil([&] { return finished; }));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At twice the pace the second takes about 0.5 s; the rest of the limit is room for starting
    // and polling, yet still rules out normal speed.
    EXPECT_LT(took, 0.85) << "one second of audio at twice the pace";
}

TEST_F(AudioPlayerTest, PauseHoldsThePositionAndStopGoesBack) {
    auto player = AudioPlayer::make(m_file, AudioOutput::null());
    ASSERT_TRUE(player);
    auto& p = **player;
    p.play();
    ASSERT_TRUE(runUntil([&] { return p.currentTime() > 0.2; }));
    p.pause();
    const double at = p.currentTime();
    // Were the sound still running, the position would move by about 0.1 s, ten times what the
    // check allows.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NEAR(p.currentTime(), at, 0.01);
    EXPECT_FALSE(p.isPlaying());
    p.stop();
    EXPECT_NEAR(p.currentTime(), 0.0, 0.01);
}

TEST_F(AudioPlayerTest, WhatIsNotAudioIsRefused) {
    std::ofstream(m_tmp.path() / "text.wav") << "not audio at all";
    // A file with no audio in it, a path that does not exist and a directory must all fail with an
    // error of the player's own domain.
    for (const auto& path : {m_tmp.path() / "text.wav", m_tmp.path() / "missing.wav", m_tmp.path()}) {
        auto player = AudioPlayer::make(path, AudioOutput::null());
        ASSERT_FALSE(player) << path;
        EXPECT_EQ(player.error().domain(), AudioPlayer::kErrorDomain);
    }
}

TEST_F(AudioPlayerTest, AGonePlayerIsNotTold) {
    bool told = false;
    {
        auto player = AudioPlayer::make(m_file, AudioOutput::null());
        ASSERT_TRUE(player);
        (*player)->setFinishHandler([&](bool) { told = true; });
        (*player)->setCurrentTime(0.99);
        (*player)->play();
        // Only 10 ms of sound are left, so the end is reached during this sleep. The main loop is
        // not turned meanwhile, so any notice would still be waiting when the player is destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Lets through whatever was queued; the handler must not be among it.
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(told);
}

TEST_F(AudioPlayerTest, TheWavOutputRecordsWhatWasPlayed) {
    const auto wav = m_tmp.path() / "heard.wav";
    {
        auto player = AudioPlayer::make(m_file, AudioOutput::wavFile(wav));
        ASSERT_TRUE(player) << player.error().failureReason();
        bool finished = false;
        (*player)->setFinishHandler([&](bool) { finished = true; });
        (*player)->play();
        ASSERT_TRUE(runUntil([&] { return finished; }));
    }
    std::error_code ec;
    // A full second is 44,100 bytes of samples, so the limit is a loose one.
    EXPECT_GT(std::filesystem::file_size(wav, ec), 20000u) << "about a second of sound was written";

    // A player that goes mid-file still leaves a whole WAV file: its
    // header gives the length of what was written.
    {
        // Writes to the same path as the first recording, so the size check below also shows that
        // the longer file was replaced.
        auto player = AudioPlayer::make(m_file, AudioOutput::wavFile(wav));
        ASSERT_TRUE(player);
        (*player)->play();
        // By 0.3 s about 13,000 bytes have been played, well under the 44,144 of a complete
        // recording.
        ASSERT_TRUE(runUntil([&] { return (*player)->currentTime() > 0.3; }));
    }
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The header alone takes 44 bytes, so there must be sound behind it.
    ASSERT_GT(bytes.size(), 44u);
    std::uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    EXPECT_EQ(riff, bytes.size() - 8);
    EXPECT_LT(bytes.size(), 40000u) << "not the whole second";
}

// A rate changed mid-file (a seek in the pipeline) goes on writing where
// the sound was: the file holds all that was heard, before and after, and
// its header says how much.
TEST_F(AudioPlayerTest, TheWavOutputKeepsWhatWasPlayedBeforeARateChange) {
    const auto wav = m_tmp.path() / "heard.wav";
    {
        auto player = AudioPlayer::make(m_file, AudioOutput::wavFile(wav));
        ASSERT_TRUE(player) << player.error().failureReason();
        bool finished = false;
        (*player)->setFinishHandler([&](bool) { finished = true; });
        (*player)->play();
        // Lets enough play at normal speed that losing it would show in the length.
        ASSERT_TRUE(runUntil([&] { return (*player)->currentTime() > 0.4; }));
        (*player)->setRate(2.0f);
        ASSERT_TRUE(runUntil([&] { return finished; }));
    }
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    std::uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    EXPECT_EQ(riff, bytes.size() - 8);
    // About 0.4 s at the first rate and 0.6 s at twice it: 0.7 s of sound,
    // 22,050 two-byte samples a second; what came after the change alone
    // would be 0.3 s.
    const double seconds = static_cast<double>(bytes.size() - 44) / (22050 * 2);
    EXPECT_GT(seconds, 0.6) << "what was played before the change is still there";
    EXPECT_LT(seconds, 0.85);
}

} // namespace
} // namespace media
