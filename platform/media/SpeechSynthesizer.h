#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/Timer.h"
#include "media/AudioPlayer.h"

namespace media {

// Speaks one text at a time with espeak-ng: the text is synthesised into PCM
// with the start of every word, then played through the same path as
// recorded audio (AudioPlayer, the same sink). Pausing or stopping "at a
// word boundary" waits for the next word to begin. Main thread only; the
// end of a text is told on the main queue.
class SpeechSynthesizer {
public:
    static constexpr const char* kErrorDomain = "SpeechSynthesizer";
    // A longer text is refused: speech is given a sentence at a time.
    static constexpr std::size_t kMaximumTextBytes = 64 * 1024;

    struct Utterance {
        std::string text;
        // The rates of the reader's speech (0.42 ... 0.56; 0.5 the normal pace).
        float rate = 0.5f;
        // A language tag ("en-US", "de"); none or unknown: the default voice.
        std::optional<std::string> language;
    };

    // `scratchFolder` holds the synthesised sound of the text being spoken.
    static base::Result<std::unique_ptr<SpeechSynthesizer>> make(AudioOutput output,
                                                                 std::filesystem::path scratchFolder);
    ~SpeechSynthesizer();
    SpeechSynthesizer(const SpeechSynthesizer&) = delete;
    SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

    // Stops what was spoken (cancelled) and speaks `utterance`.
    base::Result<void> speak(const Utterance& utterance);
    void pauseAtWordBoundary();
    void pauseImmediately();
    void stopAtWordBoundary();
    void stopImmediately();
    void continueSpeaking();
    bool isSpeaking() const;
    bool isPaused() const { return m_paused; }

    // Called when a text has been spoken to its end (false) or was stopped
    // (cancelled: true).
    void setFinishHandler(std::function<void(bool cancelled)> handler) { m_finish = std::move(handler); }

    // The words' starts in the text being spoken, in seconds.
    const std::vector<double>& wordStarts() const { return m_wordStarts; }
    // The synthesised sound of one text, as a WAV file's bytes, and the
    // starts of its words; for the benchmark and tests.
    static base::Result<std::string> synthesise(const Utterance& utterance, std::vector<double>* wordStarts = nullptr);
    // The words per minute espeak-ng is asked for at a reader rate.
    static int wordsPerMinute(float rate);

private:
    SpeechSynthesizer(AudioOutput output, std::filesystem::path scratchFolder)
        : m_output(std::move(output)), m_scratch(std::move(scratchFolder)) {}
    void holdAtNextWord(bool stop);
    void finish(bool cancelled);

    AudioOutput m_output;
    std::filesystem::path m_scratch;
    std::unique_ptr<AudioPlayer> m_player;
    std::vector<double> m_wordStarts;
    bool m_paused = false;
    std::unique_ptr<base::Timer> m_boundaryTimer;
    std::function<void(bool)> m_finish;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace media
