// The entry of every test binary: the thread that runs the tests is the main thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);

    // Nothing a test does may reach the real user's folders: the default
    // container, the settings and the keychain key all live under HOME.
    // Crash tests run their binary again and kill it, so a child cannot clean
    // up after itself: its home is made inside its parent's, which the parent
    // removes.
    const char* parentHome = std::getenv("CORVANE_TEST_HOME");
    const std::filesystem::path base = parentHome != nullptr && std::filesystem::is_directory(parentHome)
                                           ? std::filesystem::path(parentHome)
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "corvane-home-XXXXXX").string();
    const bool isolated = mkdtemp(pattern.data()) != nullptr;
    if (isolated) {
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
