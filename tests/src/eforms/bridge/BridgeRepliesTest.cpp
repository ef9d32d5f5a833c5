/*
 * Drives the bridge the way a page does, posting script messages to the handler and comparing the
 * exact script text that comes back through a recording web view. The fixture builds a form
 * folder, a transfer folder and a file outside both, and hands the bridge callbacks that record
 * mails, uploads, scans and picks instead of performing them. Some replies arrive while the
 * message is being handled and others later through the main run loop, so the tests run that loop
 * before judging. The bridge must be destroyed before its view and environment, which the teardown
 * takes care of. The last test needs no bridge and checks the uploader's reply check and progress
 * figure alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "BridgeTestSupport.h"
#include "base/Base64.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPreferences.h"
#include "eforms/bridge/CRBridgeUploader.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "support/TempDir.h"
#include "web/JavaScriptContext.h"
#include "web/ScriptCall.h"

// The bridge's replies, one row per function and outcome, pinned as the
// page receives them; and what hostile names and values cannot do.

using namespace corvane;
using namespace std::chrono_literals;
using base::Value;
using base::ValueArray;
using base::ValueDictionary;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, because an ofstream creates a file but no folders. The stream is
// a temporary that closes at the end of the statement, so the bytes are on disk when the function
// returns.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so comparing the result with some expected text also
// proves that the file exists.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds one bridge, its page and the records of what the bridge asked its services to do.
// GoogleTest builds a new fixture for each test, so files, mails and uploads do not carry over
// from one test to the next.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        m_defaults = std::make_unique<base::UserDefaults>((m_dir / "defaults.plist").string());
        const CRContainerPaths paths((m_dir / "container").string());
        m_preferences = std::make_unique<CRPreferences>(m_defaults.get(), paths, paths.openKeychain());
        m_environment = std::make_unique<CREnvironmentVars>(*m_preferences, CRContainerPaths((m_dir / "container").string()));
        write(form() / "template.html", "<html></html>");
        write(form() / "data.json", "[1,2]");
        // The last three bytes are U+2028 in UTF-8. JSON allows that line separator raw inside a
        // string, but older JavaScript ends the line there, so a reply has to write it as an
        // escape.
        write(form() / "text.json", "not json, it's \"text\"\xE2\x80\xA8");
        write(form() / "note.txt", "hi");
        write(form() / "template.xml", "<Report><Pilot>A</Pilot></Report>");
        write(transfer() / "a.xml", "<a/>");
        write(transfer() / "b.pdf", "%PDF");
        write(m_dir / "secret.txt", "TOP SECRET");
        // The link's own name lies inside the form folder and only its target lies outside, so a
        // check of the name's text alone would let it through.
        fs::create_symlink(m_dir / "secret.txt", form() / "link.txt");

        CRBridgeServices services;
        services.documentsFolder = transfer().string();
        services.weatherTilesFolder = "/tiles";
        services.environment = m_environment.get();
        services.composeMail = [this](const CRBridgeMailDraft& draft) -> base::Result<void> {
            m_mails.push_back(draft);
            return {};
        };
        // Only stores the callback. A test therefore decides when the scan ends, and with what, by
        // calling m_scan itself.
        services.scanQRCode = [this](std::function<void(std::optional<std::string>)> done) {
            m_scan = std::move(done);
        };
        // Records the upload and answers at once with m_uploadResult, so a test sets that field
        // before it posts the message.
        services.upload = [this](const CRBridgeUpload& upload, std::function<void(base::Result<void>)> done) {
            m_uploads.push_back(upload);
            done(m_uploadResult);
        };
        // Keeps the folder the picker was asked to open in, and holds the callback until a test
        // plays the user's choice through m_pick.
        services.pickTransferFile = [this](const std::string& start, std::function<void(std::string)> done) {
            m_pickerStarts.push_back(start);
            m_pick = std::move(done);
        };
        m_bridge = std::make_unique<CRCorvaneBridgeHandlerJS>(services);
        // The page lies inside the folder that is trusted below, and call() sends this same URL as
        // the sender's, so ordinary messages come from the page that is loaded.
        m_view = std::make_unique<bridgetest::PageWebView>("file://" + (form() / "template.html").string());
        m_bridge->setTrustedFolder(form().string());
        m_bridge->setWebView(m_view.get());
    }
    // The bridge goes first, while the view and environment it points to still exist. The
    // predicate is always false, so the loop runs for the full 20 ms and lets work that is still
    // queued finish before the members are destroyed.
    void TearDown() override {
        m_bridge.reset();
        m_environment->resetEnvironmentVars();
        base::RunLoop::main().runUntil([] { return false; }, 20ms);
    }

    fs::path form() const { return m_dir / "forms" / "f1"; }
    fs::path transfer() const { return m_dir / "Transfer"; }

    // Posts one message from the page and waits for its one reply.
    std::string call(const std::string& name, ValueDictionary body, bool expectReply = true) {
        body.emplace("promiseId", "p1");
        // The count is taken before the message is sent, since a reply may be recorded before the
        // handler returns. Counting afterwards would miss it and wait for a second one.
        size_t before = m_view->scripts.size();
        // The sender is the main frame, at the view's own URL. A file page has an opaque origin,
        // which is written as \"null\".
        web::ScriptMessage message{name, Value(std::move(body)), {true, m_view->url(), "null"}};
        m_bridge->userContentControllerDidReceiveScriptMessage(message);
        // An expected reply ends the wait as soon as it is recorded, and the 5 s only bound a
        // failure. When none is expected the full 100 ms pass, which is why that wait is short.
        bool answered =
            base::RunLoop::main().runUntil([&] { return m_view->scripts.size() > before; }, expectReply ? 5s : 100ms);
        if (!answered) return "(no reply)";
        // A page's promise can be settled only once, so two scripts for one message are a failure
        // even if the last one has the right text.
        EXPECT_EQ(m_view->scripts.size(), before + 1) << name;
        return m_view->scripts.back();
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives every object
    // that keeps files in it. The same order keeps the defaults alive longer than the preferences,
    // and the preferences longer than the environment.
    testsupport::TempDir m_dir;
    std::unique_ptr<base::UserDefaults> m_defaults;
    std::unique_ptr<CRPreferences> m_preferences;
    std::unique_ptr<CREnvironmentVars> m_environment;
    std::unique_ptr<CRCorvaneBridgeHandlerJS> m_bridge;
    // The bridge gets this as a raw pointer. Declared after the bridge, the view would be
    // destroyed before it if TearDown did not reset the bridge explicitly.
    std::unique_ptr<bridgetest::PageWebView> m_view;
    std::vector<CRBridgeMailDraft> m_mails;
    std::vector<CRBridgeUpload> m_uploads;
    // Default construction means success; a test assigns an Error to make the next upload fail.
    base::Result<void> m_uploadResult;
    // Empty until a scan has been requested. Calling an empty std::function throws, so a test
    // asserts that it is set before using it.
    std::function<void(std::optional<std::string>)> m_scan;
    std::vector<std::string> m_pickerStarts;
    std::function<void(std::string)> m_pick;
};

std::string b64(const std::string& text) { return base::Base64::encode(text); }

} // namespace

// Posts the rows one after the other to the same bridge and folder, then looks at the files, mails
// and uploads they left behind. A row that fails does not stop the ones after it.
TEST_F(Bridge, EachFunctionsReplyIsPinned) {
    struct Row {
        const char* name;
        ValueDictionary body;
        // Compared character by character. Spacing and quoting differ between functions, as in
        // \"null, false, null\" and \"null,false,null\", so tidying a reply's format in the bridge
        // breaks its row here.
        std::string reply;
    };
    // The order of the rows matters. The XML reads expect the C that the earlier
    // saveFormDataToFile row put in place of A, note.txt is read before it is deleted, and the
    // second deletion fails just because the first one worked. Add a row where the files it needs
    // are still in the state it expects.
    const Row rows[] = {
        {"readJsonDataFromFile", {{"fileName", "data.json"}}, "resolvePromise(\"p1\",[1,2], false, null);"},
        {"readJsonDataFromFile", {{"fileName", "missing.json"}}, "resolvePromise(\"p1\",null, false, null);"},
        // Text that is not JSON arrives as a string, never as script.
        {"readJsonDataFromFile",
         {{"fileName", "text.json"}},
         "resolvePromise(\"p1\",\"not json, it's \\\"text\\\"\\u2028\", false, null);"},
        {"saveJsonDataToFile",
         {{"fileName", "out.json"}, {"jsonData", "{\"a\":1}"}},
         "resolvePromise(\"p1\",null, false, null);"},
        {"saveJsonDataToFile",
         {{"fileName", "../out.json"}, {"jsonData", "{}"}},
         "resolvePromise(\"p1\",null, false, 'Could not save file');"},
        {"submitFormData", {{"formData", "Pilot=B"}}, "resolvePromise(\"p1\",null,false,null);"},
        {"saveFormDataToFile",
         {{"fileName", "template.xml"}, {"formData", ValueDictionary{{"/Report/Pilot", "C"}}}},
         "resolvePromise(\"p1\",null,false,null);"},
        {"saveFormDataToFile",
         {{"fileName", "none.xml"}, {"formData", ValueDictionary{{"/Report/Pilot", "C"}}}},
         "resolvePromise(\"p1\",null,false,'Could not save file');"},
        {"setEnvironment",
         {{"environmentPath", "limit"}, {"jsonObj", "42"}},
         "resolvePromise(\"p1\",null,false,null);"},
        {"setEnvironment",
         {{"environmentPath", "limit"}, {"jsonObj", "{not json"}},
         "resolvePromise(\"p1\",null,false,'Could not save environment value');"},
        {"getEnvironment", {{"environmentPath", "$.TempEnvironment.none"}}, "resolvePromise(\"p1\",null,false,null);"},
        {"generateXmlFileFromFileWithXPAthArray",
         {{"destFileName", "new.xml"}, {"fileName", "template.xml"}, {"dataTransferArray", ValueArray{"Report/Pilot"}}},
         "resolvePromise(\"p1\",null,false,null);"},
        {"generateXmlFileFromFileWithXPAthArray",
         {{"destFileName", "template.xml"}, {"fileName", "template.xml"}, {"dataTransferArray", ValueArray{}}},
         "resolvePromise(\"p1\",null,false,'Could not save file');"},
        {"readXMLElementFromFileWithXPath",
         {{"fileName", "template.xml"}, {"xPath", "/Report/Pilot"}},
         "resolvePromise(\"p1\",\"" + b64("<Pilot>C</Pilot>") + "\",true, null);"},
        {"readXMLValueFromFileWithXPath",
         {{"fileName", "template.xml"}, {"xPath", "/Report/Pilot"}},
         "resolvePromise(\"p1\",\"" + b64("C") + "\",true, null);"},
        {"readXMLAttributeFromFileWithXpathAttributeName",
         {{"fileName", "template.xml"}, {"xPath", "/Report"}, {"attributeName", "id"}},
         "resolvePromise(\"p1\",'null',false, null);"},
        {"readFileContentAtTransferPath",
         {{"filePath", "b.pdf"}, {"withUserInteraction", false}},
         "resolvePromise(\"p1\",\"" + b64("%PDF") + "\",false, null);"},
        {"readFileContentAtTransferPath",
         {{"filePath", ""}, {"withUserInteraction", false}},
         "resolvePromise(\"p1\",null,false, 'Could not read file');"},
        {"readFileContentAtTransferPath",
         {{"filePath", "b.pdf"}, {"withUserInteraction", true}},
         "resolvePromise(\"p1\",\"" + b64("%PDF") + "\",false, null);"},
        {"copyFileAtTransferPath", {{"filePath", "a.xml"}}, "resolvePromise(\"p1\",null,false, null);"},
        {"copyFileAtTransferPath",
         {{"filePath", "gone.xml"}},
         "resolvePromise(\"p1\",null,false, 'Could not copy file');"},
        {"readXMLDataFromFile", {{"fileName", "note.txt"}}, "resolvePromise(\"p1\",\"hi\", false, null);"},
        {"readXMLDataFromFile", {{"fileName", ""}}, "resolvePromise(\"p1\",null, false, null);"},
        {"saveXMLDataToFile",
         {{"fileName", "x.xml"}, {"xmlData", "<x/>"}},
         "resolvePromise(\"p1\",null, false, null);"},
        {"saveXMLDataToFile",
         {{"fileName", ""}, {"xmlData", "<x/>"}},
         "resolvePromise(\"p1\",null, false, 'Could not save file');"},
        {"readDataFromFile", {{"fileName", "note.txt"}}, "resolvePromise(\"p1\",\"" + b64("hi") + "\",true, null);"},
        {"readDataFromFile", {{"fileName", "none.txt"}}, "resolvePromise(\"p1\",null,false, null);"},
        {"readDataFromFile",
         {{"fileName", "a.xml"}, {"location", "Transfer"}},
         "resolvePromise(\"p1\",\"" + b64("<a/>") + "\",true, null);"},
        {"readDataFromFile", {{"fileName", 5}}, "resolvePromise(\"p1\",null,false, null);"},
        {"saveDataToFile", {{"fileName", "d.txt"}, {"data", "x"}}, "resolvePromise(\"p1\",null, false, null);"},
        {"saveDataToFile",
         {{"fileName", "d.txt"}, {"data", Value()}},
         "resolvePromise(\"p1\",null, false, 'File content cannot be null');"},
        {"saveDataToFile",
         {{"fileName", "d.txt"}},
         "resolvePromise(\"p1\",null, false, 'File content cannot be null');"},
        {"saveBinaryDataToFile",
         {{"fileName", "b.bin"}, {"dataString", b64("\x01\x02")}},
         "resolvePromise(\"p1\",null, false, null);"},
        {"saveBinaryDataToFile",
         {{"fileName", "b.bin"}, {"dataString", "no base64!"}},
         "resolvePromise(\"p1\",null, false, 'Could not save file');"},
        {"deleteFile", {{"fileName", "note.txt"}}, "resolvePromise(\"p1\",null, false, null);"},
        {"deleteFile", {{"fileName", "note.txt"}}, "resolvePromise(\"p1\",null, false, 'Could not delete file');"},
        {"deleteFile", {{"fileName", ""}}, "resolvePromise(\"p1\",null, false, null);"},
        {"composeEmail",
         {{"recipients", ValueArray{"a@x.org"}}, {"subject", "S"}},
         "resolvePromise(\"p1\",null, false, null);"},
        {"composeEmail",
         {{"attachments", ValueDictionary{{"gone.pdf", "application/pdf"}}}},
         "resolvePromise(\"p1\",null, false, \"Could not compose email: Cannot attach file\");"},
        {"uploadFile", {{"fileName", "data.json"}, {"type", "EReport"}}, "resolvePromise(\"p1\",null, false, null);"},
        {"uploadFile",
         {{"fileName", "gone.json"}},
         "resolvePromise(\"p1\",null, false, 'Could not upload file: Unknown_file_data_format');"},
        {"getPlatformInfo", {}, "resolvePromise(\"p1\",{ platform: \"iOS\" }, false, null);"},
        {"getModule", {}, "resolvePromise(\"p1\",\"\", false, null);"},
        {"getState", {}, "resolvePromise(\"p1\",\"\", false, null);"},
        {"getWeatherTilesBaseUrl", {}, "resolvePromise(\"p1\",\"/tiles\", false, null);"},
        {"testPromiseResult", {}, "resolvePromise(\"p1\",null,false,null);"},
        {"willChangeValuesInFile", {}, "resolvePromise(\"p1\",null,false,null);"},
        {"willSaveXmlNodeIntoFile", {}, "resolvePromise(\"p1\",null,false,null);"},
        {"noSuchFunction", {}, "resolvePromise(\"p1\",null,false,null);"},
    };
    // call() takes the body by value, so the promise id it adds goes into a copy and the const
    // rows stay as written.
    for (const auto& row : rows) EXPECT_EQ(call(row.name, row.body), row.reply) << row.name;

    // What the rows wrote, and nothing beside the folder.
    EXPECT_EQ(read(form() / "out.json"), "{\"a\":1}");
    // Looks only for the changed element, so the test does not depend on what else the XML writer
    // puts in the file.
    EXPECT_NE(read(form() / "template.xml").find("<Pilot>C</Pilot>"), std::string::npos);
    EXPECT_EQ(read(form() / "x.xml"), "<x/>");
    EXPECT_EQ(read(form() / "b.bin"), "\x01\x02");
    // The fixture put a.xml in the transfer folder only; copyFileAtTransferPath brought it here.
    EXPECT_EQ(read(form() / "a.xml"), "<a/>");
    // This is where \"../out.json\" leads from the form folder, so the refused save left nothing
    // there.
    EXPECT_FALSE(fs::exists(form().parent_path() / "out.json"));
    // Two rows compose a mail, but the one with the missing attachment must fail before the
    // composer is called.
    ASSERT_EQ(m_mails.size(), 1u);
    // The upload of gone.json must not reach the service either. This is an ASSERT because the
    // first element is read next, which would be undefined on an empty vector.
    ASSERT_EQ(m_uploads.size(), 1u);
    EXPECT_EQ(m_uploads[0].fileName, "data.json");
    EXPECT_EQ(std::string(m_uploads[0].bytes.begin(), m_uploads[0].bytes.end()), "[1,2]");
}

// Sends each name through the reading, writing, deleting, uploading, mailing and transfer
// functions. Every call must give its ordinary failure reply, and the file outside must still hold
// its text at the end.
TEST_F(Bridge, HostileNamesTouchNothingOutsideTheFormsFolder) {
    // From forms/f1 the first two names lead to the secret file itself, the second by leaving the
    // folder and coming back first. The last leads there from the Transfer folder, where sub/../..
    // is one level up; from the form folder it ends at forms/secret.txt. The absolute path and the
    // link cover the ways out that need no dots.
    const std::vector<std::string> names = {"../../secret.txt", "../f1/../../secret.txt",
                                            (m_dir / "secret.txt").string(), "link.txt", "sub/../../secret.txt"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The readers give null without an error, the same reply as for a file that does not
        // exist, so the page cannot tell a refused name from a missing one. The writers below do
        // give an error text.
        EXPECT_EQ(call("readDataFromFile", {{"fileName", name}}), "resolvePromise(\"p1\",null,false, null);");
        EXPECT_EQ(call("readJsonDataFromFile", {{"fileName", name}}), "resolvePromise(\"p1\",null, false, null);");
        EXPECT_EQ(call("readXMLDataFromFile", {{"fileName", name}}), "resolvePromise(\"p1\",null, false, null);");
        EXPECT_EQ(call("saveDataToFile", {{"fileName", name}, {"data", "pwned"}}),
                  "resolvePromise(\"p1\",null, false, 'Could not save file');");
        EXPECT_EQ(call("saveBinaryDataToFile", {{"fileName", name}, {"dataString", b64("pwned")}}),
                  "resolvePromise(\"p1\",null, false, 'Could not save file');");
        EXPECT_EQ(call("deleteFile", {{"fileName", name}}),
                  "resolvePromise(\"p1\",null, false, 'Could not delete file');");
        EXPECT_EQ(call("uploadFile", {{"fileName", name}}),
                  "resolvePromise(\"p1\",null, false, 'Could not upload file: Unknown_file_data_format');");
        EXPECT_EQ(call("composeEmail", {{"attachments", ValueDictionary{{name, "text/plain"}}}}),
                  "resolvePromise(\"p1\",null, false, \"Could not compose email: Cannot attach file\");");
        EXPECT_EQ(call("copyFileAtTransferPath", {{"filePath", name}}),
                  "resolvePromise(\"p1\",null,false, 'Could not copy file');");
        EXPECT_EQ(call("readFileContentAtTransferPath", {{"filePath", name}}),
                  "resolvePromise(\"p1\",null,false, 'Could not read file');");
    }
    // Catches a write or a deletion that went through in spite of its failure reply.
    EXPECT_EQ(read(m_dir / "secret.txt"), "TOP SECRET");
    // Neither the saves nor the deletion may have replaced or removed the link itself.
    EXPECT_TRUE(fs::is_symlink(form() / "link.txt"));
    EXPECT_TRUE(m_uploads.empty());
    EXPECT_TRUE(m_mails.empty());
}

// Uses getPlatformInfo, which needs no file or argument and answers the real page, so silence here
// can only come from the check of the sender.
TEST_F(Bridge, OnlyTheMainFrameOfTheLoadedPageIsAnswered) {
    const web::FrameInfo senders[] = {
        {false, m_view->url(), "null"},                                        // a frame inside the page
        {true, "https://evil.example.org/x.html", "https://evil.example.org"}, // another site
        {true, "file://" + (m_dir / "other.html").string(), "null"},           // another file
    };
    for (const auto& frame : senders) {
        web::ScriptMessage message{"getPlatformInfo", Value(ValueDictionary{{"promiseId", "p1"}}), frame};
        m_bridge->userContentControllerDidReceiveScriptMessage(message);
    }
    // Runs the loop for the full 50 ms, so that a reply which was merely queued would show up too.
    base::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(m_view->scripts.empty());
}

// Runs the bridge's reply in a real script engine, because comparing text would not show whether
// the escapes decode to what was sent or whether part of the id runs as code.
TEST_F(Bridge, APromiseIdOrValueWithQuotesBackslashesAndLineSeparatorsRoundTripsThroughTheScriptEngine) {
    m_preferences->setIsOAuthEnabled(true); // temporary values at the top of the set
    // If only the quotes were escaped, the backslash and quote in the id would become two
    // backslashes and a bare quote. The literal would end there, the assignment would run and the
    // slashes would hide the rest. The line separator and the newline would each break a literal
    // that held them raw.
    const std::string hostile = "p'1\\\"); pwned = 1; //\xE2\x80\xA8\n</script>";
    // The value is JSON text inside a string. Once parsed it is the letter a, one backslash, b,
    // U+2028, c and an apostrophe.
    ASSERT_EQ(call("setEnvironment", {{"environmentPath", "note"}, {"jsonObj", Value("\"a\\\\b\\u2028c'\"")}}),
              "resolvePromise(\"p1\",null,false,null);");
    ValueDictionary body{{"environmentPath", "$.note"}, {"promiseId", hostile}};
    web::ScriptMessage message{"getEnvironment", Value(body), {true, m_view->url(), "null"}};
    // Posted directly, since call() always uses the id p1. The loop is not run afterwards, so the
    // reply taken from the end of the list must be recorded before the handler returns.
    m_bridge->userContentControllerDidReceiveScriptMessage(message);
    ASSERT_FALSE(m_view->scripts.empty());
    auto js = web::JavaScriptContext::make();
    ASSERT_TRUE(js);
    // The data argument arrives as a string of JSON, hence the JSON.parse. Turning all four
    // arguments into one JSON string lets a single comparison cover them. The variable pwned is
    // set before the reply runs, so a change to it can be seen.
    ASSERT_TRUE(js->evaluate("var got = null; var pwned = 0;"
                             "function resolvePromise(id, data, isBase64, error) {"
                             " got = JSON.stringify([id, JSON.parse(data), isBase64, error]); }")
                    .ok());
    auto run = js->evaluate(m_view->scripts.back());
    // A literal that was cut short would be a syntax error and fail here, with the script in the
    // message.
    ASSERT_TRUE(run.ok()) << m_view->scripts.back();
    auto got = js->evaluate("got");
    ASSERT_TRUE(got.ok());
    // The id comes back as sent; the value keeps its backslash, line separator and quote.
    auto expected = js->evaluate("JSON.stringify([" + web::ScriptCall::stringLiteral(hostile) +
                                 ", [\"a\\\\b\\u2028c'\"], false, null])");
    ASSERT_TRUE(expected.ok());
    // The value was asked for by a path, and the test accepts it either bare or as a list with one
    // match.
    auto single = js->evaluate("JSON.stringify([" + web::ScriptCall::stringLiteral(hostile) +
                               ", \"a\\\\b\\u2028c'\", false, null])");
    EXPECT_TRUE(*got == *expected || *got == *single) << got->debugDescription();
    // Still zero, so nothing inside the id was executed.
    EXPECT_EQ(*js->evaluate("pwned"), Value(0));
}

TEST_F(Bridge, QueryStringsRecipientsAndMessageEscapes) {
    // Both ; and & separate fields, + becomes a space and %21 an exclamation mark. The field c has
    // no equals sign and d=1=2 has two, so both are dropped. The key a comes twice and the later
    // value, 2, wins.
    auto fields = CRCorvaneBridgeHandlerJS::dictionaryFromQueryString("a=1;b=x+y%21&c&d=1=2&a=2");
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x y!"}}));
    CRBridgeMailDraft draft;
    // The prefix chooses the list, in upper or lower case, and is cut from the address. An address
    // without a prefix goes to the main recipients.
    CRCorvaneBridgeHandlerJS::extractCategorizedRecipients({"a@x.org", "CC:b@x.org", "bcc:c@x.org"}, draft);
    EXPECT_EQ(draft.to, std::vector<std::string>{"a@x.org"});
    EXPECT_EQ(draft.cc, std::vector<std::string>{"b@x.org"});
    EXPECT_EQ(draft.bcc, std::vector<std::string>{"c@x.org"});
    // Each apostrophe, space, colon and question mark becomes one underscore, so the colon and the
    // space after it give two. The result holds no quote that could end the literal an error
    // message is put in.
    EXPECT_EQ(CRCorvaneBridgeHandlerJS::escapeSpecialCharactersForMessage("It's 5 o'clock: ok?"),
              "It_s_5_o_clock__ok_");
}

TEST_F(Bridge, ScannerPickerAndUploadAnswerLaterAndALegacyEnvironmentLinkIsAnsweredInThePage) {
    // The reply waits for the scanner, so call() is told to expect none and returns after its
    // short wait.
    EXPECT_EQ(call("startQRCodeReader", {}, false), "(no reply)");
    ASSERT_TRUE(m_scan);
    m_scan(std::string("QR-TEXT"));
    EXPECT_EQ(m_view->scripts.back(), "resolvePromise(\"p1\",\"" + b64("QR-TEXT") + "\",true,null);");
    EXPECT_EQ(call("startQRCodeReader", {}, false), "(no reply)");
    // A scan that ends without a code resolves to null and carries no error.
    m_scan(std::nullopt);
    EXPECT_EQ(m_view->scripts.back(), "resolvePromise(\"p1\",null,false,null);");

    // A transfer file that is missing opens the picker in its nearest folder.
    fs::create_directories(transfer() / "sub");
    EXPECT_EQ(
        call("readFileContentAtTransferPath", {{"filePath", "sub/gone.pdf"}, {"withUserInteraction", true}}, false),
        "(no reply)");
    ASSERT_EQ(m_pickerStarts.size(), 1u);
    // The folder sub exists and gone.pdf does not, so the search stops at sub, one level above the
    // missing file.
    EXPECT_EQ(m_pickerStarts[0], (transfer() / "sub").string());
    // The sub folder is empty, so the bytes that come back show that the picked name is resolved
    // against the transfer folder and not against the folder the picker opened in.
    m_pick("b.pdf");
    EXPECT_EQ(m_view->scripts.back(), "resolvePromise(\"p1\",\"" + b64("%PDF") + "\",false, null);");

    m_uploadResult = base::Error("NSURLErrorDomain", -1001, "The request timed out.");
    // The content comes with the message, so no file named x is needed. The error's text passes
    // through the same escaping as above, and its full stop becomes the last underscore.
    EXPECT_EQ(call("uploadFile", {{"fileName", "x"}, {"content", b64("bytes")}}),
              "resolvePromise(\"p1\",null, false, 'Could not upload file: The_request_timed_out_');");
    EXPECT_EQ(std::string(m_uploads.back().bytes.begin(), m_uploads.back().bytes.end()), "bytes");
    // Content that is not Base64 goes as its own bytes.
    m_uploadResult = {};
    // The space and the exclamation mark are not in the Base64 alphabet, so decoding fails and the
    // text itself is sent.
    call("uploadFile", {{"fileName", "x"}, {"content", "plain text!"}});
    EXPECT_EQ(std::string(m_uploads.back().bytes.begin(), m_uploads.back().bytes.end()), "plain text!");

    size_t before = m_view->scripts.size();
    // A link that carries a call is answered by running a function named after the method in the
    // page, before handleAppLink returns. There is no promise id in this form.
    EXPECT_TRUE(m_bridge->handleAppLink("corvane://x?corvrpc=1&method=getEnvironment"));
    ASSERT_EQ(m_view->scripts.size(), before + 1);
    EXPECT_TRUE(m_view->scripts.back().starts_with("getEnvironmentReturn(\"")) << m_view->scripts.back();
    // A link that carries no such call gives false.
    EXPECT_FALSE(m_bridge->handleAppLink("corvane://documentation/viewer/?x=1"));
}

// Destroys the bridge between the message and the run loop's next turn. The reply must still be
// queued at that point, and running it later must neither reach the page nor touch the destroyed
// bridge.
TEST_F(Bridge, QueuedRepliesOfAGoneBridgeAreDropped) {
    web::ScriptMessage message{"readDataFromFile",
                               Value(ValueDictionary{{"promiseId", "p1"}, {"fileName", "note.txt"}}),
                               {true, m_view->url(), "null"}};
    m_bridge->userContentControllerDidReceiveScriptMessage(message);
    m_bridge.reset();
    base::RunLoop::main().runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(m_view->scripts.empty());
}

TEST(BridgeUploader, TheServersReplyMustBeTheMD5OfTheBytesUnlessItIsShort) {
    const base::Data bytes = {'h', 'e', 'l', 'l', 'o'};
    // The bytes spell hello, and the two long accepted rows are its MD5. Ten characters still
    // count as short and pass unchecked, while the error element, at eighteen, is compared with
    // the digest and refused.
    const std::pair<const char*, bool> rows[] = {
        {"OK", true},
        {"", true},
        {"0123456789", true},                       // ten characters: the older servers' word
        {"5D41402ABC4B2A76B9719D911017C592", true}, // the MD5, either case
        {"5d41402abc4b2a76b9719d911017c592", true},
        {"00000000000000000000000000000000", false},
        {"<Error>908</Error>", false},
    };
    for (auto [reply, accepted] : rows) {
        auto checked = CRBridgeUploader::checkReply(reply, bytes);
        EXPECT_EQ(static_cast<bool>(checked), accepted) << reply;
        if (!checked) {
            EXPECT_EQ(checked.error().domain(), "FileUploadError");
            EXPECT_EQ(checked.error().code(), -2);
        }
    }
    // Progress is capped at nine tenths: 950 of 1000 would be 0.95 and is shown as 0.9, while 500
    // of 1000 stays 0.5.
    EXPECT_DOUBLE_EQ(CRBridgeUploader::shownProgress(950, 1000), 0.9);
    EXPECT_DOUBLE_EQ(CRBridgeUploader::shownProgress(500, 1000), 0.5);
    // A total of zero gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(CRBridgeUploader::shownProgress(5, 0), 0);
}
