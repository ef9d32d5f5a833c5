/*
 * Reads a book aloud in one of two ways: from recorded clips when the book has media overlays,
 * otherwise sentence by sentence through a speech synthesizer. With recordings, playFromFragment
 * starts the clip for a piece of text, and from then on a polling timer or the end of the audio
 * file leads through clipFinished to the next clip. With speech, the page supplies one sentence at
 * a time and the synthesizer's finish handler asks for the next. Both ways share m_playing, which
 * pause and stop clear and which the end-of-clip and end-of-sentence handlers check before they go
 * on. Callbacks given to the page, the audio objects and the system controls test a weak m_alive
 * before they touch the player.
 */
#include "reader/audio/QuirebookReadAloudPlayer.h"

#include <string_view>

#include "base/JSON.h"
#include "ui/MainThread.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Clip ends are found by polling: a clip ends within this of its clipEnd.
constexpr base::Duration kClipEndPollInterval{0.01};
// A chapter without media overlays reached by a tap waits this long before
// playback moves on to the next chapter.
constexpr base::Duration kChapterWithoutAudioDelay{1.0};

// The folder that holds the book: the one with "META-INF/container.xml"
// above the package document; the package's folder when none is found.
fs::path bookFolderOf(const QBBook& book) {
    // The package document's folder wins over the overlays' base path when both are known. From
    // /books/a/OEBPS the walk tries that folder, then /books/a, and so on up.
    std::optional<std::string> start = book.smils.basePath;
    if (book.opfResource && book.opfResource->fullHref) start = fs::path(*book.opfResource->fullHref).parent_path().string();
    if (!start) return {};
    std::error_code ec;
    for (fs::path folder = fs::path(*start); !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder / "META-INF" / "container.xml", ec)) return folder;
        // The root is its own parent, so without this check the loop would never end on an
        // absolute path.
        if (folder == folder.parent_path()) break;
    }
    return fs::path(*start);
}

// Removes each "../" without resolving it: "../text/c1.xhtml" becomes "text/c1.xhtml", but
// "a/../b" becomes "a/b". The search starts again from the front after each removal, so a "../"
// formed by joining the pieces is removed too.
std::string withoutParentSteps(std::string href) {
    for (auto at = href.find("../"); at != std::string::npos; at = href.find("../")) href.erase(at, 3);
    return href;
}

// The pointer returned points into par's own children, so it lives no longer than they do. Null
// means there is no such child.
const QBSmilElement* firstChild(const QBSmilElement& par, std::string_view name) {
    for (const auto& child : par.children) {
        if (child.name == name) return &child;
    }
    return nullptr;
}

} // namespace

// A null book is replaced by an empty one, so m_book is used without checks. bookFolderOf reads
// the member m_book, which must therefore be initialised before m_bookFolder. Without a
// makeNowPlaying service m_nowPlaying stays null and updateNowPlayingInfo does nothing.
QuirebookReadAloudPlayer::QuirebookReadAloudPlayer(std::shared_ptr<const QBBook> book,
                                                   QuirebookReadAloudServices services)
    : m_book(book ? std::move(book) : std::make_shared<const QBBook>()),
      m_services(std::move(services)),
      m_bookFolder(bookFolderOf(*m_book)) {
    if (!m_services.makeNowPlaying) return;
    // The commands run on the main queue and hold the player weakly.
    std::weak_ptr<bool> alive = m_alive;
    auto command = [this, alive](void (QuirebookReadAloudPlayer::*operation)()) {
        return [this, alive, operation] {
            if (!alive.expired()) (this->*operation)();
        };
    };
    media::NowPlaying::Commands commands;
    commands.play = command(&QuirebookReadAloudPlayer::play);
    commands.pause = command(&QuirebookReadAloudPlayer::pause);
    commands.togglePlayPause = command(&QuirebookReadAloudPlayer::togglePlay);
    commands.next = command(&QuirebookReadAloudPlayer::playNextChapter);
    commands.previous = command(&QuirebookReadAloudPlayer::playPrevChapter);
    m_nowPlaying = m_services.makeNowPlaying(std::move(commands));
    updateNowPlayingInfo();
}

QuirebookReadAloudPlayer::~QuirebookReadAloudPlayer() {
    // The controls first, so that no command arrives half way through.
    m_nowPlaying.reset();
    // A page that outlives the player does not go on showing it plays.
    recordingStopped();
}

