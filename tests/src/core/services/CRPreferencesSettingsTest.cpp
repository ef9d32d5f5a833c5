/*
 * Checks the getters and setters of a started preferences object: how stored values convert, which
 * defaults they answer with, which values are computed from others and what is kept across starts.
 * Tests write raw keys to put the store into a given state, then read through the named getters,
 * or the other way round. Another start() on the same environment gives a second instance over the
 * same stored data, which separates persisted values from those held in memory.
 */
#include <gtest/gtest.h>

#include "CRPreferencesTestSupport.h"

namespace corvane {
namespace {
using base::Value;
using testing::PreferencesEnvironment;

// Each test gets a fresh environment with one started instance. m_env is declared first, so it is
// destroyed last and outlives the preferences that work on it.
class CRPreferencesSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { m_prefs = m_env.start(); }
    PreferencesEnvironment m_env;
    std::unique_ptr<CRPreferences> m_prefs;
};

// Reads never fail: a value that does not fit gives false or 0. Text is read leniently as a
// number, so "42abc" gives 42, but as a boolean "YES" and "1" count while "true" does not.
// Fractions are cut off, so 0.25 is 0 as an integer yet true as a boolean.
TEST_F(CRPreferencesSettingsTest, TypedReadsConvertStoredValues) {
    struct Case {
        Value stored;
        bool asBool;
        std::int64_t asInt;
        double asDouble;
    } cases[] = {
        {Value(), false, 0, 0.0},
        {Value(true), true, 1, 1.0},
        {Value(0.25), true, 0, 0.25},
        {Value(std::int64_t{-3}), true, -3, -3.0},
        {Value("YES"), true, 0, 0.0},
        {Value("1"), true, 1, 1.0},
        {Value("true"), false, 0, 0.0},
        {Value("42abc"), false, 42, 42.0},
        {Value(base::ValueArray{1}), false, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.debugDescription());
        m_prefs->setObjectForKey(c.stored, "k");
        EXPECT_EQ(m_prefs->boolForKey("k"), c.asBool);
        EXPECT_EQ(m_prefs->integerForKey("k"), c.asInt);
        EXPECT_DOUBLE_EQ(m_prefs->doubleForKey("k"), c.asDouble);
    }
    // Conversion works in one direction only: text can be read as a number, but a stored number is
    // not offered as text.
    m_prefs->setObjectForKey(Value(5), "n");
    EXPECT_FALSE(m_prefs->stringForKey("n").has_value()) << "no conversion to text";
    EXPECT_FALSE(m_prefs->tenant().has_value());
}

// Several keys in one write: plain values reach the settings file (a null
// one removes its key), a secret the keychain only, as with the setters one
// by one; the next start reads them all back.
TEST_F(CRPreferencesSettingsTest, SeveralKeysAreWrittenTogether) {
    // Stored beforehand so that the null entry below has something to remove.
    m_prefs->setObjectForKey(Value("old"), "gone");
    m_prefs->setObjectsForKeys({{"moduleA", Value(true)},
                                {"moduleB", Value(false)},
                                {"gone", Value()},
                                {"key_password", Value("Secret-Pw-1")}});
    auto again = m_env.start();
    EXPECT_TRUE(again->boolForKey("moduleA"));
    // boolForKey() answers false for a missing key too, so only the object read proves that the
    // false was really stored.
    EXPECT_TRUE(again->objectForKey("moduleB").has_value());
    EXPECT_FALSE(again->boolForKey("moduleB"));
    EXPECT_FALSE(again->objectForKey("gone").has_value());
    EXPECT_EQ(again->stringForKey("key_password"), std::optional<std::string>("Secret-Pw-1"));
    EXPECT_TRUE(m_env.defaults().objectForKey("key_password").isNull()) << "a secret stays out of the settings file";
}

// Some getters save their default on first read and others only answer it. Each row holds both the
// answer and what must lie under the key afterwards.
TEST_F(CRPreferencesSettingsTest, DefaultsThatAreNotThePlainRule) {
    struct Case {
        const char* name;
        // Wraps every getter into one signature, so booleans and integers can share the table.
        std::function<Value(CRPreferences&)> read;
        const char* key;
        Value answer;
        Value written; // null: nothing written
    } cases[] = {
        {"appGoesIdleDuringCharging", [](CRPreferences& p) { return Value(p.appGoesIdleDuringCharging()); },
         "appGoesIdleDuringCharging", true, Value()},
        {"sleepMode", [](CRPreferences& p) { return Value(p.sleepMode()); }, "sleepMode", true, Value()},
        {"isTesting", [](CRPreferences& p) { return Value(p.isTesting()); }, "testing_productive_preference", false,
         false},
        {"tcpModeEnabled", [](CRPreferences& p) { return Value(p.tcpModeEnabled()); }, "tcpModeEnabled", false, false},
        {"transferring", [](CRPreferences& p) { return Value(p.transferringDataViaProtocolMessageEnabled()); },
         "transferringDataViaProtocolMessageEnabled", false, false},
        {"ftsEnabled", [](CRPreferences& p) { return Value(p.ftsEnabled()); }, "ftsEnabled", false, false},
        {"keepBookmarks", [](CRPreferences& p) { return Value(p.keepBookmarks()); }, "keepBookmarks", false, false},
        {"multiPeer without peer sync", [](CRPreferences& p) { return Value(p.multiPeerModeEnabled()); },
         "multiPeerModeEnabled", true, true},
        {"dittoChatEnabled", [](CRPreferences& p) { return Value(p.dittoChatEnabled()); }, "dittoChatEnabled", false,
         Value()},
        {"versionCountToStore", [](CRPreferences& p) { return Value(*p.versionCountToStore()); }, "versionCountToStore",
         1, Value()},
        {"cdnSyncModeUserSetting", [](CRPreferences& p) { return Value(p.cdnSyncModeUserSetting()); },
         "cdnSyncModeUserSetting", -1, Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use the same instance, so the key is cleared to make the getter fall back to
        // its default.
        m_prefs->resetValueForKey(c.key);
        EXPECT_EQ(c.read(*m_prefs), c.answer);
        // This has to follow the read, since the read is what may store the default. A missing key
        // becomes a null Value, matching the rows that expect nothing written.
        EXPECT_EQ(m_prefs->objectForKey(c.key).value_or(Value()), c.written);
    }
    // The table row above left true stored, and that would be returned as it is. Once cleared, the
    // default depends on setDittoEnabled(): it is now false, and unlike before it is not saved.
    m_prefs->resetValueForKey("multiPeerModeEnabled");
    m_prefs->setDittoEnabled(true);
    EXPECT_FALSE(m_prefs->multiPeerModeEnabled());
    EXPECT_FALSE(m_prefs->objectForKey("multiPeerModeEnabled").has_value());
    m_prefs->setObjectForKey(Value(2), "isTesting");
    m_prefs->setObjectForKey(Value("2"), "testing_productive_preference");
    EXPECT_TRUE(m_prefs->isTesting()) << "read as an integer";
}

TEST_F(CRPreferencesSettingsTest, DerivedValues) {
    // The value under "isPasscodeEnabledU" overrides the one from the setter, so true followed by
    // a false there reads as false.
    m_prefs->setIsPasscodeEnabled(true);
    m_prefs->setBoolForKey(false, "isPasscodeEnabledU");
    EXPECT_FALSE(m_prefs->isPasscodeEnabled());

    // Without a user setting, which then reads as -1, the configured mode 3 applies. A user
    // setting of 0 is a real choice and wins, so the fallback must test for -1 and not for zero.
    m_prefs->setCdnSyncMode(3);
    EXPECT_EQ(m_prefs->syncMode(), 3);
    m_prefs->setIntegerForKey(0, "cdnSyncModeUserSetting");
    EXPECT_EQ(m_prefs->syncMode(), 0);

    // Switching OAuth off only masks the flag: the getter says false while the stored true stays
    // in place.
    m_prefs->setIsCorvane20(true);
    m_prefs->setIsOAuthEnabled(false);
    EXPECT_FALSE(m_prefs->isCorvane20());
    EXPECT_EQ(m_prefs->objectForKey("isCorvane20"), Value(true));

    // With a base address set, the endpoints are derived by appending "token" or "auth" to it, and
    // the separately stored token address is ignored. Without a base there is no logout address
    // either.
    m_prefs->setKeycloakBaseURL(std::string("https://id.example/realms/crew/"));
    m_prefs->setOAuthTokenURL(std::string("https://elsewhere/token"));
    EXPECT_EQ(m_prefs->oAuthTokenURL(), "https://id.example/realms/crew/token");
    EXPECT_EQ(m_prefs->oAuthAuthorizationURL(), "https://id.example/realms/crew/auth");
    m_prefs->setKeycloakBaseURL(std::nullopt);
    EXPECT_FALSE(m_prefs->oAuthLogoutURL().has_value());

    // The getter does not hand out the raw number: a stored 5 is answered as 300.
    m_prefs->setIntegerForKey(5, "confirmInterval");
    EXPECT_EQ(m_prefs->confirmInterval(), 300);
    EXPECT_EQ(m_prefs->stringForIsTesting(), "false");

    // The key is used with exactly this spelling; the raw write and the setter both reach the
    // value that isOneDriveEnabled() reads.
    m_prefs->setBoolForKey(true, "trasferOneDriveEnabled");
    EXPECT_TRUE(m_prefs->isOneDriveEnabled());
    m_prefs->setTrasferOneDriveEnabledUserDefaults(false);
    EXPECT_FALSE(m_prefs->isOneDriveEnabled());

    // 36 characters is the length of a UUID written with hyphens. The id must be saved when it is
    // first handed out, or the next start would answer with a different one.
    std::string id = m_prefs->deviceId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(m_env.start()->deviceId(), id);
}

TEST_F(CRPreferencesSettingsTest, SyncDatesAcceptStoredText) {
    // The text carries no time zone and is taken as UTC: midnight of that day is 1709596800, and
    // 14.5 hours add 52200 seconds, giving 1709649000.
    m_prefs->setStringForKey(std::string("2024-03-05 14:30"), "CRSynchronize_lastSyncDate");
    auto date = m_prefs->synchronizeLastSyncFinishDate();
    ASSERT_TRUE(date.has_value());
    EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), 1709649000.0);
    // Text that is not a date gives no value instead of some default date.
    m_prefs->setStringForKey(std::string("yesterday"), "SynchronizeLastSuccessfulSyncDate");
    EXPECT_FALSE(m_prefs->synchronizeLastSuccessfulSyncDate().has_value());
}

