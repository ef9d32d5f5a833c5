// The keychain against a real Secret Service: gnome-keyring on a private
// session bus (dbus-run-session), with a fresh keyring under a temporary home,
// so that the user's own keyring is never reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include "sec/Keychain.h"
#include "support/TempDir.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using sec::Keychain;
using sec::KeychainItem;
using sec::KeychainOptions;
using sec::KeychainStorage;

constexpr const char* kKeyringPassword = "keyring-pw-7f3a";

std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// A session bus with gnome-keyring's Secret Service on it, its login keyring
// created and unlocked with a known password. The bus (and with it the
// keyring daemon) ends when the shell's standard input closes.
class SecretServiceSession {
public:
    // Empty when it runs; otherwise why not.
    std::string start(const fs::path& root) {
        for (const char* dir : {"home", "data", "config", "cache", "run"}) {
            fs::create_directories(root / dir);
        }
        ::chmod((root / "run").c_str(), 0700);
        std::vector<std::string> env = environment(root);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const char* script =
            "printf '%s' \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 3\n"
            "echo \"$DBUS_SESSION_BUS_ADDRESS\"\n"
            "exec cat >/dev/null\n";
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return "no pipes";
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const char* argv[] = {"dbus-run-session", "--", "sh", "-c", script, nullptr};
            ::execvpe(argv[0], const_cast<char**>(argv), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        if (m_pid < 0) {
            ::close(out[0]);
            return "cannot fork";
        }
        std::string line;
        pollfd pfd{out[0], POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&pfd, 1, 500) <= 0) {
                continue;
            }
            char buf[256];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        line = line.substr(0, line.find('\n'));
        if (line.rfind("unix:", 0) != 0) {
            return "the session bus or the keyring daemon did not start (got \"" + line + "\")";
        }
        m_address = line;
        return {};
    }

    const std::string& address() const { return m_address; }

    ~SecretServiceSession() {
        if (m_stdin >= 0) {
            ::close(m_stdin);
        }
        if (m_pid <= 0) {
            return;
        }
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                return;
            }
            ::usleep(50000);
        }
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    static std::vector<std::string> environment(const fs::path& root) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "DBUS_SESSION_BUS_ADDRESS" &&
                name != "DISPLAY" && name != "WAYLAND_DISPLAY") {
                env.push_back(entry);
            }
        }
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("XDG_DATA_HOME=" + (root / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        env.push_back(std::string("KEYRING_PASSWORD=") + kKeyringPassword);
        return env;
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_address;
};

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* program : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon"}) {
            if (!findProgram(program)) {
                s_skipReason = std::string(program) + " is not installed (scripts/setup installs it)";
                return;
            }
        }
        s_root = std::make_unique<testsupport::TempDir>();
        s_session = std::make_unique<SecretServiceSession>();
        s_startError = s_session->start(s_root->path());
        if (s_startError.empty()) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", s_session->address().c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        s_session.reset();
        s_root.reset();
    }
    void SetUp() override {
        if (!s_skipReason.empty()) {
            GTEST_SKIP() << s_skipReason;
        }
        ASSERT_EQ(s_startError, "");
        static int n = 0;
        m_container = s_root->path() / ("container" + std::to_string(++n));
    }

    // The places the app gives its keychain: the file inside the container,
    // the key beside it.
    fs::path store() const { return m_container / "Library/Keychains/items.db"; }
    fs::path key() const { return fs::path(m_container.string() + ".keys") / "keychain.key"; }
    static fs::path root() { return s_root->path(); }

    static inline std::string s_skipReason;
    static inline std::string s_startError;
    static inline std::unique_ptr<testsupport::TempDir> s_root;
    static inline std::unique_ptr<SecretServiceSession> s_session;
    fs::path m_container;
};

// Every file under `folder` that holds `needle` anywhere in its bytes.
std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& needle) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos) {
            found.push_back(it->path());
        }
    }
    return found;
}

std::string listed(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : paths) {
        out += p.string() + " ";
    }
    return out;
}

