// The typed answers of the fixed queries: a fetch through a parent entity
// answers the objects of the entities below it, and a model may give an
// entity a class other than the one a query asks for. Such an object is left
// out rather than handed over as something it is not.
#include <gtest/gtest.h>

#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"

namespace querysupporttest {

class Leg : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = "Leg";
    STORE_ATTRIBUTE(std::string, name, setName)
};

// Below Leg in the model, and of Leg's class.
class FerryLeg : public Leg {};

// Below Leg in the model, but of a class of its own.
class Positioning : public store::ManagedObject {};

std::shared_ptr<store::ManagedObjectModel> model() {
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Leg").withClass<Leg>().attribute("name", store::AttributeType::String));
    m->addEntity(store::EntityDescription("FerryLeg", "Leg").withClass<FerryLeg>());
    m->addEntity(store::EntityDescription("Positioning", "Leg").withClass<Positioning>());
    EXPECT_TRUE(m->finish().ok());
    return m;
}

std::vector<std::string> namesOf(const std::vector<Leg*>& legs) {
    std::vector<std::string> out;
    for (auto* leg : legs) out.push_back(leg->name().value_or("?"));
    return out;
}

} // namespace querysupporttest

using namespace querysupporttest;
namespace coredata = corvane::coredata;

TEST(CoreDataQuerySupport, TypedAnswersKeepSubclassesAndLeaveOutObjectsOfAnotherClass) {
    testsupport::TempDir dir;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(model());
    ASSERT_TRUE(coordinator->addPersistentStore((dir / "q.sqlite").string()).ok());
    auto main = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    main->setPersistentStoreCoordinator(coordinator);
    auto& ctx = *main;
    auto add = [&](const char* entity, const char* name) {
        auto* object = ctx.insertNewObjectForEntityForName(entity);
        object->set("name", store::Value(name));
    };
    add("Positioning", "a-positioning");
    add("Leg", "b-leg");
    add("FerryLeg", "c-ferry");
    ASSERT_TRUE(ctx.save().ok());

    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(coordinator);
    for (auto* c : {&ctx, fresh.get()}) {
        // The untyped fetch answers all three; the count is of the entity.
        EXPECT_EQ(coredata::list("Leg", std::nullopt, *c).size(), 3u);
        EXPECT_EQ(*coredata::count("Leg", std::nullopt, *c), 3u);

        EXPECT_EQ(namesOf(coredata::listOf<Leg>(std::nullopt, *c, "name")),
                  (std::vector<std::string>{"b-leg", "c-ferry"}));
        // The first match of the class, not the first object fetched.
        auto* first = coredata::firstOf<Leg>(coredata::parse("name < %@", {"c"}), *c);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->name(), "b-leg");
        // Matches of another class only: none, as when nothing matches.
        EXPECT_EQ(coredata::firstOf<Leg>(coredata::parse("name == %@", {"a-positioning"}), *c), nullptr);
        EXPECT_EQ(coredata::listOrNoneOf<Leg>(coredata::parse("name == %@", {"a-positioning"}), *c), std::nullopt);
        auto ferry = coredata::listOrNoneOf<Leg>(coredata::parse("name == %@", {"c-ferry"}), *c);
        ASSERT_TRUE(ferry);
        ASSERT_EQ(ferry->size(), 1u);
        EXPECT_NE(dynamic_cast<FerryLeg*>(ferry->front()), nullptr);
    }
}

// A fetch without a sort promises no order, and SQLite answers a range or an
// OR over an indexed attribute in the index's order; the queries' lists and
// first matches still come in the order the objects were made, stored or
// not yet saved.
TEST(CoreDataQuerySupport, WithoutASortMatchesComeInTheOrderTheyWereMade) {
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Flight")
                     .attribute("name", store::AttributeType::String)
                     .attribute("state", store::AttributeType::String)
                     .indexed("state"));
    ASSERT_TRUE(m->finish().ok());
    testsupport::TempDir dir;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(m);
    ASSERT_TRUE(coordinator->addPersistentStore((dir / "order.sqlite").string()).ok());
    auto make = [&] {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    };
    auto add = [](store::ManagedObjectContext& c, const char* name, const char* state) {
        auto* object = c.insertNewObjectForEntityForName("Flight");
        object->set("name", store::Value(name));
        object->set("state", store::Value(state));
    };
    auto writer = make();
    for (auto [name, state] : {std::pair{"oldest", "3"}, {"second", "2"}, {"third", "1"}, {"fourth", "2"}})
        add(*writer, name, state);
    ASSERT_TRUE(writer->save().ok());

    auto namesOf = [](const std::vector<store::ManagedObject*>& objects) {
        std::vector<std::string> out;
        for (auto* o : objects) out.push_back(o->get<std::string>("name").value_or("?"));
        return out;
    };
    struct Case {
        const char* format;
        std::vector<std::string> stored, withUnsaved; // the unsaved "newest" has state "3"
    };
    const Case cases[] = {
        {"state >= '2'", {"oldest", "second", "fourth"}, {"oldest", "second", "fourth", "newest"}},
        {"(state == '2') OR (state == '3')", {"oldest", "second", "fourth"}, {"oldest", "second", "fourth", "newest"}},
        {"state IN {'1', '2'}", {"second", "third", "fourth"}, {"second", "third", "fourth"}},
    };
    auto reader = make();
    for (bool unsaved : {false, true}) {
        if (unsaved) add(*reader, "newest", "3");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.format) + (unsaved ? ", with an unsaved match" : ""));
            const auto& expected = unsaved ? c.withUnsaved : c.stored;
            EXPECT_EQ(namesOf(coredata::list("Flight", coredata::parse(c.format), *reader)), expected);
            auto* first = coredata::first("Flight", coredata::parse(c.format), *reader);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->get<std::string>("name"), expected.front());
        }
    }
}
