/*
 * Drives the start of the preferences object against a throwaway environment whose sources each
 * test sets up first. The shipped defaults, the global plist, the assets configuration and the
 * managed configuration all feed one store, and the tests read the winner through the getters and
 * the captured log. State lives in the environment, so a second start() on the same one acts as a
 * restart over what the first left behind, while a new environment begins empty. Sources must be
 * in place before start(), because the import happens there. Later tests cover secrets, absent
 * collaborators, parallel writers and a writer killed halfway.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "CRPreferencesTestSupport.h"

namespace corvane {
namespace {
using testing::PreferencesEnvironment;
namespace fs = std::filesystem;

constexpr const char* kServerKey = "server_address_preference";

// Each row builds its own environment, so no stored value leaks from one row to the next. Every
// source writes a different text for the same setting, which makes the result name the source that
// won.
TEST(CRPreferencesLoadTest, SourcesApplyInOrderWithTheirPrecedence) {
    // Absent and empty are separate states: an empty managed dictionary still counts as present
    // and blocks the assets plist, although it has no value to offer. With global and assets both
    // set, kEmptyManaged gives "global", where kNoManaged gives "assets".
    enum Managed { kNoManaged, kEmptyManaged, kManagedWithValue };
    struct Case {
        const char* name;
        bool rootDefault;
        // Null leaves the store without a value before the start; otherwise this text stands for
        // one saved earlier.
        const char* storedBefore;
        bool global;
        bool assets;
        Managed managed;
        // Null means the getter must return no value at all, which differs from returning an empty
        // string.
        const char* expected;
    } cases[] = {
        {"nothing anywhere", false, nullptr, false, false, kNoManaged, nullptr},
        {"default fills an empty store", true, nullptr, false, false, kNoManaged, "root"},
        {"default never replaces a stored value", true, "user", false, false, kNoManaged, "user"},
        {"global replaces the stored value", true, "user", true, false, kNoManaged, "global"},
        {"assets plist beats global", true, "user", true, true, kNoManaged, "assets"},
        {"managed beats global", true, "user", true, false, kManagedWithValue, "mdm"},
        {"managed present: assets plist skipped", true, "user", true, true, kManagedWithValue, "mdm"},
        {"empty managed: neither imported", true, "user", true, true, kEmptyManaged, "global"},
        {"empty managed without global keeps the stored value", false, "user", false, true, kEmptyManaged, "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesEnvironment env;
        if (c.rootDefault) {
            env.setRootDefaults({{kServerKey, "root"}});
        }
        if (c.storedBefore) {
            env.defaults().setStringForKey(c.storedBefore, kServerKey);
        }
        if (c.global) {
            env.setGlobal({{kServerKey, "global"}});
        }
        if (c.assets) {
            env.setAssetsConfiguration({{"DefaultServerUrl", "assets"}});
        }
        if (c.managed == kEmptyManaged) {
            env.setManaged(base::ValueDictionary{});
        } else if (c.managed == kManagedWithValue) {
            env.setManaged(base::ValueDictionary{{"DefaultServerUrl", "mdm"}});
        }
        auto prefs = env.start();
        // The null check comes first because a std::string must not be built from a null pointer.
        EXPECT_EQ(prefs->defaultServerUrl(), c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
        EXPECT_FALSE(prefs->debugPreferencesEnabled());
        // The result alone cannot tell a skipped assets plist from one that was applied and then
        // overwritten by the managed value, so the log line settles it.
        if (c.assets && c.managed != kNoManaged) {
            EXPECT_TRUE(env.log().contains("but skipped because MDM configuration is present"));
        }
        if (c.assets && c.managed == kNoManaged) {
            EXPECT_TRUE(env.log().contains("[AssetsZip] Applying configuration from assets.zip (1 keys) at path: "));
            EXPECT_TRUE(env.log().contains("[AssetsZip] Configuration from assets.zip applied"));
        }
        // The missing file is reported whatever the managed state is, so this check does not look
        // at c.managed.
        if (!c.assets) {
            EXPECT_TRUE(env.log().contains("[AssetsZip] configuration.plist not found at path: "));
        }
    }
}

// Two starts share one store. The module list is taken from the global plist only while none is
// stored, whereas switches from the managed configuration change the stored entries and remain
// after the configuration stops naming them.
TEST(CRPreferencesLoadTest, GlobalModuleListIsCopiedOnceAndImportedStatesSurviveRestarts) {
    PreferencesEnvironment env;
    env.setGlobal({{"Modules", testing::moduleList({"moduleBriefing", "moduleDocumentation", "moduleConfirmation"})},
                   {"tenantEnabled", true}});
    // The switches arrive as text, not as booleans, so the import has to interpret "false" here
    // and "NO" and "YES" at the next start.
    env.setManaged(base::ValueDictionary{{"IsDocumentationModuleEnabled", "false"}, {"IsNotAModuleKey", "false"}});
    auto first = env.start();
    EXPECT_EQ(testing::moduleEnabled(*first, "moduleBriefing"), true);
    EXPECT_EQ(testing::moduleEnabled(*first, "moduleDocumentation"), false);
    EXPECT_EQ(testing::moduleEnabled(*first, "moduleConfirmation"), false);

    // Next start: a new shipped list, the managed configuration switches briefing off.
    env.setGlobal({{"Modules", testing::moduleList({"moduleBriefing", "moduleMemo"})}, {"tenantEnabled", false}});
    // Documentation is no longer mentioned, so its false at the second start can only come from
    // the store. The memo switch is set to YES, yet the module has no entry in the stored list,
    // and the switch does not create one: the result is nullopt rather than true.
    env.setManaged(base::ValueDictionary{{"IsBriefingModuleEnabled", "NO"}, {"IsCrewMemoModuleEnabled", "YES"}});
    auto second = env.start();
    EXPECT_EQ(testing::moduleEnabled(*second, "moduleBriefing"), false);
    EXPECT_EQ(testing::moduleEnabled(*second, "moduleDocumentation"), false);
    EXPECT_EQ(testing::moduleEnabled(*second, "moduleMemo"), std::nullopt) << "the stored list stays";
    EXPECT_FALSE(second->tenantEnabled()) << "every other global key is rewritten";
}

// The generation decides which of two configuration files is read, and that choice is made before
// the file's own content is imported. A file that switches the generation therefore takes effect
// on the choice only at the following start.
TEST(CRPreferencesLoadTest, ConfigurationPlistFollowsTheGenerationBeforeTheImport) {
    PreferencesEnvironment env;
    // Classic folder carries the switch to the second generation.
    env.setAssetsConfiguration({{"UseKeycloak", "YES"}, {"Tenant", "classic"}}, false);
    env.setAssetsConfiguration({{"Tenant", "second"}}, true);
    // The classic file is read because the switch is not stored yet. Afterwards isCorvane20() is
    // already true, but the tenant is still "classic"; the second start then picks the other file
    // and yields "second".
    auto first = env.start();
    EXPECT_TRUE(first->isCorvane20());
    EXPECT_EQ(first->tenant(), "classic");
    auto second = env.start();
    EXPECT_EQ(second->tenant(), "second");
}

TEST(CRPreferencesLoadTest, ClassicConfigurationPlistIsFoundInTheResourcesFolder) {
    // Resources/configuration is where the classic configuration belongs; a
    // package unpacked with its "assets" folder is still found, and the
    // second generation never reads either.
    struct Case {
        const char* name;
        bool configured, unpacked, secondGeneration;
        const char* expected;
    } cases[] = {
        {"Resources/configuration", true, false, false, "configured"},
        {"Resources/assets/configuration", false, true, false, "unpacked"},
        {"both: Resources/configuration wins", true, true, false, "configured"},
        {"second generation reads SystemFiles only", true, true, true, nullptr},
    };
    // Both locations write the same key with different text, so the tenant shows which file was
    // read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesEnvironment env;
        const fs::path resources = env.paths().corvaneResourcesFolderPath();
        if (c.configured) {
            env.writePlist(resources / "configuration" / "configuration.plist",
                           base::ValueDictionary{{"Tenant", "configured"}});
        }
        if (c.unpacked) {
            env.writePlist(resources / "assets" / "configuration" / "configuration.plist",
                           base::ValueDictionary{{"Tenant", "unpacked"}});
        }
        // The global plist is imported before the generation is evaluated, so this switch already
        // counts in the same start, unlike one that sits in the assets configuration itself.
        if (c.secondGeneration) {
            env.setGlobal({{"isOAuthEnabled", true}});
        }
        auto prefs = env.start();
        ASSERT_EQ(prefs->isCorvane20(), c.secondGeneration);
        EXPECT_EQ(prefs->tenant(), c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }

    // With neither file present, the log names the regular location and not the fallback folder,
    // so a reader of the log learns where the file belongs.
    PreferencesEnvironment env;
    env.start();
    EXPECT_TRUE(env.log().contains(
        "[AssetsZip] configuration.plist not found at path: " +
        (fs::path(env.paths().corvaneResourcesFolderPath()) / "configuration" / "configuration.plist").string()));
}

// Every row first runs a good start to fill the store, then damages one source and starts again.
// The damaged source must be logged and must not wipe what the good start imported.
TEST(CRPreferencesLoadTest, BrokenSourcesAreLoggedAndKeepPreviousValues) {
    struct Case {
        const char* name;
        const char* file; // relative to the bundle or "assets" / "managed"
        const char* contents;
        const char* logged;
    } cases[] = {
        {"global plist", "CorvaneGlobal.plist", "<?xml version=\"1.0\"?><plist><dict><key>x</key>",
         "Global plist unreadable"},
        {"global plist not a dictionary", "CorvaneGlobal.plist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
         "Global plist unreadable"},
        {"settings defaults", "Settings.bundle/Root.plist", "bplist00\x01\x02", "Settings defaults unreadable"},
        {"assets configuration", "assets", "not a plist at all",
         "[AssetsZip] configuration.plist is empty or unreadable at path: "},
        {"managed configuration", "managed", "<plist><dict><key>UserName</key><string>x",
         "[MDM] Managed configuration not applied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesEnvironment env;
        env.setGlobal({{"lastThemeMode", "dark"}});
        env.setAssetsConfiguration({{"Tenant", "first"}});
        auto first = env.start();
        ASSERT_EQ(first->tenant(), "first");
        ASSERT_EQ(first->lastThemeMode(), "dark");
        // Moves the stored value away from the shipped "dark", so the second start can show
        // whether the global plist was applied again: "dark" means rewritten, "light" means left
        // alone.
        first->setLastThemeMode(std::string("light"));

        fs::path target;
        if (std::string(c.file) == "assets") {
            target = env.assetsConfigurationPath();
        } else if (std::string(c.file) == "managed") {
            // This source did not exist during the first start, so the row adds a broken managed
            // file instead of replacing a good one.
            target = env.root() / "managed.plist";
            env.setManagedConfigurationFile(target);
        } else {
            target = env.root() / "bundle" / c.file;
        }
        testsupport::writeFile(target, c.contents);
        auto second = env.start();
        EXPECT_TRUE(env.log().contains(c.logged));
        EXPECT_EQ(second->tenant(), "first");
        // A broken global plist rewrites nothing; otherwise the global value returns.
        EXPECT_EQ(second->lastThemeMode(), std::string(c.file) == "CorvaneGlobal.plist" ? "light" : "dark");
    }
}

// Covers the route through a file on disk rather than a dictionary handed over directly. The
// managed tenant wins over the assets one, and the text "true" under UseKeycloak turns on
// isOAuthEnabled().
TEST(CRPreferencesLoadTest, ManagedConfigurationFileIsImported) {
    PreferencesEnvironment env;
    fs::path file = env.root() / "managed.plist";
    env.writePlist(file, base::ValueDictionary{{"Tenant", "managed-tenant"}, {"UseKeycloak", "true"}});
    env.setManagedConfigurationFile(file);
    env.setAssetsConfiguration({{"Tenant", "assets"}});
    auto prefs = env.start();
    EXPECT_EQ(prefs->tenant(), "managed-tenant");
    EXPECT_TRUE(prefs->isOAuthEnabled());
    ASSERT_TRUE(prefs->mdmDictionary().has_value());
    EXPECT_EQ(prefs->mdmDictionary()->size(), 2u);
}

// Every file below `folder` that holds `secret` (binary plists included).
std::vector<std::string> filesContaining(const fs::path& folder, const std::string& secret) {
    // Returns the paths of the matching files, so a failed comparison prints where the secret was
    // found. A folder that cannot be opened sets ec and gives an empty list.
    std::vector<std::string> hits;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file()) {
            continue;
        }
        // The file is read whole and as raw bytes: a binary plist has no lines to go by, and ASCII
        // text sits in it unchanged, so a plain substring search finds it.
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        if (buffer.str().find(secret) != std::string::npos) {
            hits.push_back(it->path().string());
        }
    }
    return hits;
}

// The three secrets are distinct, so a hit tells which one leaked. They contain only letters,
// digits and hyphens, which XML does not escape, so the search text matches in both plist formats.
TEST(CRPreferencesLoadTest, SecretsReachNoLogNoPlainFileAndNoError) {
    const std::string password = "Pa55w0rd-Secret-71";
    const std::string sharedKey = "Shared-Key-93f1c";
    const std::string servicePassword = "Service-Pw-4242";
    PreferencesEnvironment env;
    // The managed file itself holds the secrets in plain text, so it has to lie outside the
    // container folder that is searched below.
    fs::path managedFile = env.root() / "mdm" / "managed.plist";
    env.writePlist(managedFile, base::ValueDictionary{{"UserName", "pilot"},
                                                      {"UserPassword", password},
                                                      {"DittoSharedKey", sharedKey},
                                                      {"ServiceAccountPassword", servicePassword}});
    env.setManagedConfigurationFile(managedFile);
    // A password left in the plain store by an older version moves to the keychain.
    env.defaults().setStringForKey("old-" + password, "accessToken");

    auto prefs = env.start();
    env.paths().createCorvaneFolders();
    EXPECT_EQ(prefs->password(), password);
    EXPECT_EQ(prefs->dittoSharedKey(), sharedKey);
    EXPECT_EQ(prefs->stringForKey("dittoSharedKey"), sharedKey);
    EXPECT_EQ(prefs->servicePassword(), servicePassword);
    EXPECT_EQ(prefs->stringForKey("accessToken"), "old-" + password);
    // A secret is replaced by the word "set", which still shows that it was configured, while an
    // ordinary entry such as the user name keeps its value.
    auto redacted = CRPreferences::redactedConfiguration(*prefs->mdmDictionary());
    EXPECT_EQ(redacted.at("UserPassword"), base::Value("set"));
    EXPECT_EQ(redacted.at("UserName"), base::Value("pilot"));

    // Covers a secret written after the start, not only the imported ones. The new instance must
    // read it back, which proves it was kept somewhere other than in memory.
    prefs->setStringForKey(std::string("refresh-" + sharedKey), "refreshToken");
    auto again = env.start();
    EXPECT_EQ(again->stringForKey("refreshToken"), "refresh-" + sharedKey);

    // The two tokens are built around password and sharedKey, so searching for these three texts
    // finds a leaked token as well.
    for (const std::string& secret : {password, sharedKey, servicePassword}) {
        EXPECT_EQ(filesContaining(env.container(), secret), std::vector<std::string>{}) << secret;
        for (const auto& line : env.log().lines()) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    EXPECT_FALSE(env.log().lines().empty()) << "the load sequence logs at this level";
}

// A store handed no keychain keeps no secret and says so; one handed no
// container reads no file relative to the working folder.
TEST(CRPreferencesLoadTest, WhatIsNotHandedInIsNeitherReadNorWritten) {
    PreferencesEnvironment env;
    env.setGlobal({{"lastThemeMode", "dark"}});
    env.defaults().setStringForKey("left-by-an-older-version", "accessToken");
    // The constructor is called directly because the test has to leave the keychain out; the store
    // and the paths are the usual ones.
    CRPreferences noKeychain(&env.defaults(), env.paths(), nullptr);
    noKeychain.setPassword(std::string("Pw-Without-Keychain-11"));
    EXPECT_FALSE(noKeychain.password());
    EXPECT_TRUE(env.log().contains("Could not keep the value of key_password"));
    // A secret still in the plain store stays there rather than be lost.
    EXPECT_EQ(env.defaults().stringForKey("accessToken"), "left-by-an-older-version");
    // Ordinary settings do not depend on the keychain, so the global plist is still imported.
    EXPECT_EQ(noKeychain.lastThemeMode(), "dark");

    // A store of its own is needed here: the first one already holds "dark", which would hide
    // whether the global plist had been read.
    base::UserDefaults other((env.root() / "other.plist").string());
    CRPreferences noContainer(&other, CRContainerPaths(), env.keychain());
    EXPECT_TRUE(env.log().contains("[AssetsZip] No container"));
    EXPECT_FALSE(noContainer.lastThemeMode());
}

// Eight threads write twelve keys each, 96 in total, through one shared instance. A write that
// saved an outdated copy of the store would drop keys of another thread.
TEST(CRPreferencesLoadTest, ConcurrentWritersLoseNothing) {
    PreferencesEnvironment env;
    auto prefs = env.start();
    constexpr int kThreads = 8;
    constexpr int kWrites = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. Thread 3
        // stores 3007 under "k3_7" at i = 7; with i below 1000, no two writes share a value.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                prefs->setIntegerForKey(t * 1000 + i, "k" + std::to_string(t) + "_" + std::to_string(i));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Reading through a new start checks what was persisted, not what the writing instance holds
    // in memory.
    auto reloaded = env.start();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(reloaded->integerForKey("k" + std::to_string(t) + "_" + std::to_string(i)), t * 1000 + i);
        }
    }
}

// A separate process is needed because SIGKILL gives the writer no chance to finish or clean up.
// Whatever moment it hits, the file must still parse as a dictionary.
TEST(CRPreferencesLoadTest, KilledWriterLeavesAReadableStore) {
    PreferencesEnvironment env;
    fs::path file = env.defaultsFile();
    {
        // The scope ends this instance before the fork. The stored -1 is a marker: the child
        // counts from 0, so any value of 0 or more must come from the child.
        auto prefs = env.start();
        prefs->setIntegerForKey(-1, "counter");
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        base::UserDefaults defaults(file);
        CRPreferences prefs(&defaults, env.paths(), env.keychain());
        // The loop has no exit, so the child never returns into the test framework and never runs
        // the parent's remaining checks.
        for (std::int64_t i = 0;; ++i) {
            prefs.setIntegerForKey(i, "counter");
            prefs.setStringForKey(std::string(64, static_cast<char>('a' + i % 26)), "payload");
        }
    }
    // Let the child write for a while (it never ends on its own).
    for (int tries = 0; tries < 200000; ++tries) {
        auto now = base::PropertyList::readDictionaryFile(file);
        // The order matters: the value is only dereferenced once the file was readable and holds
        // the key. Waiting for more than 20 makes sure the kill lands in the middle of steady
        // writing.
        if (now && now->count("counter") && *now->at("counter").asInteger() > 20) {
            break;
        }
        std::this_thread::yield();
    }
    ::kill(child, SIGKILL);
    // Waiting for the child to be gone makes the following read see a file that nobody writes any
    // more, and leaves no zombie process.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto stored = base::PropertyList::readDictionaryFile(file);
    ASSERT_TRUE(stored.ok()) << stored.error().debugDescription();
    ASSERT_TRUE(stored->count("counter"));
    EXPECT_GE(*stored->at("counter").asInteger(), 0);
    auto reopened = env.start();
    EXPECT_GE(reopened->integerForKey("counter"), 0);
}

} // namespace
} // namespace corvane
