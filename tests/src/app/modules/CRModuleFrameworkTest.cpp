/*
 * Covers a single module and the manager that owns a set of them. A module announces badge changes
 * to its observers and through the default notification center, and once set up it listens there
 * for data changes and sign-out. The manager reads records from the preferences, builds modules
 * through the registered class factories, writes their enabled state back and passes their
 * synchronisers and indexers to a recording registry. A test therefore stores a list, reloads, and
 * only then looks modules up or sets them up. The factory registry is shared between tests and is
 * cleared after each manager test.
 */
#include <gtest/gtest.h>

#include <any>

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleNotifications.h"
#include "app/modules/CRModuleObject.h"
#include "base/NotificationCenter.h"
#include "core/services/CRModuleManager.h"
#include "server/CRSessionNotifications.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "store/ManagedObjectContext.h"

namespace corvane {
namespace {

using testing::FakeModule;
using testing::moduleRecord;
using testing::RecordingRegistry;

// ---- The module base

struct BadgeNotice {
    std::string moduleName;
    // Empty when the badge was removed, as the posted change carries a plain string.
    std::string badgeValue;
};

class CRModuleBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        module = std::make_shared<FakeModule>(false);
        module->setName("moduleNotices");
        token = center.addObserver(kTabBadgeDidChangeNotification, nullptr, nullptr,
                                   [this](const CRTabBadgeChange& change, const void* sender) {
                                       // The module posts as itself, so a listener can tell
                                       // modules apart by sender as well as by name.
                                       EXPECT_EQ(sender, module.get());
                                       notices.push_back({change.moduleName, change.badgeValue});
                                   });
    }
    base::NotificationCenter& center = base::NotificationCenter::defaultCenter();
    std::shared_ptr<FakeModule> module;
    base::ObserverToken token;
    std::vector<BadgeNotice> notices;
};

TEST_F(CRModuleBaseTest, IndexesContentsExactlyWhenItHasAnIndexer) {
    EXPECT_FALSE(module->shouldIndexContents());
    module->setModuleIndexer(testing::fakeIndexer());
    EXPECT_TRUE(module->shouldIndexContents());
    EXPECT_EQ(module->calculateBadgeNumber(), 0);
    // The qualified call bypasses virtual dispatch, so the base's own answer is tested whatever
    // the fake overrides.
    EXPECT_EQ(module->CRModuleBase::checkModuleDataBeforeLogout(), std::nullopt);
}

TEST_F(CRModuleBaseTest, BadgeValueChangesArePostedWithTheModuleKey) {
    using Property = CRModuleBase::BadgeProperty;
    std::vector<std::pair<Property, bool>> observed;
    // The observer is called twice per change, with prior true before the value is replaced and
    // false afterwards.
    auto observation =
        module->addBadgeObserver([&](Property property, bool prior) { observed.emplace_back(property, prior); });

    module->setBadgeValue(std::nullopt); // none over none: nothing
    module->setBadgeValue("3");
    module->setBadgeValue("3"); // a badge recomputed is shown anew
    module->setBadgeValue(std::nullopt);

    // Four calls but three notices: setting none over none is silent, while "3" over "3" is posted
    // again.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].moduleName, "moduleNotices");
    EXPECT_EQ(notices[0].badgeValue, "3");
    EXPECT_EQ(notices[1].badgeValue, "3");
    EXPECT_EQ(notices[2].badgeValue, "");
    EXPECT_EQ(module->badgeValue(), std::nullopt);
    // Three announced changes with a call before and a call after each make six.
    ASSERT_EQ(observed.size(), 6u);
    EXPECT_EQ(observed[0], std::make_pair(Property::Value, true));
    EXPECT_EQ(observed[1], std::make_pair(Property::Value, false));
}

TEST_F(CRModuleBaseTest, AModuleWithoutANameChangesItsBadgeButPostsNothing) {
    module->setName("");
    int observed = 0;
    auto observation = module->addBadgeObserver([&](CRModuleBase::BadgeProperty, bool) { ++observed; });
    module->setBadgeValue("1");
    EXPECT_EQ(module->badgeValue(), "1");
    // Observers still get their two calls; only the notice is withheld, since it identifies the
    // module by name.
    EXPECT_EQ(observed, 2);
    EXPECT_TRUE(notices.empty());
}

