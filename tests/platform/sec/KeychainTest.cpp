/*
 * Checks the keychain: adding, finding, updating and removing secrets, how they lie on disk, and
 * which storage gets chosen. KeychainTest forces the encrypted file, and its tests often open a
 * second Keychain on the same paths, since a fresh object shows what reached the disk. Store and
 * key are separate files, and both are needed to read an item back. The last test steers the
 * session bus variables through ScopedEnv and uses SilentSocket as a bus without answers, to see
 * that the automatic choice falls back to the file while a demanded Secret Service fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sec/Keychain.h"
#include "support/TempDir.h"

namespace {
namespace fs = std::filesystem;
using sec::Keychain;
using sec::KeychainItem;

// The encrypted file on its own, whether or not a Secret Service is running.
class KeychainTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    // The fixture makes neither parent folder, so the first write has to create them; the key lies
    // outside `container`.
    fs::path store() const { return m_dir / "container/Library/Keychains/items.db"; }
    fs::path key() const { return m_dir / "keys/keychain.key"; }
    static constexpr sec::KeychainOptions kFile{sec::KeychainStorage::encryptedFile};
};

TEST_F(KeychainTest, AddFindUpdateRemoveReportStatus) {
    Keychain kc(store(), key(), kFile);
    // A store file that does not exist yet counts as an empty keychain, hence kItemNotFound; one
    // of zero bytes is kDecodeError, as the damage test shows.
    EXPECT_EQ(kc.find("svc", "acct").error().code(), Keychain::kItemNotFound);
    ASSERT_TRUE(kc.add({"svc", "acct", "pw1", base::dataFromString("g")}).ok());
    // add does not overwrite and update does not create, so the item from the first add is still
    // there for the update below.
    EXPECT_EQ(kc.add({"svc", "acct", "other", {}}).error().code(), Keychain::kDuplicateItem);
    EXPECT_EQ(kc.update({"svc", "nobody", "x", {}}).error().code(), Keychain::kItemNotFound);
    ASSERT_TRUE(kc.update({"svc", "acct", "pw2", base::dataFromString("g2")}).ok());

    Keychain reopened(store(), key(), kFile);
    auto item = reopened.find("svc", "acct");
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(item->secret, "pw2");
    EXPECT_EQ(base::stringFromData(item->generic), "g2");
    ASSERT_TRUE(reopened.remove("svc", "acct").ok());
    EXPECT_EQ(reopened.remove("svc", "acct").error().code(), Keychain::kItemNotFound);
    EXPECT_FALSE(Keychain(store(), key(), kFile).secret("svc", "acct").has_value());
}

TEST_F(KeychainTest, SecretsAreEncryptedAtRestAndKeyIsPrivate) {
    Keychain kc(store(), key(), kFile);
    ASSERT_TRUE(kc.setSecret("CorvaneAppLoginData", "pilot", std::string("Tr0ub4dor&3")).ok());
    std::string raw = testsupport::readFile(store());
    EXPECT_EQ(raw.find("Tr0ub4dor"), std::string::npos);
    EXPECT_EQ(raw.find("pilot"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(key().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(store().c_str(), &st), 0);
    // For the store only the group and other bits are checked, while the key must be exactly 0600.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // The key is not inside the folder that holds the store.
    EXPECT_EQ(key().string().find((m_dir / "container").string()), std::string::npos);
}

TEST_F(KeychainTest, KeyReadableByOthersIsRefused) {
    ASSERT_TRUE(Keychain(store(), key(), kFile).setSecret("s", "a", std::string("v")).ok());
    ::chmod(key().c_str(), 0644);
    auto r = Keychain(store(), key(), kFile).find("s", "a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), Keychain::kDecodeError);
    // The error text must not give away the secret. A lone v could turn up in ordinary words, so
    // the check looks for one followed by a closing quote.
    EXPECT_EQ(r.error().debugDescription().find("v\""), std::string::npos);
}

TEST_F(KeychainTest, DamagedOrForeignStoreIsAnErrorAndWritesStartAfresh) {
    ASSERT_TRUE(Keychain(store(), key(), kFile).setSecret("s", "a", std::string("v")).ok());
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {{"truncated", "CVKCHN01abc"}, {"foreign", "hello world, not a keychain at all"}, {"empty", ""}};
    for (const auto& c : cases) {
        testsupport::writeFile(store(), c.contents);
        Keychain kc(store(), key(), kFile);
        // Reading comes first, while the damaged file is still in place; the write afterwards sets
        // it aside as `.unreadable` and begins a new store. From the second round on such a file
        // already exists, and the write must still succeed.
        auto r = kc.find("s", "a");
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().code(), Keychain::kDecodeError) << c.name;
        ASSERT_TRUE(kc.setSecret("s", "b", std::string("w")).ok()) << c.name;
        EXPECT_EQ(Keychain(store(), key(), kFile).secret("s", "b"), "w") << c.name;
        EXPECT_TRUE(fs::exists(fs::path(store().string() + ".unreadable"))) << c.name;
    }
}

TEST_F(KeychainTest, LostKeyMakesOldItemsUnreadable) {
    ASSERT_TRUE(Keychain(store(), key(), kFile).setSecret("s", "a", std::string("v")).ok());
    fs::remove(key());
    EXPECT_FALSE(Keychain(store(), key(), kFile).secret("s", "a").has_value());
    // find gives the reason, where secret() answers just an empty optional. The code is not
    // kItemNotFound, because without the key nobody can tell which items the store holds.
    EXPECT_EQ(Keychain(store(), key(), kFile).find("s", "a").error().code(), Keychain::kDecodeError);
}

TEST_F(KeychainTest, FailedWriteIsReportedAndKeepsMemoryConsistent) {
    Keychain kc(store(), key(), kFile);
    ASSERT_TRUE(kc.setSecret("s", "a", std::string("v")).ok());
    // A folder where the temporary file must go makes the write fail.
    fs::create_directories(fs::path(store().string() + ".tmp"));
    auto r = kc.setSecret("s", "a", std::string("changed"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), Keychain::kIOError);
    // The object's memory must not run ahead of the file: after the failed write both still hold
    // the old value.
    EXPECT_EQ(kc.secret("s", "a"), "v");
    EXPECT_EQ(Keychain(store(), key(), kFile).secret("s", "a"), "v");
}

TEST_F(KeychainTest, ConcurrentWritersLoseNothing) {
    Keychain kc(store(), key(), kFile);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it; kc can be shared by reference since the threads
        // are joined before it goes.
        threads.emplace_back([&kc, t] {
            for (int i = 0; i < 10; ++i) {
                ASSERT_TRUE(kc.setSecret("svc", std::to_string(t) + "-" + std::to_string(i), std::string("x")).ok());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    Keychain reopened(store(), key(), kFile);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(reopened.secret("svc", std::to_string(t) + "-" + std::to_string(i)).has_value());
        }
    }
}

TEST_F(KeychainTest, KeychainsAtOtherPlacesKeepTheirItemsApart) {
    Keychain here(store(), key(), kFile);
    ASSERT_TRUE(here.setSecret("svc", "acct", std::string("one")).ok());
    Keychain elsewhere(m_dir / "other.db", m_dir / "keys/other.key", kFile);
    EXPECT_EQ(here.secret("svc", "acct"), std::optional<std::string>("one"));
    EXPECT_FALSE(elsewhere.secret("svc", "acct").has_value());
    EXPECT_EQ(Keychain(store(), key(), kFile).secret("svc", "acct"), std::optional<std::string>("one"));
}

} // namespace

namespace {

// Sets or clears environment variables for one test and puts them back after.
class ScopedEnv {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        // The old value is copied before apply runs, as getenv's pointer may not survive setenv;
        // nullopt records that the variable was unset.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }
    ~ScopedEnv() {
        // Undone in reverse, so a variable set twice ends with the value saved first.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            apply(it->first.c_str(), it->second);
        }
    }

private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A Unix socket that takes connections and never says a word, as a hung bus would.
class SilentSocket {
public:
    explicit SilentSocket(const fs::path& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path has to fit sun_path together with its ending zero; snprintf would cut a longer
        // one, and the socket would be bound under another name.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // Nothing calls accept: the kernel completes connections into the listen queue, so a
        // client can connect and send, then waits for a reply in vain.
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 8) == 0;
    }
    ~SilentSocket() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

using KeychainChoiceTest = KeychainTest;

// Without a Secret Service the keychain keeps to its file, whatever state the
// session bus is in, and never waits long for one.
TEST_F(KeychainChoiceTest, WithoutSecretServiceTheFileIsUsedAndNothingWaitsLong) {
    // bind does not create folders, so this one must exist before the socket is made.
    fs::create_directories(m_dir / "run");
    SilentSocket silent(m_dir / "run/silent");
    ASSERT_TRUE(silent.ok());
    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::optional<std::string> runtimeDir;
    } cases[] = {
        {"no bus at all", std::nullopt, std::nullopt},
        {"runtime folder without a bus", std::nullopt, (m_dir / "run").string()},
        {"bus address of a missing socket", "unix:path=" + (m_dir / "run/missing").string(), std::nullopt},
        {"malformed bus address", std::string("not an address"), std::nullopt},
        {"bus that never answers", "unix:path=" + (m_dir / "run/silent").string(), std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Made anew in each round, so the variables are put back at its end, also when an ASSERT
        // returns early.
        ScopedEnv env;
        env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        env.set("XDG_RUNTIME_DIR", c.runtimeDir);
        fs::path place = m_dir / ("case" + std::to_string(n++));
        sec::KeychainOptions options;
        options.timeout = std::chrono::milliseconds(300);
        auto started = std::chrono::steady_clock::now();

        Keychain automatic(place / "items.db", place / "key", options);
        EXPECT_EQ(automatic.storage(), sec::KeychainStorage::encryptedFile) << c.name;
        ASSERT_TRUE(automatic.setSecret("svc", "acct", std::string("pw")).ok()) << c.name;
        // Reading through kFile proves that the automatic choice wrote to the encrypted file.
        EXPECT_EQ(Keychain(place / "items.db", place / "key", kFile).secret("svc", "acct"), "pw") << c.name;

        options.storage = sec::KeychainStorage::secretService;
        // A demanded Secret Service must not fall back: writing and reading both answer
        // kNotAvailable, and no store file appears.
        Keychain required(place / "other.db", place / "other.key", options);
        auto r = required.setSecret("svc", "acct", std::string("pw"));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().code(), Keychain::kNotAvailable) << c.name;
        EXPECT_EQ(required.find("svc", "acct").error().code(), Keychain::kNotAvailable) << c.name;
        EXPECT_FALSE(fs::exists(place / "other.db")) << c.name;
        // Generous: only a hang (or a wait per call) would come near it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    }
}

} // namespace
