/*
 * Drives the briefing bridge the way a page does and compares the JavaScript it sends back,
 * character for character. The fixture builds one briefing with one section of two documents in a
 * temporary store, then connects a bridge to a fake page, list, action manager and uploader, which
 * record what reaches them. A message posted through the helper is handled, the main run loop is
 * drained, and the last script given to the page is the reply. Tests change the model, the fakes
 * or the network flag between messages, then check the reply, the recorded calls and, for stored
 * data, a freshly opened context. Messages in one test share that state, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/Value.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/web/BriefingCorvaneHandlerJS20Delegate.h"
#include "briefings/web/CRBriefingAttachmentUploader.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "briefings/actions/CRBriefingActionManagerProtocol.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/eforms/bridge/BridgeTestSupport.h"
#include "web/JavaScriptContext.h"
#include "web/ScriptCall.h"

// The briefing bridge's replies, one row per function and outcome, pinned as
// the page receives them; the list's answers to activation and
// finalisation; and what hostile frames, ids and names cannot do.

using namespace corvane;
using base::Value;
using base::ValueArray;
using base::ValueDictionary;
namespace fs = std::filesystem;

namespace {

// One group with one section. Its two topics are the ones the two documents below carry, which is
// why SetUp expects exactly one section holding both.
constexpr const char* kMapping =
    "<Mapping><Groups><Group groupID=\"1\" name=\"Flight\"><Sections>"
    "<Section sectionID=\"4\" name=\"Plan\" filename=\"plan\" type=\"application/xml\" crViewer=\"Web\">"
    "<Files><File name=\"plan.xsl\" type=\"xsl/application\"/></Files>"
    "<Topics><Topic name=\"FlightPlan/Operational\"/><Topic name=\"FlightPlan/Fuel\"/></Topics></Section>"
    "</Sections></Group></Groups></Mapping>";

// The file names tell the two documents apart in SetUp, and their types differ on purpose: the XML
// one is announced to peers when it changes, the HTML one is only marked as opened and changed.
// The id, topic and file name of the first also reappear in the peer sync id checked further down.
constexpr const char* kEff =
    "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"true\"><SubFolder title=\"Root\">"
    "<SubFolder title=\"Plan\"><Document id=\"ofp1\" type=\"text/xml\" file=\"ofp.xml\" title=\"OFP\">"
    "<Topic name=\"FlightPlan/Operational\"/></Document>"
    "<Document id=\"fuel1\" type=\"text/html\" file=\"fuel.html\" title=\"Fuel\"><Topic name=\"FlightPlan/Fuel\"/>"
    "</Document></SubFolder></SubFolder></EFUSUB>";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string rather than an error, so a check that some text is absent also passes for a missing file.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stands in for both the bridge's delegate and the contents list, since it hands itself out as the
// list controller. A section activation sent by the page therefore ends up in the same object that
// counts reloads.
struct Host : BriefingCorvaneHandlerJS20Delegate, CRBriefingContentsViewControllerProtocol {
    void reloadFromHandlerURL() override { ++reloads; }
    CRBriefingContentsViewControllerProtocol* contentsListController() override { return this; }
    // These sizes come back in the getWebControlSize reply, where they are printed with six
    // decimals, 1024 as 1024.000000.
    Size webControlSize() const override { return {1024, 768}; }
    void activateSectionAnchorName(const std::string& section, const std::optional<std::string>& anchor) override {
        activated.emplace_back(section, anchor);
    }
    int reloads = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> activated;
};

// Answers every request before returning, with whatever pair the test has set, so no waiting is
// needed. The pair {true, false} leads to a reply of true, {false, true} to false without an
// error, and {false, false} to an error text.
struct Actions : CRBriefingActionManagerProtocol {
    void activateMasterBriefingWithCompletionHandler(Briefing&, Completion done) override {
        // The name is recorded before the answer is given, so a test can tell a request that was
        // answered badly from one that was refused before it got here.
        calls.push_back("master");
        done(answer.first, answer.second);
    }
    void activateSecondaryBriefingWithCompletionHandler(Briefing&, Completion done) override {
        calls.push_back("secondary");
        done(answer.first, answer.second);
    }
    void finalizeBriefingWithCompletionHandler(Briefing&, Completion done) override {
        calls.push_back("finalize");
        done(answer.first, answer.second);
    }
    std::pair<bool, bool> answer{true, false};
    std::vector<std::string> calls;
};

// Keeps each attachment instead of sending it, reports progress once and completes at once. An
// empty result means success; a test that wants a failure sets the error beforehand.
struct FakeUploader : CRBriefingAttachmentUploader {
    FakeUploader() : CRBriefingAttachmentUploader({}) {}
    void uploadWithContent(CRBriefingAttachment attachment, Progress progress, Completion completion) override {
        sent.push_back(std::move(attachment));
        // One step at the halfway mark, 65536 of 131072 bytes, is enough to make the loader show a
        // progress text between its first text and its hiding.
        if (progress) progress(65536, 65536, 131072);
        completion(result);
    }
    std::vector<CRBriefingAttachment> sent;
    std::optional<base::Error> result;
};

class BriefingBridge : public modeltest::StoreFixture {
protected:
    // A failed ASSERT here ends only SetUp, but googletest then skips the test body and still runs
    // TearDown, which therefore has to cope with a bridge that was not made.
    void SetUp() override {
        StoreFixture::SetUp();
        auto* definition = BriefingDefinition::insertNewObjectInContext(*context);
        definition->setPackageHash(std::string("dddddddddddddddddddddddddddddddd"));
        auto mapping = ArincMapping::initWithDataInContext(kMapping, *context);
        ASSERT_TRUE(mapping);
        // setToMany takes pointers to the base object type, so the groups are copied into a vector
        // of that type first.
        std::vector<store::ManagedObject*> groups(mapping->mappingGroups().begin(), mapping->mappingGroups().end());
        definition->setToMany("mappingGroups", groups);
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        briefing->setLocalURL_(std::string("x"));
        briefing->setCrID(std::string("CR/1"));
        // The server path is more than decoration: it forms the middle part of the peer sync id
        // that a later test spells out in full.
        briefing->setServerPath(std::string("briefings/LH400_201912200900.eff"));
        // State 1 is the one getState calls \"new\" and the one from which activation is accepted.
        // Tests that need another state set it themselves.
        briefing->setStateText(std::string("1"));
        briefing->setArincEFF(arincxml::readEFF(kEff, *context));
        // The link is set in both directions by hand, as is the one between the briefing and its
        // description below.
        briefing->arincEFF()->setBriefing_(briefing);
        briefing->setBriefingDefinition(definition);
        description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        description->setCrID(std::string("CR/1"));
        // Being master sends activation down the master path of the action manager; with false it
        // goes down the secondary one.
        description->setIsMaster(true);
        briefing->setBriefingDescription(description);
        // Activation is refused for a version that is not the current one, so the description has
        // to point back at this briefing.
        description->setCurrentBriefing(briefing);
        folder = *briefing->temporaryFolderPath(paths);
        fs::create_directories(folder);
        fs::create_directories(*briefing->effWorkingFolderPath(paths));
        // The stream is a temporary, so the file is flushed and closed at the end of the statement
        // and can be read straight away. This stylesheet ignores its input and puts out the fixed
        // word plan.
        std::ofstream(folder / "plan.xsl")
            << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
               "<xsl:template match=\"/\"><html><body>plan</body></html></xsl:template></xsl:stylesheet>";
        // The upload row that names this file sends no content of its own, so these bytes must
        // turn up in the recorded attachment.
        std::ofstream(folder / "attachment.txt") << "crew remark";
        // Sections are worked out from the definition's mapping and the package's documents, so
        // both have to be attached to the briefing before this call.
        briefing->generateSectionsWithBriefingDefinition(definition);
        ASSERT_EQ(briefing->sections().size(), 1u);
        section = briefing->sections()[0];
        // The document whose file is ofp.xml goes to the first pointer and whatever else there is
        // to the second. The check below catches the case where either was not found.
        for (auto* d : section->documents()) (d->arincDocument()->file() == "ofp.xml" ? ofp : fuel) = d;
        ASSERT_TRUE(ofp && fuel);
        // Saved so that a context opened later on the same store finds these objects.
        ASSERT_TRUE(context->save());

        CRBridgeServices services;
        services.upload = [this](const CRBridgeUpload& upload, std::function<void(base::Result<void>)> done) {
            classicUploads.push_back(upload);
            done({});
        };
        CRBriefingBridgeServices briefingServices;
        briefingServices.corvane20 = true;
        briefingServices.mainContext = context;
        briefingServices.paths = paths;
        briefingServices.notifications = &notifications;
        // Read through the fixture at each call, so a test can go offline after the bridge has
        // been built.
        briefingServices.networkAvailable = [this] { return online; };
        // The same uploader is handed out each time, which lets its list of attachments grow over
        // a whole test.
        briefingServices.makeAttachmentUploader = [this] { return uploader; };
        briefingServices.showLoader = [this](const std::string& text) { loader.push_back(text); };
        // Hiding is written to the same list as the texts, so the list shows the order in which
        // the loader was shown, updated and hidden.
        briefingServices.hideLoader = [this] { loader.push_back("(hidden)"); };
        // verify returns what is wrong with the set of services; an empty answer means the bridge
        // has what it needs.
        EXPECT_TRUE(briefingServices.verify().empty());
        makeBridge(briefingServices, services);
    }
    void TearDown() override {
        // The bridge goes first, while the view it was given as a raw pointer still exists. The
        // loop is then drained so that work already queued runs before the base fixture takes the
        // store down.
        bridge.reset();
        base::RunLoop::main().runUntilIdle();
        StoreFixture::TearDown();
    }

    // Connects a new bridge to a new page. The page's address lies inside the folder the bridge is
    // told to trust, and messages from that page's main frame are the ones the tests expect to be
    // answered.
    void makeBridge(CRBriefingBridgeServices briefingServices, CRBridgeServices services) {
        bridge = std::make_unique<CRBriefingCorvaneHandlerJS20>(std::move(services), std::move(briefingServices));
        page = "file://" + (folder / "plan.html").string();
        view = std::make_unique<bridgetest::PageWebView>(page);
        bridge->setTrustedFolder(folder.string());
        bridge->setWebView(view.get());
        bridge->setBriefingSection(section);
        bridge->setDelegate(host);
        bridge->setBriefingActionManager(actions);
    }

    // Posts one message from the page's main frame and waits for its one reply.
    std::string call(const std::string& name, ValueDictionary body, web::FrameInfo frame = {},
                     const std::string& promiseId = "p1") {
        // An id already in the body wins over the parameter, so a test may send its own.
        if (!body.contains("promiseId")) body.emplace("promiseId", promiseId);
        // An empty frame stands for the ordinary case, the page's own main frame. A test that
        // wants another sender must fill in the address, because a frame without one is replaced
        // here.
        if (frame.url.empty()) frame = {true, view->url(), "null"};
        // The count is taken before posting, so that a reply left over from an earlier message is
        // not mistaken for this one.
        size_t before = view->scripts.size();
        bridge->userContentControllerDidReceiveScriptMessage({name, Value(std::move(body)), frame});
        // The store's clock stands still: everything the bridge queued runs now.
        base::RunLoop::main().runUntilIdle();
        // Silence is turned into a text of its own, which lets a test compare it like any other
        // reply.
        if (view->scripts.size() == before) return "(no reply)";
        // A second script for the same message is a failure too: a promise may be answered only
        // once.
        EXPECT_EQ(view->scripts.size(), before + 1) << name;
        return view->scripts.back();
    }

    std::string id(BriefingDocument* d) { return d->crUIID().value_or(""); }

    // Declared ahead of the bridge and so destroyed after it, since the bridge's services hold its
    // address.
    base::NotificationCenter notifications;
    Briefing* briefing = nullptr;
    BriefingDescription* description = nullptr;
    BriefingSection* section = nullptr;
    BriefingDocument* ofp = nullptr;
    BriefingDocument* fuel = nullptr;
    fs::path folder;
    std::string page;
    bool online = true;
    std::vector<std::string> loader;
    std::vector<CRBridgeUpload> classicUploads;
    std::shared_ptr<FakeUploader> uploader = std::make_shared<FakeUploader>();
    std::shared_ptr<Host> host = std::make_shared<Host>();
    // A test can take the action manager away by resetting this pointer, after which the bridge is
    // expected to find none.
    std::shared_ptr<Actions> actions = std::make_shared<Actions>();
    std::unique_ptr<CRBriefingCorvaneHandlerJS20> bridge;
    std::unique_ptr<bridgetest::PageWebView> view;
};

} // namespace

// The rows run one after another on the same briefing, which stays in state 1 throughout. That is
// why finalising is refused here and the activation at the end is accepted.
TEST_F(BriefingBridge, EachFunctionsReplyIsPinned) {
    struct Row {
        const char* name;
        ValueDictionary body;
        std::string reply;
    };
    const std::string ofpID = id(ofp);
    // Spacing and quoting differ between functions and are compared exactly. Some rows pin a less
    // obvious rule: an anchor note for an unknown document is answered without an error, and an
    // upload naming missing.txt fails although text was sent with it, so the content does not
    // stand in for a named file.
    const Row rows[] = {
        {"setBriefingNote", {{"id", ofpID}, {"value", "fuel ok"}}, "resolvePromise(\"p1\",null, null);"},
        {"setBriefingNote", {{"id", ofpID}}, "resolvePromise(\"p1\",null, null, 'Missing or invalid arguments');"},
        {"setBriefingFavorite", {{"id", ofpID}, {"value", true}}, "resolvePromise(\"p1\",null, null);"},
        {"setBriefingFavorite",
         {{"id", ofpID}, {"value", "yes"}},
         "resolvePromise(\"p1\",null, null, 'Missing or invalid arguments');"},
        {"setBriefingAnchorFavorite",
         {{"id", ofpID}, {"anchorName", "wp1"}, {"displayName", "WP 1"}, {"value", true}},
         "resolvePromise(\"p1\",null, null);"},
        {"setBriefingAnchorNote",
         {{"id", "no such"}, {"anchorName", "wp1"}, {"displayName", "WP 1"}, {"value", "x"}},
         "resolvePromise(\"p1\",null, null);"},
        {"activateSection", {{"sectionName", "Plan"}, {"anchorName", "wp1"}}, "resolvePromise(\"p1\",null, null);"},
        {"activateSection", {}, "resolvePromise(\"p1\",null, null, 'Missing or invalid arguments');"},
        {"stateForBriefing", {}, "resolvePromise(\"p1\",1, null);"},
        {"generateEFFEntry",
         {{"fileName", "remark.xml"}, {"topic", "Crew/Remark"}, {"title", "Remark"}, {"subfolder", "Crew"}},
         "resolvePromise(\"p1\",null, null);"},
        {"generateEFFEntry", {{"fileName", "remark.xml"}}, "resolvePromise(\"p1\",null, null, 'Missing or invalid arguments');"},
        {"getWebControlSize", {}, "resolvePromise(\"p1\",{width: 1024.000000, height: 768.000000}, null);"},
        {"finalizeBriefing", {}, "resolvePromise(\"p1\",false,false, 'Cannot finalize briefing');"},
        {"willSaveXmlNodeIntoFile", {{"fileName", "fuel.html"}, {"formDataArray", ValueArray{"a"}}},
         "resolvePromise(\"p1\",null, null);"},
        {"willChangeValuesInFile", {}, "resolvePromise(\"p1\",null, null);"},
        {"uploadBriefing", {{"type", ""}}, "resolvePromise(\"p1\",false,false, 'Upload type cannot be empty');"},
        {"uploadBriefing", {{"type", "OFP"}, {"uploadFileName", "../x"}},
         "resolvePromise(\"p1\",false,false, 'File name is not valid');"},
        {"uploadFile", {{"fileName", "attachment.txt"}}, "resolvePromise(\"p1\",false,false, 'Upload type is not set');"},
        {"uploadFile", {{"type", "Remark"}, {"fileName", "../x"}},
         "resolvePromise(\"p1\",false,false, 'File name is not valid');"},
        {"uploadFile", {{"type", "Remark"}, {"fileName", "missing.txt"}, {"content", "text"}},
         "resolvePromise(\"p1\",false,false, 'No data for upload');"},
        {"uploadFile", {{"type", "Remark"}, {"fileName", "attachment.txt"}}, "resolvePromise(\"p1\", true, false, null);"},
        {"getModule", {}, "resolvePromise(\"p1\",\"briefing\", false, null);"},
        {"getState", {}, "resolvePromise(\"p1\",\"new\", false, null);"},
        // A base function goes on unchanged to the base bridge.
        {"getPlatformInfo", {}, "resolvePromise(\"p1\",{ platform: \"iOS\" }, false, null);"},
        {"activateBriefing", {}, "resolvePromise(\"p1\", true, false, null);"},
    };
    // The body is copied into the call, so the table stays as it was and the row can still be
    // named in a failure message.
    for (const auto& row : rows) EXPECT_EQ(call(row.name, row.body), row.reply) << row.name;

    // The second note row had no value and the second favourite row had the text yes instead of a
    // flag. Both were refused, so the values from the first rows must still stand.
    EXPECT_EQ(ofp->documentFavorite()->note(), "fuel ok");
    EXPECT_EQ(ofp->documentFavorite()->isFavorite(), true);
    ASSERT_TRUE(ofp->favoriteByName("wp1"));
    EXPECT_EQ(ofp->favoriteByName("wp1")->displayName(), "WP 1");
    // Two activations were posted, but the one without a section name must not have reached the
    // list.
    ASSERT_EQ(host->activated.size(), 1u);
    EXPECT_EQ(host->activated[0].first, "Plan");
    EXPECT_EQ(host->activated[0].second, "wp1");
    EXPECT_EQ(actions->calls, std::vector<std::string>{"master"});
    // The section file the page reads carries the notes and favourites.
    EXPECT_NE(read(*section->documentFilePath(paths)).find("fuel ok"), std::string::npos);
    // Of the upload rows only the one for attachment.txt got as far as the uploader; the refused
    // ones must leave no trace here.
    ASSERT_EQ(uploader->sent.size(), 1u);
    EXPECT_EQ(uploader->sent[0].uploadFileName, "attachment.txt");
    EXPECT_EQ(uploader->sent[0].briefingID, "CR/1");
    EXPECT_EQ(std::string(uploader->sent[0].content.begin(), uploader->sent[0].content.end()), "crew remark");
}

// Each row sets up the state, the master flag and the list's answer, then checks both the reply
// and which action was called.
TEST_F(BriefingBridge, TheListsAnswersReachThePage) {
    struct Row {
        const char* name;
        std::string state;
        bool master;
        std::pair<bool, bool> answer;
        std::string reply;
        // Null means the bridge must refuse on its own, without asking the list.
        const char* call;
    };
    // State 1 can be activated and state 2 finalised. In state 2 activation is refused, and in
    // state 7 finalising is, even though the list would have agreed. The master and secondary
    // error replies differ by one blank and are pinned as they are.
    const Row rows[] = {
        {"activateBriefing", "1", true, {true, false}, "resolvePromise(\"p1\", true, false, null);", "master"},
        {"activateBriefing", "1", true, {false, true}, "resolvePromise(\"p1\", false, false, null);", "master"},
        {"activateBriefing", "1", true, {false, false},
         "resolvePromise(\"p1\",false ,false, 'Error occured on briefing activation');", "master"},
        {"activateBriefing", "1", false, {false, false},
         "resolvePromise(\"p1\",false, false, 'Error occured on briefing activation');", "secondary"},
        {"activateBriefing", "2", true, {true, false}, "resolvePromise(\"p1\",null,false, 'Cannot activate briefing');",
         nullptr},
        {"finalizeBriefing", "2", true, {true, false}, "resolvePromise(\"p1\", true, false, null);", "finalize"},
        {"finalizeBriefing", "2", true, {false, true}, "resolvePromise(\"p1\", false, false, null);", "finalize"},
        {"finalizeBriefing", "2", true, {false, false},
         "resolvePromise(\"p1\",false, false, 'Error occured on briefing finalization');", "finalize"},
        {"finalizeBriefing", "7", true, {true, false}, "resolvePromise(\"p1\",false,false, 'Cannot finalize briefing');",
         nullptr},
    };
    for (const auto& row : rows) {
        briefing->setStateText(row.state);
        description->setIsMaster(row.master);
        actions->answer = row.answer;
        // Cleared for each row, so the comparison below sees this row's call alone.
        actions->calls.clear();
        EXPECT_EQ(call(row.name, {}), row.reply) << row.name << " " << row.state;
        EXPECT_EQ(actions->calls, row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{});
    }
    // A U update and a version that is not current are not activated.
    briefing->setStateText(std::string("1"));
    // The last row left the list ready to agree and the briefing master, and the state has just
    // gone back to 1, so the refusal comes from this flag alone.
    briefing->setIsUUpdate(true);
    EXPECT_EQ(call("activateBriefing", {}), "resolvePromise(\"p1\",null,false, 'Cannot activate briefing');");
}

TEST_F(BriefingBridge, WithoutTheListThePromiseIsStillAnswered) {
    // The fixture gives up its action manager after the bridge was built, as happens when the list
    // goes away while the page is still open.
    actions.reset();
    EXPECT_EQ(call("activateBriefing", {}), "resolvePromise(\"p1\",false,false, 'Briefing actions are not available');");
    // Moved to state 2 so that finalising passes the state check and reaches the missing list; in
    // state 1 it would be refused with a different text.
    briefing->setStateText(std::string("2"));
    EXPECT_EQ(call("finalizeBriefing", {}), "resolvePromise(\"p1\",false,false, 'Briefing actions are not available');");
}

TEST_F(BriefingBridge, StatesAndMissingSections) {
    // getState answers with a word in quotes, stateForBriefing with the bare number, so state 5
    // gives \"finalizedmaster\" from one and 5 from the other.
    for (auto [state, word] : std::vector<std::pair<std::string, std::string>>{
             {"2", "activatedmaster"}, {"5", "finalizedmaster"}, {"7", "archived"}}) {
        briefing->setStateText(state);
        EXPECT_EQ(call("getState", {}), "resolvePromise(\"p1\",\"" + word + "\", false, null);");
        EXPECT_EQ(call("stateForBriefing", {}), "resolvePromise(\"p1\"," + state + ", null);");
    }
    // State 0 has no word, and getState then leaves the promise unanswered.
    briefing->setStateText(std::string("0"));
    EXPECT_EQ(call("getState", {}), "(no reply)");
    // Without a section there is no briefing to work on. Each function has its own way of saying
    // so: a null state, a refusal, or one of two differently worded upload errors.
    bridge->setBriefingSection(nullptr);
    EXPECT_EQ(call("stateForBriefing", {}), "resolvePromise(\"p1\",null, null);");
    EXPECT_EQ(call("activateBriefing", {}), "resolvePromise(\"p1\",null,false, 'Cannot activate briefing');");
    EXPECT_EQ(call("uploadFile", {{"type", ""}}), "resolvePromise(\"p1\",false,false, 'Briefing not set');");
    EXPECT_EQ(call("uploadBriefing", {{"type", "OFP"}}), "resolvePromise(\"p1\",false,false, 'No briefing set');");
}

// Switching a favourite off removes the anchor's record unless it still holds a note.
TEST_F(BriefingBridge, AnchorFavouritesKeepNotesAndDropTheRest) {
    auto anchor = [&](const char* name, ValueDictionary extra) {
        ValueDictionary body{{"id", id(ofp)}, {"anchorName", name}, {"displayName", name}};
        // Extra entries replace the defaults of the same name, so a test may override the id or
        // the display name as well.
        for (auto& [k, v] : extra) body.insert_or_assign(k, v);
        return body;
    };
    EXPECT_EQ(call("setBriefingAnchorNote", anchor("noted", {{"value", "check fuel"}})),
              "resolvePromise(\"p1\",null, null);");
    // A note alone leaves the flag as it was.
    ASSERT_TRUE(ofp->favoriteByName("noted"));
    // Compared as an optional, so both an unset flag and a false one are accepted.
    EXPECT_NE(ofp->favoriteByName("noted")->isFavorite(), std::optional<bool>(true));
    // Three anchors are taken through the cases. The noted one is switched on and off and survives
    // because of its note, the plain one is switched on and off and disappears, and switching off
    // one that does not exist must not create it.
    call("setBriefingAnchorFavorite", anchor("noted", {{"value", true}}));
    call("setBriefingAnchorFavorite", anchor("plain", {{"value", true}}));
    call("setBriefingAnchorFavorite", anchor("noted", {{"value", false}}));
    call("setBriefingAnchorFavorite", anchor("plain", {{"value", false}}));
    call("setBriefingAnchorFavorite", anchor("never", {{"value", false}}));
    ASSERT_TRUE(ofp->favoriteByName("noted"));
    EXPECT_EQ(ofp->favoriteByName("noted")->isFavorite(), false);
    EXPECT_EQ(ofp->favoriteByName("noted")->note(), "check fuel");
    EXPECT_FALSE(ofp->favoriteByName("plain"));
    EXPECT_FALSE(ofp->favoriteByName("never"));
    // What was saved is what a fresh context reads.
    auto fresh = reopened();
    // The object belongs to the fresh context, which has to stay alive while it is used.
    auto* again = BriefingDocument::briefingDocumentWithCrUIIDInContext(id(ofp), *fresh);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->favoriteByName("noted"));
    EXPECT_FALSE(again->favoriteByName("plain"));
}

TEST_F(BriefingBridge, FileChangesOfAnXMLDocumentGoToPeerSync) {
    std::vector<CRDittoArincDocumentUpdate> seen;
    // The callback adds to a list declared before the token, so the list outlives the
    // registration.
    auto token = notifications.addObserver(CRBriefingCorvaneHandlerJS20::kDittoUpdatedArincDocument, nullptr, nullptr,
                                           [&](const CRDittoArincDocumentUpdate& update) { seen.push_back(update); });
    briefing->setDittoID(std::string("D1"));
    // Despite its key in the message, the form data is a dictionary here, from a path in the
    // document to its new value.
    ValueDictionary data{{"/OFP/Fuel", "1200"}};
    EXPECT_EQ(call("willSaveXmlNodeIntoFile", {{"fileName", "ofp.xml"}, {"formDataArray", data}}),
              "resolvePromise(\"p1\",null, null);");
    ASSERT_EQ(seen.size(), 1u);
    // The id is four parts run together with no separator: the document id ofp1, the briefing's
    // server path, the topic FlightPlan/Operational and the file name ofp.xml.
    EXPECT_EQ(seen[0].dittoID, "ofp1briefings/LH400_201912200900.effFlightPlan/Operationalofp.xml");
    EXPECT_EQ(seen[0].briefingDittoID, "D1");
    EXPECT_EQ(seen[0].formDataArray, data);
    // Another type marks its documents as opened and changed; an out-of-sync briefing does nothing.
    call("willChangeValuesInFile", {{"fileName", "fuel.html"}, {"formDataArray", data}});
    EXPECT_TRUE(fuel->lastOpenDate());
    briefing->setDittoOutOfSync(true);
    call("willSaveXmlNodeIntoFile", {{"fileName", "ofp.xml"}, {"formDataArray", data}});
    // Still the single update from the first message, so neither the HTML document nor the
    // out-of-sync briefing announced anything.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(BriefingBridge, HostileFramesAndIdsGetNothingOrTheirOwnId) {
    // Another site's frame inside the page, or the main frame of another page, is ignored.
    EXPECT_EQ(call("setBriefingNote", {{"id", id(ofp)}, {"value", "remote"}}, {false, page, "null"}), "(no reply)");
    EXPECT_EQ(call("setBriefingNote", {{"id", id(ofp)}, {"value", "remote"}},
                   {true, "https://evil.example/x.html", "https://evil.example"}),
              "(no reply)");
    // A missing reply does not prove that nothing happened, so the note itself is checked too.
    EXPECT_NE(ofp->documentFavorite()->note(), "remote");

    // The id mixes both kinds of quote, a closing bracket, script tags, a backslash and the line
    // separator U+2028, which older JavaScript engines treat as a line end inside a string.
    const std::string hostile = "p'\");</script><script>pwned=1//\\\xE2\x80\xA8";
    std::string reply = call("stateForBriefing", {}, {}, hostile);
    ASSERT_NE(reply, "(no reply)");
    auto js = web::JavaScriptContext::make();
    ASSERT_TRUE(js);
    ASSERT_TRUE(js->evaluate("var got = null; var pwned = 0;"
                             "function resolvePromise(id, data, error) { got = id; }")
                    .ok());
    ASSERT_TRUE(js->evaluate(reply).ok()) << reply;
    // The comparison is made inside JavaScript, after the engine has undone the escaping, so it
    // shows that the page gets back the very id it sent.
    auto got = js->evaluate("got === " + web::ScriptCall::stringLiteral(hostile) + " && pwned === 0");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->asBool(), true) << reply;
    // Checked on the raw text as well, because an HTML parser ends a script element at this tag
    // even inside a string.
    EXPECT_EQ(reply.find("</script>"), std::string::npos);
}

TEST_F(BriefingBridge, UploadsAnswerOnceAndShowProgress) {
    // The reply below is built from these two texts: the blank inside the reason becomes an
    // underscore, which turns Empty token into Empty_token, and the description is put in front.
    base::Error failed("Test", 1, "Error");
    failed.setFailureReason("Empty token");
    uploader->result = failed;
    // The description and the reason, each made plain: a blank between them for a file, none for a briefing.
    EXPECT_EQ(call("uploadFile", {{"type", ""}, {"content", "text"}}),
              "resolvePromise(\"p1\", false, false, \"Error Empty_token\");");
    // A message without a file name sends its own content under this name, and an empty type is
    // passed on as it is. Only a type that is absent is refused.
    EXPECT_EQ(uploader->sent.back().uploadFileName, "Unknown");
    EXPECT_EQ(uploader->sent.back().type, "");
    // At least the opening text, one progress text and the hiding. The loader must come down after
    // a failure too.
    ASSERT_GE(loader.size(), 3u);
    EXPECT_EQ(loader.front(), "Uploading Unknown..");
    EXPECT_EQ(loader.back(), "(hidden)");
    // Takes effect at once, because the bridge asks again for each upload.
    online = false;
    EXPECT_EQ(call("uploadFile", {{"type", "x"}}), "resolvePromise(\"p1\",false,false, 'No Internet connectivity');");
    EXPECT_EQ(call("uploadBriefing", {{"type", "x"}}),
              "resolvePromise(\"p1\",false,false, 'No Internet connectivity');");
}

TEST_F(BriefingBridge, AStalePackageIsNeverUploaded) {
    // The working folder is gone, so packing fails; the package an earlier run left must not go up.
    std::ofstream(folder / CRBriefingCorvaneHandlerJS20::kWorkingDirZip) << "stale";
    // The old package is written before the folder is removed, so the upload starts with a
    // leftover and without its usual input.
    fs::remove_all(*briefing->workingFolderPath(paths));
    std::string reply = call("uploadBriefing", {{"type", "OFP"}});
    // Packing may succeed or fail at this point, and either is accepted as long as the old bytes
    // do not go up.
    if (reply == "resolvePromise(\"p1\", true, false, null);") {
        // Packing made a fresh package from what is left: it is not the stale one.
        ASSERT_EQ(uploader->sent.size(), 1u);
        EXPECT_NE(std::string(uploader->sent[0].content.begin(), uploader->sent[0].content.end()), "stale");
    } else {
        EXPECT_EQ(reply, "resolvePromise(\"p1\",false,false, 'Cannot compress briefing');");
        EXPECT_TRUE(uploader->sent.empty());
        // The leftover has to be gone after a failure as well, so that a later upload cannot pick
        // it up.
        EXPECT_FALSE(fs::exists(folder / CRBriefingCorvaneHandlerJS20::kWorkingDirZip));
    }
}

TEST_F(BriefingBridge, ThePageIsMadeFromTheSectionsDocument) {
    // The section's XML file has to exist before the page is prepared, since the stylesheet from
    // SetUp is applied to it.
    ASSERT_TRUE(section->createFileInWorkingFolder(paths, folder.string()));
    ASSERT_TRUE(bridge->prepareDocument());
    ASSERT_TRUE(bridge->url());
    EXPECT_EQ(fs::path(*bridge->url()).extension(), ".html");
    // The word comes from the stylesheet's fixed output, so finding it shows that the
    // transformation ran.
    EXPECT_NE(read(*bridge->url()).find("plan"), std::string::npos);
    // Preparing the page asks the delegate for a reload exactly once.
    EXPECT_EQ(host->reloads, 1);
}

TEST_F(BriefingBridge, AChangeTheStoreDidNotKeepIsAnsweredWithTheError) {
    // The store is opened again read-only, as a second process would: saves fail.
    ASSERT_TRUE(coordinator->removePersistentStore());
    // Only the store under the coordinator is exchanged. The context and its objects stay, so the
    // bridge can still change them in memory and fails at the save.
    store::StoreOptions readOnly;
    readOnly.readOnly = true;
    ASSERT_TRUE(coordinator->addPersistentStore((dir / "q.sqlite").string(), readOnly));
    EXPECT_EQ(call("setBriefingFavorite", {{"id", id(ofp)}, {"value", true}}),
              "resolvePromise(\"p1\",null, null, 'Could not save briefing data');");
    EXPECT_EQ(call("setBriefingNote", {{"id", id(ofp)}, {"value", "lost"}}),
              "resolvePromise(\"p1\",null, null, 'Could not save briefing data');");
    // Nothing reached the file.
    ASSERT_TRUE(coordinator->removePersistentStore());
    ASSERT_TRUE(coordinator->addPersistentStore((dir / "q.sqlite").string()));
    // Read through a new context, because the old one may still hold the unsaved change.
    auto fresh = reopened();
    auto* stored = BriefingDocument::briefingDocumentWithCrUIIDInContext(id(ofp), *fresh);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->documentFavorite()->note(), "lost");
}

TEST_F(BriefingBridge, ASectionDocumentsExternalEntityIsNotExpanded) {
    // The file lies beside the store and is reached only through the entity declared below.
    std::ofstream(dir / "secret.txt") << "TOP SECRET";
    ASSERT_TRUE(section->createFileInWorkingFolder(paths, folder.string()));
    // The section file is created in the normal way first, so that its path is right, and then
    // overwritten with a document whose only content is the external entity.
    std::ofstream(*section->documentFilePath(paths), std::ios::trunc)
        << "<?xml version=\"1.0\"?><!DOCTYPE plan [<!ENTITY leak SYSTEM \"file://" << (dir / "secret.txt").string()
        << "\">]><plan>&leak;</plan>";
    // The stylesheet from SetUp prints a fixed word and would hide an expanded entity. This one
    // copies the text of the plan element into the page, where the secret would show.
    std::ofstream(folder / "plan.xsl", std::ios::trunc)
        << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:template match=\"/\"><html><body><xsl:value-of select=\"plan\"/></body></html></xsl:template>"
           "</xsl:stylesheet>";
    // Made without the entity's text, or refused: either way the secret stays out.
    auto prepared = bridge->prepareDocument();
    // An address is expected whether or not the page could be made, as both checks below use it.
    ASSERT_TRUE(bridge->url());
    if (prepared) EXPECT_EQ(read(*bridge->url()).find("TOP SECRET"), std::string::npos);
    else EXPECT_FALSE(fs::exists(*bridge->url()));
}
