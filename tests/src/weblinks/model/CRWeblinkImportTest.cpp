/*
 * Runs JSON replies through the import and compares the links that result. The import works on the
 * context it is given and leaves saving to its caller, so the tests save and then read the links
 * back through a reopened context. Links are matched by guid: known ones are updated, new ones
 * inserted, and those missing from the reply deleted. A reply that is refused as a whole must
 * leave the context without changes.
 */
#include <gtest/gtest.h>

#include "src/app/model/ModelTestSupport.h"
#include "weblinks/model/CRWeblinkImport.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {
namespace {

class CRWeblinkImportTest : public modeltest::StoreFixture {
protected:
    // "id|title|url|category|description|openIn" of every stored link, sorted.
    modeltest::Names links(store::ManagedObjectContext& in) {
        // Unset fields are written as empty text, so a row cannot tell an unset value from an
        // empty one. Sorting makes the comparison independent of the fetch order.
        modeltest::Names out;
        auto all = in.fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName);
        EXPECT_TRUE(all.ok());
        for (auto* o : *all)
            if (auto* l = dynamic_cast<LinkListItem*>(o))
                out.push_back(l->linkEntryID().value_or("") + "|" + l->displayName().value_or("") + "|" +
                              l->linkEntry().value_or("") + "|" + l->state().value_or("") + "|" +
                              l->linkComment().value_or("") + "|" + l->openIn().value_or(""));
        return modeltest::sorted(out);
    }
};

TEST_F(CRWeblinkImportTest, ImportsMatchesByIdAndDeletesWhatIsNoLongerListed) {
    // Link 2 has a numeric guid, which is stored as the text "2", and link 3 has neither address
    // nor open_internal, which gives an empty address and Browser.
    auto first = CRWeblinkImport::handleJSONData(R"({"weblinks":[
        {"guid":"1","title":"Crew portal","url":"https://portal.example/{user}","category":"Crew","description":"Rosters","open_internal":true},
        {"guid":2,"title":"Weather","url":"https://wx.example","open_internal":"no"},
        {"guid":"3","title":"Old"}]})",
                                                 *context);
    ASSERT_TRUE(first.ok()) << first.error().debugDescription();
    EXPECT_EQ(first->links, 3u);
    EXPECT_TRUE(context->hasChanges()) << "the import leaves saving to the caller";
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(links(*reopened()),
              (modeltest::Names{"1|Crew portal|https://portal.example/{user}|Crew|Rosters|CorvaneApp",
                                "2|Weather|https://wx.example|||Browser", "3|Old||||Browser"}));

    // The next reply updates link 1 (listed twice: the later entry wins),
    // keeps 2 and drops 3.
    auto next = CRWeblinkImport::handleJSONData(R"({"weblinks":[
        {"guid":"1","title":"Portal"},{"guid":"2","title":"Weather","url":"https://wx.example"},
        {"guid":"1","title":"Crew portal 2","open_internal":1}, 7]})",
                                                *context);
    ASSERT_TRUE(next.ok());
    // The one deletion is link 3, and the one refused entry is the bare 7, which does not make the
    // whole reply fail.
    EXPECT_EQ(next->deleted, 1u);
    EXPECT_EQ(next->refused.size(), 1u);
    ASSERT_TRUE(context->save().ok());
    // Link 1 lost its address, category and description because the new entries omit them: an
    // update replaces the fields and does not keep former values.
    EXPECT_EQ(links(*reopened()),
              (modeltest::Names{"1|Crew portal 2||||CorvaneApp", "2|Weather|https://wx.example|||Browser"}));
}

TEST_F(CRWeblinkImportTest, ARefusedReplyChangesNothing) {
    // The link is saved first so that hasChanges() starts out false; any change seen in the loop
    // then comes from the refused reply.
    ASSERT_TRUE(CRWeblinkImport::handleJSONData(R"({"weblinks":[{"guid":"1","title":"Kept"}]})", *context).ok());
    ASSERT_TRUE(context->save().ok());
    // In turn: JSON cut short, no weblinks key, weblinks as an object instead of an array, an
    // array at the top level, and arrays nested 100 deep.
    for (const std::string& reply :
         {std::string(R"({"weblinks": [)"), std::string(R"({"links":[]})"), std::string(R"({"weblinks":{"guid":"1"}})"),
          std::string("[]"), std::string(100, '[') + std::string(100, ']')}) {
        auto result = CRWeblinkImport::handleJSONData(reply, *context);
        EXPECT_FALSE(result.ok()) << reply;
        EXPECT_FALSE(context->hasChanges()) << reply;
    }
    EXPECT_EQ(links(*context), (modeltest::Names{"1|Kept||||Browser"}));
}

TEST_F(CRWeblinkImportTest, TheLooseBooleansOfOpenInternal) {
    struct Case {
        const char* value;
        bool internal;
    };
    for (const auto& c : std::vector<Case>{{"true", true},
                                           {"1", true},
                                           {"-2", true},
                                           {"0", false},
                                           {"null", false},
                                           {"\"YES\"", true},
                                           {"\"t\"", true},
                                           {"\"Y\"", true},
                                           {"\"True\"", true},
                                           {"\"no\"", false},
                                           {"\"\"", false},
                                           {"false", false},
                                           {"[]", false}}) {
        // The value is pasted in as raw JSON, so the table's inner quotes make the difference
        // between a string and a bare literal: "t" in quotes is a valid string. The guid stays
        // "x", so each round updates the same link, and a false value has to overwrite the
        // CorvaneApp left by a true one.
        std::string reply = std::string(R"({"weblinks":[{"guid":"x","open_internal":)") + c.value + "}]}";
        ASSERT_TRUE(CRWeblinkImport::handleJSONData(reply, *context).ok()) << c.value;
        auto all = context->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName);
        // Nothing is saved between rounds, so a single link here also shows that the import finds
        // its own unsaved links by guid.
        ASSERT_EQ(all->size(), 1u);
        EXPECT_EQ(dynamic_cast<LinkListItem*>(all->front())->openIn(), c.internal ? "CorvaneApp" : "Browser")
            << c.value;
    }
}

} // namespace
} // namespace corvane