TEST_F(CRModuleBaseTest, BadgeColourIsAnnouncedOnlyWhenItChanges) {
    int observed = 0;
    auto observation = module->addBadgeObserver([&](CRModuleBase::BadgeProperty property, bool) {
        EXPECT_EQ(property, CRModuleBase::BadgeProperty::Color);
        ++observed;
    });
    module->setBadgeColor(ui::Color::rgb(1, 0, 0));
    module->setBadgeColor(ui::Color::rgb(1, 0, 0));
    module->setBadgeColor(std::nullopt);
    // Two calls for setting red, none for the same red again and two for clearing it. Unlike the
    // value, an equal colour is not announced anew.
    EXPECT_EQ(observed, 4);
}

TEST_F(CRModuleBaseTest, SetUpModulesHearDataChangesOfEveryContextAndSignOut) {
    auto other = std::make_shared<FakeModule>(false);
    // These integers merely lend two distinct addresses to act as context senders; the modules
    // must hear both without knowing either.
    int contextA = 0;
    int contextB = 0;
    center.post(store::kObjectsDidChangeNotification, &contextA, store::ObjectsDidChangeNotification{});
    EXPECT_EQ(module->dataChanges, 0); // not set up yet

    module->setupModuleWithAppUpdateState(0);
    // Doubled hooks would raise the count below from 2 to 4.
    module->setupModuleWithAppUpdateState(0); // a second set-up does not double the hooks
    other->setupModuleWithAppUpdateState(1);
    center.post(store::kObjectsDidChangeNotification, &contextA, store::ObjectsDidChangeNotification{});
    center.post(store::kObjectsDidChangeNotification, &contextB, store::ObjectsDidChangeNotification{});
    center.post(kUserWillLogoutNotification, nullptr, std::nullopt);
    // One change from each of the two contexts; the post made before set-up is not counted.
    EXPECT_EQ(module->dataChanges, 2);
    EXPECT_EQ(other->dataChanges, 2);
    EXPECT_EQ(module->willLogout, 1);

    // This drops the last reference, so the hooks must not keep a module alive. The next post
    // reaches the remaining module alone and takes its count from 2 to 3.
    other.reset(); // a released module hears nothing more
    center.post(store::kObjectsDidChangeNotification, &contextA, store::ObjectsDidChangeNotification{});
    EXPECT_EQ(module->dataChanges, 3);
}

TEST(CRModuleObjectTest, CarriesItsTarget) {
    CRModuleObject object(std::string("doc-1"));
    EXPECT_EQ(std::any_cast<std::string>(object.moduleObject()), "doc-1");
    // A folder target leaves the general module object unset. The empty folder list is kept as a
    // list that is present but empty.
    CRModuleObjectFolder folder(std::vector<Folder*>{}, std::string("engine"), 0);
    EXPECT_FALSE(folder.moduleObject().has_value());
    EXPECT_EQ(folder.searchText(), "engine");
    EXPECT_EQ(folder.viewMode(), 0);
    EXPECT_TRUE(folder.folders()->empty());
}

// ---- The module manager

class CRAppModuleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        created.clear();
        for (const char* name : {"CRModuleBriefing", "CRModuleDocumentation", "CRModuleNotices"}) {
            // The name is captured as a pointer, which stays valid because it points to a string
            // literal.
            CRModuleRegistry::registerFactory(name, [this, name] {
                auto module = std::make_shared<FakeModule>();
                // Keeps a record of every construction, so a test can tell a reused module from a
                // rebuilt one.
                created.push_back({name, module});
                return module;
            });
        }
        registry = std::make_shared<RecordingRegistry>();
        manager = CRAppModuleManager::create(*prefs, registry);
    }
    void TearDown() override { CRModuleRegistry::clear(); }
    // Replaces the whole stored list; a record left out of the new list is gone from the
    // preferences.
    void store(base::ValueArray list) { prefs->setAvailableModules(std::move(list)); }
    // Gives null when no module of that class is loaded, so callers must have loaded it before
    // they dereference the result.
    std::shared_ptr<FakeModule> fake(const std::string& className) const {
        return std::dynamic_pointer_cast<FakeModule>(manager->moduleByClassName(className));
    }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::vector<std::pair<std::string, std::shared_ptr<FakeModule>>> created;
    std::shared_ptr<RecordingRegistry> registry;
    std::shared_ptr<CRAppModuleManager> manager;
};

