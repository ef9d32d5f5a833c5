/*
 * Drives the eForms bridge without a browser, using packages zipped into a temporary folder and a
 * web view that records the scripts run in it. The fixture gives the bridge a record pointing at
 * the zip and at a working folder, plus a delegate that logs its callbacks. A test that talks to
 * the page must first prepare the document, which unpacks the zip and makes the page, then call
 * showPage(), then post messages through call(). Outcomes are read from the reply script, the
 * delegate's logs and the files in the working folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "BridgeTestSupport.h"
#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "eforms/bridge/CREFormsCorvaneHandlerJS.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

// The eForms bridge: its additions to the page protocol, the page it makes
// from a form's package, and packages that try to reach outside it.

using namespace corvane;
using namespace std::chrono_literals;
using base::Value;
using base::ValueDictionary;
namespace fs = std::filesystem;

namespace eformtest {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// search for its text.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string resource(const std::string& name) {
    return slurp(fs::path(CORVANE_RESOURCES_DIR) / "eforms" / "sample" / name);
}

// The paths and the state are plain fields, so a test can change them between two calls on the
// same bridge.
struct Record : CREFormRecord {
    std::string archive, working, currentState = "1 saved";
    // The queue is serial so that a test can wait for earlier work: a sync of an empty block
    // returns once everything queued before it has run.
    std::shared_ptr<base::DispatchQueue> queue = base::DispatchQueue::makeSerial("test.eform-record");
    std::optional<std::string> archivePath() const override { return archive; }
    std::optional<std::string> workingFolderPath() const override { return working; }
    void perform(std::function<void()> work) override { queue->async(std::move(work)); }
    std::string state() const override { return currentState; }
};

// Logs callbacks in the order they come instead of setting flags, so repeated, missing or swapped
// ones show.
struct Delegate : EFormsCorvaneHandlerJSDelegate {
    int prepared = 0;
    std::vector<bool> saves;
    std::vector<CREFormAction> actions;
    void eFormsHandlerDidPrepareDocument() override { ++prepared; }
    void eFormsHandlerDidSaveFormData(const base::Result<void>& written) override {
        saves.push_back(static_cast<bool>(written));
    }
    void eFormsHandlerDidRequestAction(CREFormAction action) override { actions.push_back(action); }
};

class EFormsBridge : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "scripts");
        // Stub scripts are enough here: the tests look for the copies by name, and no browser runs
        // them.
        std::ofstream(m_dir / "scripts" / "corvane_Handler.js") << "/* handler */";
        std::ofstream(m_dir / "scripts" / "corvane.js") << "/* corvane */";
        m_record = std::make_shared<Record>();
        m_record->archive = (m_dir / "eReports" / "form.zip").string();
        m_record->working = (m_dir / "Extracted" / "F1").string();
        // The folder for the zip is made here, but Extracted/F1 is not: it has to come into being
        // when the bridge unpacks the package.
        fs::create_directories(m_dir / "eReports");
        // A fatal failure here makes gtest skip the test body but still run TearDown, which copes
        // with a bridge that was never made.
        ASSERT_TRUE(archive::writeArchive(m_record->archive, {{"template.xml", resource("template.xml")},
                                                              {"template.xsl", resource("template.xsl")}}));
        CREFormPageResources resources;
        resources.scriptsFolder = (m_dir / "scripts").string();
        // The theme is asked for through a callback, so a later change of m_theme reaches the
        // bridge that already exists.
        resources.themeName = [this] { return m_theme; };
        resources.themeStyleSheet = [] { return std::string("body.night { color: white; }"); };
        CRBridgeServices services;
        services.documentsFolder = (m_dir / "Transfer").string();
        m_bridge = std::make_unique<CREFormsCorvaneHandlerJS>(services, resources);
        m_bridge->setEForm(m_record);
        m_bridge->setDelegate(m_delegate);
    }
    // The bridge was given a raw pointer to m_view, which is declared after it and would be
    // destroyed first, so the bridge is dropped by hand. The loop then runs for 20 ms, its
    // condition being always false, to let blocks already queued on the main thread finish while
    // the fixture still exists.
    void TearDown() override {
        m_bridge.reset();
        base::RunLoop::main().runUntil([] { return false; }, 20ms);
    }

    // Shows the prepared page in a recording web view.
    void showPage() {
        ASSERT_TRUE(m_bridge->url());
        m_view = std::make_unique<bridgetest::PageWebView>("file://" + *m_bridge->url());
        m_bridge->setTrustedFolder(m_record->working);
        m_bridge->setWebView(m_view.get());
    }

    // Posts a message as the shown page would and returns the script the bridge runs in reply. The
    // number of scripts is taken before posting, so a reply given at once counts as well as one
    // that comes later through the run loop. After 5 seconds without one the text "(no reply)"
    // makes the comparison fail readably.
    std::string call(const std::string& name, ValueDictionary body) {
        body.emplace("promiseId", "p1");
        size_t before = m_view->scripts.size();
        m_bridge->userContentControllerDidReceiveScriptMessage({name, Value(body), {true, m_view->url(), "null"}});
        if (!base::RunLoop::main().runUntil([&] { return m_view->scripts.size() > before; }, 5s)) return "(no reply)";
        return m_view->scripts.back();
    }

    // Declared first and so destroyed last: the files outlast the objects below that use them.
    testsupport::TempDir m_dir;
    std::string m_theme = "night";
    std::shared_ptr<Record> m_record;
    std::shared_ptr<Delegate> m_delegate = std::make_shared<Delegate>();
    std::unique_ptr<CREFormsCorvaneHandlerJS> m_bridge;
    std::unique_ptr<bridgetest::PageWebView> m_view;
};

} // namespace eformtest

