/*
 * Tests CRSynchronizeEnvironment against a live sample server, from the conversion of typed XML to
 * the files a run leaves behind. On the classic path a request writes a staging plist and a later
 * run installs it into the stored plist; without a staged file the run reads the catalogue XML.
 * With OAuth enabled the run asks the server for adapters and writes a JSON file instead. The
 * fixture tests share one pattern: prepare the server or the files, drive a module through
 * request() or runModule, then judge by sync state, recording delegate and files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/PropertyList.h"
#include "base/XMLDocument.h"
#include "integration/environment/EnvironmentTestSupport.h"
#include "integration/environment/ModuleTestSupport.h"
#include "server/CRServerStatus.h"
#include "sync/engine/CRSynchronizeEnvironment.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::pumpUntil;

class SynchronizeEnvironmentTest : public testing::EnvironmentFixture {
protected:
    void SetUp() override {
        EnvironmentFixture::SetUp();
        delegate = std::make_shared<testing::RecordingDelegate>();
    }
    // The stubbed credentials check answers true, so the check does not decide the outcome of a
    // run; a refusal has to come from the server's reply.
    std::shared_ptr<CRSynchronizeEnvironment> module() {
        auto m = CRSynchronizeEnvironment::create(prefs->get(), prefs->paths(), prefs->transfer());
        m->setCredentialsCheck([] { return true; });
        m->setDelegate(delegate);
        return m;
    }
    // Turns the asynchronous request into a blocking call and returns its error, empty on success.
    // The handler stores the result before it raises the counter, so a count above zero means the
    // result is complete. It captures locals by reference and therefore must not run after this
    // method has returned. The final check on the counter catches a handler called twice while
    // pumping.
    std::optional<base::Error> request(CRSynchronizeEnvironment& m) {
        std::atomic<int> calls{0};
        std::optional<base::Error> result;
        m.requestEnvironmentVarsWithCompletionHandler([&](std::optional<base::Error> e) {
            result = e;
            ++calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls.load() > 0; }, 20));
        EXPECT_EQ(calls.load(), 1);
        return result;
    }
    // Falls back to an empty dictionary when no file can be read, so a test may ask count() for a
    // key without checking first that the file exists.
    base::ValueDictionary storedPlist() const {
        auto d = base::PropertyList::readDictionaryFile(prefs->paths().corvaneEnvironmentVarsPlistFilePath());
        return d ? *d : base::ValueDictionary{};
    }
    fs::path staging() const { return prefs->paths().corvaneTempEnvironmentVarsPlistFilePath(); }

    std::shared_ptr<testing::RecordingDelegate> delegate;
};

// The conversion of the server's typed XML into property-list values.
TEST(SynchronizeEnvironmentConversion, TypedElementsBecomeDictionariesAndArrays) {
    struct Case {
        const char* xml;
        const char* expected; // JSON of the value stored under "EnvironmentVars"
    };
    // The cases fix these rules: type names match whatever their case ('DICT', 'Array'), and
    // 'Dictionary' works like 'dict'. A type that is not known, such as 'list', yields the
    // element's text, here "1". A repeated key keeps its last value, so two <a> elements end as
    // "2". A typed element without children becomes an empty string, not an empty container. Array
    // items lose their element names and keep only their order.
    const Case cases[] = {
        {"<EnvironmentVars>plain <b>text</b></EnvironmentVars>", R"("plain text")"},
        {"<EnvironmentVars type='DICT'><a>1</a><l type='Array'><i>x</i><i>y</i></l></EnvironmentVars>",
         R"({"a":"1","l":["x","y"]})"},
        {"<EnvironmentVars type='Dictionary'><a>1</a><a>2</a></EnvironmentVars>", R"({"a":"2"})"},
        {"<EnvironmentVars type='dict'/>", R"("")"},
        {"<EnvironmentVars type='array'></EnvironmentVars>", R"("")"},
        {"<EnvironmentVars type='list'><a>1</a></EnvironmentVars>", R"("1")"},
        {"<EnvironmentVars type='array'><d type='dict'><k>v</k></d><s>t</s></EnvironmentVars>",
         R"([{"k":"v"},"t"])"},
    };
    // The lambda receives itself as a parameter because it cannot name itself in its own body, and
    // the explicit return type lets it recurse. A value that is neither container nor string turns
    // into "?", which matches none of the expected results and so shows up as a failure.
    auto toJson = [](const base::Value& v, auto& self) -> json {
        if (auto* d = v.asDictionary()) {
            json j = json::object();
            for (const auto& [k, x] : *d) j[k] = self(x, self);
            return j;
        }
        if (auto* a = v.asArray()) {
            json j = json::array();
            for (const auto& x : *a) j.push_back(self(x, self));
            return j;
        }
        return json(v.asString() ? *v.asString() : std::string("?"));
    };
    for (const auto& c : cases) {
        auto doc = base::XMLDocument::parse(std::string_view(c.xml));
        ASSERT_TRUE(doc) << c.xml;
        // The target has to start as a dictionary: the converter stores its result there under the
        // element's name, and the comparison reads it back by that key.
        base::Value target{base::ValueDictionary{}};
        CRSynchronizeEnvironment::parseElementToObject(doc->rootElement(), target);
        EXPECT_EQ(toJson(target.asDictionary()->at("EnvironmentVars"), toJson), json::parse(c.expected)) << c.xml;
    }
}

TEST_F(SynchronizeEnvironmentTest, TheClassicRequestStagesTheVariablesAndTheNextRunInstallsThem) {
    env().setEnvironmentVarsXML("<EnvironmentVars xmlns='' type='dict'><Base>FRA</Base></EnvironmentVars>");
    // A key of the stored file that the server does not send survives.
    ASSERT_TRUE(base::PropertyList::writeFile(base::Value(base::ValueDictionary{{"Other", base::Value("kept")}}),
                                              prefs->paths().corvaneEnvironmentVarsPlistFilePath(),
                                              base::PropertyListFormat::Xml)
                    .ok());
    auto m = module();
    ASSERT_FALSE(request(*m));
    EXPECT_TRUE(fs::exists(staging()));
    EXPECT_EQ(storedPlist().count("EnvironmentVars"), 0u); // staged only

    // Installing replaces one top-level key and leaves the rest of the stored file alone. The
    // staged file is gone afterwards, so a later run cannot install it again.
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_FALSE(delegate->lastError());
    EXPECT_FALSE(fs::exists(staging()));
    auto stored = storedPlist();
    EXPECT_EQ(stored.at("Other").stringValue().value_or(""), "kept");
    EXPECT_EQ(stored.at("EnvironmentVars").asDictionary()->at("Base").stringValue().value_or(""), "FRA");
}

TEST_F(SynchronizeEnvironmentTest, AFailedClassicRequestStagesNothing) {
    struct Case {
        const char* name;
        sampleserver::ScriptedReply fault;
        const char* text; // part of the error's description, or "" for any
    };
    // The replies fail at different depths: a SOAP fault, a bare status 503, a body cut after 100
    // of 2000 bytes, and a complete 200 reply that lacks the expected element. The last one alone
    // pins the description, since no transport error explains it.
    const Case cases[] = {
        {"fault 906", testing::reply(500,
                                     "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
                                     "<soap:Fault><faultcode>x</faultcode><faultstring>no</faultstring><detail>"
                                     "<ErrorCode>906</ErrorCode></detail></soap:Fault></soap:Body></soap:Envelope>"),
         ""},
        {"server error", testing::reply(503, "busy"), ""},
        {"cut", testing::cutReply(std::string(2000, ' '), 100), ""},
        {"no element", testing::reply(200, "<a/>"), "Environment response is empty"},
    };
    auto m = module();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env().setFault("GetEnvironmentVars", c.fault);
        auto error = request(*m);
        ASSERT_TRUE(error);
        if (*c.text) {
            EXPECT_NE(error->localizedDescription().find(c.text), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(staging()));
    }
    // Credentials the server refuses.
    env().clearFaults();
    // The scripted faults must be cleared before this point, or the last one would still answer
    // and the 906 would not come from the server's own password check.
    prefs->get().setPassword(std::string("wrong"));
    // Created directly rather than through module(), so this instance has neither the stubbed
    // credentials check nor a delegate.
    auto error = request(*CRSynchronizeEnvironment::create(prefs->get(), prefs->paths(), prefs->transfer()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 906);
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(SynchronizeEnvironmentTest, WithoutAStagedFileTheCatalogueGivesTheVariables) {
    auto m = module();
    // No catalogue: the run finishes and the stored set stays.
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);

    testsupport::writeFile(prefs->paths().corvaneMenuXMLFilePath(),
                       "<CorvaneContent><EnvironmentVars type='dict'><Hub>MUC</Hub></EnvironmentVars></CorvaneContent>");
    testing::runModule(*m, *delegate);
    EXPECT_EQ(storedPlist().at("EnvironmentVars").asDictionary()->at("Hub").stringValue().value_or(""), "MUC");

    // A broken catalogue leaves the stored variables as they are.
    testsupport::writeFile(prefs->paths().corvaneMenuXMLFilePath(), "<CorvaneContent><Env");
    testing::runModule(*m, *delegate);
    // Unlike a failing adapter list on the second generation, a catalogue that cannot be parsed
    // does not fail the run.
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_EQ(storedPlist().at("EnvironmentVars").asDictionary()->at("Hub").stringValue().value_or(""), "MUC");
}

TEST_F(SynchronizeEnvironmentTest, SecondGenerationRunsTheAdapterSynchroniserAndReportsItsOutcome) {
    prefs->get().setIsOAuthEnabled(true);
    // The first value addresses the adapter in request paths such as adapters/g1/data, while the
    // second becomes the top-level key of the JSON file, which is why the result is read as
    // vars["Crew"]["base"].
    env().setAdapters({{"g1", "Crew", std::string(R"({"base":"FRA"})")}});
    auto m = module();
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_FALSE(delegate->lastError());
    auto vars = json::parse(testing::readText(prefs->paths().corvaneEnvironmentVarsJSONFilePath()));
    EXPECT_EQ(vars["Crew"]["base"], "FRA");

    // One adapter failing: a warning, the run still finished.
    env().setFault("adapters/g1/data", testing::reply(500, "{}"));
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_TRUE(m->warning());

    // The list failing or cut: the run fails and the engine hears the error.
    for (auto fault : {testing::reply(500, "{}"), testing::cutReply(std::string(500, ' '), 10)}) {
        // Drops the fault left by the step before, so that the adapter list is the one call that
        // fails.
        env().clearFaults();
        env().setFault("adapters", fault);
        testing::runModule(*m, *delegate);
        EXPECT_EQ(m->syncState(), CRSyncStateFailed);
        EXPECT_TRUE(delegate->lastError());
        EXPECT_EQ(delegate->lastState(), CRSyncStateFailed);
        // The file is read again after each failed run to show that the last good values are still
        // there.
        vars = json::parse(testing::readText(prefs->paths().corvaneEnvironmentVarsJSONFilePath()));
        EXPECT_EQ(vars["Crew"]["base"], "FRA");
    }
}

TEST_F(SynchronizeEnvironmentTest, FinishingClearsTheEnvironmentFlagOfTheStoredStatusWhenChecksAreOn) {
    // Two fields are set to different non-zero values so that clearing one can be told from
    // resetting the whole status.
    CRServerStatus status;
    status.newContentEnvironment = 1;
    status.newContentLibrary = 3;
    CRServerStatus::setLastServerStatus(prefs->get(), status);
    auto m = module();

    prefs->get().setCheckServerStatusEnabled(false);
    testing::runModule(*m, *delegate);
    EXPECT_EQ(CRServerStatus::lastServerStatus(prefs->get())->newContentEnvironment, 1);

    // The same module is run again, so the switch has to take effect at run time and not when the
    // module is created. No variables are staged here; finishing is enough to clear the flag.
    prefs->get().setCheckServerStatusEnabled(true);
    testing::runModule(*m, *delegate);
    auto stored = CRServerStatus::lastServerStatus(prefs->get());
    EXPECT_EQ(stored->newContentEnvironment, 0);
    EXPECT_EQ(stored->newContentLibrary, 3);
}

} // namespace
} // namespace corvane
