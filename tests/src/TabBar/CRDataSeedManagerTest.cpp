#include <gtest/gtest.h>

#include <fstream>

#include "TabBar/CRDataSeedManager.h"
#include "core/CRPersistency.h"
#include "core/NewsQueries.h"
#include "news/CRNews.h"
#include "src/core/CRPreferencesTestSupport.h"
#include "src/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"

namespace corvane {
namespace {

class CRDataSeedManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        persistency = std::make_shared<CRPersistency>(std::nullopt, modeltest::fullModel());
        ASSERT_TRUE(persistency->managedObjectContext());
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(env.root() / "bundle" / name) << text;
    }
    CRDataSeedManager manager(std::function<base::Result<void>(const std::string&, store::ManagedObjectContext&)> weblinks = {}) {
        CRDataSeedManager::Services services;
        services.mainContext = [this] { return persistency->managedObjectContext(); };
        services.importers["news"] = CRDataSeedManager::importNews;
        if (weblinks) services.importers["weblinks"] = weblinks;
        return CRDataSeedManager(*prefs, services);
    }
    // The news as the store has them, by sort order: "title: content".
    std::vector<std::string> storedNews() {
        // A fresh stack reads what was saved, not what the main context holds.
        CRPersistency fresh(std::nullopt, modeltest::fullModel());
        std::vector<std::pair<int, std::string>> rows;
        if (auto news = coredata::NewsQueries::allNewsInManagedObjectContext(*fresh.managedObjectContext()))
            for (auto* o : *news)
                if (auto* n = dynamic_cast<CRNews*>(o))
                    rows.emplace_back(n->sortOrder().value_or(0), n->title().value_or("") + ": " + n->content().value_or(""));
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& r : rows) out.push_back(r.second);
        return out;
    }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRPersistency> persistency;
};

const char* kLater =
    "To start using Corvane just sign in with your credentials and tap Synchronize button. If you do not have an "
    "account yet, please contact your EFB administrator.";

TEST_F(CRDataSeedManagerTest, TheSeedLoadsOnceWithTheWelcomeTextsInSortOrder) {
    write("news_firstAppLaunch.json",
          R"({"news":[{"id":"b","title":"B","sortOrder":5},{"id":"a","title":"A","sortOrder":1},{"id":"c","title":"C"}]})");
    ASSERT_TRUE(manager().loadNow().ok());
    EXPECT_EQ(storedNews(), (std::vector<std::string>{"C: Your Electronic Flight Bag", std::string("A: ") + kLater,
                                                      std::string("B: ") + kLater}))
        << "a news item without an order counts as 0";
    // A later start that again counts as a first start seeds nothing more.
    ASSERT_TRUE(manager().loadNow().ok());
    EXPECT_EQ(storedNews().size(), 3u);
}

TEST_F(CRDataSeedManagerTest, ADamagedSeedFileLeavesTheStoreAsItWas) {
    write("news_firstAppLaunch.json", R"({"news":[{"id":"a","title":"A","sortOrder":1}]})");
    struct Case {
        const char* what;
        std::string weblinks;
    };
    for (const auto& c : std::vector<Case>{{"not JSON", R"({"weblinks": [)"},
                                           {"nested too deep", std::string(200, '[') + std::string(200, ']')}}) {
        write("weblinks_firstAppLaunch.json", c.weblinks);
        auto result = manager([](const std::string&, store::ManagedObjectContext&) -> base::Result<void> { return {}; }).loadNow();
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_TRUE(storedNews().empty()) << c.what;
        EXPECT_FALSE(persistency->managedObjectContext()->hasChanges()) << c.what;
        EXPECT_FALSE(prefs->boolForKey(CRDataSeedManager::kSeedLoadedKey)) << c.what;
    }

    // An import that fails after the news were imported rolls them back too.
    write("weblinks_firstAppLaunch.json", R"({"weblinks":[]})");
    auto failing = manager([](const std::string&, store::ManagedObjectContext& context) -> base::Result<void> {
        context.insertNewObjectForEntityForName(CRNews::kEntityName);
        return base::Error("test", 1, "refused");
    });
    EXPECT_FALSE(failing.loadNow().ok());
    EXPECT_FALSE(persistency->managedObjectContext()->hasChanges());
    EXPECT_TRUE(storedNews().empty());

    // Mended, it loads.
    ASSERT_TRUE(manager([](const std::string&, store::ManagedObjectContext&) -> base::Result<void> { return {}; }).loadNow().ok());
    EXPECT_EQ(storedNews(), (std::vector<std::string>{"A: Your Electronic Flight Bag"}));
}

TEST_F(CRDataSeedManagerTest, WithoutSeedFilesNothingIsWrittenButTheMark) {
    ASSERT_TRUE(manager().loadNow().ok());
    EXPECT_TRUE(storedNews().empty());
    EXPECT_TRUE(prefs->boolForKey(CRDataSeedManager::kSeedLoadedKey));
}

} // namespace
} // namespace corvane