// Table of contents entries are matched on the href without its "../" steps, and the first match
// gives the title. With no current chapter, no table or no match there is no title.
std::optional<std::string> QuirebookReadAloudPlayer::currentChapterTitle() const {
    if (!m_currentHref || !m_book->flatTableOfContents) return std::nullopt;
    const std::string href = withoutParentSteps(*m_currentHref);
    for (const auto& entry : *m_book->flatTableOfContents) {
        if (entry && entry->resource && entry->resource->href == href) return entry->title;
    }
    return std::nullopt;
}

void QuirebookReadAloudPlayer::updateNowPlayingInfo() {
    if (!m_nowPlaying) return;
    media::NowPlaying::Info info;
    info.title = currentChapterTitle();
    info.album = m_book->bookTitle();
    info.artist = m_book->leadAuthorName();
    info.playing = m_playing;
    // Speech has no known length or position, so these three are filled in for recordings only.
    if (!m_isTextToSpeech && m_player) {
        info.duration = m_player->duration();
        info.elapsed = m_player->currentTime();
        info.rate = m_player->rate();
    }
    m_nowPlaying->setInfo(info);
}

// Turns the stored speed index into a playback factor, so 2 gives 1.5. An index outside 0 to 3
// gives nothing, and setRate then leaves the rate as it was.
std::optional<float> QuirebookReadAloudPlayer::audioRateForIndex(std::int64_t index) {
    static constexpr float kRates[] = {0.5f, 1.0f, 1.5f, 2.0f};
    if (index < 0 || index > 3) return std::nullopt;
    return kRates[index];
}

// Resolves a clip's audio path against the overlay file's folder and accepts it only inside the
// book. With the book in /b/book and the overlay in /b/book/smil, "../audio/1.mp3" gives
// /b/book/audio/1.mp3 and is accepted, while "../../x.mp3" gives /b/x.mp3 and is refused.
std::optional<fs::path> QuirebookReadAloudPlayer::audioPathInBook(const fs::path& bookFolder,
                                                                  const std::string& smilFolder,
                                                                  const std::string& audioSrc) {
    if (bookFolder.empty() || audioSrc.empty() || audioSrc.find('\0') != std::string::npos) return std::nullopt;
    const fs::path source(audioSrc);
    if (source.is_absolute() || source.has_root_name()) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(bookFolder, ec);
    if (ec) return std::nullopt;
    // Links are followed, so a link inside the book cannot point out of it.
    const fs::path path = fs::weakly_canonical(fs::path(smilFolder) / source, ec);
    if (ec) return std::nullopt;
    // Both paths are canonical by now, so they can be compared as text. The comparison goes by
    // whole path components: a neighbour such as /b/book2 comes out as "../book2" and is not
    // mistaken for the book's folder.
    const auto relative = path.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return path;
}

const QBSmilFile* QuirebookReadAloudPlayer::smilFileForHref(const std::optional<std::string>& href) const {
    if (!href || href->empty()) return nullptr;
    const auto it = m_book->resources.resources.find(withoutParentSteps(*href));
    if (it == m_book->resources.resources.end()) return nullptr;
    return m_book->overlayFileOfResource(it->second);
}

// The synthesizer has its own, narrower scale for the same four indexes: index 1 is 0.5 here but
// 1.0 for a recording.
std::optional<float> QuirebookReadAloudPlayer::utteranceRateForIndex(std::int64_t index) {
    static constexpr float kRates[] = {0.42f, 0.5f, 0.53f, 0.56f};
    if (index < 0 || index > 3) return std::nullopt;
    return kRates[index];
}

void QuirebookReadAloudPlayer::play() {
    ui::checkMainThread("QuirebookReadAloudPlayer::play");
    if (!m_book->hasMediaOverlays()) {
        playText();
        return;
    }
    // For a recorded book the page is asked to start, and m_playing does not change here; it is
    // set once playFromFragment or playFragment runs.
    if (auto center = m_center.lock()) center->runPageScript("playAudio()");
}

void QuirebookReadAloudPlayer::pause() {
    // Cleared before anything is halted, so that a clip or sentence ending just now does not start
    // the next. The polling timer may keep running, but its observer returns at once while this is
    // false.
    m_playing = false;
    if (m_isTextToSpeech) {
        if (m_synthesizer && m_synthesizer->isSpeaking()) m_synthesizer->pauseAtWordBoundary();
        return;
    }
    if (m_player && m_player->isPlaying()) m_player->pause();
    recordingStopped();
    updateNowPlayingInfo();
}

