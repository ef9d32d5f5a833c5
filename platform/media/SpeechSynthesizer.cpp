/*
 * Turns text into speech with espeak-ng and plays it from a WAV file through `AudioPlayer`.
 * `synthesise` runs the process-wide engine under a mutex while its callback gathers samples and
 * word starts; `speak` writes the result to the scratch folder and starts a player on it. Holding
 * at a word boundary compares the player's clock with those starts on a repeating timer. An
 * ending, whether natural or by a stop, goes through `finish`, which tells the handler after the
 * player has been let go.
 */
#include "media/SpeechSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/FileManager.h"

namespace media {

namespace {

// Polling for the next word's start when asked to pause there.
constexpr base::Duration kWordBoundaryPoll{0.005};

base::Error speechError(long code, const std::string& description, const std::string& reason = {}) {
    return base::Error(SpeechSynthesizer::kErrorDomain, code, description, reason);
}

// espeak-ng keeps one engine per process with one callback: synthesis is
// serialised, and the text being made is collected here.
struct SpeechCollector {
    std::vector<short> samples;
    std::vector<double> wordStarts;
};
std::mutex g_speechMutex;
// Points at a local of `synthesise`, and is set only while that holds `g_speechMutex`.
SpeechCollector* g_speechCollector = nullptr;
int g_speechSampleRate = 0;

int speechCallback(short* wav, int count, espeak_EVENT* events) {
    // Returning 1 tells the engine to stop and 0 to go on. A call with no samples may still carry
    // events, so the two are handled separately.
    if (!g_speechCollector) return 1;
    if (wav && count > 0) g_speechCollector->samples.insert(g_speechCollector->samples.end(), wav, wav + count);
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        // Event positions are in milliseconds: 1500 is stored as 1.5 seconds, the unit of the
        // player's clock.
        if (e->type == espeakEVENT_WORD) g_speechCollector->wordStarts.push_back(e->audio_position / 1000.0);
    }
    return 0;
}

// The caller must hold `g_speechMutex`. The start is tried once per process, and a failure is
// remembered, so later calls fail without trying again.
bool initialiseSpeechLocked() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Synchronous output hands the samples to the callback instead of a sound device, and the
        // last flag keeps espeak-ng from ending the process when its data is missing.
        g_speechSampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (g_speechSampleRate > 0) espeak_SetSynthCallback(speechCallback);
    }
    return g_speechSampleRate > 0;
}

// Writes the lowest `bytes` bytes, least significant first, whatever the machine's own order:
// 0x1234 in two bytes gives 34 12.
void appendLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Builds a 44-byte header for 16-bit mono PCM, then the samples. Three samples make 6 data bytes,
// a RIFF size of 42 (everything after its first 8 bytes) and 50 bytes in all.
std::string wavBytes(const std::vector<short>& samples, int sampleRate) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    appendLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    appendLE(out, 16, 4);
    appendLE(out, 1, 2);
    appendLE(out, 1, 2);
    appendLE(out, static_cast<std::uint32_t>(sampleRate), 4);
    appendLE(out, static_cast<std::uint32_t>(sampleRate) * 2, 4);
    appendLE(out, 2, 2);
    appendLE(out, 16, 2);
    out += "data";
    appendLE(out, dataBytes, 4);
    for (short s : samples) appendLE(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

} // namespace

