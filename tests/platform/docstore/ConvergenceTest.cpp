/*
 * Replays random histories of writes, link changes and partial deliveries against several
 * replicating stores and compares what they hold at the end. A history is a plain list of steps
 * drawn up front from a seed, and run() builds its network, clocks, engines and replicators anew
 * on each call, so a list can be replayed with steps left out. checkSeeds() drives the loop:
 * makeHistory() feeds run(), and a failure goes through shrink(), which calls run() repeatedly,
 * and then describe() for printing. Device keys are generated inside run(), so site ids do not
 * follow from the seed.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/Clock.h"
#include "docstore/Engine.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Replicator.h"

namespace docstore {
namespace {

// Five stores on a MemoryNetwork make random writes to a few documents of two
// collections while links are cut, healed and messages reordered, and stores
// drop and take up the second collection's subscription; once every link is
// healed, every store subscribes to both and nothing is left in flight, they
// must agree register by register. A failing seed is shrunk to the shortest
// history that still fails, which is printed.

constexpr int kStores = 5;
// Few documents and fields, so that writes made apart at different stores often land on the same
// register and have to be merged.
constexpr int kDocs = 3;
constexpr int kFields = 3;

// One action of a history. What `other` holds depends on the kind: the second store of a Cut or
// Heal, the most network steps a Deliver takes, the milliseconds of a Tick, or for Subscribe 1 to
// take up D and 0 to drop it.
struct Step {
    enum class Kind { Insert, Update, Delete, Evict, Cut, Heal, Deliver, Tick, Subscribe } kind = Kind::Insert;
    int store = 0, other = 0, doc = 0;
    int collection = 0; // C or D
    std::vector<std::pair<int, int>> fields; // field, value (-1: null)
    // Used by Deliver alone. Carrying its own seed keeps a delivery's random choices the same when
    // shrink() removes steps before it.
    std::uint32_t seed = 0;
};

std::string describe(const Step& op) {
    std::ostringstream s;
    // Indexed by the enum's value, so the order here must follow that of Step::Kind.
    const char* names[] = {"insert", "update", "delete", "evict", "cut", "heal", "deliver", "tick", "subscribe"};
    s << names[int(op.kind)] << " s" << op.store;
    switch (op.kind) {
    case Step::Kind::Subscribe: s << (op.other ? " to D" : " drops D"); break;
    case Step::Kind::Cut: case Step::Kind::Heal: s << "-s" << op.other; break;
    case Step::Kind::Deliver: s << " x" << op.other << " seed " << op.seed; break;
    case Step::Kind::Tick: s << " +" << op.other << "ms"; break;
    default:
        // Insert, update, delete and evict name a document: an insert at store 2 into D, document
        // 0, with field 1 null reads "insert s2 D.d0 f1=null".
        s << (op.collection ? " D." : " C.") << "d" << op.doc;
        for (auto [f, v] : op.fields) s << " f" << f << "=" << (v < 0 ? std::string("null") : std::to_string(v));
    }
    return s.str();
}

// Draws 20 to 49 steps from one generator. Adding, removing or reordering a pick() changes the
// history that every seed stands for, and since the standard leaves the distribution's algorithm
// open, another standard library may give other histories too.
std::vector<Step> makeHistory(std::uint32_t seed) {
    std::mt19937 r(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(r); };
    std::vector<Step> ops;
    int n = 20 + pick(30);
    for (int i = 0; i < n; ++i) {
        Step op{};
        int roll = pick(100);
        op.store = pick(kStores);
        op.doc = pick(kDocs);
        // The bounds are cumulative percentages: 30 insert, 12 update, 8 delete, 5 evict, 8 cut, 8
        // heal, 18 deliver, 6 tick and 5 subscribe.
        if (roll < 30) op.kind = Step::Kind::Insert;
        else if (roll < 42) op.kind = Step::Kind::Update;
        else if (roll < 50) op.kind = Step::Kind::Delete;
        else if (roll < 55) op.kind = Step::Kind::Evict;
        else if (roll < 63) op.kind = Step::Kind::Cut;
        else if (roll < 71) op.kind = Step::Kind::Heal;
        else if (roll < 89) op.kind = Step::Kind::Deliver;
        else if (roll < 95) op.kind = Step::Kind::Tick;
        else op.kind = Step::Kind::Subscribe;
        op.collection = pick(3) == 0 ? 1 : 0;
        if (op.kind == Step::Kind::Cut || op.kind == Step::Kind::Heal) {
            // An offset of 1 to 4 never leads back to the store itself: store 3 with a pick of 2
            // gives (3 + 1 + 2) % 5 = 1.
            op.other = (op.store + 1 + pick(kStores - 1)) % kStores;
        } else if (op.kind == Step::Kind::Deliver) {
            op.other = 1 + pick(12);
            op.seed = std::uint32_t(r());
        } else if (op.kind == Step::Kind::Subscribe) {
            op.other = pick(2);
        } else if (op.kind == Step::Kind::Tick) {
            op.other = pick(3) == 0 ? 0 : 1 + pick(2000);
        } else if (op.kind == Step::Kind::Insert || op.kind == Step::Kind::Update) {
            int count = 1 + pick(kFields);
            // The same field may be drawn twice in one step; an insert then keeps the last value
            // and an update the first.
            for (int f = 0; f < count; ++f) op.fields.emplace_back(pick(kFields), pick(5) == 0 ? -1 : pick(100));
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

struct Node {
    std::shared_ptr<base::ManualClock> clock;
    std::unique_ptr<Engine> engine;
    std::shared_ptr<Replicator> replicator;
    // Ids are not taken out again when the document is written later, so its registers stay exempt
    // from the strict comparison for the rest of the run.
    std::set<std::string> evicted; // "C.d1"
};

std::string name(int i) { return "s" + std::to_string(i); }

// Runs a history; answers what went wrong, empty when the stores agree.
std::string run(const std::vector<Step>& ops, bool oneClockAhead, std::size_t* clampedOut = nullptr) {
    auto net = MemoryNetwork::make();
    net->setReorderWithinLinks(true);
    std::vector<Node> nodes(kStores);
    for (int i = 0; i < kStores; ++i) {
        Node& n = nodes[i];
        // 25 hours is an hour past the day that an engine follows a stamp ahead of its own clock,
        // so stamps from store 0 can be clamped at the others.
        double start = 1700000000.0 + (oneClockAhead && i == 0 ? 25 * 3600.0 : 0.0);
        n.clock = std::make_shared<base::ManualClock>(base::Date::fromTimeIntervalSince1970(start));
        auto key = DeviceKey::generate();
        if (!key) return "no key";
        auto e = Engine::open({{}, (*key)->siteId(), n.clock});
        if (!e) return "open failed";
        n.engine = std::move(*e);
        auto transport = net->endpoint(name(i));
        n.replicator = std::make_shared<Replicator>(*n.engine, *key, transport, name(i), Replicator::Hooks{});
        n.replicator->setSubscriptions({"C", "D"});
        transport->start(n.replicator);
    }
    for (int i = 0; i < kStores; ++i)
        for (int j = i + 1; j < kStores; ++j) net->connect(name(i), name(j));

    // The replicator is told only when the statement succeeded and answered documents. A statement
    // that finds nothing is no failure here, which keeps a history valid when shrink() has removed
    // the insert an update relied on.
    auto local = [&](Node& n, const std::string& text, const Document& args) {
        auto r = n.engine->execute(text, args);
        if (r && !r->empty()) n.replicator->localChanged();
    };
    for (const Step& op : ops) {
        Node& n = nodes[op.store];
        std::string id = "d" + std::to_string(op.doc);
        std::string coll = op.collection ? "D" : "C";
        switch (op.kind) {
        case Step::Kind::Insert: {
            Document doc{{"_id", Value(id)}};
            for (auto [f, v] : op.fields) doc["f" + std::to_string(f)] = v < 0 ? Value() : Value(v);
            local(n, "INSERT INTO " + coll + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", Value(doc)}});
            break;
        }
        case Step::Kind::Update: {
            std::string text = "UPDATE " + coll + " SET ";
            Document args{{"id", Value(id)}};
            std::set<int> seen;
            for (auto [f, v] : op.fields) {
                // SET may name a field once only: for f1=5 followed by f1=7 the text holds just f1
                // = :a1, bound to 5. The text is never left without an assignment, as
                // makeHistory() gives each update at least one field.
                if (!seen.insert(f).second) continue;
                if (seen.size() > 1) text += ", ";
                text += "f" + std::to_string(f) + " = :a" + std::to_string(f);
                args["a" + std::to_string(f)] = v < 0 ? Value() : Value(v);
            }
            local(n, text + " WHERE _id = :id", args);
            break;
        }
        case Step::Kind::Delete: local(n, "DELETE FROM " + coll + " WHERE _id = :id", {{"id", Value(id)}}); break;
        // Goes to the engine directly rather than through local(), since an eviction concerns this
        // store alone and has nothing to send.
        case Step::Kind::Evict:
            (void)n.engine->execute("EVICT FROM " + coll + " WHERE _id = :id", {{"id", Value(id)}});
            n.evicted.insert(coll + "." + id);
            break;
        case Step::Kind::Subscribe:
            n.replicator->setSubscriptions(op.other ? std::set<std::string>{"C", "D"} : std::set<std::string>{"C"});
            break;
        case Step::Kind::Cut: net->cut(name(op.store), name(op.other)); break;
        case Step::Kind::Heal: net->connect(name(op.store), name(op.other)); break;
        case Step::Kind::Deliver: {
            std::mt19937 r(op.seed);
            for (int k = 0; k < op.other; ++k)
                if (!net->step(r)) break;
            break;
        }
        // Moves this store's clock only, so the clocks drift apart; between ticks they stand
        // still, and several writes share one time.
        case Step::Kind::Tick: n.clock->advance(std::chrono::milliseconds(op.other)); break;
        }
    }
    // Both subscriptions and the full mesh must be back before the drain, or a store could rightly
    // lack registers and the comparison would report a false failure.
    for (auto& n : nodes) n.replicator->setSubscriptions({"C", "D"});
    for (int i = 0; i < kStores; ++i)
        for (int j = i + 1; j < kStores; ++j) net->connect(name(i), name(j));
    std::mt19937 r(1);
    net->drain(r);
    if (net->waiting() != 0) return "messages still in flight";

    std::size_t clamped = 0;
    for (auto& n : nodes) clamped += n.engine->clampedStamps();
    // Set before the comparison, so a run whose registers differ still reports its count; the
    // earlier returns leave the caller's value as it was.
    if (clampedOut) *clampedOut = clamped;

    // Registers by ("coll.document", field) per store.
    using Key = std::pair<std::string, std::string>;
    std::vector<std::map<Key, Change>> held(kStores);
    for (int i = 0; i < kStores; ++i)
        for (const char* coll : {"C", "D"})
            for (Change& c : nodes[i].engine->registers(coll)) held[i][{c.collection + "." + c.id, c.field}] = c;
    for (int i = 0; i < kStores; ++i) {
        for (int j = i + 1; j < kStores; ++j) {
            for (const auto& [key, c] : held[i]) {
                // An eviction at either store of the pair excuses a missing register, because the
                // evicting store refuses older copies of that document.
                bool exempt = nodes[i].evicted.count(key.first) || nodes[j].evicted.count(key.first);
                auto other = held[j].find(key);
                std::string where = name(i) + "/" + name(j) + " " + key.first + "." +
                                    (key.second.empty() ? "<length>" : key.second);
                if (other == held[j].end()) {
                    if (!exempt) return where + ": held by one store only";
                    continue;
                }
                const Change& d = other->second;
                // A store that dropped a document may hold a stand-in length
                // register until the real one comes: lengths compare by value.
                bool same = key.second.empty() && exempt ? c.cl == d.cl : c.sameRegister(d);
                if (!same) return where + ": registers differ";
            }
            // The way back needs to look for missing registers only, as those held by both were
            // compared above.
            for (const auto& [key, c] : held[j]) {
                bool exempt = nodes[i].evicted.count(key.first) || nodes[j].evicted.count(key.first);
                if (!exempt && !held[i].count(key))
                    return name(i) + "/" + name(j) + " " + key.first + ": held by one store only";
            }
            // The documents queries see follow from the registers.
            for (const char* coll : {"C", "D"}) {
                auto a = nodes[i].engine->execute(std::string("SELECT * FROM ") + coll, {});
                auto b = nodes[j].engine->execute(std::string("SELECT * FROM ") + coll, {});
                if (!a || !b) return "select failed";
                // One eviction of any document at either store skips this check for the pair.
                // Otherwise the results are compared as lists, so their order has to match as
                // well.
                if (nodes[i].evicted.empty() && nodes[j].evicted.empty() && *a != *b)
                    return name(i) + "/" + name(j) + ": documents of " + coll + " differ";
            }
        }
    }
    return {};
}

// The shortest history found by dropping ops while it still fails.
std::vector<Step> shrink(std::vector<Step> ops, bool ahead) {
    // Tries blocks of half the history, then ever smaller ones: 40 steps give blocks of 20, 10, 5,
    // 2 and 1. Each success restarts the scan at the same size on a shorter list, so the loop
    // ends, and at size 1 no single step was left whose removal still failed.
    for (std::size_t chunk = ops.size() / 2; chunk >= 1; chunk /= 2) {
        bool progress = true;
        while (progress) {
            progress = false;
            for (std::size_t at = 0; at + chunk <= ops.size(); at += chunk) {
                std::vector<Step> shorter(ops.begin(), ops.begin() + std::ptrdiff_t(at));
                shorter.insert(shorter.end(), ops.begin() + std::ptrdiff_t(at + chunk), ops.end());
                // Any failure counts, not just the first one's, so the shortened history may fail
                // with another message; checkSeeds() prints both.
                if (!run(shorter, ahead).empty()) {
                    ops = std::move(shorter);
                    progress = true;
                    break;
                }
            }
        }
        if (chunk == 1) break;
    }
    return ops;
}

void checkSeeds(bool ahead) {
    std::size_t clampedTotal = 0;
    for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
        auto ops = makeHistory(seed);
        std::size_t clamped = 0;
        std::string failure = run(ops, ahead, &clamped);
        clampedTotal += clamped;
        if (failure.empty()) continue;
        auto shortest = shrink(ops, ahead);
        std::ostringstream history;
        for (const Step& op : shortest) history << "\n  " << describe(op);
        // FAIL() returns from the function, so the first failing seed ends the test and later
        // seeds are not run.
        FAIL() << "seed " << seed << ": " << failure << "\nshortest failing history (" << shortest.size()
               << " ops, then heal all and deliver):" << history.str() << "\n  -> " << run(shortest, ahead);
    }
    if (ahead) {
        // Without a clamped stamp somewhere in the thousand runs, the clock set ahead would have
        // tested nothing beyond the plain case.
        EXPECT_GT(clampedTotal, 0u);
    }
}

TEST(DocstoreConvergence, StoresAgreeAfterPartitionsHeal) { checkSeeds(false); }

TEST(DocstoreConvergence, StoresAgreeWithOneClockADayAhead) { checkSeeds(true); }

} // namespace
} // namespace docstore