TEST_F(SecretServiceKeychainTest, AppSecretsLiveOnlyInTheSecretService) {
    // What the app keeps: tokens and passwords of the settings, the sign-in
    // passwords with their user in the generic attribute, the peer store's key.
    const std::string jwtBody = "eyJzdWIiOiJwaWxvdDQyIiwiZXhwIjoxODkzNDU2MDAwfQ";
    const std::vector<KeychainItem> items = {
        {"CorvanePreferences", "accessToken", "eyJhbGciOiJSUzI1NiJ9." + jwtBody + ".c2lnbmF0dXJlLWFjY2Vzcw", {}},
        {"CorvanePreferences", "refreshToken", "rt-4f1d9c0e-refresh-token-6a77b2", {}},
        {"CorvanePreferences", "idToken", "eyJhbGciOiJSUzI1NiJ9.aWQtdG9rZW4tYm9keQ.c2lnbmF0dXJlLWlk", {}},
        {"CorvanePreferences", "key_password", "Managed-Pa55word!", {}},
        {"CorvanePreferences", "dittoSharedKey", std::string("pe\0er-\xff\xfe-key-0192", 18), {}},
        {"CorvaneAppLoginData", "CorvaneAppLoginData", "Tr0ub4dor&3-pilot", base::dataFromString("pilot42")},
        {"CorvaneAppServiceLoginData", "CorvaneAppServiceLoginData", "sërvice-pässwörd-9", base::dataFromString("svc")},
    };
    // The daemon writes the new login keyring a moment after it unlocked it.
    fs::path keyring = root() / "data/keyrings/login.keyring";
    for (int i = 0; i < 200 && !fs::exists(keyring); ++i) {
        ::usleep(50000);
    }
    ASSERT_TRUE(fs::exists(keyring));
    auto keyringSizeBefore = fs::file_size(keyring);

    {
        Keychain kc(store(), key());
        ASSERT_EQ(kc.storage(), KeychainStorage::secretService);
        for (const auto& item : items) {
            ASSERT_TRUE(kc.set(item).ok()) << item.account;
        }
    }
    // A keychain opened afresh reads them from the service, not from memory.
    Keychain reopened(store(), key());
    for (const auto& item : items) {
        auto found = reopened.find(item.service, item.account);
        ASSERT_TRUE(found.ok()) << item.account << ": " << found.error().debugDescription();
        EXPECT_EQ(found->secret, item.secret) << item.account;
        EXPECT_EQ(found->generic, item.generic) << item.account;
    }
    // A keychain elsewhere (another container) has items of its own.
    Keychain elsewhere(root() / "elsewhere/items.db", root() / "elsewhere.key");
    EXPECT_EQ(elsewhere.find("CorvanePreferences", "accessToken").error().code(), Keychain::kItemNotFound);

    // The service keeps its keyring in the temporary home; neither it nor
    // anything in the container holds a secret as it is.
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_FALSE(fs::exists(key()));
    EXPECT_GT(fs::file_size(keyring), keyringSizeBefore);
    for (const auto& item : items) {
        EXPECT_EQ(listed(filesHolding(root(), item.secret)), "") << item.account;
    }
    // The scan does find a secret that is in a file.
    testsupport::writeFile(m_container / "plain.txt", "x" + items[1].secret + "y");
    EXPECT_EQ(filesHolding(root(), items[1].secret), std::vector<fs::path>{m_container / "plain.txt"});
}

TEST_F(SecretServiceKeychainTest, AddUpdateRemoveKeepTheirStatus) {
    Keychain kc(store(), key());
    ASSERT_EQ(kc.storage(), KeychainStorage::secretService);
    ASSERT_TRUE(kc.add({"svc", "acct", "pw1", base::dataFromString("g1")}).ok());
    EXPECT_EQ(kc.add({"svc", "acct", "other", {}}).error().code(), Keychain::kDuplicateItem);
    EXPECT_EQ(kc.update({"svc", "nobody", "x", {}}).error().code(), Keychain::kItemNotFound);
    // A changed generic attribute changes the item in place, leaving no copy behind.
    ASSERT_TRUE(kc.update({"svc", "acct", "pw2", base::dataFromString("g2")}).ok());
    ASSERT_TRUE(kc.setSecret("svc", "acct", std::string("pw3")).ok());
    {
        auto item = Keychain(store(), key()).find("svc", "acct");
        ASSERT_TRUE(item.ok());
        EXPECT_EQ(item->secret, "pw3");
        EXPECT_EQ(base::stringFromData(item->generic), "g2");
    }
    ASSERT_TRUE(kc.remove("svc", "acct").ok());
    EXPECT_EQ(kc.remove("svc", "acct").error().code(), Keychain::kItemNotFound);
    EXPECT_EQ(Keychain(store(), key()).find("svc", "acct").error().code(), Keychain::kItemNotFound);
    EXPECT_TRUE(kc.setSecret("svc", "acct", std::nullopt).ok());  // removing what is absent is fine

    // Names the service cannot carry are refused with a clear error.
    auto r = kc.set({"svc", std::string("bad\xff", 4), "pw", {}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), Keychain::kParamError);
}

