// The entry of every test binary: the thread that runs the tests is the main thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

constexpr const char* kHomePrefix = "corvane-home-";

// A binary that crashed never reached its clean-up, so its home stays behind.
// Every home is named after the process that made it; a later run removes the
// homes whose process is gone. A reused process id only delays the removal.
void removeHomesOfEndedRuns(const std::filesystem::path& base) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kHomePrefix, 0) != 0) continue;
        const std::string rest = name.substr(std::char_traits<char>::length(kHomePrefix));
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        char* parsedEnd = nullptr;
        const long pid = std::strtol(rest.c_str(), &parsedEnd, 10);
        if (parsedEnd != rest.c_str() + dash || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        std::filesystem::remove_all(it->path(), removeError);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);

    // Nothing a test does may reach the real user's folders: the default
    // container, the settings and the keychain key all live under HOME.
    // Crash tests run their binary again and kill it, so a child cannot clean
    // up after itself: its home is made inside its parent's, which the parent
    // removes.
    const char* parentHome = std::getenv("CORVANE_TEST_HOME");
    const bool nested = parentHome != nullptr && std::filesystem::is_directory(parentHome);
    const std::filesystem::path base = nested ? std::filesystem::path(parentHome) : std::filesystem::temp_directory_path();
    if (!nested) removeHomesOfEndedRuns(base);
    std::string pattern = (base / (kHomePrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    const bool isolated = mkdtemp(pattern.data()) != nullptr;
    if (isolated) {
        // And the temporary files of a test go under its home as well: a
        // crash or death test's child, run again and ended, leaves its own
        // in its parent's home, which goes with the parent.
        const std::string temporary = pattern + "/tmp";
        if (::mkdir(temporary.c_str(), 0700) == 0) setenv("TMPDIR", temporary.c_str(), 1);
        setenv("CORVANE_TEST_HOME", pattern.c_str(), 1);
        setenv("HOME", pattern.c_str(), 1);
        setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
        unsetenv("CORVANE_CONTAINER");
        unsetenv("CORVANE_MANAGED_CONFIG");
        // Nor the user's keyring: without a session bus the keychain keeps to
        // its file under HOME. Tests of the Secret Service start their own bus.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
    }
    int result = RUN_ALL_TESTS();
    if (isolated) {
        std::error_code ec;
        std::filesystem::remove_all(pattern, ec);
    }
    return result;
}
