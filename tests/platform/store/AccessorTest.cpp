// Entity classes that refer to each other, each knowing the other only by a
// declaration where its accessors are written (as headers of a real model do).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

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

// A leg of a rotation, with names longer than a look-up's words hold and
// a hook that counts its objects read in.
class Leg : public store::ManagedObject {
public:
    STORE_ATTRIBUTE(std::string, code, setCode)
    STORE_ATTRIBUTE(std::int64_t, plannedBlockMinutesAtDeparture, setPlannedBlockMinutesAtDeparture)
    STORE_ATTRIBUTE(std::string, remarksForTheCrewRoom, setRemarksForTheCrewRoom)
    static inline std::atomic<int> awoken{0};
    // Objects awoken per context (hooks may run on another context's thread).
    static int awokenIn(const store::ManagedObjectContext* context) {
        std::lock_guard lock(awokenMutex);
        return awokenBy[context];
    }
    // Before a test: a context's address may be that of an earlier one.
    static void forgetAwoken() {
        std::lock_guard lock(awokenMutex);
        awokenBy.clear();
        awoken = 0;
    }

protected:
    void awakeFromFetch() override {
        ++awoken;
        std::lock_guard lock(awokenMutex);
        ++awokenBy[managedObjectContext()];
    }

private:
    static inline std::mutex awokenMutex;
    static inline std::map<const store::ManagedObjectContext*, int> awokenBy;
};

std::shared_ptr<store::ManagedObjectModel> legModel() {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Rotation").attribute("label", AttributeType::String)
                     .toMany("legs", "Leg", "rotation"));
    m->addEntity(store::EntityDescription("Leg").withClass<Leg>()
                     .attribute("code", AttributeType::String)
                     .attribute("plannedBlockMinutesAtDeparture", AttributeType::Int64)
                     .attribute("remarksForTheCrewRoom", AttributeType::String)
                     .toOne("rotation", "Rotation", "legs"));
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

// A fetched text is copied out of its row in words when it fits a string's
// own room, and whole when longer: every length reads back byte for byte.
TEST(StoreAccessors, FetchedTextsOfEveryLengthReadWhole) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "t.sqlite").string(), legModel());
    ASSERT_TRUE(stack.main);
    constexpr int kLongest = 40;
    auto textOf = [](int length) {
        std::string t;
        for (int i = 0; i < length; ++i) t += char('a' + (i * 7 + length) % 26);
        return t;
    };
    for (int length = 0; length <= kLongest; ++length) {
        auto* leg = stack.main->insertNewObject<Leg>("Leg");
        ASSERT_TRUE(leg);
        leg->setCode(textOf(length));
        leg->setPlannedBlockMinutesAtDeparture(length);
    }
    ASSERT_TRUE(stack.main->save().ok());

    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(stack.coordinator);
    auto legs = fresh->fetchObjectsForEntityNameWithPredicate("Leg", "plannedBlockMinutesAtDeparture >= %@", {0});
    ASSERT_TRUE(legs.ok());
    ASSERT_EQ(legs->size(), std::size_t(kLongest + 1));
    for (auto* o : *legs) {
        const int length = int(o->get<std::int64_t>("plannedBlockMinutesAtDeparture").value_or(-1));
        ASSERT_GE(length, 0);
        const std::optional<std::string> read = o->get<std::string>("code");
        ASSERT_TRUE(read.has_value()) << length;
        EXPECT_EQ(*read, textOf(length)) << length;
        EXPECT_EQ(read->size(), std::size_t(length));
        EXPECT_EQ(read->c_str()[length], '\0') << length;
        EXPECT_EQ(o->valueForKey("code").get<std::string>(), read) << length;
    }
}