int SpeechSynthesizer::wordsPerMinute(float rate) {
    if (!std::isfinite(rate)) rate = 0.5f;
    // 0.5 is the normal pace; the reader's rates 0.42 ... 0.56 give
    // 147 ... 196 words a minute.
    const int wpm = static_cast<int>(std::lround(espeakRATE_NORMAL * rate / 0.5f));
    // Rates far from normal end at the engine's limits: 1.0 gives 350, while 0.1 would give 35 and
    // is raised to 80.
    return std::clamp(wpm, espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
}

base::Result<std::string> SpeechSynthesizer::synthesise(const Utterance& utterance, std::vector<double>* wordStarts) {
    if (utterance.text.size() > kMaximumTextBytes) {
        return speechError(2, "The text is too long to be spoken at once.");
    }
    std::lock_guard lock(g_speechMutex);
    if (!initialiseSpeechLocked()) return speechError(1, "Speech is not available.", "espeak-ng did not start.");
    // The engine keeps its voice between calls, so one is chosen each time; otherwise a text
    // without a language would be spoken in the voice of the text before it.
    if (!utterance.language || espeak_SetVoiceByName(utterance.language->c_str()) != EE_OK) {
        // The language's base ("en" of "en-US"), else the default voice.
        bool set = false;
        if (utterance.language) {
            // A tag without a separator is kept whole, so "de" is simply tried a second time.
            const auto base = utterance.language->substr(0, utterance.language->find_first_of("-_"));
            set = espeak_SetVoiceByName(base.c_str()) == EE_OK;
        }
        if (!set) espeak_SetVoiceByName("en");
    }
    espeak_SetParameter(espeakRATE, wordsPerMinute(utterance.rate), 0);
    SpeechCollector collector;
    g_speechCollector = &collector;
    // The size includes the terminating zero. The samples and word starts arrive through
    // `speechCallback` before the collector is detached below.
    const espeak_ERROR made = espeak_Synth(utterance.text.c_str(), utterance.text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    g_speechCollector = nullptr;
    if (made != EE_OK) return speechError(3, "The text could not be spoken.");
    if (wordStarts) *wordStarts = std::move(collector.wordStarts);
    return wavBytes(collector.samples, g_speechSampleRate);
}

base::Result<std::unique_ptr<SpeechSynthesizer>> SpeechSynthesizer::make(AudioOutput output,
                                                                         std::filesystem::path scratchFolder) {
    {
        std::lock_guard lock(g_speechMutex);
        // Starting the engine here reports its absence when the object is made rather than at the
        // first `speak`.
        if (!initialiseSpeechLocked()) return speechError(1, "Speech is not available.", "espeak-ng did not start.");
    }
    if (auto made = base::FileManager::createDirectory(scratchFolder); !made) return made.error();
    return std::unique_ptr<SpeechSynthesizer>(new SpeechSynthesizer(std::move(output), std::move(scratchFolder)));
}

SpeechSynthesizer::~SpeechSynthesizer() {
    // The player goes first, as it plays the file removed next. The finish handler is not called,
    // and a failed removal is ignored.
    m_player.reset();
    std::error_code ec;
    std::filesystem::remove(m_scratch / "utterance.wav", ec);
}

base::Result<void> SpeechSynthesizer::speak(const Utterance& utterance) {
    // The old text is reported as cancelled before the new one is synthesised, so it stays stopped
    // even if a later step fails. It also frees the scratch file, which is about to be replaced.
    if (m_player) stopImmediately();
    std::vector<double> starts;
    auto wav = synthesise(utterance, &starts);
    if (!wav) return wav.error();
    const auto file = m_scratch / "utterance.wav";
    if (auto written = base::FileManager::writeAtomically(file, *wav); !written) return written.error();
    auto player = AudioPlayer::make(file, m_output);
    if (!player) return player.error();
    m_player = std::move(*player);
    m_wordStarts = std::move(starts);
    m_paused = false;
    // The handler holds a bare `this`; the weak pointer expires with the object and keeps a late
    // call from touching it.
    std::weak_ptr<bool> alive = m_alive;
    m_player->setFinishHandler([this, alive](bool) {
        if (!alive.expired()) finish(false);
    });
    m_player->play();
    return {};
}

bool SpeechSynthesizer::isSpeaking() const {
    return m_player && !m_paused;
}

void SpeechSynthesizer::pauseImmediately() {
    if (!m_player) return;
    // Drops a hold still waiting for its word, which would otherwise act after speech continues.
    m_boundaryTimer.reset();
    m_player->pause();
    m_paused = true;
}

void SpeechSynthesizer::stopImmediately() {
    if (!m_player) return;
    m_boundaryTimer.reset();
    m_player.reset();
    m_paused = false;
    // Called last, so the handler finds the speaker idle and may start another text from within
    // it.
    finish(true);
}

void SpeechSynthesizer::pauseAtWordBoundary() {
    holdAtNextWord(false);
}

void SpeechSynthesizer::stopAtWordBoundary() {
    holdAtNextWord(true);
}

void SpeechSynthesizer::holdAtNextWord(bool stop) {
    // Nothing is sounding, so no word will begin: a stop takes effect at once and a pause has
    // nothing to do.
    if (!m_player || m_paused) {
        if (stop) stopImmediately();
        return;
    }
    const double now = m_player->currentTime();
    // Finds the first start strictly later than now; the starts must be in ascending order. With
    // 0.0, 0.4 and 0.9, a time of 0.4 gives 0.9, and 1.0 gives none.
    const auto next = std::upper_bound(m_wordStarts.begin(), m_wordStarts.end(), now);
    if (next == m_wordStarts.end()) {
        // No word begins after this one: the text's end is the boundary.
        if (stop) stopImmediately();
        else pauseImmediately();
        return;
    }
    const double boundary = *next;
    // Assigning the timer replaces that of an earlier request, so the latest one decides between
    // pause and stop. The hold comes at the first poll at or after the boundary, not exactly on
    // it.
    m_boundaryTimer = base::Timer::schedule(kWordBoundaryPoll, true, [this, boundary, stop](base::Timer&) {
        if (!m_player || m_player->currentTime() < boundary) return;
        if (stop) stopImmediately();
        else pauseImmediately();
    });
}

void SpeechSynthesizer::continueSpeaking() {
    if (!m_player || !m_paused) return;
    m_paused = false;
    m_player->play();
}

void SpeechSynthesizer::finish(bool cancelled) {
    // For a cancelled text, `stopImmediately` has already cleared this state.
    if (!cancelled) {
        m_player.reset();
        m_boundaryTimer.reset();
        m_paused = false;
    }
    if (m_finish) {
        // Called through a copy, so the handler may set a new finish handler without destroying
        // the function that is running.
        auto handler = m_finish;
        handler(cancelled);
    }
}

} // namespace media
