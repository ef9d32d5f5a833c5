/*
 * Exercises the home module against files and preferences in a test environment: its badge, its
 * ticker folder, its reactions to notifications and its creation through the registry. The fixture
 * writes a small bundle, removes the ticker folder and makes an enabled module, so each test
 * starts from the same state. Tests then change the stored server status or the bundle, trigger
 * the module directly or by posting a notification, and read the result from the badge or from the
 * files on disk. Where a notification is posted, setupModuleWithAppUpdateState is called first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/modules/CRModuleHome.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRSessionNotifications.h"
#include "src/app/modules/ModuleTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next step reads or copies it. An existing file is overwritten.
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CRModuleHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        prefs->setCheckServerStatusEnabled(false);
        prefs->setNewsticker20Enabled(false);
        auto bundle = env.root() / "bundle";
        writeFile(bundle / "newstickerConfig.json", "{\"speed\": 2}");
        writeFile(bundle / "Newsticker20" / "index.html", "<html>ticker v2</html>");
        writeFile(bundle / "corvane.js", "// bridge");
        folder = env.paths().corvaneNewstickerFolderPath();
        // Whether the folder is already filled decides what setupNewstickerFolder(0) does, so no
        // leftovers may remain here.
        fs::remove_all(folder);
        home = std::make_shared<CRModuleHome>(*prefs, nullptr, env.paths());
        home->setName("moduleHome");
        home->setIsEnabled(true);
    }
    // Stores the two counts in the preferences, where updateBadge finds them; the badge does not
    // change until the module is told to look.
    void setStatus(std::int64_t news, std::int64_t messages) {
        CRServerStatus status;
        status.newContentNewsTicker = news;
        status.newContentStatusMessages = messages;
        CRServerStatus::setLastServerStatus(*prefs, status);
    }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    fs::path folder;
    std::shared_ptr<CRModuleHome> home;
};

TEST_F(CRModuleHomeTest, TheBadgeCountsNewTickerItemsAndOnTheSecondGenerationStatusMessages) {
    struct Case {
        std::optional<std::pair<std::int64_t, std::int64_t>> status;
        bool secondGeneration;
        std::optional<std::string> badge;
    };
    // With 3 ticker items and 2 messages the badge is "5" when OAuth is on and "3" when it is off.
    // A negative count adds nothing, so -4 and 2 give "2". A total of zero, or no stored status,
    // gives no badge instead of "0".
    const Case cases[] = {
        {std::make_pair(3, 2), true, "5"},    {std::make_pair(3, 2), false, "3"},
        {std::make_pair(-4, 2), true, "2"},   {std::make_pair(0, 0), true, std::nullopt},
        {std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // Starting from a wrong value proves that the cases without a badge really clear it.
        home->setBadgeValue("stale");
        prefs->setIsOAuthEnabled(c.secondGeneration);
        if (c.status)
            setStatus(c.status->first, c.status->second);
        else
            CRServerStatus::setLastServerStatus(*prefs, std::nullopt);
        home->updateBadge();
        EXPECT_EQ(home->badgeValue(), c.badge);
    }
}

TEST_F(CRModuleHomeTest, ADisabledHomeModuleKeepsItsBadge) {
    home->setBadgeValue("7");
    home->setIsEnabled(false);
    // This status would give "1" if the module were enabled.
    setStatus(1, 0);
    home->updateBadge();
    EXPECT_EQ(home->badgeValue(), "7");
}

TEST_F(CRModuleHomeTest, TheTickerFolderIsRefreshedOnUpdatesAndKeepsTheNewsFiles) {
    // An empty folder on an unchanged version is filled.
    home->setupNewstickerFolder(0);
    EXPECT_EQ(readFile(folder / "index.html"), "<html>ticker v2</html>");
    EXPECT_EQ(readFile(folder / "newstickerConfig.json"), "{\"speed\": 2}");
    EXPECT_EQ(readFile(folder / "lib" / "corvane" / "corvane.js"), "// bridge");

    // A filled folder on an unchanged version is left alone.
    writeFile(folder / "old.html", "old");
    // The bundle now differs from the copied folder, so an unwanted copy would show as v3.
    writeFile(env.root() / "bundle" / "Newsticker20" / "index.html", "<html>ticker v3</html>");
    home->setupNewstickerFolder(0);
    EXPECT_TRUE(fs::exists(folder / "old.html"));
    EXPECT_EQ(readFile(folder / "index.html"), "<html>ticker v2</html>");

    // After an update everything but the news files is replaced.
    for (const char* kept : {"news.json", "news_local.json", "news_readed.json"}) writeFile(folder / kept, kept);
    home->setupNewstickerFolder(3);
    EXPECT_FALSE(fs::exists(folder / "old.html"));
    EXPECT_EQ(readFile(folder / "index.html"), "<html>ticker v3</html>");
    // Each news file holds its own name as text, so this checks that the content survived and not
    // just that a file exists.
    for (const char* kept : {"news.json", "news_local.json", "news_readed.json"})
        EXPECT_EQ(readFile(folder / kept), kept);
}

TEST_F(CRModuleHomeTest, SignOutRemovesTheNewsList) {
    home->setupModuleWithAppUpdateState(1);
    writeFile(folder / "news.json", "[]");
    writeFile(folder / "news_readed.json", "[]");
    base::NotificationCenter::defaultCenter().post(kUserWillLogoutNotification, nullptr, std::nullopt);
    // Only the list goes at sign-out; news_readed.json stays beside it.
    EXPECT_FALSE(fs::exists(folder / "news.json"));
    EXPECT_TRUE(fs::exists(folder / "news_readed.json"));
}

TEST_F(CRModuleHomeTest, ServerStatusChangesUpdateTheBadgeWhenChecksAreOn) {
    prefs->setCheckServerStatusEnabled(true);
    prefs->setIsOAuthEnabled(false);
    home->setupModuleWithAppUpdateState(0);
    // The status is stored before the notification is posted, because the badge is worked out from
    // the stored status.
    setStatus(4, 0);
    base::NotificationCenter::defaultCenter().post(kServerStatusChangedNotification, nullptr, std::nullopt);
    EXPECT_EQ(home->badgeValue(), "4");
}

TEST_F(CRModuleHomeTest, IsMadeByTheRegistryUnderItsClassName) {
    CRModuleHome::registerClass(*prefs, nullptr, env.paths());
    auto module = CRAppModuleManager::moduleWithClassName("CRModuleHome");
    EXPECT_TRUE(std::dynamic_pointer_cast<CRModuleHome>(module));
    // The registry is shared by the whole process, so the registered class must not stay behind
    // for other tests.
    CRModuleRegistry::clear();
}

} // namespace
} // namespace corvane
