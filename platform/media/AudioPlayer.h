#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"

namespace media {

// Where played audio goes: the default sound device, a WAV file written at
// the real-time pace (its timeline is what was heard), or nowhere at that pace.
struct AudioOutput {
    enum class Kind { defaultDevice, wavFile, null };
    Kind kind = Kind::defaultDevice;
    std::filesystem::path wavPath; // for wavFile

    static AudioOutput defaultDevice() { return {}; }
    static AudioOutput wavFile(std::filesystem::path path) { return {Kind::wavFile, std::move(path)}; }
    static AudioOutput null() { return {Kind::null, {}}; }
};

// Plays one audio file: play, pause, stop, exact seeks, and a rate of 0.5 to
// 2.0 that keeps the pitch. Made and used on the main thread; the end of the
// file and a failure of the stream are told on the main queue, and not at
// all once the player is gone.
class AudioPlayer {
public:
    static constexpr const char* kErrorDomain = "AudioPlayer";
    static constexpr float kMinimumRate = 0.5f;
    static constexpr float kMaximumRate = 2.0f;

    // The player of the file, ready to play at its start; an error when the
    // file cannot be read or holds no audio.
    static base::Result<std::unique_ptr<AudioPlayer>> make(const std::filesystem::path& file, AudioOutput output);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void play();
    void pause();
    // Pauses and goes back to the start.
    void stop();
    bool isPlaying() const;

    // Seconds from the file's start.
    double currentTime() const;
    // Moves to that time exactly, not to the nearest key frame.
    void setCurrentTime(double seconds);
    double duration() const;

    float rate() const;
    // Taken into 0.5 ... 2.0.
    void setRate(float rate);

    // Called, on the main queue, when the file has played to its end
    // (`successfully`) or the stream failed (not).
    void setFinishHandler(std::function<void(bool successfully)> handler);

    // Stands for the real device in tests: what a player made with that
    // output would use, without making one.
    static std::string sinkDescription(const AudioOutput& output);

    // Defined in the source only; named here for its stream callbacks.
    struct Impl;

private:
    explicit AudioPlayer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

} // namespace media
