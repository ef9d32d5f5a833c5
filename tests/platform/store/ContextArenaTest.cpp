#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "store/ContextArena.h"
#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"

namespace {

// A base of its own before the store's: the object's ManagedObject part lies
// past the start of its block, and the class holds members that must be
// destroyed (a text on the heap, a count of the live objects).
struct Ledger {
    static inline int live = 0;
    std::string note = std::string(64, 'n');
    Ledger() { ++live; }
    Ledger(const Ledger&) = delete;
    virtual ~Ledger() { --live; }
};

class Box;

class Card : public Ledger, public store::ManagedObject {
public:
    STORE_ATTRIBUTE(std::string, title, setTitle)
    STORE_ATTRIBUTE(std::int64_t, number, setNumber)
    STORE_TO_ONE(Box, box, setBox)
};

class Box : public store::ManagedObject {
public:
    STORE_ATTRIBUTE(std::string, label, setLabel)
    STORE_TO_MANY(Card, cards)
};

std::shared_ptr<store::ManagedObjectModel> cardModel() {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Box")
                     .withClass<Box>()
                     .attribute("label", AttributeType::String)
                     .toMany("cards", "Card", "box"));
    m->addEntity(store::EntityDescription("Card")
                     .withClass<Card>()
                     .attribute("title", AttributeType::String)
                     .attribute("number", AttributeType::Int64)
                     .indexed("number")
                     .toOne("box", "Box", "cards"));
    EXPECT_TRUE(m->finish().ok());
    return m;
}

class ContextArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        Ledger::live = 0;
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(cardModel());
        ASSERT_TRUE(coordinator->addPersistentStore((dir / "cards.sqlite").string()).ok());
    }
    std::shared_ptr<store::ManagedObjectContext> context() {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }
    // Cards 0..count-1 in one box, saved.
    void saveCards(int count) {
        auto ctx = context();
        auto* box = ctx->insertNewObject<Box>("Box");
        box->setLabel(std::string("box"));
        for (int i = 0; i < count; ++i) {
            auto* card = ctx->insertNewObject<Card>("Card");
            card->setTitle("card number " + std::to_string(i) + " with a title longer than a short text");
            card->setNumber(i);
            card->setBox(box);
        }
        ASSERT_TRUE(ctx->save().ok());
    }

    testsupport::TempDir dir;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
};

TEST_F(ContextArenaTest, ObjectsOfClassesWithTheirOwnBasesAndMembersLiveAndDieWithTheirContext) {
    saveCards(300);
    EXPECT_EQ(Ledger::live, 0);
    {
        auto ctx = context();
        auto cards = ctx->fetchObjectsForEntityNameWithPredicate("Card", "number >= %@", {100});
        ASSERT_TRUE(cards.ok());
        ASSERT_EQ(cards->size(), 200u);
        EXPECT_EQ(Ledger::live, 200);
        std::set<std::int64_t> numbers;
        for (auto* o : *cards) {
            auto* card = dynamic_cast<Card*>(o);
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->note, std::string(64, 'n'));
            auto n = card->number().value_or(-1);
            numbers.insert(n);
            EXPECT_EQ(card->title(), "card number " + std::to_string(n) + " with a title longer than a short text");
            ASSERT_NE(card->box(), nullptr);
            EXPECT_EQ(card->box()->label(), "box");
        }
        EXPECT_EQ(numbers.size(), 200u);
        EXPECT_EQ(*numbers.begin(), 100);

        // Dropped by a reset (kept until the context goes), then more read
        // and changed in the same context.
        ctx->reset();
        EXPECT_EQ(Ledger::live, 200);
        auto again = ctx->fetchObjectsForEntityNameWithPredicate("Card", "number < %@", {10});
        ASSERT_TRUE(again.ok());
        ASSERT_EQ(again->size(), 10u);
        EXPECT_EQ(Ledger::live, 210);
        auto* first = dynamic_cast<Card*>(again->front());
        first->setTitle(std::string("renamed"));
        ASSERT_TRUE(ctx->save().ok());
    }
    EXPECT_EQ(Ledger::live, 0);

    auto ctx = context();
    auto renamed = ctx->fetchObjectsForEntityNameWithPredicate("Card", "title == %@", {"renamed"});
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed->size(), 1u);
}

