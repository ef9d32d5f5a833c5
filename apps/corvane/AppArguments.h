#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the command line asks of a run of the app.
struct AppArguments {
    std::optional<std::string> container;
    std::optional<std::string> managedConfig;
    std::optional<std::string> resources;
    std::optional<std::string> server;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> tenant;
    std::vector<std::string> files;
    // Serve the screens to a browser after the start-up (until interrupted).
    bool frontEnd = false;
    bool frontEndExitAfterStart = false;
    // Run one synchronisation after the sign-in and print its outcome.
    bool synchronize = false;
    std::optional<std::string> frontEndPort;
    // The system version the app claims ("17.0" shows the classic tab bar).
    std::optional<std::string> systemVersion;
};

// None when an argument is unknown, lacks its value or a port is out of range.
std::optional<AppArguments> parseAppArguments(int argc, char** argv);
void printAppUsage();

} // namespace corvane
