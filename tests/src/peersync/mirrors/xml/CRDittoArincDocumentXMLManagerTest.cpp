/*
 * Runs the mirror that carries filled-in form values between devices through a peer store, with
 * the fill page replaced by a recorder. A Device holds a database with one form record, a store on
 * an in-memory network and, once start() is called, the mirror under test. Values enter by a
 * saved-form notification, by updateDitto or by a document written straight into the store. The
 * mirror hands what it accepts to the recorder and writes the answer over the form's file. Results
 * arrive on the main run loop, so a test must pump it, with pollFor for something expected and
 * settle for something that must not happen.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/app/model/ModelTestSupport.h"
#include "base/Base64.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "core/services/CRPersistency.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/mirrors/xml/CRArincFormFillPage.h"
#include "peersync/mirrors/xml/CRDittoArincDocumentXMLManager.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace xmlmirrortest {

namespace fs = std::filesystem;
using docstore::Value;

// Equals the briefing's crID "B1", a hyphen and its server path. addRecord stores this same text
// as the briefing's dittoID, so the three change together.
constexpr const char* kBriefingId = "B1-folder/F1.eff";
// id + server path + topic + file.
constexpr const char* kDocId = "D7folder/F1.effOFPofp.xml";
// Form entries are named by the path of their node. In a stored document the name is Base64:
// "/ofp/fuel" becomes "L29mcC9mdWVs".
const std::string kFuel = "/ofp/fuel";
const std::string kRemark = "/ofp/remark";

// The inner predicate never holds, so each round pumps the main loop for its full 20 ms; 500
// rounds give about ten seconds. The condition runs between the pumps, not inside one, so it may
// pump the loop itself, as run() does. The last check catches what the final round brought.
bool pollFor(const std::function<bool()>& condition, int rounds = 500) {
    for (int i = 0; i < rounds; ++i) {
        if (condition()) return true;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return condition();
}
// For outcomes that are an absence: there is nothing to poll for, so the loop gets a fixed time in
// which a wrong fill could show itself.
void settle(int ms = 400) { base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(ms)); }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}
// An ofstream creates no folders, hence the first step. The stream is a temporary, closed and
// flushed by the end of its statement, so the bytes can be read back at once.
void writeAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Answers the values it was given, so that a test sees what reached the page.
struct RecordingFiller : CRArincFormFiller {
    // One request as the mirror made it: both file texts as they stood before the fill, and the
    // values parsed back from JSON so that tests compare maps and not key order.
    struct Call {
        std::string xml, templateText;
        Value::Map values;
    };
    std::vector<Call> calls;
    // Completes before it returns. Values that do not parse to an object are recorded as an empty
    // map. The answer begins with "<ofp>{", which lets a test tell a filled file from the original
    // "<ofp><fuel/></ofp>".
    void modify(const std::string& xml, const std::string& templateText, const std::string& valuesJSON,
                std::function<void(base::Result<std::string>)> completion) override {
        auto values = Value::fromJson(valuesJSON);
        EXPECT_TRUE(values.ok()) << valuesJSON;
        calls.push_back({xml, templateText, values.ok() && values->asMap() ? *values->asMap() : Value::Map{}});
        completion("<ofp>" + valuesJSON + "</ofp>");
    }
};

// One simulated device. The mirror gets raw pointers to the store and the notification center, so
// both must outlive it; the destructor sees to that.
struct Device {
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRSynchronizationManager> syncState = std::make_shared<CRSynchronizationManager>();
    base::NotificationCenter notifications;
    std::shared_ptr<RecordingFiller> filler = std::make_shared<RecordingFiller>();
    std::shared_ptr<CRDittoArincDocumentXMLManager> mirror;
    std::string name;
    // Both objects belong to the managed object context and are only borrowed here; they are null
    // until addRecord has run.
    Briefing* briefing = nullptr;
    ArincDocument* record = nullptr;
    int updated = 0;
    base::ObserverToken token;

    // Opens the store and creates the record but leaves the mirror out, so a test can still change
    // the record before start(). The device name is also its network endpoint, the name that
    // connect("A", "B") refers to.
    Device(const std::shared_ptr<docstore::MemoryNetwork>& net, std::string deviceName) : name(std::move(deviceName)) {
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir / "store";
        o.transport = net->endpoint(name);
        o.deviceName = name;
        auto opened = docstore::Store::open(std::move(o));
        EXPECT_TRUE(opened.ok());
        store = std::move(*opened);
        EXPECT_TRUE(store->startSync().ok());
        token = notifications.addObserver(base::NotificationName<void>{"dittoCollectionUpdated"}, nullptr,
                                          &base::DispatchQueue::main(), [this] { ++updated; });
        addRecord();
    }
    // The mirror goes first, and the loop is then pumped while the store and database still exist,
    // so that work already queued does not run against destroyed members. The mirror is null if
    // start() was never called. The token goes last because its callback captures this device.
    ~Device() {
        if (mirror) mirror->stopObserving();
        mirror.reset();
        settle(100);
        token = {};
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }
    // Dereferences the path without a check, so the briefing needs the fields that addRecord sets.
    fs::path folder() { return *briefing->temporaryFolderPath(paths); }

    // Builds the chain from briefing through EFF and subfolder to the document and its topic. The
    // parts must add up to kDocId: "D7", "folder/F1.eff", "OFP" and "ofp.xml". If one changes
    // alone, the tests' peer documents no longer name this record.
    void addRecord() {
        auto& c = context();
        briefing = c.insertNewObject<Briefing>(Briefing::kEntityName);
        briefing->setCrID(std::string("B1"));
        briefing->setServerPath(std::string("folder/F1.eff"));
        briefing->setDittoID(std::string(kBriefingId));
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        auto* eff = c.insertNewObject<ArincEFF>(ArincEFF::kEntityName);
        briefing->setArincEFF(eff);
        auto* sub = c.insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
        sub->setEff_(eff);
        auto* topic = c.insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        topic->setName(std::string("OFP"));
        record = c.insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        record->setId(std::string("D7"));
        record->setType(std::string("text/xml"));
        record->setFile(std::string("ofp.xml"));
        record->setTopic(topic);
        record->setSubFolder(sub);
        auto* section = c.insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
        section->setArincDocument(record);
        ASSERT_TRUE(c.save().ok());
        // Only the template has a remark node. The two texts differ, so a test can also tell which
        // file was passed as which argument.
        writeAll(folder() / "ofp.xml", "<ofp><fuel/></ofp>");
        writeAll(folder() / "ofp-template.xml", "<ofp><fuel/><remark/></ofp>");
    }
    // Call after any change the set-up pass should already see, such as the out-of-sync mark. The
    // pause at the end lets that pass and the store's observer get going before the test acts.
    void start() {
        CRDittoArincDocumentXMLManager::Services s;
        s.store = store.get();
        s.persistency = persistency;
        s.paths = paths;
        s.synchronizationState = syncState;
        s.peerSyncEnabled = [] { return true; };
        s.notifications = &notifications;
        s.formFiller = filler;
        // Without a delay a fill depends on the run loop alone, which keeps the fixed waits in
        // settle() long enough.
        s.fillDelay = base::Duration(0);
        ASSERT_TRUE(s.verify().empty());
        mirror = CRDittoArincDocumentXMLManager::create(std::move(s));
        mirror->setUpCollection();
        settle(200);
    }
    // What the section page announces when it saved the form.
    void saveForm(base::ValueDictionary values) {
        CRDittoArincDocumentUpdate update;
        update.dittoID = kDocId;
        update.briefingDittoID = kBriefingId;
        update.fileName = "ofp.xml";
        update.templateFileName = "ofp-template.xml";
        update.formDataArray = std::move(values);
        // Only a started mirror listens for this, so start() has to come first.
        notifications.post(CRBriefingCorvaneHandlerJS20::kDittoUpdatedArincDocument, nullptr, std::move(update));
    }
    // Makes the asynchronous query synchronous by pumping until the answer is in. On a timeout the
    // check fails and the caller gets an error result, so an ok() test on it fails too instead of
    // reading an absent value.
    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        EXPECT_TRUE(pollFor([&] { return out.has_value(); }));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    }
    // Writes into this device's own store but past its mirror, so the mirror meets a document it
    // did not write, just as with one that came from a peer. A document with the same _id is
    // merged, not replaced.
    void peerWrites(Value::Map document) {
        ASSERT_TRUE(run("INSERT INTO CorvaneArincDocumentsXML DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(std::move(document))}})
                        .ok());
    }
};

// Lays a document out as the collection stores it: the id and the three file and briefing fields
// under plain names, form entries under the Base64 of theirs. The defaults match the files of
// addRecord; the rogue cases override them.
Value::Map peerDocument(Value::Map form, std::string templateName = "ofp-template.xml",
                        std::string fileName = "ofp.xml") {
    Value::Map doc{{"_id", Value(kDocId)},
                   {"briefingDittoID", Value(kBriefingId)},
                   {"fileName", Value(fileName)},
                   {"templateFileName", Value(templateName)}};
    for (auto& [name, value] : form) doc[base::Base64::encode(name)] = value;
    return doc;
}

class ArincXMLMirror : public ::testing::Test {
protected:
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    void SetUp() override { net->setAutomatic(true); }
};

TEST_F(ArincXMLMirror, AFormSavedOnOneDeviceIsFilledIntoTheOthersFile) {
    Device a(net, "A"), b(net, "B");
    net->connect("A", "B");
    a.start();
    b.start();
    // Holds what could break a script built from text: quotes, a script end tag and U+2028, the
    // line separator. It has to arrive unchanged.
    const std::string remark = "say \"hi\" </script><script>alert('x')</script> \xe2\x80\xa8 done";
    // The entry with the empty name is dropped on the sending side: it is missing from the values
    // B receives and from the stored document.
    a.saveForm({{kFuel, base::Value("12400")}, {kRemark, base::Value(remark)}, {"", base::Value("no name")}});

    ASSERT_TRUE(pollFor([&] { return b.filler->calls.size() == 1; }));
    const auto& call = b.filler->calls.front();
    // The peer document carries file names and values but no XML, so these texts come from B's own
    // folder.
    EXPECT_EQ(call.xml, "<ofp><fuel/></ofp>");
    EXPECT_EQ(call.templateText, "<ofp><fuel/><remark/></ofp>");
    EXPECT_EQ(call.values, (Value::Map{{kFuel, Value("12400")}, {kRemark, Value(remark)}}));
    ASSERT_TRUE(pollFor([&] { return b.updated == 1; }));
    // rfind with position 0 tests for a prefix. It shows that the filler's answer was written to
    // disk.
    EXPECT_EQ(readAll(b.folder() / "ofp.xml").rfind("<ofp>{", 0), 0u);

    // The collection holds each entry under the Base64 of its name; the
    // device's own write, read back, is not filled in again.
    auto stored = a.run("SELECT * FROM CorvaneArincDocumentsXML");
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), 1u);
    const auto& doc = stored->front().value();
    EXPECT_EQ(doc.at(base::Base64::encode(kFuel)), Value("12400"));
    EXPECT_EQ(doc.count(base::Base64::encode("")), 0u);
    settle();
    EXPECT_TRUE(a.filler->calls.empty());
    EXPECT_EQ(readAll(a.folder() / "ofp.xml"), "<ofp><fuel/></ofp>");
}

// Covers four ways a stored value could reach the form, each followed by a wait. The mark is saved
// before start() so that it already holds when the mirror is set up.
TEST_F(ArincXMLMirror, ABriefingMarkedOutOfSyncTakesNoPeerValuesOnAnyPath) {
    Device d(net, "D");
    d.briefing->setDittoOutOfSync(true);
    ASSERT_TRUE(d.context().save().ok());
    d.start();
    d.peerWrites(peerDocument({{kFuel, Value("9000")}}));       // the observer's delivery
    settle();
    d.mirror->reloadCollection();                               // the set-up pass
    settle();
    d.syncState->setSyncState(CRSynchronizationManager::Running); // the pass after a server run
    d.syncState->setSyncState(CRSynchronizationManager::Finished);
    settle();
    d.record->setTitle(std::string("changed here"));            // a local update
    ASSERT_TRUE(d.context().save().ok());
    settle();
    EXPECT_TRUE(d.filler->calls.empty());
    EXPECT_EQ(readAll(d.folder() / "ofp.xml"), "<ofp><fuel/></ofp>");

    // Counter-check: the peer's value stayed in the store all along, and once the mark is gone a
    // local save is enough to fill it in. The silence above was therefore due to the mark and not
    // to a missing document.
    d.briefing->setDittoOutOfSync(false);
    d.record->setTitle(std::string("changed again"));
    ASSERT_TRUE(d.context().save().ok());
    ASSERT_TRUE(pollFor([&] { return d.filler->calls.size() == 1; }));
}

TEST_F(ArincXMLMirror, RoguePeerDocumentsFillNothingOrOnlyWhatIsWellFormed) {
    struct Case {
        const char* name;
        Value::Map document;
        bool filled;
        Value::Map values; // what reaches the page
    };
    // Would close a single-quoted script string or the script element if it were pasted into the
    // page as text.
    const std::string quoted = "1' + alert(1) + '\"</script>";
    std::vector<Case> cases = {
        {"template climbing out", peerDocument({{kFuel, Value("1")}}, "../../x"), false, {}},
        {"template absolute", peerDocument({{kFuel, Value("1")}}, "/etc/passwd"), false, {}},
        {"no template", peerDocument({{kFuel, Value("1")}}, ""), false, {}},
        {"file name of no record", peerDocument({{kFuel, Value("1")}}, "ofp-template.xml", "../../x"), false, {}},
        {"missing template file", peerDocument({{kFuel, Value("1")}}, "gone.xml"), false, {}},
        {"quotes and script end reach the page as data", peerDocument({{kFuel, Value(quoted)}}), true,
         {{kFuel, Value(quoted)}}},
    };
    // One good entry among four bad names: "!!!!" lies outside the Base64 alphabet, "AAA" is not a
    // multiple of four long, "/w==" decodes to the single byte 0xFF, which UTF-8 never contains,
    // and "dittoID" is a reserved field name. They must be skipped without costing the good entry
    // its fill.
    Value::Map badNames = peerDocument({{kFuel, Value("2")}});
    badNames["!!!!"] = Value("not base64");
    badNames["AAA"] = Value("not padded");
    badNames["/w=="] = Value("not UTF-8");
    badNames["dittoID"] = Value("reserved");
    cases.push_back({"names that are no Base64 of UTF-8 text are left out", badNames, true, {{kFuel, Value("2")}}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a device, store and folder of its own under its own endpoint name, so no
        // document or file carries over from the case before.
        Device d(net, std::string("R-") + c.name);
        d.start();
        d.peerWrites(c.document);
        if (c.filled) {
            ASSERT_TRUE(pollFor([&] { return d.filler->calls.size() == 1; }));
            EXPECT_EQ(d.filler->calls.front().values, c.values);
        } else {
            settle();
            EXPECT_TRUE(d.filler->calls.empty());
        }
        // The place "../../x" leads to from the document's folder. Checked after every case,
        // filled or not, to show that nothing was written there.
        EXPECT_FALSE(fs::exists(d.folder().parent_path().parent_path() / "x"));
    }
}

// A section page's bridge saves a number or a Boolean as its text; the fill
// page, handed the number itself, would write it in its own form.
TEST_F(ArincXMLMirror, NumbersAndBooleansReachThePageAsTheTextsASectionPageSaves) {
    Device d(net, "N");
    d.start();
    // Ten entries go in and eight come out, as the list and the map have no text form. 2.0 becomes
    // "2" and true becomes "1". 9007199254740993 is 2^53 + 1, which a double cannot hold, so it
    // shows that integers do not pass through floating point. 1e-7 becomes "1e-07", where
    // JavaScript would write "1e-7".
    d.peerWrites(peerDocument({{"/ofp/small", Value(1e-7)},
                               {"/ofp/large", Value(1e21)},
                               {"/ofp/half", Value(1250.5)},
                               {"/ofp/whole", Value(2.0)},
                               {"/ofp/id", Value(std::int64_t(9007199254740993))},
                               {"/ofp/yes", Value(true)},
                               {"/ofp/no", Value(false)},
                               {"/ofp/list", Value(Value::Array{Value("a")})},
                               {"/ofp/map", Value(Value::Map{{"k", Value("v")}})},
                               {kFuel, Value("12400")}}));
    ASSERT_TRUE(pollFor([&] { return d.filler->calls.size() == 1; }));
    EXPECT_EQ(d.filler->calls.front().values, (Value::Map{{"/ofp/small", Value("1e-07")},
                                                          {"/ofp/large", Value("1e+21")},
                                                          {"/ofp/half", Value("1250.5")},
                                                          {"/ofp/whole", Value("2")},
                                                          {"/ofp/id", Value("9007199254740993")},
                                                          {"/ofp/yes", Value("1")},
                                                          {"/ofp/no", Value("0")},
                                                          {kFuel, Value("12400")}}));
}

TEST_F(ArincXMLMirror, WritesRunInTheOrderQueuedAndADeletedRecordLetsGoOfItsCopy) {
    Device d(net, "W");
    d.start();
    // The four calls are queued without pumping in between, and the end state tells their order.
    // Run in turn they leave only fuel "3". If the eviction came last the collection would be
    // empty, and if it came before the second update the remark "late" would survive the merge.
    d.mirror->updateDitto(kDocId, kBriefingId, "ofp.xml", "ofp-template.xml", {{kFuel, Value("1")}});
    d.mirror->updateDitto(kDocId, kBriefingId, "ofp.xml", "ofp-template.xml",
                          {{kFuel, Value("2")}, {kRemark, Value("late")}});
    d.mirror->evictDitto(kDocId);
    d.mirror->updateDitto(kDocId, kBriefingId, "ofp.xml", "ofp-template.xml", {{kFuel, Value("3")}});
    bool done = false;
    d.mirror->whenWritesDone([&] { done = true; });
    ASSERT_TRUE(pollFor([&] { return done; }));
    auto stored = d.run("SELECT * FROM CorvaneArincDocumentsXML");
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), 1u);
    // formValues turns the stored document back into plain entry names and leaves the reserved
    // fields out, so the map holds form values only.
    EXPECT_EQ(CRDittoArincDocumentXMLManager::formValues(stored->front().value()), (Value::Map{{kFuel, Value("3")}}));
    settle();
    EXPECT_TRUE(d.filler->calls.empty()) << "the device's own writes are not filled back";

    // Deleting the record and saving must make the mirror drop its stored document. d.record is
    // not to be used after this point.
    ASSERT_TRUE(d.context().deleteObject(d.record).ok());
    ASSERT_TRUE(d.context().save().ok());
    ASSERT_TRUE(pollFor([&] {
        auto r = d.run("SELECT * FROM CorvaneArincDocumentsXML");
        return r.ok() && r->empty();
    }));
}

TEST(ArincFormFillPage, TheValuesAreOneJSONArgumentThatNoTextCanLeave) {
    // The single quote and bracket would end a quoted call argument, the tag would end the script
    // element, and U+2028 ends a line inside string literals in older JavaScript.
    const std::string json = Value(Value::Map{{"/a", Value("x'); evil(); ('</script>&\xe2\x80\xa8")}}).toJson();
    std::string script = CRArincFormFillPage::script("<a/>", "<t/>", json);
    // The two XML texts travel as Base64, "<a/>" as "PGEvPg==", while the values follow as a bare
    // JSON object whose strings are double-quoted, so the single quote in the value ends nothing.
    EXPECT_EQ(script.rfind("modify(corvaneUtils.b64DecodeUnicode('PGEvPg=='), corvaneUtils.b64DecodeUnicode('PHQvPg=='), {", 0),
              0u);
    // Holds for the whole script: Base64 has no such character and the JSON part escapes it, so an
    // HTML parser finds no tag in it.
    EXPECT_EQ(script.find('<'), std::string::npos);
    EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_NE(script.find("\\u003c/script\\u003e\\u0026\\u2028"), std::string::npos);
    EXPECT_EQ(script.substr(script.size() - 2), " )");
}

} // namespace xmlmirrortest
} // namespace corvane
