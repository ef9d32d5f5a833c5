#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>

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
    fs::path store() const { return m_dir / "container/Library/Keychains/items.db"; }
    fs::path key() const { return m_dir / "keys/keychain.key"; }
    static constexpr sec::KeychainOptions kFile{sec::KeychainStorage::encryptedFile};
};

TEST_F(KeychainTest, AddFindUpdateRemoveReportStatus) {
    Keychain kc(store(), key(), kFile);
    EXPECT_EQ(kc.find("svc", "acct").error().code(), Keychain::kItemNotFound);
    ASSERT_TRUE(kc.add({"svc", "acct", "pw1", base::dataFromString("g")}).ok());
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
    EXPECT_EQ(kc.secret("s", "a"), "v");
    EXPECT_EQ(Keychain(store(), key(), kFile).secret("s", "a"), "v");
}

TEST_F(KeychainTest, ConcurrentWritersLoseNothing) {
    Keychain kc(store(), key(), kFile);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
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

TEST_F(KeychainTest, MovingTheSharedKeychainKeepsReferencesHeldElsewhereUsable) {
    Keychain::setSharedLocation(store(), key());
    Keychain& before = Keychain::shared();
    ASSERT_TRUE(before.setSecret("svc", "acct", std::string("one")).ok());
    Keychain::setSharedLocation(store(), key()); // same place: the same keychain
    EXPECT_EQ(&Keychain::shared(), &before);

    // Another thread may still hold `before` while the location changes.
    Keychain::setSharedLocation(m_dir / "other.db", m_dir / "keys/other.key");
    EXPECT_NE(&Keychain::shared(), &before);
    EXPECT_EQ(before.secret("svc", "acct"), std::optional<std::string>("one"));
    EXPECT_FALSE(Keychain::shared().secret("svc", "acct").has_value());
}

} // namespace