using namespace eformtest;

TEST_F(EFormsBridge, PreparesThePageFromThePackageOnceWithTheCurrentTheme) {
    ASSERT_TRUE(m_bridge->prepareEFormDocument());
    EXPECT_EQ(m_delegate->prepared, 1);
    fs::path working = m_record->working;
    for (auto name :
         {"template.xml", "template.xsl", "template.html", "corvane_Handler.js", "corvane.js", "corvane.css"})
        EXPECT_TRUE(fs::exists(working / name)) << name;
    std::string html = slurp(working / "template.html");
    EXPECT_NE(html.find("<body class=\"night\">"), std::string::npos) << html;
    EXPECT_NE(html.find("corvane.css"), std::string::npos);
    // The stub scripts and the theme's style sheet do not hold this text, so it shows that the
    // form's own content reached the page.
    EXPECT_NE(html.find("Voyage report CR 101"), std::string::npos);
    // Masking with perms::all leaves out the set-id and sticky bits. What remains must be 0700:
    // the owner alone may enter the folder.
    EXPECT_EQ(fs::status(working).permissions() & fs::perms::all, fs::perms::owner_all);

    // Again, with a value filled in and another theme: not unpacked again, one link, the new class.
    std::ofstream(working / "marker") << "kept";
    m_theme = "day";
    ASSERT_TRUE(m_bridge->prepareEFormDocument());
    EXPECT_TRUE(fs::exists(working / "marker"));
    std::string sheet = slurp(working / "template.xsl");
    // First and last occurrence being the same place means the second run did not add another link
    // to the sheet it had already rewritten.
    EXPECT_EQ(sheet.find("corvane.css"), sheet.rfind("corvane.css"));
    EXPECT_NE(sheet.find("class=\"day\""), std::string::npos);
    EXPECT_EQ(sheet.find("class=\"night\""), std::string::npos);
}