// A to-one read by key finds its slot with its name: a to-one after a
// to-many, and one an entity inherits, give their own targets, and the
// to-manys beside them their members.
TEST(StoreAccessors, ToOnesReadByKeyGiveTheirTargetsBesideToManys) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "k.sqlite").string(), model());
    ASSERT_TRUE(stack.main);
    auto& ctx = *stack.main;
    auto* flight = ctx.insertNewObject<Flight>("Flight");
    auto* other = ctx.insertNewObject<Flight>("Flight");
    auto* captain = ctx.insertNewObject<CrewMember>("CrewMember");
    auto* purser = ctx.insertNewObject<Purser>("Purser");
    ASSERT_TRUE(flight && other && captain && purser);
    flight->setNumber(std::string("CV1"));
    other->setNumber(std::string("CV2"));
    captain->setName(std::string("Ines"));
    purser->setName(std::string("Tomas"));
    flight->setCaptain(captain);
    other->setCaptain(purser);
    captain->setAssignment(other);
    purser->setAssignment(flight);
    ASSERT_TRUE(ctx.save().ok());

    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(stack.coordinator);
    auto crew = fresh->fetchObjectsForEntityNameWithPredicate("CrewMember", "name != %@", {""});
    ASSERT_TRUE(crew.ok());
    ASSERT_EQ(crew->size(), 2u);
    for (auto* o : *crew) {
        const bool isPurser = o->get<std::string>("name") == "Tomas";
        EXPECT_EQ(o->valueForKey("assignment").asObjectID(), (isPurser ? flight : other)->objectID());
        const store::Value commanded = o->valueForKey("commanded");
        ASSERT_EQ(commanded.kind(), store::Value::Kind::Array);
        ASSERT_EQ(commanded.asArray().size(), 1u);
        EXPECT_EQ(commanded.asArray()[0].asObjectID(), (isPurser ? other : flight)->objectID());
        EXPECT_TRUE(o->valueForKey("captain").isNull());
    }
    auto flights = fresh->fetchObjectsForEntityNameWithPredicate("Flight", "number != %@", {""});
    ASSERT_TRUE(flights.ok());
    ASSERT_EQ(flights->size(), 2u);
    for (auto* o : *flights) {
        const bool first = o->get<std::string>("number") == "CV1";
        EXPECT_EQ(o->valueForKey("captain").asObjectID(), (first ? captain : purser)->objectID());
        EXPECT_EQ(o->valueForKey("cabin").asArray().size(), 1u);
    }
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

// The reads of a fetched object's row made in line agree with the reads out
// of line (names longer than a look-up's words, own values once written,
// no context once it was reset); a to-one read by key hands out an ID that
// outlives the context it was read in.
TEST(StoreAccessors, FetchedRowReadsAgreeForLongNamesWrittenValuesAndAfterAReset) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "l.sqlite").string(), legModel());
    ASSERT_TRUE(stack.main);
    auto* rotation = stack.main->insertNewObjectForEntityForName("Rotation");
    ASSERT_TRUE(rotation);
    rotation->set("label", "R1");
    for (int i = 0; i < 3; ++i) {
        auto* leg = stack.main->insertNewObject<Leg>("Leg");
        ASSERT_TRUE(leg);
        leg->setCode("L" + std::to_string(i));
        leg->setPlannedBlockMinutesAtDeparture(60 + i);
        if (i != 2) leg->setRemarksForTheCrewRoom("remark " + std::to_string(i));
        leg->setToOne("rotation", rotation);
    }
    ASSERT_TRUE(stack.main->save().ok());
    const store::ObjectID rotationID = rotation->objectID();

    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(stack.coordinator);
    Leg::forgetAwoken();
    auto legs = fresh->fetchObjectsForEntityNameWithPredicate("Leg", "plannedBlockMinutesAtDeparture >= %@", {60});
    ASSERT_TRUE(legs.ok());
    ASSERT_EQ(legs->size(), 3u);
    EXPECT_EQ(Leg::awoken, 3);
    const char* keys[] = {"code", "plannedBlockMinutesAtDeparture", "remarksForTheCrewRoom", "rotation", "rotationX",
                          "plannedBlockMinutesAtDepartureX", ""};
    auto agree = [&](const store::ManagedObject* o, const std::string& where) {
        for (const char* key : keys) {
            const store::Value v = o->valueForKey(key);
            const std::string made(key); // a name made at run time, read out of line
            EXPECT_EQ(o->get<std::int64_t>(key), v.get<std::int64_t>()) << where << " " << key;
            EXPECT_EQ(o->get<std::string>(key), v.get<std::string>()) << where << " " << key;
            EXPECT_EQ(o->get<std::int64_t>(made), v.get<std::int64_t>()) << where << " " << key;
            EXPECT_EQ(o->get<std::string>(made), v.get<std::string>()) << where << " " << key;
            EXPECT_TRUE(o->valueForKey(made) == v) << where << " " << key;
        }
    };
    std::vector<store::Value> toOnes;
    for (auto* o : *legs) {
        auto* leg = dynamic_cast<Leg*>(o);
        ASSERT_TRUE(leg);
        const std::int64_t minutes = leg->plannedBlockMinutesAtDeparture().value_or(-1);
        ASSERT_GE(minutes, 60);
        EXPECT_EQ(leg->code(), "L" + std::to_string(minutes - 60));
        EXPECT_EQ(leg->remarksForTheCrewRoom().has_value(), minutes != 62);
        agree(o, "fetched " + std::to_string(minutes));
        toOnes.push_back(o->valueForKey("rotation"));
        EXPECT_EQ(toOnes.back().asObjectID(), rotationID);
    }
    // Written: read from the object's own values, the others still from their rows.
    auto* written = dynamic_cast<Leg*>((*legs)[0]);
    written->setPlannedBlockMinutesAtDeparture(90);
    written->setRemarksForTheCrewRoom(std::nullopt);
    EXPECT_EQ(written->plannedBlockMinutesAtDeparture(), 90);
    EXPECT_EQ(written->remarksForTheCrewRoom(), std::nullopt);
    for (auto* o : *legs) agree(o, "after a write");

    // After a reset the objects have no context and still read what they held.
    fresh->reset();
    for (auto* o : *legs) {
        EXPECT_EQ(o->managedObjectContext(), nullptr);
        agree(o, "reset");
    }
    EXPECT_EQ(written->plannedBlockMinutesAtDeparture(), 90);
    EXPECT_EQ(dynamic_cast<Leg*>((*legs)[1])->code().has_value(), true);
    fresh.reset();
    // The IDs read by key hold their own shares.
    for (auto& v : toOnes) EXPECT_EQ(v.asObjectID().primaryKey(), rotationID.primaryKey());
}

