/*
 * Shared ground for the model tests: a fixture that opens a store of the whole model in a
 * temporary folder, and a small table runner for queries. Query results of every shape, whether
 * objects, optional lists, counts or dictionaries, are turned into lists of strings, so that one
 * comparison serves them all. A test inserts objects into the fixture's context, describes its
 * queries as QueryCase rows and calls runTable, which saves first and then runs each row in the
 * live context and in one made by the `reopen` function. The clock is held still for the life of
 * the fixture, so dates computed at different moments of a test agree.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/model/DatastoreEntities.h"
#include "base/Clock.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/CoreDataQueries.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"

namespace modeltest {

// Answers null after recording a failure, so callers follow it with ASSERT_TRUE. It cannot assert
// by itself because it returns a value.
inline std::shared_ptr<const store::ManagedObjectModel> fullModel(
    const std::string& version = corvane::DatastoreModel::kCurrentVersion) {
    // The entities are registered before the model is made from them.
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel(version);
    EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().debugDescription());
    return model.ok() ? *model : nullptr;
}

// A store of the whole model in a temporary folder, its records' files in
// `paths`, with the clock held still.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        model = fullModel();
        ASSERT_TRUE(model);
        // The folders travel with the coordinator, so every context on it, including those from
        // reopened(), works with the same record files.
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, corvane::CRStoreFolders::make(paths));
        ASSERT_TRUE(coordinator->addPersistentStore((dir / "q.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }

    // A fresh main context over the saved file, so that queries run through SQL.
    std::shared_ptr<store::ManagedObjectContext> reopened() {
        // Shares the coordinator but none of the live context's objects. Changes not yet saved in
        // `context` are not visible here.
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }

    base::Date now() const { return base::Date::now(); }
    // 86400 is the number of seconds in a day. With the clock held still, days(-1) is exactly 24
    // hours before now(), and fractions such as days(0.5) work as well.
    base::Date days(double n) const { return base::Date::now().addingTimeInterval(n * 86400.0); }

    // First of the members, so the clock is held before the others are built and let go only after
    // they are destroyed.
    base::ScopedManualClock clock;
    testsupport::TempDir dir;
    // The container's folders in the temporary folder.
    const corvane::CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<const store::ManagedObjectModel> model;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
};

// The name by which the tables below know an object.
inline std::string label(const store::ManagedObject* o) {
    // Entities not listed are known by their `displayName`. Each attribute named here is read as
    // text by the code below.
    static const std::map<std::string, std::string> keys = {{"Folder", "folderID"},
                                                            {"DocumentVersion", "crUIID"},
                                                            {"Favorite", "type"},
                                                            {"DocumentCategory", "categoryID"},
                                                            {"SystemFileVersion", "versionID"},
                                                            {"Message", "crUIID"},
                                                            {"CRNewsVersion", "crUIID"},
                                                            {"BriefingDescription", "crID"},
                                                            {"BriefingDefinition", "crID"},
                                                            {"BriefingDocument", "crUIID"},
                                                            {"ArincDocument", "id"},
                                                            {"ArincSubFolder", "title"},
                                                            {"Briefing", "crID"},
                                                            {"BriefingDocumentFavorite", "name"}};
    if (!o) return "<none>";
    auto it = keys.find(o->entity()->name());
    return o->get<std::string>(it == keys.end() ? "displayName" : it->second).value_or("?");
}

using Names = std::vector<std::string>;

// Takes a copy, so the caller's list keeps its order.
inline Names sorted(Names n) {
    std::sort(n.begin(), n.end());
    return n;
}
template <class T>
Names names(const std::vector<T*>& objects) {
    Names out;
    for (auto* o : objects) out.push_back(label(o));
    return out;
}
template <class T>
Names names(const std::optional<std::vector<T*>>& objects) {
    return objects ? names(*objects) : Names{"<none>"};
}
inline Names one(const store::ManagedObject* o) { return {label(o)}; }
inline Names counted(const corvane::coredata::CoreDataQueries::Count& c) {
    // A failed count becomes a readable entry and shows up as a mismatch, instead of ending the
    // test when the value is read.
    return {c.ok() ? std::to_string(*c) : "error: " + c.error().localizedDescription()};
}
inline Names counted(std::size_t n) { return {std::to_string(n)}; }
// Keeps one entry per row in the order of the rows. A row without the key gives "<missing>", so it
// cannot pass for an empty text.
inline Names distinctValues(const corvane::coredata::CoreDataQueries::Dictionaries& rows, const std::string& key) {
    Names out;
    for (auto& row : rows) {
        auto it = row.find(key);
        if (it == row.end())
            out.push_back("<missing>");
        else
            out.push_back(it->second.kind() == store::Value::Kind::String ? it->second.asString()
                                                                          : it->second.description());
    }
    return out;
}

// One row of a query table: what runs, whether its order matters, what it answers.
struct QueryCase {
    std::string query;
    std::function<Names(store::ManagedObjectContext&)> run;
    Names expected;
    // Left false, both sides are sorted before comparing. Rows that test a sort order must set it
    // to true.
    bool ordered = false;
};

// Saves, then runs every row in the context that made the objects and in a
// fresh context over the file; both must answer the same.
inline void runTable(const std::vector<QueryCase>& table, store::ManagedObjectContext& live,
                     const std::function<std::shared_ptr<store::ManagedObjectContext>()>& reopen) {
    // The fresh context sees only what is in the file, so the save has to come before any row
    // runs.
    ASSERT_TRUE(live.save().ok());
    // Held in a variable for the whole loop, because the loop uses the bare pointer from get().
    auto fresh = reopen();
    for (const auto& row : table) {
        // Every row runs twice, the live context first, so `run` should only read: a change made
        // in the first pass could alter what later passes find.
        for (auto* ctx : {&live, fresh.get()}) {
            Names got = row.run(*ctx);
            // A copy, since the row is const and the sorting below changes the list.
            Names want = row.expected;
            if (!row.ordered) {
                got = sorted(got);
                want = sorted(want);
            }
            // EXPECT lets the remaining rows run, and the message names both the query and the
            // context that disagreed.
            EXPECT_EQ(got, want) << row.query << (ctx == &live ? " (saved context)" : " (fresh context)");
        }
    }
}

} // namespace modeltest
