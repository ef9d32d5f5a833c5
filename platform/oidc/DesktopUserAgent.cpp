#include "oidc/DesktopUserAgent.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "oidc/OIDCErrors.h"

extern char** environ;

namespace oidc {

base::Result<void> DesktopUserAgent::presentURL(const std::string& url) {
    std::string program = m_opener;
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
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
