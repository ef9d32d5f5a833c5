/*
 * Checks that the current network name is empty, not an error, when the system bus cannot be
 * reached.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "wifi/WifiNetworkName.h"

namespace {

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // Copied before setenv, which may invalidate the pointer getenv gave.
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Not copied: the name must outlive this object.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(NetworkManagerWifiName, NoSystemBusMeansNoNetwork) {
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
    EXPECT_EQ(wifi::makeNetworkManagerWifiName()->currentSSID(), "");
}

} // namespace