TEST_F(ContextArenaTest, BatchesReleasedOneAfterAnotherReuseTheSameMemory) {
    auto ctx = context();
    auto* box = ctx->insertNewObject<Box>("Box");
    box->setLabel(std::string("kept"));
    std::size_t afterFirst = 0;
    for (int batch = 0; batch < 8; ++batch) {
        for (int i = 0; i < 500; ++i) {
            auto* card = ctx->insertNewObject<Card>("Card");
            card->setTitle("card " + std::to_string(batch * 500 + i) + " of a long batch of cards to import");
            card->setNumber(batch * 500 + i);
            card->setBox(box);
        }
        ASSERT_TRUE(ctx->save().ok());
        ctx->processPendingChanges();
        const auto released =
            ctx->releaseSavedObjects([](const store::ManagedObject& o) { return o.entity()->name() == "Box"; });
        EXPECT_EQ(released, 500u);
        EXPECT_EQ(Ledger::live, 0);
        EXPECT_EQ(ctx->registeredObjectCount(), 1u);
        if (batch == 0) afterFirst = ctx->arenaBytesForTesting();
    }
    // The later batches took the blocks the earlier ones let go.
    EXPECT_GT(afterFirst, 0u);
    EXPECT_LE(ctx->arenaBytesForTesting(), afterFirst + 64 * 1024);

    store::FetchRequest all("Card");
    auto n = ctx->countForFetchRequest(all);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 4000u);
    EXPECT_EQ(box->countOf("cards"), 4000u);
}

TEST(ContextArena, BlocksOfEverySizeAreAlignedDistinctAndTakenAgainOnceFreed) {
    store::ContextArena arena;
    struct Block {
        unsigned char* p;
        std::size_t size;
    };
    std::vector<Block> blocks;
    // Small sizes of every class, and sizes past the small blocks'.
    for (std::size_t size : {1u, 8u, 16u, 17u, 40u, 160u, 1000u, 1024u, 1025u, 5000u, 300000u})
        for (int i = 0; i < 50; ++i) {
            auto* p = static_cast<unsigned char*>(arena.allocate(size, store::ContextArena::kAlignment));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % store::ContextArena::kAlignment, 0u);
            for (std::size_t b = 0; b < size; ++b) p[b] = static_cast<unsigned char>(blocks.size());
            blocks.push_back({p, size});
        }
    // Nothing written into one block reached another.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (std::size_t b = 0; b < blocks[i].size; ++b)
            ASSERT_EQ(blocks[i].p[b], static_cast<unsigned char>(i)) << "block " << i << " byte " << b;
    const std::size_t held = arena.chunkBytes();
    for (int round = 0; round < 20; ++round) {
        for (auto& block : blocks) arena.deallocate(block.p, block.size, store::ContextArena::kAlignment);
        for (auto& block : blocks)
            block.p = static_cast<unsigned char*>(arena.allocate(block.size, store::ContextArena::kAlignment));
    }
    EXPECT_EQ(arena.chunkBytes(), held);
    for (auto& block : blocks) arena.deallocate(block.p, block.size, store::ContextArena::kAlignment);
}

