/*
 * Synthesises real speech and plays it into a null output, so no sound device is needed. The first
 * test looks at the produced bytes, the word start times and the mapping from rate to words per
 * minute. The second drives one synthesizer through speak, pause, continue and stop, and reads the
 * outcome from the flags given to its finish handler.
 */
#include "media/SpeechSynthesizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/RunLoop.h"
#include "support/TempDir.h"

namespace media {
namespace {

// Turns the main loop in real time until done() holds or the limit passes. The last call of done()
// gives the result, so a condition met in the final round still counts.
bool runSpeechUntil(const std::function<bool()>& done, double seconds = 8) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

TEST(SpeechSynthesizerTest, SynthesisGivesSoundAndWordStartsAndRatesChangeItsLength) {
    std::vector<double> words;
    auto slow = SpeechSynthesizer::synthesise({"Check the fuel before every departure.", 0.42f, "en-US"}, &words);
    ASSERT_TRUE(slow) << slow.error().localizedDescription();
    EXPECT_EQ(slow->substr(0, 4), "RIFF");
    EXPECT_EQ(words.size(), 6u);
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    auto fast = SpeechSynthesizer::synthesise({"Check the fuel before every departure.", 0.56f, "xx-unknown"});
    ASSERT_TRUE(fast) << "an unknown language speaks with the default voice";
    // The same sentence at a higher rate takes less time, hence fewer bytes.
    EXPECT_LT(fast->size(), slow->size());

    const struct {
        float rate;
        // The rows fit 175 words a minute at rate 0.5, in proportion: 0.42 / 0.5 * 175 = 147. The
        // ends are clamped: 0 gives 80, and 10 would be 3500 but gives 450.
        int wpm;
    } rows[] = {{0.5f, 175}, {0.42f, 147}, {0.56f, 196}, {0.0f, 80}, {10.0f, 450}};
    for (const auto& row : rows) EXPECT_EQ(SpeechSynthesizer::wordsPerMinute(row.rate), row.wpm) << row.rate;
    EXPECT_FALSE(SpeechSynthesizer::synthesise({std::string(SpeechSynthesizer::kMaximumTextBytes + 1, 'a'), 0.5f, "en"}));
}

TEST(SpeechSynthesizerTest, SpeaksPausesAtAWordAndGoesOnToTheEnd) {
    testsupport::TempDir tmp;
    auto made = SpeechSynthesizer::make(AudioOutput::null(), tmp.path() / "speech");
    ASSERT_TRUE(made);
    auto& speech = **made;
    std::vector<bool> finishes;
    speech.setFinishHandler([&](bool cancelled) { finishes.push_back(cancelled); });
    ASSERT_TRUE(speech.speak({"One two three four five six seven.", 0.5f, "en"}));
    EXPECT_TRUE(speech.isSpeaking());
    ASSERT_GE(speech.wordStarts().size(), 7u);

    speech.pauseAtWordBoundary();
    ASSERT_TRUE(runSpeechUntil([&] { return speech.isPaused(); }));
    EXPECT_FALSE(speech.isSpeaking());
    // A pause is not a finish, so the handler must not have run yet.
    EXPECT_TRUE(finishes.empty());
    speech.continueSpeaking();
    EXPECT_TRUE(speech.isSpeaking());
    ASSERT_TRUE(runSpeechUntil([&] { return !finishes.empty(); }));
    EXPECT_EQ(finishes, std::vector<bool>{false});

    ASSERT_TRUE(speech.speak({"And a second sentence.", 0.5f, std::nullopt}));
    speech.stopImmediately();
    // The main loop is not turned after stopImmediately(), so the handler has to run inside that
    // call, with cancelled = true.
    EXPECT_EQ(finishes, (std::vector<bool>{false, true}));
    EXPECT_FALSE(speech.isSpeaking());
}

} // namespace
} // namespace media
