/*
 * Checks that CRPeerFormDataCarrier copies the form values entered for an archived version of a
 * briefing to the matching forms of the current version. The fixture pairs an object store, which
 * holds the versions and their XML forms, with a peer store, which holds the values in
 * CorvaneArincDocumentsXML. A test builds two versions under one description, saves them, puts
 * value documents under the ids the collection layout gives, starts the carrier and waits for the
 * target document. The carrier works asynchronously on the fixture's serial queue, so both the
 * copies and their absence are checked only after the main loop has turned.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "core/services/CRPersistency.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/sharing/CRArincXMLCollectionLayout.h"
#include "peersync/sharing/CRPeerFormDataCarrier.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"

namespace corvane {
namespace formdatatest {

using docstore::Value;
using Layout = CRArincXMLCollectionLayout;

// The real clock: the peer store's timers run by it.
class PeerFormDataCarrier : public ::testing::Test {
protected:
    void SetUp() override {
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
        context = persistency->managedObjectContext();
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir / "peer-store";
        o.transport = net->endpoint("a");
        auto opened = docstore::Store::open(std::move(o));
        ASSERT_TRUE(opened.ok());
        peers = std::move(opened.value());
        // Shared by all versions a test makes, so they count as versions of one briefing. A test
        // chooses the current one itself and saves the context.
        description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    }
    template <class T>
    T* insert() {
        return context->insertNewObject<T>(T::kEntityName);
    }
    // Builds the chain from the briefing through its EFF and folder to two forms, without saving.
    // The age is in seconds before now: 7200 makes a version two hours old, 60 one minute. The
    // peer id is "B1-" and the path, so "p1" gives "B1-p1".
    Briefing* version(const std::string& path, const std::string& state, double age) {
        auto* b = insert<Briefing>();
        b->setCrID(std::string("B1"));
        b->setServerPath(path);
        b->setDittoID("B1-" + path);
        b->setStateText(state);
        b->setModificationDate(now().addingTimeInterval(-age));
        b->setBriefingDescription(description);
        auto* eff = insert<ArincEFF>();
        eff->setBriefing_(b);
        auto* folder = insert<ArincSubFolder>();
        folder->setEff_(eff);
        // Both versions get the same file names and topic but different document ids, p1-1 and
        // p2-1 for ofp.xml, so forms can't be paired by id. Having two forms lets one be carried
        // while the other is not.
        for (const char* file : {"ofp.xml", "wx.xml"}) {
            auto* d = insert<ArincDocument>();
            d->setId(std::string(file) == "ofp.xml" ? path + "-1" : path + "-2");
            d->setType(std::string("text/xml"));
            d->setFile(std::string(file));
            auto* topic = insert<ArincTopic>();
            topic->setName(std::string("FORMS"));
            d->setTopic(topic);
            d->setSubFolder(folder);
        }
        return b;
    }
    // File names are unique within a version made here, so the first match is the only one;
    // nullptr means there is none.
    ArincDocument* documentOf(Briefing& b, const std::string& file) {
        for (auto* d : coredata::BriefingDocumentQueries::arincDocumentsForBriefingInManagedObjectContext(b, *context))
            if (d->file() == file) return d;
        return nullptr;
    }
    // Blocks until the answer has come through the main queue, or gives an error after 10 seconds.
    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        peers->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        base::RunLoop::main().runUntil([&] { return out.has_value(); }, std::chrono::seconds(10));
        return out.value_or(base::Result<docstore::QueryResult>(base::Error("test", 1)));
    }
    // Reads the whole value document, with nullopt for a missing one as well as for a failed
    // query.
    std::optional<Value::Map> form(const std::string& id) {
        auto r = run("SELECT * FROM CorvaneArincDocumentsXML WHERE _id = :id", {{"id", Value(id)}});
        if (!r.ok() || r->empty()) return std::nullopt;
        return r->front().value();
    }
    void put(Value::Map doc) {
        ASSERT_TRUE(run("INSERT INTO CorvaneArincDocumentsXML DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(std::move(doc))}})
                        .ok());
    }
    // For checks that nothing happens: there is no event to wait for, so unwanted writes get 300
    // ms to show themselves.
    void settle() {
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    base::Date now() const { return base::Date::now(); }

    // First, so that it is destroyed last, after the stores whose files lie in it.
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    std::unique_ptr<docstore::Store> peers;
    BriefingDescription* description = nullptr;
    std::shared_ptr<base::DispatchQueue> queue = base::DispatchQueue::makeSerial("form-data-test");
};

TEST_F(PeerFormDataCarrier, TheNewVersionGetsTheArchivedOnesValuesUnlessItHasItsOwn) {
    Briefing* old = version("p1", "7", 7200);
    Briefing* current = version("p2", "2", 60);
    description->setCurrentBriefing(current);
    // The other test leaves this link out and its weather form is still carried, so the carrier
    // does not depend on it.
    current->setToMany("mergedFromBriefings", {old});
    ASSERT_TRUE(context->save().ok());
    // Entered values are stored under encoded names, which sets them apart from reserved fields
    // such as fileName.
    const std::string fuel = Layout::encodeFormFieldName("fuel.block");
    // The ids come from the layout and not from literals, so the test looks in the same place
    // whatever their format is.
    const auto oldOfp = *Layout::documentIdWithAllParts(*documentOf(*old, "ofp.xml"), *old);
    const auto oldWx = *Layout::documentIdWithAllParts(*documentOf(*old, "wx.xml"), *old);
    const auto newOfp = *Layout::documentIdWithAllParts(*documentOf(*current, "ofp.xml"), *current);
    const auto newWx = *Layout::documentIdWithAllParts(*documentOf(*current, "wx.xml"), *current);
    // Has a dittoID, which must not be copied, and lacks a templateFileName, which must arrive as
    // an empty string.
    put({{"_id", oldOfp}, {"briefingDittoID", "B1-p1"}, {"fileName", "ofp.xml"}, {"dittoID", "x"}, {fuel, "12400"}});
    put({{"_id", oldWx}, {"briefingDittoID", "B1-p1"}, {"fileName", "wx.xml"}, {fuel, "1"}});
    // The new version's own values for the weather form stay as they are.
    put({{"_id", newWx}, {"briefingDittoID", "B1-p2"}, {"fileName", "wx.xml"}, {fuel, "own"}});

    CRPeerFormDataCarrier::carryFormDataFromArchivedVersion(*current, *context, peers->queries(), queue);
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return form(newOfp).has_value(); }, std::chrono::seconds(10)));
    auto carried = *form(newOfp);
    EXPECT_EQ(carried.at(fuel), Value("12400"));
    // The entered value is copied, but this field must name the version that receives it: "B1-p1"
    // at the source becomes "B1-p2".
    EXPECT_EQ(carried.at("briefingDittoID"), Value("B1-p2"));
    EXPECT_EQ(carried.at("fileName"), Value("ofp.xml"));
    EXPECT_EQ(carried.at("templateFileName"), Value("")); // absent at the source
    EXPECT_FALSE(carried.count("dittoID"));
    // The weather form may be handled after the flight plan form, so a wrong copy of "1" over
    // "own" gets time to appear before the check.
    settle();
    EXPECT_EQ(form(newWx)->at(fuel), Value("own"));
}

TEST_F(PeerFormDataCarrier, NothingIsCarriedWithoutValuesOrByAVersionThatIsNotCurrent) {
    Briefing* old = version("p1", "7", 7200);
    Briefing* current = version("p2", "2", 60);
    description->setCurrentBriefing(current);
    ASSERT_TRUE(context->save().ok());
    const auto oldOfp = *Layout::documentIdWithAllParts(*documentOf(*old, "ofp.xml"), *old);
    const auto oldWx = *Layout::documentIdWithAllParts(*documentOf(*old, "wx.xml"), *old);
    const auto newOfp = *Layout::documentIdWithAllParts(*documentOf(*current, "ofp.xml"), *current);
    const auto newWx = *Layout::documentIdWithAllParts(*documentOf(*current, "wx.xml"), *current);
    // Only reserved fields: nothing was entered.
    put({{"_id", oldOfp}, {"briefingDittoID", "B1-p1"}, {"fileName", "ofp.xml"}, {"templateFileName", "t.xml"}});
    // The weather form has one entered value and no fileName; that is enough for it to be carried
    // below.
    put({{"_id", oldWx}, {"briefingDittoID", "B1-p1"}, {Layout::encodeFormFieldName("a"), "1"}});
    // The description's current briefing is the other version, so this call must write nothing
    // although values are there to copy.
    CRPeerFormDataCarrier::carryFormDataFromArchivedVersion(*old, *context, peers->queries(), queue);
    settle();
    EXPECT_FALSE(form(newWx)) << "the archived version is not the current one";
    // The same stored values, now with the current version. The copy that follows shows that the
    // call above was stopped by the version and not by missing data.
    CRPeerFormDataCarrier::carryFormDataFromArchivedVersion(*current, *context, peers->queries(), queue);
    // The arrival of the weather form is the sign that the carrier has run; only then does the
    // absence of the other form say something.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return form(newWx).has_value(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(form(newOfp)) << "a source without values is not copied";
}

} // namespace formdatatest
} // namespace corvane