// Also the step from one sentence to the next, called by the finish handler. A paused synthesizer
// continues its sentence; one that is still speaking is stopped and the page's sentence index
// reset; otherwise the next sentence is fetched. Without a speech folder nothing happens.
void QuirebookReadAloudPlayer::playText() {
    if (m_services.speechFolder.empty()) return;
    if (m_synthesizer && m_synthesizer->isPaused()) {
        m_playing = true;
        m_synthesizer->continueSpeaking();
        return;
    }
    if (m_synthesizer && m_synthesizer->isSpeaking()) {
        m_synthesizer->stopAtWordBoundary();
        if (auto center = m_center.lock()) center->runPageScript("resetCurrentSentenceIndex()");
    }
    speakNextSentence();
}

void QuirebookReadAloudPlayer::speakNextSentence() {
    auto center = m_center.lock();
    if (!center) return;
    // The class comes from the book: it reaches the script as a JSON string.
    const std::string script = "getSentenceWithIndex(" + nlohmann::json(m_book->playingFragmentClass()).dump() + ")";
    std::weak_ptr<bool> alive = m_alive;
    // The answer may come after the player or the centre has gone, so both are checked again
    // inside. No sentence, or an empty one, means the chapter is finished: reading moves to the
    // next chapter, or stops on the last.
    center->evaluatePageScript(script, [this, alive](std::optional<std::string> sentence) {
        if (alive.expired()) return;
        auto center = m_center.lock();
        if (!center) return;
        if (sentence && !sentence->empty()) {
            if (auto href = center->currentChapterHref()) speakSentence(*href, *sentence);
            return;
        }
        if (center->isOnLastChapter()) {
            stop(false);
        } else {
            center->goToNextChapter({});
        }
    });
}

void QuirebookReadAloudPlayer::speakSentence(const std::string& href, const std::string& sentence) {
    m_isTextToSpeech = true;
    m_playing = true;
    m_currentHref = href;
    // The synthesizer is made at the first sentence and then kept. Its rate is set here, before
    // the first speak call, from the stored index, or from index 1 when no source for it was
    // given.
    if (!m_synthesizer) {
        auto made = media::SpeechSynthesizer::make(m_services.output, m_services.speechFolder);
        if (!made) {
            m_playing = false;
            return;
        }
        m_synthesizer = std::move(*made);
        std::weak_ptr<bool> alive = m_alive;
        m_synthesizer->setFinishHandler([this, alive](bool cancelled) {
            // A cancelled sentence does not lead on to the next, so stopping the speech does not
            // set off more of it.
            if (!alive.expired() && !cancelled && m_playing) playText();
        });
        setRate(m_services.storedRateIndex ? m_services.storedRateIndex() : 1);
    }
    const std::string language = m_book->metadata.language;
    if (auto spoken = m_synthesizer->speak({sentence, m_utteranceRate, language}); !spoken) m_playing = false;
    updateNowPlayingInfo();
}

void QuirebookReadAloudPlayer::togglePlay() {
    if (m_playing) pause();
    else play();
}

// The flag chooses only how speech ends, at once or at the next word boundary; a recording is
// paused either way. m_playing is cleared first so that a finish reported during the stop starts
// nothing.
void QuirebookReadAloudPlayer::stop(bool immediate) {
    m_playing = false;
    recordingStopped();
    if (m_synthesizer) {
        if (immediate) m_synthesizer->stopImmediately();
        else m_synthesizer->stopAtWordBoundary();
    }
    if (m_player && m_player->isPlaying()) m_player->pause();
    // Nothing polls a stopped player, and no chapter change comes after it.
    m_playingTimer.reset();
    m_chapterTimer.reset();
}

void QuirebookReadAloudPlayer::setRate(std::int64_t index) {
    const auto rate = audioRateForIndex(index);
    if (rate && m_player) m_player->setRate(*rate);
    // A sentence being spoken keeps its pace; the next one takes the new one.
    if (const auto utterance = utteranceRateForIndex(index)) m_utteranceRate = *utterance;
    updateNowPlayingInfo();
}

