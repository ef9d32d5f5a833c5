// fuzz-deps: platform_store
// Parses the input as predicate format text with a few fixed arguments and,
// when it parses and the store can run it, answers it twice over a small
// store: through SQL and by evaluating every object in memory. The two must
// agree; a difference aborts.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/Predicate.h"
#include "store/StoreEngine.h"
#include "ScratchFolder.h"

namespace {

using store::AttributeType;
using store::Value;

// One static World saves six items, two folders and two tags through a writer context, then
// fetches them through a second context that serves every run. An input may first rotate the
// argument list, then is parsed; the resulting predicate is evaluated on each fetched item and, if
// the engine can compile it, run as a fetch on that same context. Both answers are compared as
// sets of object pointers, which relies on the context handing out the same object for the same
// row.
std::shared_ptr<store::ManagedObjectModel> makeModel() {
    auto m = std::make_shared<store::ManagedObjectModel>("fuzz");
    // Relationships are declared from both ends, the last argument naming the other end: "folder"
    // here pairs with "items" of Folder, and "tags" with "items" of Tag. Renaming one end means
    // changing both.
    m->addEntity(store::EntityDescription("Item")
                     .attribute("name", AttributeType::String)
                     .attribute("count", AttributeType::Int64)
                     .attribute("small", AttributeType::Int16)
                     .attribute("ratio", AttributeType::Double)
                     .attribute("flag", AttributeType::Boolean)
                     .attribute("when", AttributeType::Date)
                     .attribute("blob", AttributeType::Binary)
                     .attribute("uid", AttributeType::UUID)
                     .toOne("folder", "Folder", "items")
                     .toMany("tags", "Tag", "items")
                     // Indexed as the library's keys are: a list of their
                     // values then leads the read (a table of the values).
                     .indexed("name")
                     .indexed("count")
                     .indexed("when"));
    // "parent" and "children" join Folder to itself, so key paths can climb or descend through
    // folders.
    m->addEntity(store::EntityDescription("Folder")
                     .attribute("title", AttributeType::String)
                     .attribute("rank", AttributeType::Int32)
                     .toMany("items", "Item", "folder")
                     .toOne("parent", "Folder", "children")
                     .toMany("children", "Folder", "parent"));
    m->addEntity(store::EntityDescription("Tag").attribute("label", AttributeType::String).toMany("items", "Item", "tags"));
    // The null result makes World abort, so a broken model stops the target at its start.
    if (!m->finish()) return nullptr;
    return m;
}

// Built once per process and left unchanged by the runs. The items are raw pointers fetched
// through the context, so the context is kept beside them.
struct World {
    std::string dir;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::vector<store::ManagedObject*> items;
    std::vector<Value> arguments;
    const store::EntityDescription* item = nullptr;

