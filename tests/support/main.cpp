// The entry of every test binary: the thread that runs the tests is the main thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);

    // Nothing a test does may reach the real user's folders: the default
    // container, the settings and the keychain key all live under HOME.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-home-XXXXXX").string();
    const bool isolated = mkdtemp(pattern.data()) != nullptr;
    if (isolated) {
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