// A child on its own queue saves changes to objects its parent has not read
// yet, which the parent reads in (their awakeFromFetch due when its lock is
// let go) while the parent's thread reads its own fetched objects in line:
// every object read in is awoken exactly once, on whichever thread lets the
// lock go first, and the parent's reads see their rows whole.
TEST(StoreAccessors, HooksDueFromAChildsSaveRunOnceWhileTheParentReadsInLine) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "h.sqlite").string(), legModel());
    ASSERT_TRUE(stack.main);
    constexpr int kLegs = 40;
    for (int i = 0; i < kLegs; ++i) {
        auto* leg = stack.main->insertNewObject<Leg>("Leg");
        ASSERT_TRUE(leg);
        leg->setCode("L" + std::to_string(i));
        leg->setPlannedBlockMinutesAtDeparture(i);
    }
    ASSERT_TRUE(stack.main->save().ok());

    auto parent = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    parent->setPersistentStoreCoordinator(stack.coordinator);
    Leg::forgetAwoken();
    // The parent reads the first half; the child changes the other half.
    auto mine = parent->fetchObjectsForEntityNameWithPredicate("Leg", "plannedBlockMinutesAtDeparture < %@", {kLegs / 2});
    ASSERT_TRUE(mine.ok());
    ASSERT_EQ(mine->size(), std::size_t(kLegs / 2));
    auto theirs = stack.main->fetchObjectsForEntityNameWithPredicate("Leg", "plannedBlockMinutesAtDeparture >= %@",
                                                                     {kLegs / 2});
    ASSERT_TRUE(theirs.ok());
    std::vector<store::ObjectID> ids;
    for (auto* o : *theirs) ids.push_back(o->objectID());
    EXPECT_EQ(Leg::awoken, kLegs / 2);

    auto kid = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    kid->setParentContext(parent);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        // One object a save, so that the parent reads them in one at a time.
        for (std::size_t k = 0; k < ids.size(); ++k)
            kid->performAndWait([&] {
                auto o = kid->existingObjectWithID(ids[k]);
                if (!o) {
                    ++failures;
                    return;
                }
                (*o)->set("remarksForTheCrewRoom", store::Value("seen " + std::to_string(k)));
                if (!kid->save().ok()) ++failures;
            });
        done = true;
    });
    int rounds = 0;
    while (!done || rounds == 0) {
        for (auto* o : *mine) {
            auto* leg = static_cast<Leg*>(o);
            const std::int64_t minutes = leg->plannedBlockMinutesAtDeparture().value_or(-1);
            EXPECT_EQ(leg->code(), "L" + std::to_string(minutes));
            EXPECT_EQ(leg->remarksForTheCrewRoom(), std::nullopt);
        }
        ++rounds;
    }
    writer.join();
    EXPECT_EQ(failures, 0);
    // Each object the child's saves made the parent read in, awoken once
    // there (and once in the child, which read it first).
    EXPECT_EQ(parent->registeredObjectCount(), std::size_t(kLegs));
    EXPECT_EQ(Leg::awokenIn(parent.get()), kLegs);
    EXPECT_EQ(Leg::awokenIn(kid.get()), kLegs / 2);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        auto* o = parent->objectRegisteredForID(ids[k]);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->get<std::string>("remarksForTheCrewRoom"), "seen " + std::to_string(k));
    }
}