void QuirebookReadAloudPlayer::playFromFragment(const std::string& href, const std::string& fragmentId) {
    ui::checkMainThread("QuirebookReadAloudPlayer::playFromFragment");
    m_isTextToSpeech = false;
    stop(false);
    const QBSmilFile* smil = smilFileForHref(href);
    // A second request for the same chapter without a recording ends here, after the stop above,
    // and so just halts playback.
    if (!smil && m_currentHref == href) return;
    m_playing = true;
    m_currentHref = href;
    // The page reports the bare id; clips name it as "chapter#id", and the
    // search compares the part after "#" exactly.
    m_currentFragment = fragmentId;
    m_currentSmilFile = smil;
    if (!smil) {
        std::weak_ptr<bool> alive = m_alive;
        m_chapterTimer = base::Timer::schedule(kChapterWithoutAudioDelay, false, [this, alive](base::Timer&) {
            if (alive.expired()) return;
            // If playback was paused during the wait, m_playing is false and the chapter stays.
            if (m_playing) playNextChapter();
        });
        return;
    }
    const QBSmilElement* par = QBSmilFile::parElementMatchingTextSource(m_currentFragment, smil->data);
    // Polling starts only once a clip is really playing. It then serves the clips that follow as
    // well.
    if (par && playFragment(par)) startPlayerTimer();
    else endPlayback();
}

// Starts the clip of one text and audio pair and marks its text on the page. It returns false when
// nothing could be started, and the callers then end playback.
bool QuirebookReadAloudPlayer::playFragment(const QBSmilElement* par) {
    if (!par) {
        endPlayback();
        return false;
    }
    const QBSmilElement* text = firstChild(*par, "text");
    const QBSmilElement* audio = firstChild(*par, "audio");
    std::optional<std::string> textSrc;
    if (text) {
        if (auto it = text->attributes.find("src"); it != text->attributes.end()) textSrc = it->second;
    }
    std::optional<std::string> audioSrc;
    if (audio) {
        if (auto it = audio->attributes.find("src"); it != audio->attributes.end()) audioSrc = it->second;
    }
    m_currentBeginTime = audio ? QBSmilFile::clockValueSeconds(audio->attributeValue("clipBegin", "")) : 0;
    // An end of 0 means that no clip end is watched, so the clip runs to the end of its file.
    m_currentEndTime = audio ? QBSmilFile::clockValueSeconds(audio->attributeValue("clipEnd", "")) : 0;

    // Clips from the same file share one player. Opening it again for each clip would lose the
    // position and with it the seamless step to the next clip.
    const bool keep = m_player && (!audioSrc || audioSrc == m_currentAudioFile);
    if (!keep) {
        m_currentAudioFile = audioSrc;
        if (!audioSrc || !m_currentSmilFile || !m_currentSmilFile->resource) return false;
        const auto folder = m_currentSmilFile->resource->folderPath();
        if (!folder) return false;
        const auto path = audioPathInBook(m_bookFolder, *folder, *audioSrc);
        if (!path) return false;
        auto made = media::AudioPlayer::make(*path, m_services.output);
        if (!made) return false;
        m_player = std::move(*made);
        // A new player does not know the speed chosen earlier, so it is set again before play.
        setRate(m_services.storedRateIndex ? m_services.storedRateIndex() : 1);
        std::weak_ptr<bool> alive = m_alive;
        // Catches a clip that ends with its file. Polling waits for a time beyond the clip's end,
        // which the position may never reach there.
        m_player->setFinishHandler([this, alive](bool) {
            if (!alive.expired()) clipFinished();
        });
    }
    if (!m_player) return false;

    // A clip that continues where the last one ended plays on without a seek.
    const double now = m_player->currentTime();
    // If a clip ended at 5.51 and the next runs from 5.5 to 8.0, the position already lies inside
    // it and nothing jumps. If the next starts at 7.0, or ends before 5.51, the player seeks to
    // its start.
    if (now < m_currentBeginTime || (m_currentEndTime > 0 && now > m_currentEndTime)) {
        m_player->setCurrentTime(m_currentBeginTime);
    }
    m_player->play();
    m_playing = true;
    updateNowPlayingInfo();

    if (textSrc && m_currentHref) {
        const auto hash = textSrc->find('#');
        // "c1.xhtml#s12" gives "s12"; a source without "#" gives an empty fragment.
        const std::string fragment = hash == std::string::npos ? std::string() : textSrc->substr(hash + 1);
        if (auto center = m_center.lock()) {
            // Remembered so that recordingStopped tells the page once, and only if a mark was set.
            m_recordingMarked = true;
            center->goToHrefWithAudioMark(*m_currentHref, fragment);
        }
    }
    return true;
}

