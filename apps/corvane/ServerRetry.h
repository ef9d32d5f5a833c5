#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/SequenceChecker.h"

namespace base {
class Timer;
}

namespace corvane {

class CRAuthenticationController;
class CRBackendConnectivity;
class CRCurrentServer;
class CRInternetReachability;
class CRPreferences;

// What the retry needs; all required but the credentials.
struct ServerRetryInputs {
    CRPreferences& preferences;
    std::shared_ptr<CRAuthenticationController> authentication;
    // The owner of the current server, which keeps the address once it answers.
    std::shared_ptr<CRCurrentServer> currentServer;
    // The server the start-up could not reach, and the user given with it.
    std::string server;
    std::optional<std::string> user;
    std::optional<std::string> password;
    // Told on the main queue once the server answered (and, given a user
    // while nobody was signed in, after that sign-in's outcome).
    std::function<void()> reached;
};

// Started when the server could not be reached at start-up: the app goes on
// with what it holds and this checks the server again, first after
// kFirstPause, then after a pause that doubles up to kLongestPause, and at
// once when the device's network path changes. Once the server answers, its
// address is kept as the user's choice; a user given on the command line
// while nobody is signed in is signed in then, which makes it the current
// server. Main queue only.
class ServerRetry : public std::enable_shared_from_this<ServerRetry> {
public:
    static constexpr double kFirstPause = 5.0;
    static constexpr double kLongestPause = 300.0;

    static std::shared_ptr<ServerRetry> start(ServerRetryInputs inputs);
    ~ServerRetry();
    ServerRetry(const ServerRetry&) = delete;
    ServerRetry& operator=(const ServerRetry&) = delete;

    bool hasReached() const { return m_reached; }

private:
    explicit ServerRetry(ServerRetryInputs inputs);
    void schedule(double pause);
    void check();
    void answered(bool reached, std::string baseURL);

    ServerRetryInputs m_inputs;
    base::SequenceChecker m_sequence{"ServerRetry"};
    std::unique_ptr<CRBackendConnectivity> m_connectivity;
    std::unique_ptr<CRInternetReachability> m_reachability;
    std::unique_ptr<base::Timer> m_timer;
    double m_pause = kFirstPause;
    bool m_checking = false;
    bool m_reached = false;
};

} // namespace corvane
