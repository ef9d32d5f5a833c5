/*
 * Requires two independent writers of the same form to agree: the fill page running in a browser
 * and the native bridge that saves a section page. The first tests call the page directly and
 * compare its output with the bridge's file. The others join two CrewDevices over an in-memory
 * network: the bridge writes A's file, a notification gives the values to A's mirror, the store
 * carries them to B, and B's mirror has the page fill B's file. Both devices share the fixture's
 * one page, and all of it runs on the main run loop, so nothing advances unless a test pumps it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "src/app/model/ModelTestSupport.h"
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
#include "docstore/Value.h"
#include "eforms/bridge/CRBridgeXML.h"
#include "peersync/mirrors/xml/CRArincFormFillPage.h"
#include "peersync/mirrors/xml/CRDittoArincDocumentXMLManager.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"
#include "platform/web/SharedBrowserTest.h"
#include "support/TempDir.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

// The fill page in a real headless Chromium against what a section page's
// save writes for the same values.

using namespace corvane;
namespace fs = std::filesystem;
using docstore::Value;

namespace {

// Has no taxi and no remarks node; those exist only in the template, so values for them force the
// writer to add nodes, in one case a parent and its child. The default and the prefixed namespace
// and the stylesheet instruction must all survive the rewrite.
const char* const kData = R"(<?xml version="1.0" encoding="UTF-8"?>
<?xml-stylesheet type="text/xsl" href="ofp.xsl"?>
<ofp xmlns="http://example.com/ofp" xmlns:f="http://example.com/fuel" version="1">
  <f:fuel unit="kg"><f:block>0</f:block></f:fuel>
  <crew><captain/></crew>
</ofp>
)";
const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<ofp xmlns="http://example.com/ofp" xmlns:f="http://example.com/fuel"><f:fuel unit="kg"><f:block/><f:taxi/></f:fuel><crew><captain/><remarks><remark/></remarks></crew></ofp>
)";

// Gives an empty string for a file that cannot be opened, so a polling test simply goes on
// waiting.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class FormFillPageInBrowser : public SharedBrowserTest {
protected:
    // Without an installed browser the test is skipped. GoogleTest then leaves out the body but
    // still calls TearDown, where resetting the null page does nothing.
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        // The page obtains its web view through this function, which answers null if the browser
        // cannot make one. It captures nothing and uses the shared static browser, so it does not
        // depend on the fixture object.
        m_page = CRArincFormFillPage::create(
            [] {
                auto view = s_browser->makeWebView();
                return view ? std::move(view.value()) : nullptr;
            },
            CORVANE_RESOURCES_DIR);
    }
    void TearDown() override { m_page.reset(); }

    // Turns the callback into a return value by pumping the main loop for at most 30 seconds.
    // Without an answer by then the caller gets the error "no answer", so a test fails on ok() and
    // does not hang.
    base::Result<std::string> modify(const std::string& xml, const std::string& templateText, const Value& values) {
        std::optional<base::Result<std::string>> answer;
        m_page->modify(xml, templateText, values.toJson(), [&](base::Result<std::string> r) { answer = r; });
        base::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(30));
        return answer ? *answer : base::Result<std::string>(base::Error("test", 1, "no answer"));
    }

    testsupport::TempDir m_dir;
    std::shared_ptr<CRArincFormFillPage> m_page;
};

TEST_F(FormFillPageInBrowser, MergesValuesAsTheSectionPageSavesThem) {
    const std::string remark = "a < b & \"c\" 'd' </script><script>window.x=1</script>";
    // Paths name the default namespace by the prefix _def_ns, since in XPath 1.0 a name without a
    // prefix belongs to no namespace. The set covers a number, an attribute, a node found only in
    // the template, a node whose parent is missing too, and a Boolean. The last two entries, a
    // path in neither file and a malformed one, must be passed over by both writers without
    // spoiling the rest.
    const std::map<std::string, Value> values = {
        {"/_def_ns:ofp/f:fuel/f:block", Value(std::int64_t(12400))},
        {"/_def_ns:ofp/f:fuel/@unit", Value("lb")},
        {"/_def_ns:ofp/f:fuel/f:taxi", Value("200")},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:remarks/_def_ns:remark", Value(remark)},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:captain", Value(true)},
        {"/_def_ns:ofp/_def_ns:nowhere", Value("skipped")},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:captain[", Value("not an XPath")},
    };
    // The section page saves the texts of the same values.
    std::map<std::string, std::string> texts;
    for (const auto& [xpath, value] : values) {
        // Booleans are taken out first and become "1" or "0"; integers are written in decimal,
        // 12400 as "12400". Whatever remains is dereferenced as a string, so a value of another
        // kind added above needs a branch here.
        if (auto b = value.asBool(); b && value.kind() == Value::Kind::Bool) texts[xpath] = *b ? "1" : "0";
        else if (auto i = value.asInt()) texts[xpath] = std::to_string(*i);
        else texts[xpath] = *value.asString();
    }
    fs::path saved = m_dir / "ofp.xml", templateFile = m_dir / "ofp-template.xml";
    // The bridge edits this file in place, so it has to start from the same text the page is
    // given. The temporary stream is closed by the end of the statement, before the bridge opens
    // the file.
    std::ofstream(saved) << kData;
    std::ofstream(templateFile) << kTemplate;
    ASSERT_TRUE(CRBridgeXML::writeXPathDataDictionary(texts, saved, templateFile).ok());

    // The page gets the typed values, the number and the Boolean included, while the bridge was
    // given texts. Equal results therefore also show that the page converts them in the same way.
    Value::Map object(values.begin(), values.end());
    auto filled = modify(kData, kTemplate, Value(object));
    ASSERT_TRUE(filled.ok()) << filled.error().localizedDescription();

    // Both read back the same through the bridge's reader ...
    fs::path page = m_dir / "page.xml";
    std::ofstream(page) << *filled;
    // Goes through the skipped paths as well: for those both files have to give the reader the
    // same answer.
    for (const auto& [xpath, text] : texts) {
        SCOPED_TRACE(xpath);
        EXPECT_EQ(CRBridgeXML::readXMLElement(page, xpath), CRBridgeXML::readXMLElement(saved, xpath));
    }
    // The loop above would also pass if both writers had lost a value, so two are checked against
    // their literal text, the remark with its markup characters among them.
    EXPECT_EQ(CRBridgeXML::readXMLValue(page, "/_def_ns:ofp/_def_ns:crew/_def_ns:remarks/_def_ns:remark"), remark);
    EXPECT_EQ(CRBridgeXML::readXMLValue(page, "/_def_ns:ofp/f:fuel/f:block"), "12400");
    // ... and are the same document, each read and written by one serialiser.
    auto pageForm = modify(*filled, "", Value(Value::Map{}));
    auto savedForm = modify(readAll(saved), "", Value(Value::Map{}));
    ASSERT_TRUE(pageForm.ok() && savedForm.ok());
    EXPECT_EQ(*pageForm, *savedForm) << *filled << "\n---\n" << readAll(saved);
    // Here even byte for byte.
    EXPECT_EQ(*filled, readAll(saved));
    // The declaration and the stylesheet instruction must still open the file, each on a line of
    // its own.
    EXPECT_EQ(filled->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet", 0), 0u) << *filled;
}

TEST_F(FormFillPageInBrowser, RefusesWhatIsNoXML) {
    // A document that does not parse is an error, as there is nothing to fill.
    EXPECT_FALSE(modify("<ofp><unclosed></ofp>", "", Value(Value::Map{{"/ofp", Value("x")}})).ok());
    // A template that does not parse is no error. "/ofp/b" is missing from the document and the
    // template cannot supply it, so the value is left out and the document comes back as it was,
    // with a newline added at its end.
    auto same = modify("<ofp><a>1</a></ofp>", "<not xml", Value(Value::Map{{"/ofp/b", Value("x")}}));
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, "<ofp><a>1</a></ofp>\n");
}

// Two crew devices with the real fill page: the form a section page saves on
// one is the file the other ends with, byte for byte.
struct CrewDevice {
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    base::NotificationCenter notifications;
    std::shared_ptr<CRDittoArincDocumentXMLManager> mirror;
    Briefing* briefing = nullptr;

    // Returns with the mirror already set up, so the record and both files are put in place first.
    // The filler is passed in so that two devices can share one page.
    CrewDevice(docstore::MemoryNetwork& net, const std::string& name, std::shared_ptr<CRArincFormFiller> filler) {
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir / "store";
        o.transport = net.endpoint(name);
        o.deviceName = name;
        auto opened = docstore::Store::open(std::move(o));
        EXPECT_TRUE(opened.ok());
        store = std::move(*opened);
        EXPECT_TRUE(store->startSync().ok());
        auto& c = *persistency->managedObjectContext();
        briefing = c.insertNewObject<Briefing>(Briefing::kEntityName);
        briefing->setCrID(std::string("B1"));
        briefing->setServerPath(std::string("folder/F1.eff"));
        briefing->setDittoID(std::string("B1-folder/F1.eff"));
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        auto* eff = c.insertNewObject<ArincEFF>(ArincEFF::kEntityName);
        briefing->setArincEFF(eff);
        auto* sub = c.insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
        sub->setEff_(eff);
        auto* topic = c.insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        topic->setName(std::string("OFP"));
        // The id, the briefing's server path, the topic name and the file name together form
        // "D7folder/F1.effOFPofp.xml", the id the tests announce. A change to one of them has to
        // be repeated there.
        auto* record = c.insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        record->setId(std::string("D7"));
        record->setType(std::string("text/xml"));
        record->setFile(std::string("ofp.xml"));
        record->setTopic(topic);
        record->setSubFolder(sub);
        c.insertNewObject<BriefingDocument>(BriefingDocument::kEntityName)->setArincDocument(record);
        EXPECT_TRUE(c.save().ok());
        // Every device starts from the same two texts. Without that, equal values would not lead
        // to files that are equal byte for byte.
        fs::create_directories(folder());
        std::ofstream(folder() / "ofp.xml") << kData;
        std::ofstream(folder() / "ofp-template.xml") << kTemplate;

        CRDittoArincDocumentXMLManager::Services s;
        // A raw pointer, like the one to the notification center below, so both must outlive the
        // mirror.
        s.store = store.get();
        s.persistency = persistency;
        s.paths = paths;
        s.synchronizationState = std::make_shared<CRSynchronizationManager>();
        s.peerSyncEnabled = [] { return true; };
        s.notifications = &notifications;
        s.formFiller = std::move(filler);
        s.fillDelay = base::Duration(0);
        mirror = CRDittoArincDocumentXMLManager::create(std::move(s));
        mirror->setUpCollection();
    }
    // Releases the mirror first and then pumps briefly, so that callbacks already queued run while
    // the store and the database are still there.
    ~CrewDevice() {
        mirror->stopObserving();
        mirror.reset();
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    fs::path folder() { return *briefing->temporaryFolderPath(paths); }
};

TEST_F(FormFillPageInBrowser, AFormSavedOnOneDeviceEndsAsTheSameFileOnTheOther) {
    auto net = docstore::MemoryNetwork::make();
    net->setAutomatic(true);
    // The devices are locals of the test body and thus gone before TearDown releases the fixture's
    // own hold on the page.
    CrewDevice a(*net, "A", m_page), b(*net, "B", m_page);
    net->connect("A", "B");
    // Gives the two stores time to find each other and both mirrors time to finish setting up.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));

    // What the section page does: it saves the values into its file, then
    // announces them.
    const std::map<std::string, std::string> texts = {
        {"/_def_ns:ofp/f:fuel/f:block", "9800"},
        {"/_def_ns:ofp/f:fuel/f:taxi", "150"},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:remarks/_def_ns:remark", "de-icing \"type IV\" & <hold>"},
    };
    ASSERT_TRUE(CRBridgeXML::writeXPathDataDictionary(texts, a.folder() / "ofp.xml", a.folder() / "ofp-template.xml").ok());
    CRDittoArincDocumentUpdate update;
    update.dittoID = "D7folder/F1.effOFPofp.xml";
    update.briefingDittoID = "B1-folder/F1.eff";
    update.fileName = "ofp.xml";
    update.templateFileName = "ofp-template.xml";
    for (const auto& [xpath, text] : texts) update.formDataArray[xpath] = base::Value(text);
    a.notifications.post(CRBriefingCorvaneHandlerJS20::kDittoUpdatedArincDocument, nullptr, std::move(update));

    const std::string saved = readAll(a.folder() / "ofp.xml");
    // Reads B's file anew on each turn of the loop and stops as soon as it matches, or fails after
    // 20 seconds and prints both files.
    EXPECT_TRUE(base::RunLoop::main().runUntil([&] { return readAll(b.folder() / "ofp.xml") == saved; },
                                               std::chrono::seconds(20)))
        << readAll(b.folder() / "ofp.xml") << "\n---\n" << saved;
    // A's file was written before the announcement and must not have been touched by its own
    // values coming back.
    EXPECT_EQ(readAll(a.folder() / "ofp.xml"), saved);
}

} // namespace

namespace {

// Numbers and Booleans the section page's script hands its bridge: the file
// the other device ends with is still the one the section page saved.
TEST_F(FormFillPageInBrowser, NumbersSavedOnOneDeviceEndAsTheSameFileOnTheOther) {
    auto net = docstore::MemoryNetwork::make();
    net->setAutomatic(true);
    CrewDevice a(*net, "A", m_page), b(*net, "B", m_page);
    net->connect("A", "B");
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));

    // Values whose text depends on who formats them: JavaScript writes 1e-7 as "1e-7", and
    // 9007199254740993, being 2^53 + 1, would lose its last digit as a JavaScript number.
    const std::map<std::string, base::Value> values = {
        {"/_def_ns:ofp/f:fuel/f:block", base::Value(1e-7)},
        {"/_def_ns:ofp/f:fuel/f:taxi", base::Value(std::int64_t(9007199254740993))},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:remarks/_def_ns:remark", base::Value(1e21)},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:captain", base::Value(true)},
    };
    // The bridge saves each as its text.
    std::map<std::string, std::string> texts;
    for (const auto& [xpath, value] : values) texts[xpath] = *value.stringValue();
    ASSERT_TRUE(CRBridgeXML::writeXPathDataDictionary(texts, a.folder() / "ofp.xml", a.folder() / "ofp-template.xml").ok());
    CRDittoArincDocumentUpdate update;
    update.dittoID = "D7folder/F1.effOFPofp.xml";
    update.briefingDittoID = "B1-folder/F1.eff";
    update.fileName = "ofp.xml";
    update.templateFileName = "ofp-template.xml";
    // Announces the typed values and not the texts made above, so the conversion to text has to
    // happen on the way to B's file.
    for (const auto& [xpath, value] : values) update.formDataArray[xpath] = value;
    a.notifications.post(CRBriefingCorvaneHandlerJS20::kDittoUpdatedArincDocument, nullptr, std::move(update));

    const std::string saved = readAll(a.folder() / "ofp.xml");
    // Makes sure the case is a real one: the saved file has the two-digit exponent, which the
    // page's own number formatting would not produce.
    ASSERT_NE(saved.find(">1e-07<"), std::string::npos) << saved;
    EXPECT_TRUE(base::RunLoop::main().runUntil([&] { return readAll(b.folder() / "ofp.xml") == saved; },
                                               std::chrono::seconds(20)))
        << readAll(b.folder() / "ofp.xml") << "\n---\n" << saved;
}

} // namespace
