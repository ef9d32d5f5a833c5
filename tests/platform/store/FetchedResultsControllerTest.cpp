/*
 * Drives a FetchedResultsController over a small saved store and compares the delegate callbacks
 * it sends with exact lines of text. The fixture saves three documents, fetches them in sections
 * by state and attaches a Recorder; a test then changes objects and calls changes(), which makes
 * the context report and hands back what was logged since the last call. Further tests cover
 * controllers destroyed while a report is being delivered, and use from a foreign thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestModel.h"
#include "base/SequenceChecker.h"
#include "store/FetchedResultsController.h"
#include "support/TempDir.h"

using namespace storetest;
using store::IndexPath;
using store::ResultsChangeType;

namespace {

// Writes every callback as one line, so a test states the whole sequence.
class Recorder : public store::FetchedResultsControllerDelegate {
public:
    std::vector<std::string> log;

    // A path is written as section.row, so the second row of the first section reads "0.1". An
    // absent path reads "-", as the new path of a delete does.
    static std::string ip(const std::optional<IndexPath>& p) {
        return p ? std::to_string(p->section) + "." + std::to_string(p->row) : "-";
    }
    static const char* type(ResultsChangeType t) {
        switch (t) {
        case ResultsChangeType::Insert: return "insert";
        case ResultsChangeType::Delete: return "delete";
        case ResultsChangeType::Move: return "move";
        case ResultsChangeType::Update: return "update";
        }
        return "?";
    }
    void controllerWillChangeContent(store::FetchedResultsController&) override { log.push_back("will"); }
    void controllerDidChangeSection(store::FetchedResultsController&, const store::SectionInfo& s, std::size_t i,
                                    ResultsChangeType t) override {
        log.push_back(std::string("section ") + type(t) + " " + std::to_string(i) + " " + s.name);
    }
    void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject* o,
                                   std::optional<IndexPath> from, ResultsChangeType t,
                                   std::optional<IndexPath> to) override {
        // The name is read when the callback arrives, so a renamed object is logged under its new
        // name: renaming a to bb gives "move bb 0.0 0.1".
        log.push_back(std::string(type(t)) + " " + o->get<std::string>("name").value_or("?") + " " + ip(from) + " " + ip(to));
    }
    void controllerDidChangeContent(store::FetchedResultsController&) override { log.push_back("did"); }
};

class FRCTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = openStack((dir / "f.sqlite").string());
        auto& ctx = *stack.main;
        for (auto [name, state] : {std::pair{"a", "x"}, {"b", "x"}, {"c", "y"}}) {
            auto* d = ctx.insertNewObject<Doc>("Doc");
            d->setName(std::string(name));
            d->setState(std::string(state));
            d->setSize(1);
            docs[name] = d;
        }
        ASSERT_TRUE(ctx.save().ok());
        // Whatever the inserts left pending is delivered before the controller exists, so it can't
        // turn up in a test's first log.
        ctx.processPendingChanges();
        store::FetchRequest r("Doc");
        ASSERT_TRUE(r.setPredicateWithFormat("size > 0").ok());
        // State sorts first because it is also the section key: the objects of one section must be
        // neighbours in the results. Name then orders the rows, which gives a 0.0, b 0.1 and c
        // 1.0.
        r.setSortDescriptors({{"state"}, {"name"}});
        frc = std::make_unique<store::FetchedResultsController>(r, stack.main, std::string("state"), std::string("cache"));
        ASSERT_TRUE(frc->performFetch().ok());
        frc->setDelegate(&rec);
    }
    std::vector<std::string> changes() {
        stack.main->processPendingChanges();
        auto out = rec.log;
        rec.log.clear();
        return out;
    }

    // Members are destroyed from the last to the first, so frc goes before the context it
    // observes, and stack before the directory that holds its file.
    testsupport::TempDir dir;
    Stack stack;
    std::map<std::string, Doc*> docs;
    std::unique_ptr<store::FetchedResultsController> frc;
    Recorder rec;
};

} // namespace

TEST_F(FRCTest, InitialSectionsAndIndexPaths) {
    ASSERT_EQ(frc->sections().size(), 2u);
    EXPECT_EQ(frc->sections()[0].name, "x");
    EXPECT_EQ(frc->sections()[0].numberOfObjects(), 2u);
    EXPECT_EQ(frc->sections()[1].name, "y");
    EXPECT_EQ(frc->objectAtIndexPath({1, 0}), docs["c"]);
    EXPECT_EQ(frc->indexPathForObject(docs["b"]), (IndexPath{0, 1}));
    EXPECT_EQ(frc->objectAtIndexPath({5, 0}), nullptr);
}

// The steps build on each other, so their order matters. From x:[a,b] y:[c], adding d opens
// section 2; the rename gives x:[b,bb]; moving c gives x:[b,bb,c] and drops section 1, so z
// becomes section 1 and d is later deleted from 1.0. Old paths and deleted sections count in the
// results before the change, new paths and inserted sections in those after it.
TEST_F(FRCTest, CallbacksForEveryKindOfChange) {
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    auto& ctx = *stack.main;
    Doc* inserted = nullptr;
    const std::vector<Step> steps = {
        {"insert into a new section",
         [&] {
             inserted = ctx.insertNewObject<Doc>("Doc");
             inserted->setName(std::string("d"));
             inserted->setState(std::string("z"));
             inserted->setSize(1);
         },
         {"will", "section insert 2 z", "insert d - 2.0", "did"}},
        {"same-value write is an update", [&] { docs["a"]->setSize(1); }, {"will", "update a 0.0 0.0", "did"}},
        {"rename moves within the section", [&] { docs["a"]->setName(std::string("bb")); },
         {"will", "move bb 0.0 0.1", "did"}},
        {"a change of section empties the old one",
         [&] { docs["c"]->setState(std::string("x")); },
         {"will", "section delete 1 y", "move c 1.0 0.2", "did"}},
        {"leaving the predicate is a delete", [&] { docs["b"]->setSize(0); }, {"will", "delete b 0.0 -", "did"}},
        {"deletion", [&] { ASSERT_TRUE(ctx.deleteObject(inserted).ok()); },
         {"will", "section delete 1 z", "delete d 1.0 -", "did"}},
        {"changes outside the entity are ignored", [&] { ctx.insertNewObjectForEntityForName("Tag"); }, {}},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(changes(), step.expected);
    }
    ASSERT_EQ(frc->sections().size(), 1u);
    EXPECT_EQ(names(frc->fetchedObjects()), (std::vector<std::string>{"bb", "c"}));
}

// The child's save lands in the main context, whose next report carries both changes at once.
// Renamed to a0 with state x, c sorts between a and b and goes from 1.0 to 0.1. The new n takes
// over section y in the same report, so no section callback is expected although the section's
// only old object left.
TEST_F(FRCTest, ChangesSavedByAChildReachTheController) {
    auto child = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    child->setParentContext(stack.main);
    auto id = docs["c"]->objectID();
    child->performAndWait([&] {
        auto* c = *child->existingObjectWithID(id);
        c->set("name", "a0");
        c->set("state", "x");
        auto* n = child->insertNewObject<Doc>("Doc");
        n->setName(std::string("n"));
        n->setState(std::string("y"));
        n->setSize(2);
        ASSERT_TRUE(child->save().ok());
    });
    EXPECT_EQ(changes(), (std::vector<std::string>{"will", "move a0 1.0 0.1", "insert n - 1.0", "did"}));
}

// A screen that tears down another screen's controller while hearing about a
// change: the context's report reaches both controllers in one delivery, and
// the one destroyed first must hear nothing more (its observer would run on a
// destroyed object).
TEST_F(FRCTest, ControllerDestroyedByAnotherControllersReactionHearsNothingMore) {
    store::FetchRequest all("Doc");
    all.setSortDescriptors({{"name"}});
    auto victim = std::make_unique<store::FetchedResultsController>(all, stack.main);
    ASSERT_TRUE(victim->performFetch().ok());
    Recorder victimLog;
    victim->setDelegate(&victimLog);

    // The fixture's controller registered first, so it hears the change first.
    struct TearsDown : Recorder {
        std::unique_ptr<store::FetchedResultsController>* target = nullptr;
        void controllerWillChangeContent(store::FetchedResultsController& c) override {
            Recorder::controllerWillChangeContent(c);
            target->reset();
        }
    } tearsDown;
    tearsDown.target = &victim;
    frc->setDelegate(&tearsDown);

    docs["a"]->setName(std::string("aa"));
    stack.main->processPendingChanges();
    EXPECT_EQ(victim, nullptr);
    // From a to aa the object keeps its place before b, so a changed sort key is told as an
    // update, not a move. The sequence still ends with "did" although the first callback destroyed
    // another controller.
    EXPECT_EQ(tearsDown.log, (std::vector<std::string>{"will", "update aa 0.0 0.0", "did"}));
    EXPECT_EQ(victimLog.log, std::vector<std::string>{});

    // And a plain context observer that destroys a controller registered after it.
    frc->setDelegate(nullptr);
    // The observer is registered while victim is empty, so it runs before the controller made
    // next. The delegate had to be cleared first: tearsDown still points at victim and would
    // otherwise destroy it itself.
    auto destroyer =
        stack.main->observeObjectsDidChange([&](const store::ObjectsDidChangeNotification&) { victim.reset(); });
    victim = std::make_unique<store::FetchedResultsController>(all, stack.main);
    ASSERT_TRUE(victim->performFetch().ok());
    victim->setDelegate(&victimLog);
    docs["b"]->setName(std::string("bb"));
    stack.main->processPendingChanges();
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(victimLog.log, std::vector<std::string>{});
    destroyer.reset();
}

// The reports of a main-queue context are told on the main queue and not
// waited for by a controller going elsewhere: one used or destroyed on
// another thread would race them, and a build with checks ends the process.
TEST_F(FRCTest, UsedOffItsContextsQueueEndsTheProcessInACheckedBuild) {
    if (!base::SequenceChecker::kEnabled) GTEST_SKIP() << "built without checks";
    auto offMain = [](auto work) { std::thread(work).join(); };
    // EXPECT_DEATH runs its statement in a child process, so the reset in the second check leaves
    // this process's controller alive for the last line. The thread is started inside the
    // statement, so it belongs to that child too.
    EXPECT_DEATH(offMain([&] { (void)frc->performFetch(); }), "FetchedResultsController used off its sequence");
    EXPECT_DEATH(offMain([&] { frc.reset(); }), "FetchedResultsController used off its sequence");
    // Destroyed on the main queue, it goes quietly.
    frc.reset();
}
