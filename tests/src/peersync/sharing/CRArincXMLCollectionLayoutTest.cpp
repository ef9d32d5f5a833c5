/*
 * Checks how the layout builds document ids from a document, its topic and its briefing, and how
 * it turns form field names into Base64 and back. The id test inserts model objects through a
 * fixture whose helpers take optional values, so each call can leave out one part. The field name
 * test works on strings alone and needs no store.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "peersync/sharing/CRArincXMLCollectionLayout.h"
#include "src/app/model/ModelTestSupport.h"

namespace corvane {
namespace layouttest {

using Layout = CRArincXMLCollectionLayout;

class ArincXMLLayoutTest : public modeltest::StoreFixture {
protected:
    // Passing no topic name still creates a topic, while withTopic set to false leaves the
    // document without one. The first counts as an empty part of the id, the second gives no id at
    // all.
    ArincDocument* document(std::optional<std::string> id, std::optional<std::string> topicName,
                            std::optional<std::string> file, bool withTopic = true) {
        auto* d = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        d->setId(std::move(id));
        d->setFile(std::move(file));
        if (withTopic) {
            auto* t = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
            t->setName(std::move(topicName));
            d->setTopic(t);
        }
        return d;
    }
    Briefing* briefing(std::optional<std::string> serverPath) {
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setServerPath(std::move(serverPath));
        return b;
    }
};

TEST_F(ArincXMLLayoutTest, DocumentIdJoinsItsPartsAndNeedsIdTopicAndServerPath) {
    Briefing* b = briefing(std::string("folder/B.eff"));
    // The parts follow each other without a separator: id "7", server path "folder/B.eff", topic
    // "WX", file "wx.xml".
    EXPECT_EQ(Layout::documentId(*document("7", "WX", "wx.xml"), *b), "7folder/B.effWXwx.xml");
    EXPECT_EQ(Layout::documentIdWithAllParts(*document("7", "WX", "wx.xml"), *b), "7folder/B.effWXwx.xml");

    // A topic without a name and a document without a file count as empty...
    EXPECT_EQ(Layout::documentId(*document("7", std::nullopt, std::nullopt), *b), "7folder/B.eff");
    // ...but never when every part is needed.
    EXPECT_EQ(Layout::documentIdWithAllParts(*document("7", std::nullopt, "wx.xml"), *b), std::nullopt);
    EXPECT_EQ(Layout::documentIdWithAllParts(*document("7", "WX", std::nullopt), *b), std::nullopt);

    EXPECT_EQ(Layout::documentId(*document(std::nullopt, "WX", "wx.xml"), *b), std::nullopt);
    EXPECT_EQ(Layout::documentId(*document("7", "WX", "wx.xml", false), *b), std::nullopt);
    EXPECT_EQ(Layout::documentId(*document("7", "WX", "wx.xml"), *briefing(std::nullopt)), std::nullopt);
}

TEST(ArincXMLLayout, FormFieldNamesRoundTripAndBadNamesAreRefused) {
    for (const char* name : {"fuel.block", "Ölmenge", "a", "field with spaces/and=signs"}) {
        std::string field = Layout::encodeFormFieldName(name);
        EXPECT_FALSE(Layout::isReservedField(field)) << name;
        EXPECT_EQ(Layout::decodeFormFieldName(field), name);
    }
    // "fue" becomes "ZnVl"; the single byte left over, "l", becomes "bA" and two padding signs.
    EXPECT_EQ(Layout::encodeFormFieldName("fuel"), "ZnVlbA==");
    struct Case {
        const char* field;
        const char* why;
    };
    // "/w==" decodes to the byte FF, which UTF-8 never uses. "fileName" consists of Base64 letters
    // and would give 7E 29 5E 35 A9 9E, where A9 cannot begin a character.
    for (const Case& c : {Case{"", "empty name"}, Case{"ZnVlbA", "missing padding"}, Case{"Zn$lbA==", "bad letter"},
                          Case{"/w==", "not UTF-8"}, Case{"fileName", "not Base64 at all"}}) {
        EXPECT_EQ(Layout::decodeFormFieldName(c.field), std::nullopt) << c.why;
    }
    for (const char* reserved : {"_id", "dittoID", "briefingDittoID", "fileName", "templateFileName"})
        EXPECT_TRUE(Layout::isReservedField(reserved)) << reserved;
}

} // namespace layouttest
} // namespace corvane