TEST_F(CRAppModuleManagerTest, BuildsTheModulesOfTheStoredListAndSkipsUnknownClasses) {
    // Of these five entries two become modules. The others fail on an unknown class, on not being
    // a dictionary, and on a known class without a name.
    store({moduleRecord("CRModuleBriefing", "moduleBriefing", true, "Briefings"),
           moduleRecord("CRModuleNoSuchThing", "moduleNoSuchThing", true),
           moduleRecord("CRModuleDocumentation", "moduleDocumentation", false),
           base::Value("not a record"),
           base::Value(base::ValueDictionary{{"class", "CRModuleNotices"}, {"enabled", true}})});
    manager->reloadModules();

    auto modules = manager->allModules();
    // One bad entry must not stop the ones after it, and the modules keep the order of the list.
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0]->name(), "moduleBriefing");
    EXPECT_EQ(modules[0]->title(), "Briefings");
    EXPECT_TRUE(modules[0]->isEnabled());
    EXPECT_FALSE(modules[1]->isEnabled());
    // Loading mirrors the enabled state into the preferences under the module's name; a skipped
    // record leaves no key behind.
    EXPECT_TRUE(prefs->boolForKey("moduleBriefing"));
    EXPECT_FALSE(prefs->objectForKey("moduleNoSuchThing").has_value());
    EXPECT_TRUE(env.log().contains("no module class CRModuleNoSuchThing"));
    EXPECT_TRUE(env.log().contains("without a name"));
    // Only the enabled module's collaborators are registered; the disabled
    // module's synchroniser is unregistered by its class name.
    EXPECT_EQ(registry->synchronizerRegistrations, 1);
    EXPECT_EQ(registry->indexers.size(), 1u);
    EXPECT_EQ(registry->unregistered, std::vector<std::string>{"FakeSynchronizer"});
}

TEST_F(CRAppModuleManagerTest, ReloadingKeepsTheSameObjectsAndSwitchesThemOnAndOff) {
    store({moduleRecord("CRModuleBriefing", "moduleBriefing", true),
           moduleRecord("CRModuleDocumentation", "moduleDocumentation", true)});
    manager->reloadModules();
    auto briefing = manager->moduleByName("moduleBriefing");
    manager->reloadModules();
    EXPECT_EQ(manager->moduleByName("moduleBriefing"), briefing);
    // Two factory calls over two reloads: the second reload finds the existing objects by class
    // instead of building new ones. Others may hold pointers to these modules, so their identity
    // matters.
    EXPECT_EQ(created.size(), 2u);
    EXPECT_EQ(registry->synchronizers.size(), 2u); // each synchroniser once

    // Briefings switched off; documentation missing from the list keeps its state.
    store({moduleRecord("CRModuleBriefing", "moduleBriefing", false)});
    manager->reloadModules();
    EXPECT_FALSE(briefing->isEnabled());
    EXPECT_FALSE(prefs->boolForKey("moduleBriefing"));
    // Switching off removes the synchroniser alone, which is why the two indexers below are still
    // there.
    EXPECT_EQ(registry->unregistered, std::vector<std::string>{"FakeSynchronizer"});
    EXPECT_EQ(registry->indexers.size(), 2u); // the indexer stays registered
    EXPECT_TRUE(manager->moduleByName("moduleDocumentation")->isEnabled());
}

TEST_F(CRAppModuleManagerTest, TheLaterOfTwoRecordsOfOneClassWins) {
    // The records share a class, which allows one module, but differ in name. The later one sets
    // title, name and state, and its text "NO" reads as off.
    manager->loadModulesFromArray({moduleRecord("CRModuleBriefing", "moduleBriefing", true, "First"),
                                   moduleRecord("CRModuleBriefing", "moduleBriefing2", "NO", "Second")});
    ASSERT_EQ(manager->allModules().size(), 1u);
    auto module = manager->moduleByClassName("CRModuleBriefing");
    EXPECT_EQ(module->title(), "Second");
    EXPECT_EQ(module->name(), "moduleBriefing2");
    EXPECT_FALSE(module->isEnabled());
}

