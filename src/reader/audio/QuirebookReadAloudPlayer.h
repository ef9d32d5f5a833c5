#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Timer.h"
#include "media/AudioPlayer.h"
#include "media/NowPlaying.h"
#include "media/SpeechSynthesizer.h"
#include "reader/book/QBBook.h"
#include "reader/container/QuirebookContainer.h"

namespace corvane {

// What the player asks of the reading screen; held weakly, reached at each
// use. The reading screen implements it.
class QuirebookAudioPlayerCenter {
public:
    virtual ~QuirebookAudioPlayerCenter() = default;
    // The href of the chapter shown, as in the book's manifest; none before one is.
    virtual std::optional<std::string> currentChapterHref() const = 0;
    // Runs a page-script call in the page shown, without an answer.
    virtual void runPageScript(const std::string& script) = 0;
    // Runs a page-script call and hands its answer on (none: no page, no
    // value or a failure).
    virtual void evaluatePageScript(const std::string& script,
                                    std::function<void(std::optional<std::string>)> completion) = 0;
    // True when the chapter shown is the last of the reading order.
    virtual bool isOnLastChapter() const = 0;
    // Shows that chapter and marks the fragment being read.
    virtual void goToHrefWithAudioMark(const std::string& href, const std::string& fragmentId) = 0;
    // The recording stopped or paused: the page shown stops showing that it
    // plays (the fragment read stays marked).
    virtual void audioMarkPlaybackEnded() = 0;
    // Turns to the next or previous chapter and then runs `completion`; at
    // the book's end or start nothing turns and `completion` does not run.
    virtual void goToNextChapter(std::function<void()> completion) = 0;
    virtual void goToPreviousChapter(std::function<void()> completion) = 0;
};

// What the player is handed by its maker.
struct QuirebookReadAloudServices {
    // Where the sound goes (the device; a WAV file or nowhere in tests).
    media::AudioOutput output;
    // The stored rate index 0 ... 3 ("com.quirebook.kCurrentAudioRate");
    // none: 1, the normal pace.
    std::function<std::int64_t()> storedRateIndex;
    // Where speech keeps the sound of the sentence being read; empty: books
    // without recordings are not read aloud.
    std::filesystem::path speechFolder;
    // Puts the player on the desktop's media controls with these commands;
    // none, or none made (no session bus): no controls.
    std::function<std::unique_ptr<media::NowPlaying>(media::NowPlaying::Commands)> makeNowPlaying;
};

// Reads a book aloud. A book with media overlays plays them clip by clip: each SMIL "par" names a
// fragment of a chapter and a clip of an audio file. While a clip plays its
// fragment is marked; at its end (found by polling the position every 10 ms)
// the next "par" in document order plays, and after a chapter's last one the
// first of the next chapter. The polling stops when playback stops or the
// book ends. Audio files are read from inside the book's folder only. A
// book without them is spoken sentence by sentence (espeak-ng), the page
// handing out the sentences and marking the one read. Main thread only.
class QuirebookReadAloudPlayer : public QuirebookAudioPlayer {
public:
    // Its media controls, when made, last as long as the player: a closed
    // player answers no command.
    QuirebookReadAloudPlayer(std::shared_ptr<const QBBook> book, QuirebookReadAloudServices services);
    ~QuirebookReadAloudPlayer() override;

    void setCenter(std::weak_ptr<QuirebookAudioPlayerCenter> center) { m_center = std::move(center); }

    bool playing() const { return m_playing; }
    // Asks the page for the fragment to start at (its answer comes back as a
    // "play-audio" link, which the page turns into `playFromFragment`).
    void play();
    void pause();
    void togglePlay();
    void stop() override { stop(true); }
    void stop(bool immediate);
    // Index 0 ... 3: 0.5, 1.0, 1.5 or 2.0 times; any other index changes nothing.
    void setRate(std::int64_t index);
    // Speech: goes on where it paused, or starts the chapter's sentences
    // again (a page calls it when it has loaded while speech plays).
    void playText();
    bool isTextToSpeech() const { return m_isTextToSpeech; }
    media::SpeechSynthesizer* synthesizer() const { return m_synthesizer.get(); }
    static std::optional<float> utteranceRateForIndex(std::int64_t index);
    media::NowPlaying* nowPlaying() const { return m_nowPlaying.get(); }
    // The title of the contents entry of the chapter being read.
    std::optional<std::string> currentChapterTitle() const;
    // Starts at the fragment `fragmentId` of the chapter `href`.
    void playFromFragment(const std::string& href, const std::string& fragmentId);
    void playPrevChapter();
    void playNextChapter();

    // For tests and the player menu.
    const std::optional<std::string>& currentHref() const { return m_currentHref; }
    const std::optional<std::string>& currentFragment() const { return m_currentFragment; }
    bool isPollingClipEnd() const { return m_playingTimer != nullptr; }
    media::AudioPlayer* audioPlayer() const { return m_player.get(); }
    static std::optional<float> audioRateForIndex(std::int64_t index);

    // The audio file `audioSrc` of a SMIL file in `smilFolder`, when it lies
    // inside `bookFolder`; none otherwise.
    static std::optional<std::filesystem::path> audioPathInBook(const std::filesystem::path& bookFolder,
                                                               const std::string& smilFolder,
                                                               const std::string& audioSrc);

private:
    const QBSmilFile* smilFileForHref(const std::optional<std::string>& href) const;
    bool playFragment(const QBSmilElement* par);
    const QBSmilElement* nextAudioFragment();
    void startPlayerTimer();
    void playerTimerObserver();
    void clipFinished();
    void endPlayback();
    void recordingStopped();
    void speakNextSentence();
    void speakSentence(const std::string& href, const std::string& sentence);
    void updateNowPlayingInfo();

    std::shared_ptr<const QBBook> m_book;
    QuirebookReadAloudServices m_services;
    std::filesystem::path m_bookFolder;
    std::weak_ptr<QuirebookAudioPlayerCenter> m_center;
    bool m_playing = false;
    bool m_isTextToSpeech = false;
    // A clip's fragment was marked since the recording last stopped.
    bool m_recordingMarked = false;
    std::unique_ptr<media::SpeechSynthesizer> m_synthesizer;
    float m_utteranceRate = 0.5f;
    std::unique_ptr<media::AudioPlayer> m_player;
    std::optional<std::string> m_currentHref;
    std::optional<std::string> m_currentFragment;
    const QBSmilFile* m_currentSmilFile = nullptr;
    std::optional<std::string> m_currentAudioFile;
    double m_currentBeginTime = 0;
    double m_currentEndTime = 0;
    std::unique_ptr<base::Timer> m_playingTimer;
    std::unique_ptr<base::Timer> m_chapterTimer;
    // Completions handed to the reading screen hold this weakly.
    std::unique_ptr<media::NowPlaying> m_nowPlaying;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvane
