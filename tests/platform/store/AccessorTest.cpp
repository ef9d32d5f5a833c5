// Entity classes that refer to each other, each knowing the other only by a
// declaration where its accessors are written (as headers of a real model do).
#include <gtest/gtest.h>

#include "TestModel.h"
#include "support/TempDir.h"

namespace accessortest {

class CrewMember;

class Flight : public store::ManagedObject {
public:
    STORE_ATTRIBUTE(std::string, number, setNumber)
    STORE_TO_ONE(CrewMember, captain, setCaptain)
    STORE_TO_MANY(CrewMember, cabin)
};

class CrewMember : public store::ManagedObject {
public:
    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_TO_MANY(Flight, commanded)
    STORE_TO_ONE(Flight, assignment, setAssignment)
};

class Purser : public CrewMember {};

std::shared_ptr<store::ManagedObjectModel> model() {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Flight").withClass<Flight>()
                     .attribute("number", AttributeType::String)
                     .toOne("captain", "CrewMember", "commanded")
                     .toMany("cabin", "CrewMember", "assignment"));
    m->addEntity(store::EntityDescription("CrewMember").withClass<CrewMember>()
                     .attribute("name", AttributeType::String)
                     .toMany("commanded", "Flight", "captain")
                     .toOne("assignment", "Flight", "cabin"));
    m->addEntity(store::EntityDescription("Purser", "CrewMember").withClass<Purser>());
    EXPECT_TRUE(m->finish().ok());
    return m;
}

std::vector<std::string> namesOf(const std::vector<CrewMember*>& crew) {
    std::vector<std::string> out;
    for (auto* c : crew) out.push_back(c->name().value_or("?"));
    return out;
}

} // namespace accessortest

using namespace accessortest;

TEST(StoreAccessors, ForwardDeclaredClassesLinkBothWaysAndSurviveASave) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "a.sqlite").string(), model());
    ASSERT_TRUE(stack.main);
    auto& ctx = *stack.main;
    auto* flight = ctx.insertNewObject<Flight>("Flight");
    auto* captain = ctx.insertNewObject<CrewMember>("CrewMember");
    auto* purser = ctx.insertNewObject<Purser>("Purser");
    ASSERT_TRUE(flight && captain && purser);
    flight->setNumber(std::string("CV101"));
    captain->setName(std::string("Ines"));
    purser->setName(std::string("Tomas"));

    flight->setCaptain(captain);
    purser->setAssignment(flight); // the to-many of the other side follows
    EXPECT_EQ(flight->captain(), captain);
    ASSERT_EQ(captain->commanded().size(), 1u);
    EXPECT_EQ(captain->commanded()[0], flight);
    EXPECT_EQ(namesOf(flight->cabin()), std::vector<std::string>{"Tomas"});
    // A sub-class reads through the base class's accessor, or as itself.
    EXPECT_EQ(flight->cabin<Purser>().size(), 1u);
    EXPECT_TRUE(flight->cabin<Flight>().empty());
    ASSERT_TRUE(ctx.save().ok());

    auto other = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    other->setPersistentStoreCoordinator(stack.coordinator);
    auto flights = other->fetchObjectsForEntityNameWithPredicate("Flight", "number == %@", {"CV101"});
    ASSERT_TRUE(flights.ok());
    ASSERT_EQ(flights->size(), 1u);
    auto* read = dynamic_cast<Flight*>((*flights)[0]);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->captain());
    EXPECT_EQ(read->captain()->name(), "Ines");
    ASSERT_EQ(read->cabin().size(), 1u);
    EXPECT_TRUE(dynamic_cast<Purser*>(read->cabin()[0]));
    EXPECT_EQ(read->cabin()[0]->assignment(), read);

    // Clearing with nullptr takes the object out of the inverse too.
    read->setCaptain(nullptr);
    EXPECT_EQ(read->captain(), nullptr);
    auto crew = other->fetchObjectsForEntityNameWithPredicate("CrewMember", "name == %@", {"Ines"});
    ASSERT_TRUE(crew.ok());
    ASSERT_EQ(crew->size(), 1u);
    EXPECT_TRUE(dynamic_cast<CrewMember*>((*crew)[0])->commanded().empty());
}

// A typed read of a number reads the attribute where it is held; whatever
// the key and the type asked, it answers what the value read by key does.
TEST(StoreAccessors, TypedNumberReadsAnswerAsTheValueReadByKey) {
    using storetest::Doc;
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "n.sqlite").string());
    ASSERT_TRUE(stack.main);
    auto* folder = stack.main->insertNewObject<storetest::Folder>("Folder");
    auto* full = stack.main->insertNewObject<Doc>("Doc");
    auto* empty = stack.main->insertNewObject<Doc>("Doc");
    ASSERT_TRUE(folder && full && empty);
    full->setName(std::string("full"));
    full->setSize(7);
    full->setRating(-2.75);
    full->setFlag(true);
    full->setKind(std::int16_t(3));
    full->setCreatedAt(base::Date::fromTimeIntervalSince1970(1000));
    full->set("blob", base::Data{1, 2});
    full->setFolder(folder);
    empty->setName(std::string("empty"));

    const char* keys[] = {"size", "rating", "flag", "kind", "name", "state", "createdAt", "blob", "folder", "tags", "nope", ""};
    auto agree = [&](const store::ManagedObject* o, const std::string& where) {
        for (const char* key : keys) {
            const store::Value v = o->valueForKey(key);
            EXPECT_EQ(o->get<bool>(key), v.get<bool>()) << where << " " << key;
            EXPECT_EQ(o->get<std::int16_t>(key), v.get<std::int16_t>()) << where << " " << key;
            EXPECT_EQ(o->get<std::int32_t>(key), v.get<std::int32_t>()) << where << " " << key;
            EXPECT_EQ(o->get<std::int64_t>(key), v.get<std::int64_t>()) << where << " " << key;
            EXPECT_EQ(o->get<double>(key), v.get<double>()) << where << " " << key;
            EXPECT_EQ(o->get<std::string>(key), v.get<std::string>()) << where << " " << key;
            // A name made at run time reads what the name written here reads.
            const std::string made(key);
            EXPECT_EQ(o->get<std::string>(made), v.get<std::string>()) << where << " " << key;
            EXPECT_EQ(o->get<std::int64_t>(made), v.get<std::int64_t>()) << where << " " << key;
            EXPECT_TRUE(o->valueForKey(made) == v) << where << " " << key;
        }
    };
    agree(full, "inserted");
    agree(empty, "inserted, empty");
    EXPECT_EQ(full->get<std::int64_t>("rating"), -2); // a double read as an integer, as by key
    ASSERT_TRUE(stack.main->save().ok());

    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(stack.coordinator);
    auto docs = fresh->fetchObjectsForEntityNameWithPredicate("Doc");
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 2u);
    for (auto* o : *docs) {
        const std::string name = o->get<std::string>("name").value_or("?");
        agree(o, "fetched " + name);
        // Written: read from the object's own values from now on.
        o->set("rating", name == "full" ? store::Value(0.5) : store::Value());
        agree(o, "written " + name);
    }
    auto* fetchedFull = static_cast<Doc*>((*docs)[0]->get<std::string>("name") == "full" ? (*docs)[0] : (*docs)[1]);
    EXPECT_EQ(fetchedFull->size(), 7);
    EXPECT_EQ(fetchedFull->flag(), true);
    EXPECT_EQ(fetchedFull->kind(), std::int16_t(3));
    EXPECT_EQ(fetchedFull->rating(), 0.5);
}