TEST_F(CRAppModuleManagerTest, LookupsAndQuestionsOfOtherParts) {
    // The enabled flag may be text: "YES" reads as on, and an empty value reads as off.
    store({moduleRecord("CRModuleBriefing", "moduleBriefing", "YES"),
           moduleRecord("CRModuleDocumentation", "moduleDocumentation", base::Value())});
    manager->reloadModules();
    // Names are compared with their case.
    EXPECT_EQ(manager->moduleByName("MODULEBRIEFING"), nullptr);
    // A registered factory is not enough; without a record in the list the class is never built.
    EXPECT_EQ(manager->moduleByClassName("CRModuleNotices"), nullptr);
    EXPECT_TRUE(manager->isModuleEnabledInPreferences("moduleBriefing"));
    EXPECT_FALSE(manager->isModuleEnabledInPreferences("moduleDocumentation")); // missing reads as off
    EXPECT_FALSE(manager->isModuleEnabledInPreferences("moduleNotices"));

    testing::FakeSynchronizer stranger;
    // A synchroniser that belongs to no module is not held back from a full run.
    EXPECT_TRUE(manager->shouldIncludeSynchronizeModuleInFullSync(stranger));
    EXPECT_TRUE(manager->shouldIncludeSynchronizeModuleInFullSync(*fake("CRModuleBriefing")->synchronizeModule()));
    // A module whose record left the stored list is no longer in full runs.
    store({moduleRecord("CRModuleBriefing", "moduleBriefing", true)});
    // The earlier reload created this module and it is still loaded, so fake() finds it although
    // its record is gone.
    EXPECT_FALSE(manager->shouldIncludeSynchronizeModuleInFullSync(*fake("CRModuleDocumentation")->synchronizeModule()));

    EXPECT_EQ(manager->checkModuleDataBeforeSignOut(), "");
    fake("CRModuleDocumentation")->logoutWarning = "2 forms not sent";
    // A warning is put on a line of its own, hence the leading line break even for a single one.
    // It counts although the module's record has left the stored list.
    EXPECT_EQ(manager->checkModuleDataBeforeSignOut(), "\n2 forms not sent");
}

TEST_F(CRAppModuleManagerTest, WithoutAStoredListNothingIsCreated) {
    // No list at all, as opposed to an empty one; the reload must cope with it and create nothing.
    prefs->setAvailableModules(std::nullopt);
    manager->reloadModules();
    EXPECT_TRUE(manager->allModules().empty());
}

TEST_F(CRAppModuleManagerTest, ServesTheLowerLayersAndFollowsListChanges) {
    store({moduleRecord("CRModuleBriefing", "moduleBriefing", true)});
    manager->reloadModules();
    // What the lower layers are handed: the manager as their narrow face.
    const CRModuleManager& lower = *manager;
    ASSERT_EQ(lower.modules().size(), 1u);

    store({moduleRecord("CRModuleBriefing", "moduleBriefing", false),
           moduleRecord("CRModuleNotices", "moduleNotices", true)});
    // The test does not reload by hand here: the manager has to take up the new list from this
    // notice.
    base::NotificationCenter::defaultCenter().post(kAvailableModulesDidChangeNotification);
    auto modules = lower.modules();
    // Briefings keeps its place and is switched off rather than removed, and the new module
    // follows it.
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_FALSE(modules[0]->isEnabled());
    EXPECT_EQ(modules[1]->name(), "moduleNotices");
    EXPECT_TRUE(modules[1]->isEnabled());
}

TEST_F(CRAppModuleManagerTest, SetsEveryModuleUp) {
    store({moduleRecord("CRModuleBriefing", "moduleBriefing", true),
           moduleRecord("CRModuleNotices", "moduleNotices", false)});
    manager->reloadModules();
    // Modules hear nothing of sign-out until this call, so it must come after the reload that
    // creates them.
    manager->setupModulesWithAppUpdateState(2);
    base::NotificationCenter::defaultCenter().post(kUserWillLogoutNotification, nullptr, std::nullopt);
    EXPECT_EQ(fake("CRModuleBriefing")->willLogout, 1);
    // This module is disabled and still hears the sign-out: set-up does not depend on the enabled
    // state.
    EXPECT_EQ(fake("CRModuleNotices")->willLogout, 1);
}

} // namespace
} // namespace corvane
