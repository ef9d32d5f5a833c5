#pragma once

#include <optional>

#include "AppArguments.h"

namespace corvane {

class CRCoreServices;
class CRPreferences;
struct CRAppSynchronization;

// What the command line's steps against a server run with; all required.
struct ServerStepsInputs {
    const AppArguments& arguments;
    CRPreferences& preferences;
    CRCoreServices& services;
    CRAppSynchronization& synchronization;
};

struct ServerStepsOutcome {
    // The failures counted; none when a step the others need failed.
    std::optional<int> failures;
    // The first step failed: the back end did not answer at all, so the app
    // may go on with what it holds and try again later.
    bool unreachable = false;
};

// Given a server, user and password: reaches the back end, signs in, checks
// the server's status, fetches the files asked for and runs a
// synchronisation when asked, printing one line per step.
ServerStepsOutcome runServerSteps(const ServerStepsInputs& inputs);

} // namespace corvane