TEST_F(EFormsBridge, AddsFinalizeModuleAndStateToThePageProtocol) {
    auto names = m_bridge->exposedFunctionsNames();
    // The count is pinned, so adding a function to the protocol means changing it here. The form's
    // two own functions are expected at the end of the list.
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(names.back(), "finalizeEForm");
    EXPECT_EQ(names[names.size() - 2], "keepFormDraft");
    ASSERT_TRUE(m_bridge->prepareEFormDocument());
    showPage();

    EXPECT_EQ(call("finalizeEForm", {{"action", "cancel"}}), "resolvePromise(\"p1\",null, null);");
    EXPECT_EQ(call("finalizeEForm", {{"action", "close"}}), "resolvePromise(\"p1\",null, null);");
    EXPECT_EQ(call("finalizeEForm", {{"action", "send"}}), "resolvePromise(\"p1\",null, null);");
    // Three calls but two actions: "close" is answered like the others, yet the delegate hears
    // nothing of it.
    EXPECT_EQ(m_delegate->actions, (std::vector<CREFormAction>{CREFormAction::Cancel, CREFormAction::Send}));

    EXPECT_EQ(call("getModule", {}), "resolvePromise(\"p1\",\"eform\", false, null);");
    const std::pair<const char*, const char*> states[] = {
        {"1 saved", "readwrite"}, {"2 submitted", "readonly"}, {"3 sent", "readonly"}, {"0 definition", "readwrite"}};
    // The state changes while the same page stays open, so the answer has to follow the record and
    // not what held when the document was prepared.
    for (auto [state, answer] : states) {
        m_record->currentState = state;
        EXPECT_EQ(call("getState", {}), std::string("resolvePromise(\"p1\",\"") + answer + "\", false, null);")
            << state;
    }
}

TEST_F(EFormsBridge, SubmittedFieldsGoIntoTheFormsDataAndAFailedWriteIsReported) {
    ASSERT_TRUE(m_bridge->prepareEFormDocument());
    showPage();
    EXPECT_EQ(call("submitFormData", {{"formData", "Commander=J.+Smith&Block=5200"}}),
              "resolvePromise(\"p1\",null,false,null);");
    std::string data = slurp(fs::path(m_record->working) / "template.xml");
    // The plus sign decodes to a space, and the role attribute must survive, so just the element's
    // text is replaced.
    EXPECT_NE(data.find("<Commander role=\"PIC\">J. Smith</Commander>"), std::string::npos) << data;
    EXPECT_NE(data.find("<Block>5200</Block>"), std::string::npos);

    // Data that no longer parses makes the save fail. The promise is still answered, with the
    // error text as its last argument, the delegate hears of the failure, and the broken file
    // stays as it was.
    std::ofstream(fs::path(m_record->working) / "template.xml") << "<broken";
    EXPECT_EQ(call("submitFormData", {{"formData", "Commander=X"}}),
              "resolvePromise(\"p1\",null,false,'Could not save form data');");
    EXPECT_EQ(m_delegate->saves, (std::vector<bool>{true, false}));
    EXPECT_EQ(slurp(fs::path(m_record->working) / "template.xml"), "<broken");
}

// The page keeps the crew's entries in a draft as they type, without telling
// the editor the form was saved; a form in the outbox or sent is never written.
TEST_F(EFormsBridge, EntriesKeptAsTheCrewTypesGoIntoADraftOnly) {
    ASSERT_TRUE(m_bridge->prepareEFormDocument());
    showPage();
    const fs::path data = fs::path(m_record->working) / "template.xml";
    for (auto [state, kept] :
         {std::pair{"2 submitted", false}, std::pair{"3 sent", false}, std::pair{"1 saved", true}}) {
        m_record->currentState = state;
        // The state's first digit goes into the value, so "2 submitted" sends 24711 and "1 saved"
        // sends 14711, and a value found in the file can be traced to its own round. The reply is
        // the same whether or not the draft is kept.
        EXPECT_EQ(call("keepFormDraft", {{"formData", "Block=" + std::string(state).substr(0, 1) + "4711"}}),
                  "resolvePromise(\"p1\",null, null);");
        // Waits for work on the record's queue, so the file is not read before a draft still
        // queued there has been written.
        m_record->queue->sync([] {});
        const std::string text = slurp(data);
        EXPECT_EQ(text.find("<Block>" + std::string(state).substr(0, 1) + "4711</Block>") != std::string::npos, kept)
            << state << ": " << text;
    }
    EXPECT_TRUE(m_delegate->saves.empty()) << "the editor is not told of a save";
}

