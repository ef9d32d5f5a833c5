#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace media {

// What is playing, for the desktop's media controls (MPRIS over D-Bus), and
// the commands they send back: play, pause, toggle, next, previous. Only
// with a session bus; without one there are no controls. Destroying it
// takes the controls away: no command reaches an owner that has gone.
// Made and used on the main thread; commands arrive on the main queue.
class NowPlaying {
public:
    struct Info {
        std::optional<std::string> title;
        std::optional<std::string> album;
        std::optional<std::string> artist;
        std::optional<double> duration; // seconds
        std::optional<double> elapsed; // seconds
        double rate = 1.0;
        bool playing = false;
        bool operator==(const Info&) const = default;
    };
    struct Commands {
        std::function<void()> play;
        std::function<void()> pause;
        std::function<void()> togglePlayPause;
        std::function<void()> next;
        std::function<void()> previous;
    };

    // On the bus at `busAddress` (none: the session bus of the environment)
    // under "org.mpris.MediaPlayer2." + `instanceName`; none without a bus.
    static std::unique_ptr<NowPlaying> connect(std::optional<std::string> busAddress, const std::string& instanceName,
                                               Commands commands);
    ~NowPlaying();
    NowPlaying(const NowPlaying&) = delete;
    NowPlaying& operator=(const NowPlaying&) = delete;

    void setInfo(const Info& info);
    Info info() const;
    const std::string& busName() const { return m_busName; }

    struct State;

private:
    NowPlaying(std::shared_ptr<State> state, std::string busName)
        : m_state(std::move(state)), m_busName(std::move(busName)) {}
    std::shared_ptr<State> m_state;
    std::string m_busName;
};

} // namespace media