TEST_F(CRPreferencesSettingsTest, ServerStatusArchiveAndAppGroupCounters) {
    testsupport::TempDir group;
    // The counters go to the shared store named here, so the name has to be set before the archive
    // is written.
    m_prefs->setObjectForKey(Value("corvane.test.group"), "appGroupName");
    base::Data archive = base::dataFromString("archived status");
    // The counts are assigned by position: the first goes to NCNewsKey and the fifth to
    // NCWeblinkKey.
    m_prefs->setLastServerStatusArchive(archive, {1, 2, 3, 4, 5});
    EXPECT_EQ(m_prefs->lastServerStatusArchive(), archive);
    auto& shared = base::UserDefaults::suite("corvane.test.group");
    EXPECT_EQ(shared.integerForKey("NCNewsKey"), 1);
    EXPECT_EQ(shared.integerForKey("NCWeblinkKey"), 5);
    m_prefs->setLastServerStatusArchive(std::nullopt, {});
    EXPECT_FALSE(m_prefs->lastServerStatusArchive().has_value());
}

// These three live only in the instance that set them. The second instance reads the same store
// and finds none, so callers must set them again after every start.
TEST_F(CRPreferencesSettingsTest, InMemoryValuesAreNotPersisted) {
    m_prefs->setServiceUser(std::string("svc"));
    m_prefs->setDeviceToken(std::string("tok"));
    m_prefs->setDebugPreferencesEnabled(true);
    auto next = m_env.start();
    EXPECT_FALSE(next->serviceUser().has_value());
    EXPECT_FALSE(next->deviceToken().has_value());
    EXPECT_FALSE(next->debugPreferencesEnabled());
}

} // namespace
} // namespace corvane
