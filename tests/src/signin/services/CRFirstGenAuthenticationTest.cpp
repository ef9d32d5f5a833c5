/*
 * Checks how login and service credentials travel between preferences, the keychain and a running
 * CRFirstGenAuthentication. A restart is imitated by building a second object over the same
 * environment, which shows what was really stored rather than just held in memory. The last test
 * covers keychains that cannot store anything.
 */
#include <gtest/gtest.h>

#include "signin/services/CRFirstGenAuthentication.h"
#include "src/signin/services/SigninTestSupport.h"

namespace corvane {
namespace {

class CRFirstGenAuthenticationTest : public ::testing::Test {
protected:
    testing::SigninEnvironment env;
    CRPreferences& prefs() { return *env.prefs; }
};

TEST_F(CRFirstGenAuthenticationTest, PlainSettingsMoveIntoTheKeychainAndSurviveARestart) {
    prefs().setUser(std::string("captain"));
    prefs().setPassword(std::string("s3cret"));
    {
        // The inner scope destroys this object before the defaults file is read and the next one
        // is built, so nothing can be carried over in memory.
        CRFirstGenAuthentication auth(prefs(), env.keychain());
        EXPECT_EQ(auth.user(), "captain");
        EXPECT_EQ(auth.password(), "s3cret");
        EXPECT_EQ(prefs().user(), std::optional<std::string>(""));
        EXPECT_FALSE(prefs().password().has_value());
    }
    // Nothing of the password is left in the user-defaults file.
    EXPECT_EQ(testsupport::readFile(env.defaultsFile()).find("s3cret"), std::string::npos);
    // The plain settings are emptied by now, so these values can only come from the keychain.
    CRFirstGenAuthentication afterRestart(prefs(), env.keychain());
    EXPECT_EQ(afterRestart.user(), "captain");
    EXPECT_EQ(afterRestart.password(), "s3cret");

    // An empty setting keeps the keychain's name; none keeps it too but still empties the setting.
    prefs().setUser(std::string(""));
    EXPECT_EQ(afterRestart.user(), "captain");
    prefs().setUser(std::string("left-over"));
    ASSERT_TRUE(afterRestart.setUser(std::nullopt).ok());
    EXPECT_EQ(afterRestart.user(), "captain");
    EXPECT_EQ(prefs().user(), std::optional<std::string>(""));
}

TEST_F(CRFirstGenAuthenticationTest, LogoutForgetsTheLoginOnlyAndTenantDefaults) {
    CRFirstGenAuthentication auth(prefs(), env.keychain());
    ASSERT_TRUE(auth.setUser(std::string("fo")).ok());
    ASSERT_TRUE(auth.setPassword(std::string("pw")).ok());
    prefs().setServiceUser(std::string("svc"));
    prefs().setServicePassword(std::string("svcpw"));
    // Takes up the managed service values, so they must be in the preferences before this call. It
    // also fills in the tenant, which this test never sets, and writes it back to the preferences.
    auth.configureCredentialsItems();
    EXPECT_EQ(auth.tenant(), "default");
    EXPECT_EQ(prefs().tenant(), std::optional<std::string>("default"));

    auth.logout();
    EXPECT_EQ(auth.user(), "");
    EXPECT_EQ(auth.password(), "");
    EXPECT_EQ(auth.serviceUser(), "svc");
    EXPECT_EQ(auth.servicePassword(), "svcpw");
    // A new object proves that logout cleared the stored login too, not just the copy held by
    // auth.
    CRFirstGenAuthentication fresh(prefs(), env.keychain());
    EXPECT_EQ(fresh.user(), "");
    EXPECT_EQ(fresh.serviceUser(), "svc");
}

TEST_F(CRFirstGenAuthenticationTest, ServiceAccountNeedsBothManagedValues) {
    CRFirstGenAuthentication auth(prefs(), env.keychain());
    // An old pair is stored first, so the empty results below show that an incomplete managed pair
    // removes existing credentials rather than leaving them in use.
    ASSERT_TRUE(auth.setServiceUser(std::string("old")).ok());
    ASSERT_TRUE(auth.setServicePassword(std::string("oldpw")).ok());
    prefs().setServiceUser(std::string("svc"));
    prefs().setServicePassword(std::nullopt);
    auth.configureCredentialsItems();
    EXPECT_EQ(auth.serviceUser(), "");
    EXPECT_EQ(auth.servicePassword(), "");
    EXPECT_EQ(CRFirstGenAuthentication(prefs(), env.keychain()).serviceUser(), "");
}

TEST_F(CRFirstGenAuthenticationTest, AKeychainThatCannotWriteIsReported) {
    // A keychain whose store lies below a file cannot be written; with none
    // handed in, nothing can be kept either.
    testsupport::writeFile(env.root() / "blocker", "x");
    const struct {
        const char* name;
        std::shared_ptr<sec::Keychain> keychain;
    } rows[] = {
        {"unwritable", std::make_shared<sec::Keychain>(env.root() / "blocker" / "items.db", env.root() / "blocker" / "key")},
        {"none", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own object: a password remembered from the first row would make the
        // second row's first call look unchanged and succeed.
        CRFirstGenAuthentication auth(prefs(), row.keychain);
        // The failure concerns storage only, as the value is still taken into memory. Since a
        // repeat of the same value then returns ok, ok alone does not prove that the password was
        // stored.
        auto r = auth.setPassword(std::string("pw"));
        EXPECT_FALSE(r.ok());
        // The running app keeps what it was given.
        EXPECT_EQ(auth.password(), "pw");
        // The same value again needs no write.
        EXPECT_TRUE(auth.setPassword(std::string("pw")).ok());
    }
}

} // namespace
} // namespace corvane