TEST_F(SecretServiceKeychainTest, ItemsOfTheFileMoveIntoTheServiceOnce) {
    const KeychainOptions fileOnly{KeychainStorage::encryptedFile};
    // The service still holds an older sign-in; the file a newer one, written
    // while no service was there.
    ASSERT_TRUE(Keychain(store(), key()).setSecret("CorvanePreferences", "refreshToken", std::string("old-rt")).ok());
    {
        Keychain file(store(), key(), fileOnly);
        ASSERT_TRUE(file.setSecret("CorvanePreferences", "refreshToken", std::string("newer-rt-81c2")).ok());
        ASSERT_TRUE(file.set({"CorvaneAppLoginData", "CorvaneAppLoginData", "moved-pw-5521", base::dataFromString("u")}).ok());
    }
    ASSERT_TRUE(fs::exists(store()));

    Keychain kc(store(), key());
    ASSERT_EQ(kc.storage(), KeychainStorage::secretService);
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_EQ(kc.secret("CorvanePreferences", "refreshToken"), "newer-rt-81c2");
    auto login = Keychain(store(), key()).find("CorvaneAppLoginData", "CorvaneAppLoginData");
    ASSERT_TRUE(login.ok());
    EXPECT_EQ(login->secret, "moved-pw-5521");
    EXPECT_EQ(base::stringFromData(login->generic), "u");

    // Once moved, later changes in the service stay.
    ASSERT_TRUE(kc.setSecret("CorvanePreferences", "refreshToken", std::string("latest-rt")).ok());
    EXPECT_EQ(Keychain(store(), key()).secret("CorvanePreferences", "refreshToken"), "latest-rt");
    EXPECT_EQ(listed(filesHolding(root(), "newer-rt-81c2")), "");
    EXPECT_EQ(listed(filesHolding(root(), "moved-pw-5521")), "");

    // A file that cannot be read stays as it is, and the service is used.
    testsupport::writeFile(store(), "CVKCHN01 damaged");
    Keychain afterDamage(store(), key());
    EXPECT_EQ(afterDamage.storage(), KeychainStorage::secretService);
    EXPECT_EQ(afterDamage.secret("CorvanePreferences", "refreshToken"), "latest-rt");
    EXPECT_EQ(testsupport::readFile(store()), "CVKCHN01 damaged");
}

// Unlocks the login keyring with its password, as a desktop log-in does
// (gnome-keyring's own interface for that, through a plain session of this
// connection). Empty when it worked.
std::string unlockLoginKeyring() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        return error->message;
    }
    auto call = [&](const char* interface, const char* method, GVariant* args, const GVariantType* reply) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
                                           args, reply, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    };
    std::string failure;
    GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
    if (!opened) {
        failure = error->message;
    } else {
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", nullptr, &session);
        GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword,
                                                        std::strlen(kKeyringPassword), 1);
        GVariant* master = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                         password, "text/plain");
        GVariant* done = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                              g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", master), nullptr);
        if (!done) {
            failure = error->message;
        } else {
            g_variant_unref(done);
        }
        g_variant_unref(opened);
    }
    if (error) {
        g_error_free(error);
    }
    g_object_unref(bus);
    return failure;
}

// A keyring that is locked, with nobody there to type its password, is no
// keyring to use: the keychain keeps to its file rather than wait.
TEST_F(SecretServiceKeychainTest, LockedKeyringThatStaysLockedLeavesTheFile) {
    {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        ASSERT_NE(service, nullptr) << (error ? error->message : "");
        SecretCollection* collection =
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_NE(collection, nullptr) << (error ? error->message : "");
        GList* objects = g_list_append(nullptr, collection);
        ASSERT_TRUE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error)) << (error ? error->message : "");
        g_list_free(objects);
        g_object_unref(collection);
        g_object_unref(service);
    }
    KeychainOptions options;
    options.unlockTimeout = std::chrono::milliseconds(1500);
    auto started = std::chrono::steady_clock::now();
    Keychain kc(store(), key(), options);
    EXPECT_EQ(kc.storage(), KeychainStorage::encryptedFile);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_TRUE(kc.setSecret("svc", "acct", std::string("while-locked")).ok());
    EXPECT_TRUE(fs::exists(store()));

    // Unlocked again, the next keychain opened there moves the item over.
    ASSERT_EQ(unlockLoginKeyring(), "");
    Keychain unlocked(store(), key(), options);
    EXPECT_EQ(unlocked.storage(), KeychainStorage::secretService);
    EXPECT_EQ(unlocked.secret("svc", "acct"), "while-locked");
    EXPECT_FALSE(fs::exists(store()));
}

} // namespace