// An object's to-one slots start in the room its block holds and move out
// of it only when they outgrow it; every copy, move and resize keeps each
// target's count of holders right, and a move leaves a room where it is.
TEST(ObjectIDSlots, RoomIsUsedFirstAndEveryCopyMoveAndResizeKeepsTheTargetsCounts) {
    using store::ObjectID;
    using store::ObjectIDSlots;
    store::ContextArena arena;
    std::vector<ObjectID> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(ObjectID::make());
    auto shares = [&] {
        std::vector<std::uint32_t> out;
        for (auto& id : ids) out.push_back(id.shareCount() - 1); // the test's own share left out
        return out;
    };
    using Shares = std::vector<std::uint32_t>;
    alignas(ObjectID) unsigned char roomA[2 * sizeof(ObjectID)];
    alignas(ObjectID) unsigned char roomB[3 * sizeof(ObjectID)];
    auto* inA = reinterpret_cast<ObjectID*>(roomA);
    auto* inB = reinterpret_cast<ObjectID*>(roomB);
    {
        ObjectIDSlots a(&arena, inA, 2);
        a.push_back(ids[0]);
        a.emplace_back();
        EXPECT_EQ(a.data(), inA);
        EXPECT_EQ(shares(), (Shares{1, 0, 0, 0, 0}));
        a.push_back(ids[1]); // past the room
        a.push_back(a[0]);   // a slot of its own, copied while it grows
        EXPECT_NE(a.data(), inA);
        ASSERT_EQ(a.size(), 4u);
        EXPECT_TRUE(a[1].isNull());
        EXPECT_EQ(a[3], ids[0]);
        EXPECT_EQ(shares(), (Shares{2, 1, 0, 0, 0}));

        ObjectIDSlots copy(a);
        EXPECT_EQ(shares(), (Shares{4, 2, 0, 0, 0}));
        // Moved out of a room: the IDs go, the room stays where it is.
        ObjectIDSlots b(&arena, inB, 3);
        b.push_back(ids[2]);
        b.push_back(ids[3]);
        ObjectIDSlots fromRoom(std::move(b));
        EXPECT_TRUE(b.empty());
        EXPECT_NE(fromRoom.data(), inB);
        EXPECT_EQ(fromRoom[1], ids[3]);
        EXPECT_EQ(shares(), (Shares{4, 2, 1, 1, 0}));
        // Assigned from the general memory into the room: copied in, the
        // room kept; from equal memory, the storage handed over.
        b = std::move(copy);
        EXPECT_EQ(b.size(), 4u);
        EXPECT_NE(b.data(), inB); // four do not fit a room of three
        b.resize(1);
        EXPECT_EQ(shares(), (Shares{3, 1, 1, 1, 0}));
        ObjectIDSlots c(&arena, inA, 2);
        c.push_back(ids[4]);
        c = b;
        EXPECT_EQ(c.data(), inA);
        EXPECT_EQ(c.size(), 1u);
        EXPECT_EQ(shares(), (Shares{4, 1, 1, 1, 0}));
        const ObjectID* owned = fromRoom.data();
        a = std::move(fromRoom);
        EXPECT_EQ(a.data(), owned);
        EXPECT_EQ(shares(), (Shares{2, 0, 1, 1, 0}));
        a.resize(5);
        EXPECT_TRUE(a[4].isNull());
        a.clear();
        EXPECT_EQ(shares(), (Shares{2, 0, 0, 0, 0}));
    }
    EXPECT_EQ(shares(), (Shares{0, 0, 0, 0, 0}));
}

