#pragma once

// A throw-away certificate authority with crew identities, made fresh by
// tests/fixtures/signing/make-test-ca.sh in a folder of the test's choosing.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

inline constexpr const char* kTestAuthorityPassphrase = "crew-pass";

// True when the script made every file.
inline bool makeTestAuthority(const std::filesystem::path& dir) {
    std::string script = std::string(CORVANE_FIXTURES_DIR) + "/signing/make-test-ca.sh";
    std::string folder = dir.string();
    std::string sh = "sh";
    std::vector<char*> argv = {sh.data(), script.data(), folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(dir / "noSign.p12");
}

inline std::string readTestFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace testsupport