// Finds the clip after m_currentFragment and makes it the current one, moving through the reading
// order when a chapter has no more. An empty m_currentFragment asks for a chapter's first clip.
// Null means the book is done or the next chapter has no overlay.
const QBSmilElement* QuirebookReadAloudPlayer::nextAudioFragment() {
    // Bounded by the number of chapters: each round moves one chapter on.
    for (std::size_t rounds = 0; rounds <= m_book->spine.spineReferences.size(); ++rounds) {
        const QBSmilFile* smil = smilFileForHref(m_currentHref);
        if (!smil) return nullptr;
        // Set before the clip is returned, because playFragment resolves the audio path against
        // this file's folder.
        m_currentSmilFile = smil;
        const QBSmilElement* par = m_currentFragment
                                       ? QBSmilFile::parElementAfterTextSource(m_currentFragment, smil->data)
                                       : QBSmilFile::parElementMatchingTextSource(std::nullopt, smil->data);
        if (par) {
            const QBSmilElement* text = firstChild(*par, "text");
            m_currentFragment.reset();
            if (text) {
                if (auto it = text->attributes.find("src"); it != text->attributes.end()) m_currentFragment = it->second;
            }
            return par;
        }
        // The chapter is done: on to the next one in the reading order.
        const auto& spine = m_book->spine.spineReferences;
        std::optional<std::string> next;
        for (std::size_t i = 0; i < spine.size(); ++i) {
            if (spine[i].resource && spine[i].resource->href == m_currentHref) {
                if (i + 1 < spine.size() && spine[i + 1].resource) next = spine[i + 1].resource->href;
                break;
            }
        }
        m_currentHref = next;
        m_currentFragment.reset();
        if (!m_currentHref) return nullptr;
    }
    return nullptr;
}

void QuirebookReadAloudPlayer::startPlayerTimer() {
    m_playingTimer = base::Timer::schedule(kClipEndPollInterval, true, [this](base::Timer&) { playerTimerObserver(); });
}

void QuirebookReadAloudPlayer::playerTimerObserver() {
    if (!m_player || !m_playing || m_currentEndTime <= 0) return;
    if (m_player->currentTime() > m_currentEndTime) clipFinished();
}

// Both the polling timer and the player's finish handler end up here. After a pause or stop the
// call is ignored.
void QuirebookReadAloudPlayer::clipFinished() {
    if (!m_playing) return;
    if (!playFragment(nextAudioFragment())) endPlayback();
}

// Can run twice in a row, as when playFragment gets null and clipFinished then sees false. The
// second run changes nothing, since the mark is already cleared and the timer gone.
void QuirebookReadAloudPlayer::endPlayback() {
    // The book's end (or a chapter without audio after a chapter's end).
    m_playing = false;
    if (m_player && m_player->isPlaying()) m_player->pause();
    recordingStopped();
    m_playingTimer.reset();
}

void QuirebookReadAloudPlayer::recordingStopped() {
    // Only a recording that played has marked the page as playing.
    if (!m_recordingMarked) return;
    m_recordingMarked = false;
    if (auto center = m_center.lock()) center->audioMarkPlaybackEnded();
}

void QuirebookReadAloudPlayer::playPrevChapter() {
    // Stopped first, so that the old clip's end is not acted on while the page changes chapter.
    // The completion starts again only if playback is still wanted by then.
    m_playingTimer.reset();
    auto center = m_center.lock();
    if (!center) return;
    std::weak_ptr<bool> alive = m_alive;
    center->goToPreviousChapter([this, alive] {
        if (!alive.expired() && m_playing) play();
    });
}

// Works as playPrevChapter does. It is also called when the wait on a chapter without a recording
// is over; m_playing is still true then, so playback goes on in the next chapter.
void QuirebookReadAloudPlayer::playNextChapter() {
    m_playingTimer.reset();
    auto center = m_center.lock();
    if (!center) return;
    std::weak_ptr<bool> alive = m_alive;
    center->goToNextChapter([this, alive] {
        if (!alive.expired() && m_playing) play();
    });
}

} // namespace corvane
