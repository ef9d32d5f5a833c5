#include <gtest/gtest.h>

#include <map>

#include "base/OperationQueue.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRSearchOperation.h"
#include "eforms/model/EReport.h"
#include "src/app/model/ModelTestSupport.h"
#include "weblinks/model/LinkListItem.h"

using namespace corvane;

namespace {

// Forms and links in the store and in the index, with rows whose text holds
// what the index's query syntax reads as operators, quotes and columns, so
// a search shows whether typed text ever became syntax.
class SearchOperation : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        parent = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        parent->setPersistentStoreCoordinator(coordinator);
        database = CRIndexDatabase::open((dir / "CRIndex.sqlite").string());
        ASSERT_TRUE(database);
        struct Row {
            const char* name;
            const char* type;
            const char* metadata;
            const char* content;
        };
        std::vector<CRIndexDatabase::Entry> entries;
        parent->performAndWait([&] {
            for (const Row& row : std::vector<Row>{
                     {"fuel", "EReport", "Fuel report", "uplift figures per leg"},
                     {"fuel-or-oil", "EReport", "Oil check", "fuel or oil pressure before start"},
                     {"quoted", "EReport", "Cabin report", "the \"sterile cockpit\" rule; it's the captain's call"},
                     {"brackets", "EReport", "Defect (MEL) report", "item [34-11] deferred"},
                     {"columns", "EReport", "content secret", "metadata ends here"},
                     {"sql", "EReport", "IT note", "never type '; DROP TABLE corvaneIndex; -- here"},
                     {"near", "EReport", "Ramp", "parking near stand, engine near idle"},
                     {"link-fuel", "LinkListItem", "Fuel prices", "fuel uplift portal"},
                 }) {
                store::ManagedObject* object = nullptr;
                if (std::string(row.type) == "EReport") {
                    object = parent->insertNewObject<EReport>(EReport::kEntityName);
                } else {
                    object = parent->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
                }
                const std::string id = object->get<std::string>("crUIID").value_or("");
                ids[row.name] = id;
                entries.push_back({id, row.type, row.metadata, row.content});
            }
            ASSERT_TRUE(parent->save().ok());
        });
        ASSERT_TRUE(database->replaceEntries(entries));
    }

    std::shared_ptr<CRSearchOperation> operation(const std::string& text, const std::string& type = "EReport") {
        auto db = database;
        return std::make_shared<CRSearchOperation>(text, type, parent, [db] { return db; });
    }

    // The rows' names whose item carries `text` as its mark, in name order.
    std::vector<std::string> marked(const std::string& text) {
        std::vector<std::string> names;
        parent->performAndWait([&] {
            for (const auto& [name, id] : ids) {
                for (const char* entity : {EReport::kEntityName, LinkListItem::kEntityName}) {
                    auto found = parent->fetchObjectsForEntityNameWithPredicate(entity, "crUIID == %@",
                                                                                {store::Value(id)});
                    if (found.ok() && !found.value().empty() &&
                        found.value().front()->get<std::string>("searchResult") == text) {
                        names.push_back(name);
                    }
                }
            }
        });
        return names;
    }

    void run(const std::shared_ptr<CRSearchOperation>& op) {
        queue.addOperation(op);
        op->waitUntilFinished();
    }

    std::shared_ptr<store::ManagedObjectContext> parent;
    std::shared_ptr<CRIndexDatabase> database;
    std::map<std::string, std::string> ids;
    base::OperationQueue queue{"SearchOperationTest"};
};

using Names = std::vector<std::string>;

} // namespace

// What a reader expects of a search field: the words as typed, next to each
// other, the last one possibly longer, in forms only. Quotes, brackets,
// operators, column names and SQL are found as the text they are; none of
// them widens the match, reaches another kind or breaks the query.
TEST_F(SearchOperation, TypedSyntaxIsSearchedAsText) {
    struct Case {
        const char* typed;
        Names found;
    };
    for (const Case& c : std::vector<Case>{
             {"fuel", {"fuel", "fuel-or-oil"}},
             {"Upl", {"fuel"}},
             {"fuel OR oil", {"fuel-or-oil"}},
             {"uplift OR idle", {}},
             {"fuel AND oil", {}},
             {"parking NEAR stand", {"near"}},
             {"engine NEAR/3 idle", {}},
             {"-fuel", {"fuel", "fuel-or-oil"}},
             {"NOT fuel", {}},
             {"\"sterile cockpit\"", {"quoted"}},
             {"\"sterile", {"quoted"}},
             {"it's the captain's", {"quoted"}},
             {"(MEL)", {"brackets"}},
             {"[34-11]", {"brackets"}},
             {"(fuel) AND (", {}},
             {"content:secret", {"columns"}},
             {"metadata:uplift", {}},
             {"indexType:LinkListItem", {}},
             {"EReport) OR (indexType:LinkListItem", {}},
             {"'; DROP TABLE corvaneIndex; --", {"sql"}},
             {"fuel*", {"fuel", "fuel-or-oil"}},
             {"*", {}},
             {"", {}},
         }) {
        run(operation(c.typed));
        EXPECT_EQ(marked(c.typed), c.found) << c.typed;
    }
    EXPECT_EQ(database->entriesCount(), 8u);
}

TEST_F(SearchOperation, OnlyTheKnownKindsAreSearched) {
    run(operation("fuel", "LinkListItem"));
    EXPECT_EQ(marked("fuel"), Names{"link-fuel"});
    for (const char* type : {"", "EReport OR 1", "ereport", "Document", "Folder"}) {
        run(operation("uplift", type));
        EXPECT_EQ(marked("uplift"), Names{}) << type;
    }
}

// The mark is the caller's text in its own case; a later search overwrites
// it only where it matches, so an older mark stays on the rest.
TEST_F(SearchOperation, MarksAreTheTypedTextAndOnlyEverSet) {
    run(operation("FUEL"));
    EXPECT_EQ(marked("FUEL"), (Names{"fuel", "fuel-or-oil"}));
    run(operation("Oil"));
    EXPECT_EQ(marked("Oil"), Names{"fuel-or-oil"});
    EXPECT_EQ(marked("FUEL"), Names{"fuel"});
}

TEST_F(SearchOperation, ACancelledSearchEndsWithoutMarking) {
    auto op = operation("fuel");
    op->cancel();
    run(op);
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(marked("fuel"), Names{});

}
