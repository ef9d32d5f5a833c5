/*
 * Follows a favourite from its id to the module that opens it. The URL handler looks the id up in
 * the context, the manager finds a module whose favourites handler takes the type, and the handler
 * receives the favourite. A callback notes which module was switched to and a recording handler
 * notes what was opened, so a refused link shows as no entry in either list. Factories and the
 * stored module list have to be in place before the manager reloads, as the modules are built from
 * both.
 */
#include <gtest/gtest.h>

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRAppURLHandler.h"
#include "app/modules/CRModuleBase.h"
#include "documents/model/Document.h"
#include "documents/model/Favorite.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "ui/ViewController.h"
#include "src/app/model/ModelTestSupport.h"

namespace corvane {
namespace {

// Takes favourites of type "document" alone and records them instead of showing a screen.
class DocumentFavorites : public CRModuleFavoritesHandlerProtocol {
public:
    bool canHandleFavorite(const Favorite& favorite) override { return favorite.type() == "document"; }
    bool canHandleFavoriteType(const std::string& type) override { return type == "document"; }
    std::string titleForFavoriteType(const std::string&) override { return "Documents"; }
    bool canOpenFavorite(const Favorite&) override { return true; }
    void openFavorite(Favorite& favorite) override { opened.push_back(favorite.crUUID().value_or("")); }
    // Notes the root, then goes through openFavorite, so an opening by this path adds one entry to
    // both lists.
    void openFavoriteInRoot(Favorite& favorite, const std::shared_ptr<ui::ViewController>& root) override {
        roots.push_back(root.get());
        openFavorite(favorite);
    }
    std::vector<std::string> opened;
    std::vector<ui::ViewController*> roots;
};

class CRFavoriteLinkTest : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        prefs = env.start();
        // The factory captures the fixture, so TearDown has to clear the registry before the
        // fixture goes away.
        CRModuleRegistry::registerFactory("CRModuleDocumentation", [this] {
            auto module = std::make_shared<CRModuleBase>();
            module->setModuleFavoritesHandler(favorites);
            return module;
        });
        // This module has no favourites handler and comes first in the stored list, so the search
        // must pass over it to reach the documentation module.
        CRModuleRegistry::registerFactory("CRModuleNotices", [] { return std::make_shared<CRModuleBase>(); });
        prefs->setAvailableModules(base::ValueArray{testing::moduleRecord("CRModuleNotices", "moduleNotices", true),
                                                    testing::moduleRecord("CRModuleDocumentation", "moduleDocumentation", true)});
        manager = CRAppModuleManager::create(*prefs);
        manager->reloadModules();

        auto* document = context->insertNewObject<Document>(Document::kEntityName);
        document->setDisplayName("Manual");
        favorite("ABC", "document", document);
        // The type matches the handler here; the missing item alone must stop this one from
        // opening.
        favorite("LOOSE", "document", nullptr);
        // An item has one favourite: the news favourite needs an item of its own.
        auto* notice = context->insertNewObject<Document>(Document::kEntityName);
        favorite("NEWS", "news", notice);
    }
    void TearDown() override {
        CRModuleRegistry::clear();
        StoreFixture::TearDown();
    }
    void favorite(const std::string& id, const std::string& type, BaseItem* item) {
        auto* f = context->insertNewObject<Favorite>(Favorite::kEntityName);
        f->setCrUUID(id);
        f->setType(type);
        if (item) f->setRefEntity(item);
    }
    // Gives no source of root screens, so the handler receives a null root.
    bool open(const std::string& id) {
        return CRAppURLHandler::openFavoriteWithCrUUIDInContext(
            id, *context, *manager, [this](const std::shared_ptr<CRModuleBase>& m) { switched.push_back(m->name()); });
    }

    // Members are destroyed in reverse order, so the environment outlives the preferences and
    // these outlive the manager created from them.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<DocumentFavorites> favorites = std::make_shared<DocumentFavorites>();
    std::shared_ptr<CRAppModuleManager> manager;
    std::vector<std::string> switched;
};

TEST_F(CRFavoriteLinkTest, OpensTheFavouriteInTheModuleThatTakesIt) {
    EXPECT_TRUE(open("ABC"));
    EXPECT_EQ(switched, std::vector<std::string>{"moduleDocumentation"});
    EXPECT_EQ(favorites->opened, std::vector<std::string>{"ABC"});

    // Unknown ids, favourites without their item and favourites no module takes open nothing.
    for (const char* id : {"abc", "MISSING", "LOOSE", "NEWS"}) EXPECT_FALSE(open(id)) << id;
    // Still one of each after four refusals: a failed link must not switch modules either. The id
    // "abc" differs from the stored "ABC" in case alone, so ids are matched exactly.
    EXPECT_EQ(favorites->opened.size(), 1u);
    EXPECT_EQ(switched.size(), 1u);
    EXPECT_EQ(manager->moduleForFavoriteType("document"), manager->moduleByName("moduleDocumentation"));
    EXPECT_EQ(manager->moduleForFavoriteType("weblink"), nullptr);
}

TEST_F(CRFavoriteLinkTest, ALinkFromAnotherSceneOpensInThatScenesRootScreen) {
    auto root = std::make_shared<ui::ViewController>();
    // No switch callback is given; the last argument supplies the root of the other scene for the
    // chosen module.
    EXPECT_TRUE(CRAppURLHandler::openFavoriteWithCrUUIDInContext(
        "ABC", *context, *manager, nullptr, [&](const std::shared_ptr<CRModuleBase>& m) {
            return m->name() == "moduleDocumentation" ? root : nullptr;
        }));
    EXPECT_TRUE(open("ABC"));
    // The first entry comes from the call with a root source, the second from open(), which has
    // none.
    EXPECT_EQ(favorites->roots, (std::vector<ui::ViewController*>{root.get(), nullptr}));
}

} // namespace
} // namespace corvane
