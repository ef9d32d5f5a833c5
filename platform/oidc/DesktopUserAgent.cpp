#include "oidc/DesktopUserAgent.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "oidc/OIDCErrors.h"

extern char** environ;

namespace oidc {

base::Result<void> DesktopUserAgent::presentURL(const std::string& url) {
    std::string program = m_opener;
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    // The opener (and the browser it may start, which outlives it) gets the
    // standard streams and nothing else of this process: an inherited socket
    // of the app would stay open, whatever the app does with it, for as long
    // as that browser runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return generalError(GeneralErrorCode::kBrowserOpenError, "The browser could not be opened");
    }
    // The opener returns quickly; reap it without holding up the caller.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

} // namespace oidc