    World() {
        const std::string pattern = fuzz::scratchFolder().string();
        dir = pattern;
        auto model = makeModel();
        if (!model) std::abort();
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(model);
        if (!coordinator->addPersistentStore(dir + "/fuzz.sqlite")) std::abort();
        auto writer = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        writer->setPersistentStoreCoordinator(coordinator);
        auto* manuals = writer->insertNewObjectForEntityForName("Folder");
        manuals->set("title", "Manuals");
        manuals->set("rank", 1);
        auto* notices = writer->insertNewObjectForEntityForName("Folder");
        // No rank is set here, while the other folder has one, so a comparison through "folder"
        // also meets a missing number.
        notices->set("title", "notices");
        notices->setToOne("parent", manuals);
        auto* red = writer->insertNewObjectForEntityForName("Tag");
        red->set("label", "red");
        auto* blue = writer->insertNewObjectForEntityForName("Tag");
        // Takes every attribute as a Value so that a row can pass Value() for a missing one. A
        // null folder leaves the relationship unset, and an empty tag list adds none.
        auto add = [&](Value name, Value count, Value small, Value ratio, Value flag, Value when, Value blob, Value uid,
                       store::ManagedObject* folder, std::vector<store::ManagedObject*> tags) {
            auto* o = writer->insertNewObjectForEntityForName("Item");
            o->set("name", name);
            o->set("count", count);
            o->set("small", small);
            o->set("ratio", ratio);
            o->set("flag", flag);
            o->set("when", when);
            o->set("blob", blob);
            o->set("uid", uid);
            if (folder) o->setToOne("folder", folder);
            for (auto* t : tags) o->addToMany("tags", t);
        };
        auto date = [](double t) { return Value(base::Date::fromTimeIntervalSince1970(t)); };
        add("alpha", 100, 1, 1.5, true, date(1577836800), Value(base::dataFromString("bytes")), "A1B2", manuals, {red});
        // The empty blob and empty uid stand against the missing ones of the next row: empty and
        // null must be told apart alike on both paths.
        add("Beta", 2000, 2, 3.0, false, date(1609459200), Value(base::dataFromString("")), "", notices, {red, blue});
        add("gamma", 0, 0, Value(), Value(), Value(), Value(), Value(), nullptr, {});
        // A non-ASCII name, a negative count and a date one second before 1970 exercise text
        // comparison and signs.
        add("Délta", -5, 1, 2.5, true, date(-1), Value(), "7", manuals, {blue});
        // An empty name beside a missing count, and a negative zero, which compares equal to 0.
        add("", Value(), Value(), -0.0, false, date(1609459200), Value(base::dataFromString("a")), "x", notices, {});
        add("1", 1, -1, 1.0, true, Value(), Value(), Value(), nullptr, {red});
        // The rows must be saved before the second context below can fetch them.
        if (!writer->save()) std::abort();

        // A fresh context gets its objects from the store, not the ones the writer still holds in
        // memory.
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        auto all = context->executeFetchRequest(store::FetchRequest("Item"));
        if (!all) std::abort();
        items = *all;
        item = context->model()->entityNamed("Item");
        auto folders = context->executeFetchRequest(store::FetchRequest("Folder"));
        if (!folders || folders->empty()) std::abort();
        // The order matters to inputs: "@N" picks the starting argument by its index here, from 0
        // for "alpha" to 14 for the list of items. Inserting an entry shifts what existing inputs
        // mean. The last list needs at least six fetched items, as it reads items[5].
        arguments = {Value("alpha"), Value(100), Value(2.5), Value(true), Value(), date(1609459200),
                     Value((*folders)[0]->objectID()), Value("title"), Value(Value::Array{"a", 1, Value()}),
                     Value(base::dataFromString("bytes")), Value("*a?"),
                     // Lists an index can lead with: of numbers, of texts, of dates, of the items.
                     Value(Value::Array{100, 2000, -5, 7, 2.5}), Value(Value::Array{"alpha", "Beta", "gamma", "", "x"}),
                     Value(Value::Array{date(1609459200), date(-1)}),
                     Value(Value::Array{items[0]->objectID(), items[2]->objectID(), items[5]->objectID()})};
    }

    ~World() {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    std::string text(reinterpret_cast<const char*>(data), size);
    // "@N" and a line first: the arguments start at the Nth, the ones
    // before it following the last, so that any of them can be the first.
    std::vector<Value> arguments = world.arguments;
    // The shortest prefix, "@", one digit and the line break, takes three characters.
    if (text.size() > 2 && text[0] == '@') {
        const std::size_t end = text.find('\n');
        // For "@12" and a line break, end is 3, so two characters from index 1 give "12".
        const std::string number = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        // Two digits at most keep std::stoul within range, and the digit check keeps it from
        // throwing. Any other first line stays part of the predicate text, "@" included.
        if (end != std::string::npos && !number.empty() && number.size() <= 2 &&
            number.find_first_not_of("0123456789") == std::string::npos) {
            // With 15 arguments, "@17" gives 17 % 15 = 2: the list then starts at 2.5 and ends
            // with "alpha" and 100. Only this run's copy is rotated.
            std::rotate(arguments.begin(), arguments.begin() + long(std::stoul(number) % arguments.size()),
                        arguments.end());
            text.erase(0, end + 1);
        }
    }
    auto predicate = store::Predicate::withFormat(text, arguments);
    if (!predicate) return 0;
    std::set<const store::ManagedObject*> inMemory;
    // Evaluated before asking whether the store can compile it, so predicates without an SQL form
    // still exercise the evaluator.
    for (auto* o : world.items)
        if (predicate->evaluate(*o)) inMemory.insert(o);
    if (!world.context->engine()->canCompile(world.item, &*predicate, {})) return 0;
    store::FetchRequest request("Item");
    request.setPredicate(*predicate);
    auto viaStore = world.context->executeFetchRequest(request);
    if (!viaStore) return 0; // a query SQLite refuses (too many joins, ...) is an error, not an answer
    // As sets, the answers are compared without regard to row order or repeats.
    std::set<const store::ManagedObject*> inStore(viaStore->begin(), viaStore->end());
    if (inStore != inMemory) {
        std::fprintf(stderr, "SQL and memory disagree on \"%s\" (parsed as %s): %zu rows through SQL, %zu in memory\n",
                     text.c_str(), predicate->description().c_str(), inStore.size(), inMemory.size());
        std::abort();
    }
    return 0;
}