// Fetched objects read their values from the fetch's rows until they are
// first written: every way a value is read sees the same values before and
// after, a write leaves the saved values as they were read, and the objects
// still read their rows once their context let them go (reset) or a child
// reads them through its parent.
TEST_F(ContextArenaTest, FetchedObjectsReadTheirRowsUntilWrittenAndEveryReaderSeesTheSameValues) {
    saveCards(40);
    {
        auto ctx = context();
        auto* untitled = ctx->insertNewObject<Card>("Card");
        untitled->setNumber(40);
        ASSERT_TRUE(ctx->save().ok());
    }
    auto title = [](std::int64_t i) {
        return "card number " + std::to_string(i) + " with a title longer than a short text";
    };
    auto ctx = context();
    auto fetched = ctx->fetchObjectsForEntityNameWithPredicate("Card", "number < 41");
    ASSERT_TRUE(fetched.ok());
    ASSERT_EQ(fetched->size(), 41u);
    std::vector<Card*> cards(41);
    for (auto* o : *fetched) {
        auto* card = dynamic_cast<Card*>(o);
        ASSERT_NE(card, nullptr);
        cards[std::size_t(*card->number())] = card;
    }
    for (std::int64_t i = 0; i < 40; ++i) {
        auto* card = cards[std::size_t(i)];
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->title(), title(i));
        EXPECT_EQ(card->valueForKey("title"), store::Value(title(i)));
        EXPECT_EQ(card->committedValues().at("number"), store::Value(i));
        EXPECT_NE(card->box(), nullptr);
    }
    EXPECT_FALSE(cards[40]->title().has_value());
    EXPECT_TRUE(cards[40]->valueForKey("title").isNull());

    // A child reads a card its parent holds, as the parent reads it.
    auto child = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    child->setParentContext(ctx);
    auto inChild = child->existingObjectWithID(cards[3]->objectID());
    ASSERT_TRUE(inChild.ok());
    EXPECT_EQ(dynamic_cast<Card*>(*inChild)->title(), title(3));

    // A write: the other values stay, the saved ones are those read.
    cards[5]->setNumber(500);
    EXPECT_EQ(cards[5]->number(), 500);
    EXPECT_EQ(cards[5]->title(), title(5));
    EXPECT_EQ(cards[5]->committedValues().at("number"), store::Value(5));
    EXPECT_EQ(cards[5]->changedValues().size(), 1u);
    cards[6]->setTitle(std::string("written"));
    ctx->rollback();
    EXPECT_EQ(cards[6]->title(), title(6));
    cards[5]->setNumber(500);
    ASSERT_TRUE(ctx->save().ok());
    {
        auto again = context();
        auto read = again->fetchObjectsForEntityNameWithPredicate("Card", "number == 500");
        ASSERT_TRUE(read.ok());
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ(dynamic_cast<Card*>(read->front())->title(), title(5));
        // Written elsewhere, then refreshed here: the card reads the file again.
        dynamic_cast<Card*>(read->front())->setTitle(std::string("renamed"));
        ASSERT_TRUE(again->save().ok());
    }
    ctx->refreshObject(cards[5], false);
    EXPECT_EQ(cards[5]->title(), "renamed");
    EXPECT_EQ(cards[7]->title(), title(7));

    // Let go by a reset, the objects still read their rows.
    ctx->reset();
    EXPECT_EQ(cards[8]->title(), title(8));
    EXPECT_EQ(cards[8]->number(), 8);
    child.reset();
    ctx.reset();
    EXPECT_EQ(Ledger::live, 0);
}

// Objects let go between fetches let their rows go: a long run of fetches on
// one context, each letting the last one's objects go, reads every row it
// fetched whether its objects were fetched alone or with others.
TEST_F(ContextArenaTest, RowsOfObjectsLetGoAreFreedAndFetchesOfOneRowStaySmall) {
    saveCards(300);
    auto ctx = context();
    for (int round = 0; round < 50; ++round) {
        auto one = ctx->fetchObjectsForEntityNameWithPredicate("Card", "number == %@", {round});
        ASSERT_TRUE(one.ok());
        ASSERT_EQ(one->size(), 1u);
        EXPECT_EQ(dynamic_cast<Card*>(one->front())->number(), round);
        auto many = ctx->fetchObjectsForEntityNameWithPredicate("Card", "number >= 100");
        ASSERT_TRUE(many.ok());
        ASSERT_EQ(many->size(), 200u);
        EXPECT_EQ(ctx->releaseSavedObjects([](const store::ManagedObject&) { return false; }), 201u);
    }
    EXPECT_EQ(Ledger::live, 0);
}
} // namespace