TEST_F(EFormsBridge, EntriesThatNameNoFieldOfTheFormAreNotReportedAsSaved) {
    ASSERT_TRUE(m_bridge->prepareEFormDocument());
    showPage();
    struct Case {
        const char* formData;
        bool saved;
    };
    const Case cases[] = {
        // Fields named by their path, not by the element's name: nowhere to go.
        {"%2FVoyageReport%2FCrew%2FCommander=J.+Smith&%2FVoyageReport%2FFuel%2FBlock=5200", false},
        {"Captain=J.+Smith", false},
        // Nothing entered: nothing to lose.
        {"Captain=&Block=", true},
        // One field of the form is enough; the others are the page's own.
        {"Captain=J.+Smith&Flight=CR+101", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formData);
        // The bridge and its delegate serve all the cases, so the log is emptied to hold one save
        // per case.
        m_delegate->saves.clear();
        EXPECT_EQ(call("submitFormData", {{"formData", c.formData}}),
                  c.saved ? "resolvePromise(\"p1\",null,false,null);"
                          : "resolvePromise(\"p1\",null,false,'Could not save form data');");
        EXPECT_EQ(m_delegate->saves, std::vector<bool>{c.saved});
        const std::string data = slurp(fs::path(m_record->working) / "template.xml");
        // This holds for the accepted cases too: in the last one Flight finds its field, while the
        // value of Captain must not turn up elsewhere.
        EXPECT_EQ(data.find("J. Smith"), std::string::npos) << data;
        EXPECT_EQ(data.find("5200"), std::string::npos) << data;
    }
}

TEST_F(EFormsBridge, AStyleSheetOutsideThePackageIsNeitherReadNorRewritten) {
    fs::create_directories(m_dir / "Extracted");
    // A copy of the good style sheet, so the refusal must come from where it lies and not from its
    // content. The working folder is Extracted/F1, so "../evil.xsl" and the absolute path both
    // lead to this file.
    std::ofstream(m_dir / "Extracted" / "evil.xsl") << resource("template.xsl");
    std::string xml = resource("template.xml");
    for (const std::string& href : {std::string("../evil.xsl"), (m_dir / "Extracted" / "evil.xsl").string()}) {
        SCOPED_TRACE(href);
        std::string hostile = xml;
        // 12 is the length of "template.xsl"; the first mention of it in the data is swapped for
        // the outside path.
        hostile.replace(hostile.find("template.xsl"), 12, href);
        // A working folder that already exists is not unpacked again, so it has to go before the
        // next package can take effect.
        fs::remove_all(m_record->working);
        ASSERT_TRUE(archive::writeArchive(m_record->archive, {{"template.xml", hostile}}));
        EXPECT_FALSE(m_bridge->prepareEFormDocument());
        EXPECT_EQ(slurp(m_dir / "Extracted" / "evil.xsl"), resource("template.xsl"));
        EXPECT_FALSE(fs::exists(fs::path(m_record->working) / "template.html"));
    }
    EXPECT_EQ(m_delegate->prepared, 0);
}

TEST_F(EFormsBridge, APackageWithAnEntryOutsideItOrALinkIsRefusedWhole) {
    // Each package begins with a harmless entry, which must not be kept either when the one after
    // it is refused. The third value, true, marks an entry as a link whose text is its target.
    const std::vector<std::vector<archive::ArchiveEntry>> packages = {
        {{"template.xml", "<a/>"}, {"../escaped.txt", "x"}},
        {{"template.xml", "<a/>"}, {"/tmp/absolute.txt", "x"}},
        {{"template.xml", "<a/>"}, {"link", "/etc/passwd", true}},
    };
    for (const auto& entries : packages) {
        fs::remove_all(m_record->working);
        ASSERT_TRUE(archive::writeArchive(m_record->archive, entries));
        // Calls the unpacking step directly: preparing the whole document could also fail because
        // these packages carry no style sheet, which would prove nothing about the entries.
        EXPECT_FALSE(m_bridge->unzipEReportWithTemplateFilePath(m_record->archive));
        EXPECT_FALSE(fs::exists(m_record->working));
        // This is where "../escaped.txt" would land, seen from Extracted/F1.
        EXPECT_FALSE(fs::exists(m_dir / "Extracted" / "escaped.txt"));
        // Nothing half-unpacked is left beside the working folder either.
        if (fs::exists(m_dir / "Extracted")) {
            // The folder may never have been made, and is_empty throws on a path that does not
            // exist, hence the check before it.
            EXPECT_TRUE(fs::is_empty(m_dir / "Extracted"));
        }
    }
}
