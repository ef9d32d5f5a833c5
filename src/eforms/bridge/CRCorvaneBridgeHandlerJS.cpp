/*
 * Answers the script messages a loaded form page sends to the app and carries out the file, XML,
 * mail, scan and upload work they ask for. A message passes the sender check, is matched by name
 * in dispatch() and ends in a resolvePromise(...) call evaluated in the page, with the promise id
 * first and the error or null last. File names from the page are resolved against the folder of
 * the loaded page or the transfer folder. Slower reads and saves run on two serial queues and come
 * back through mainPoster(), which drops the answer once the bridge is gone.
 */
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"

#include <filesystem>
#include <mutex>

#include "base/AsciiCase.h"
#include "base/Base64.h"
#include "base/DispatchQueue.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/SequenceChecker.h"
#include "core/services/CREnvironmentVars.h"
#include "eforms/bridge/CRBridgeFiles.h"
#include "eforms/bridge/CRBridgeXML.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "log/Log.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Depth of JSON a page's file or value may nest; forms keep flat records.
constexpr std::size_t kMaxJSONDepth = 64;

// A function-local static, so one checker serves all bridges and is built on the first call.
const base::SequenceChecker& mainChecker() {
    static const base::SequenceChecker checker("CRCorvaneBridgeHandlerJS");
    return checker;
}

// A missing key and a value that is not a string both give "". A caller that has to tell these
// apart from a real empty string uses valueOf() instead, as the save branches do for their data.
std::string stringOf(const base::ValueDictionary& body, std::string_view key) {
    auto it = body.find(key);
    if (it == body.end() || !it->second.isString()) return {};
    return *it->second.asString();
}

// The pointer reaches into `body` and is good only as long as that dictionary; blocks put on a
// queue therefore capture copies of the text, not this pointer.
const base::Value* valueOf(const base::ValueDictionary& body, std::string_view key) {
    auto it = body.find(key);
    return it == body.end() ? nullptr : &it->second;
}

// The text a field's value gives: a string itself, a number or a boolean written out.
std::optional<std::string> fieldText(const base::Value& value) {
    if (value.isString()) return *value.asString();
    if (value.isNumber() || value.isBool()) return value.stringValue();
    // Null, lists and dictionaries have no text form. saveFormDataToFile() leaves such a field out
    // of its map, so the data file keeps what it has there.
    return std::nullopt;
}

// Turns text into a quoted JavaScript string. replyStatement() neither quotes nor escapes, so text
// that comes from a page, a file or a service has to pass through here first, or it would run as
// script.
std::string literal(std::string_view text) { return web::ScriptCall::stringLiteral(text); }

// Decodes in one pass and never looks at its own output again: "%4a" becomes 4 * 16 + 10 = 74,
// "J", while "%2541" becomes "%41" and stays so. A '%' without two hex digits behind it is kept as
// it is, as in "100%" or "%zz".
std::string percentDecoded(std::string_view text) {
    std::string out;
    auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "%4a" the last index read is 2 and the size is
        // 3, whereas "%4" at the end fails the test and is copied.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits; the loop's own increment then steps past the '%'.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

// Gives the names of the services that are not set, an empty list when all are there. The handlers
// do not rely on this having been called: each tests the callback or the environment it needs and
// answers the page without it.
std::vector<std::string> CRBridgeServices::verify() const {
    std::vector<std::string> missing;
    if (documentsFolder.empty()) missing.push_back("documentsFolder");
    if (weatherTilesFolder.empty()) missing.push_back("weatherTilesFolder");
    if (!environment) missing.push_back("environment");
    if (!composeMail) missing.push_back("composeMail");
    if (!scanQRCode) missing.push_back("scanQRCode");
    if (!upload) missing.push_back("upload");
    if (!pickTransferFile) missing.push_back("pickTransferFile");
    return missing;
}

CRCorvaneBridgeHandlerJS::CRCorvaneBridgeHandlerJS(CRBridgeServices services) : m_services(std::move(services)) {}

CRCorvaneBridgeHandlerJS::~CRCorvaneBridgeHandlerJS() = default;

// Created once and shared by all bridges, so it outlives any one of them. Blocks placed here must
// not capture `this`; they take copies and return through mainPoster().
base::DispatchQueue& CRCorvaneBridgeHandlerJS::readQueue() {
    static std::shared_ptr<base::DispatchQueue> queue =
        base::DispatchQueue::makeSerial("app.corvane.webview.file-read");
    return *queue;
}

// Serial, so saves queued here reach the disk one at a time in the order the page asked for them,
// and of two saves to the same file the later one stands. Shared between bridges like readQueue().
base::DispatchQueue& CRCorvaneBridgeHandlerJS::writeQueue() {
    static std::shared_ptr<base::DispatchQueue> queue =
        base::DispatchQueue::makeSerial("app.corvane.webview.file-write");
    return *queue;
}

// Empty without a web view. Callers take an empty path to mean that there is no page to work
// beside.
std::string CRCorvaneBridgeHandlerJS::loadedFilePath() const {
    if (!webView()) return {};
    return filePathOfURL(webView()->url());
}

// For a page at "/a/b/form.html" this is "/a/b". It is worked out from the web view's current
// address on each call, so work bound for a queue resolves its path beforehand and carries the
// finished string.
std::string CRCorvaneBridgeHandlerJS::workingPath() const {
    std::string file = loadedFilePath();
    if (file.empty()) return {};
    return fs::path(file).parent_path().string();
}

// Only the string kTransferLocation selects the transfer folder. A missing location, one of
// another type or an unknown string falls back to the page's folder.
std::string CRCorvaneBridgeHandlerJS::baseFolderForLocation(const base::Value* location) const {
    if (location && location->isString() && *location->asString() == CRBridgeFiles::kTransferLocation)
        return m_services.documentsFolder;
    return workingPath();
}

// Fills each "%@" with the next literal, and with null when they run out: "f(%@,%@);" with the
// single literal 'a' gives "f('a',null);". Literals beyond the last placeholder are ignored.
// Inserted text is not scanned, so a "%@" inside a file's content cannot shift the arguments that
// follow.
std::string CRCorvaneBridgeHandlerJS::replyStatement(std::string_view format,
                                                     const std::vector<std::string>& literals) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // The bound check lets a '%' that ends the format fall through and be copied like any
        // other character.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            out += next < literals.size() ? literals[next] : std::string("null");
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Puts the quoted promise id in front of the given literals, so the first "%@" of a format has to
// be the id and the caller's literals start at the second. Literals go in as they stand and must
// already be valid JavaScript. Without a web view or an id nothing is sent, and the script's own
// result is ignored.
void CRCorvaneBridgeHandlerJS::reply(std::string_view format, const std::string& promiseId,
                                     std::vector<std::string> literals) const {
    if (!webView() || promiseId.empty()) return;
    literals.insert(literals.begin(), literal(promiseId));
    webView()->evaluateJavaScript(replyStatement(format, literals), [](base::Result<base::Value>) {});
}

// Pairs the bridge's address with its lifetime token, so a block on another queue can hold both
// without keeping the bridge alive. The const_cast lets const methods make a poster whose work may
// change the bridge.
CRCorvaneBridgeHandlerJS::MainPoster CRCorvaneBridgeHandlerJS::mainPoster() const {
    return MainPoster{m_lifetime, const_cast<CRCorvaneBridgeHandlerJS*>(this)};
}

// Takes the work to the main queue and tests the token there, not on the calling queue, because
// the bridge could go away between the test and the run.
void CRCorvaneBridgeHandlerJS::MainPoster::operator()(std::function<void(CRCorvaneBridgeHandlerJS&)> work) const {
    // The token dies with the bridge, on the main queue; the bridge is
    // touched only there and only while the token lives.
    base::DispatchQueue::main().async([alive = alive, bridge = bridge, work = std::move(work)] {
        if (alive.lock()) work(*bridge);
    });
}

// Pairs are split at '&' or ';', so "a=1;b=x%26y+z" gives a = "1" and b = "x&y z". A part with no
// '=' or with more than one is left out: "a=b=c" adds nothing. When a key comes twice the last
// value wins.
std::map<std::string, std::string> CRCorvaneBridgeHandlerJS::dictionaryFromQueryString(std::string_view query) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    // The test is <= so that an empty query or a trailing separator ends normally: the last part
    // sets end to the size, and start then moves one past it.
    while (start <= query.size()) {
        size_t end = query.find_first_of("&;", start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view part = query.substr(start, end - start);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.find('=', eq + 1) == std::string_view::npos) {
            // '+' becomes a space before the percent signs are decoded, so an encoded plus, "%2B",
            // survives as '+'. Keys are only percent-decoded and keep their '+'.
            std::string value(part.substr(eq + 1));
            for (auto& ch : value)
                if (ch == '+') ch = ' ';
            out[percentDecoded(part.substr(0, eq))] = percentDecoded(value);
        }
        start = end + 1;
    }
    return out;
}

// Sorts recipients by a prefix in any letter case and cuts it off, keeping the rest as written:
// "Bcc:Ann" puts "Ann" in bcc. A space after the colon stays, and "to:" is not a known prefix, so
// "to:Ann" goes whole into the To list.
void CRCorvaneBridgeHandlerJS::extractCategorizedRecipients(const std::vector<std::string>& recipients,
                                                            CRBridgeMailDraft& draft) {
    for (const auto& recipient : recipients) {
        // The lowercase copy serves only the comparison. Lowercasing ASCII keeps the length, so
        // the offsets 4 and 3 fit the original text.
        std::string lower = base::asciiLowercase(recipient);
        if (lower.starts_with("bcc:"))
            draft.bcc.push_back(recipient.substr(4));
        else if (lower.starts_with("cc:"))
            draft.cc.push_back(recipient.substr(3));
        else
            draft.to.push_back(recipient);
    }
}

// Works byte by byte, so each byte outside ASCII letters and digits gives one '_': "No route (7)"
// becomes "No_route__7_", and a two-byte UTF-8 letter becomes "__". With no quote or backslash
// left, the result can stand inside a quoted script string, as uploadFile() uses it.
std::string CRCorvaneBridgeHandlerJS::escapeSpecialCharactersForMessage(std::string_view text) {
    std::string out(text);
    for (auto& ch : out) {
        bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (!plain) ch = '_';
    }
    return out;
}

// No environment and a failed lookup both give "", which the getEnvironment message passes on to
// the page as null.
std::string CRCorvaneBridgeHandlerJS::jsonStringForEnvironmentVarsWithPath(const std::string& path) const {
    if (!m_services.environment) return {};
    return m_services.environment->jsonStringForEnvironmentVarsWithPath(path).value_or("");
}

// Handles a link such as "x?corvrpc=1&method=getEnvironment#top". The key corvrpc only has to be
// present with some value; the method has to match exactly. False means the link was not this call
// and nothing was done. The answer goes to the page's getEnvironmentReturn() as a string, since a
// link carries no promise id.
bool CRCorvaneBridgeHandlerJS::handleAppLink(const std::string& url) {
    auto query = url.find('?');
    if (query == std::string::npos) return false;
    std::string text = url.substr(query + 1);
    // Cuts the fragment, which would otherwise become part of the last value. Without a '#',
    // find() gives npos and substr() keeps the whole text.
    text = text.substr(0, text.find('#'));
    auto items = dictionaryFromQueryString(text);
    if (!items.count("corvrpc") || items["method"] != "getEnvironment") return false;
    if (webView())
        webView()->evaluateJavaScript("getEnvironmentReturn(" + literal(jsonStringForEnvironmentVarsWithPath("")) + ")",
                                      [](base::Result<base::Value>) {});
    return true;
}

// The file written is the loaded page itself, not one named by the message, and the keys are
// element names rather than the XPaths saveFormDataToFile() takes.
base::Result<void> CRCorvaneBridgeHandlerJS::handleSubmitedFormData(const std::map<std::string, std::string>& fields) {
    std::string page = loadedFilePath();
    if (page.empty()) return base::Error("CRCorvaneBridgeHandlerJS", 1, "No page to write into");
    return CRBridgeXML::writeDataDictionary(fields, page);
}

// Calls the completion before it returns. dispatch() still checks the lifetime token inside its
// completion, so it does not depend on that.
void CRCorvaneBridgeHandlerJS::handleSubmitedFormDataWithCompletion(
    const std::map<std::string, std::string>& fields, std::function<void(base::Result<void>)> completion) {
    completion(handleSubmitedFormData(fields));
}

// The sender is checked before the body is looked at. A refused message gets a log line but no
// answer, so its promise is not resolved from here.
void CRCorvaneBridgeHandlerJS::userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message) {
    mainChecker().check();
    if (!isTrustedSender(message.frameInfo)) {
        LOG_WARN("[bridge] %@ from a document the app did not load refused", message.name);
        return;
    }
    const base::ValueDictionary* body = message.body.asDictionary();
    if (!body) return; // no promise id to answer
    dispatch(message.name, *body, stringOf(*body, "promiseId"));
}

// Picks the work by the message's name. Each path has to end in exactly one reply, since the page
// learns the outcome from nothing else; a new branch that returns early must answer first, as
// readDataFromFile does for an empty name. Branches that leave the main queue copy what they need
// and answer through a poster.
void CRCorvaneBridgeHandlerJS::dispatch(const std::string& name, const base::ValueDictionary& body,
                                        const std::string& id) {
    const std::string fileName = stringOf(body, "fileName");
    // Resolved once here, while the page that sent the message is loaded, and shared by the
    // branches below.
    const std::string working = workingPath();
    if (name == "readJsonDataFromFile") {
        readJsonDataFromFile(id, fileName);
    } else if (name == "saveJsonDataToFile") {
        // Text that is missing or not a string fails before saveString() is called, so an existing
        // file is not touched.
        const base::Value* json = valueOf(body, "jsonData");
        bool saved = json && json->isString() && CRBridgeFiles::saveString(*json->asString(), working, fileName);
        reply("resolvePromise(%@,null, false, %@);", id, {saved ? "null" : kCouldNotSaveFile});
    } else if (name == "submitFormData") {
        auto fields = dictionaryFromQueryString(stringOf(body, "formData"));
        // The completion captures `this`, so it holds a weak token next to it and tests that
        // before touching any member.
        std::weak_ptr<int> alive = m_lifetime;
        handleSubmitedFormDataWithCompletion(fields, [this, alive, id](base::Result<void> written) {
            if (!alive.lock()) return;
            if (!written)
                LOG_ERROR("[bridge] submitted fields not written: %@", written.error().localizedDescription());
            reply("resolvePromise(%@,null,false,%@);", id, {written ? "null" : kCouldNotSaveFormData});
        });
    } else if (name == "saveFormDataToFile") {
        saveFormDataToFile(id, body);
    } else if (name == "getEnvironment") {
        std::string json = jsonStringForEnvironmentVarsWithPath(stringOf(body, "environmentPath"));
        reply("resolvePromise(%@,%@,false,null);", id, {json.empty() ? "null" : literal(json)});
    } else if (name == "setEnvironment") {
        // A string is saved as it is; any other value is saved as its JavaScript literal. The test
        // of `value` comes first in the condition below, so a missing jsonObj counts as a failed
        // save.
        const base::Value* value = valueOf(body, "jsonObj");
        std::string text;
        if (value) text = value->isString() ? *value->asString() : web::ScriptCall::literal(*value);
        bool saved =
            value && m_services.environment &&
            m_services.environment->saveEnvironmentValueForEnvironmentPath(text, stringOf(body, "environmentPath"));
        reply("resolvePromise(%@,null,false,%@);", id, {saved ? "null" : kCouldNotSaveEnvironment});
    } else if (name == "generateXmlFileFromFileWithXPAthArray") {
        // Entries that are not strings are skipped and the rest keep their order, which
        // generateXmlFile() follows.
        std::vector<std::string> xpaths;
        if (const base::Value* list = valueOf(body, "dataTransferArray"); list && list->isArray())
            for (const auto& item : *list->asArray())
                if (item.isString()) xpaths.push_back(*item.asString());
        auto destination = CRBridgeFiles::confinedPath(working, stringOf(body, "destFileName"));
        auto source = CRBridgeFiles::confinedPath(working, fileName);
        // Both paths are tested before they are dereferenced: a refused name stops the chain and
        // is answered as a failed save.
        bool written = destination && source && CRBridgeXML::generateXmlFile(*destination, *source, xpaths);
        reply("resolvePromise(%@,null,false,%@);", id, {written ? "null" : kCouldNotSaveFile});
    } else if (name == "readXMLElementFromFileWithXPath" || name == "readXMLValueFromFileWithXPath" ||
               name == "readXMLAttributeFromFileWithXpathAttributeName") {
        readXML(name, id, body);
    } else if (name == "readFileContentAtTransferPath") {
        readFileContentAtTransferPath(id, body);
    } else if (name == "copyFileAtTransferPath") {
        copyFileAtTransferPath(id, stringOf(body, "filePath"));
    } else if (name == "readXMLDataFromFile") {
        auto path = CRBridgeFiles::confinedPath(working, fileName);
        // A refused path travels as an empty string. The worker then reads nothing and the page
        // gets null without an error, the same answer as for a missing or empty file.
        std::string file = path ? path->string() : std::string();
        readQueue().async([post = mainPoster(), id, file] {
            auto text = file.empty() ? std::nullopt : CRBridgeFiles::readStringContent(fs::path(file));
            // The page's text arrives as a string, whatever it holds.
            std::string data = text && !text->empty() ? literal(*text) : "null";
            post([id, data](CRCorvaneBridgeHandlerJS& self) {
                self.reply("resolvePromise(%@,%@, false, null);", id, {data});
            });
        });
    } else if (name == "saveXMLDataToFile") {
        const base::Value* xml = valueOf(body, "xmlData");
        auto path = CRBridgeFiles::confinedPath(working, fileName);
        // The error_code overload makes is_directory() return false instead of throwing. The save
        // needs a folder that already exists, and an empty working path fails here as well.
        std::error_code ec;
        if (!xml || !xml->isString() || !path || !fs::is_directory(working, ec))
            reply("resolvePromise(%@,null, false, %@);", id, {kCouldNotSaveFile});
        else
            enqueueSave(id, path->string(), base::Data(xml->asString()->begin(), xml->asString()->end()));
    } else if (name == "readDataFromFile") {
        if (fileName.empty()) {
            reply("resolvePromise(%@,null,false, null);", id, {});
            return;
        }
        auto path = CRBridgeFiles::confinedPath(baseFolderForLocation(valueOf(body, "location")), fileName);
        std::string file = path ? path->string() : std::string();
        // Content goes over as Base64 so that bytes which are not text survive the script call.
        // The third argument is true only when there is content; otherwise the page gets null and
        // false.
        readQueue().async([post = mainPoster(), id, file] {
            auto text = file.empty() ? std::nullopt : CRBridgeFiles::readStringContent(fs::path(file));
            bool have = text && !text->empty();
            std::string data = have ? literal(base::Base64::encode(*text)) : "null";
            post([id, data, have](CRCorvaneBridgeHandlerJS& self) {
                self.reply("resolvePromise(%@,%@,%@, null);", id, {data, have ? "true" : "false"});
            });
        });
    } else if (name == "saveDataToFile") {
        const base::Value* data = valueOf(body, "data");
        // A missing value and JSON null share an error of their own. An empty string is neither,
        // and is queued as a save of zero bytes; a number or a list gets the general save error
        // below.
        if (!data || data->isNull()) {
            reply("resolvePromise(%@,null, false, %@);", id, {kFileContentCannotBeNull});
            return;
        }
        std::string base = baseFolderForLocation(valueOf(body, "location"));
        auto path = CRBridgeFiles::confinedPath(base, fileName);
        std::error_code ec;
        if (!data->isString() || !path || !fs::is_directory(base, ec))
            reply("resolvePromise(%@,null, false, %@);", id, {kCouldNotSaveFile});
        else
            enqueueSave(id, path->string(), base::Data(data->asString()->begin(), data->asString()->end()));
    } else if (name == "saveBinaryDataToFile") {
        // Decoding comes before queuing, so a string that is not Base64 is answered at once and
        // writes nothing.
        auto bytes = base::Base64::decode(stringOf(body, "dataString"));
        auto path = CRBridgeFiles::confinedPath(working, fileName);
        std::error_code ec;
        if (!bytes || !path || !fs::is_directory(working, ec))
            reply("resolvePromise(%@,null, false, %@);", id, {kCouldNotSaveFile});
        else
            enqueueSave(id, path->string(), std::move(*bytes));
    } else if (name == "deleteFile") {
        bool deleted = static_cast<bool>(CRBridgeFiles::deleteFile(working, fileName));
        reply("resolvePromise(%@,null, false, %@);", id, {deleted ? "null" : kCouldNotDeleteFile});
    } else if (name == "composeEmail") {
        composeEmail(id, body);
    } else if (name == "startQRCodeReader") {
        startQRCodeReader(id);
    } else if (name == "uploadFile") {
        uploadFile(id, body);
    } else if (name == "getPlatformInfo") {
        // Goes in unquoted on purpose: the page receives an object with a platform property, not a
        // string.
        reply("resolvePromise(%@,%@, false, null);", id, {"{ platform: \"iOS\" }"});
    } else if (name == "getModule") {
        reply("resolvePromise(%@,%@, false, null);", id, {literal(getModule())});
    } else if (name == "getState") {
        getState([post = mainPoster(), id](const std::string& state) {
            // The state may come from another queue; the page hears it on the main one.
            post([id, state](CRCorvaneBridgeHandlerJS& self) {
                self.reply("resolvePromise(%@,%@, false, null);", id, {literal(state)});
            });
        });
    } else if (name == "getWeatherTilesBaseUrl") {
        std::string path = m_services.weatherTilesFolder;
        postToMain([id, path](CRCorvaneBridgeHandlerJS& self) {
            self.reply("resolvePromise(%@,%@, false, null);", id, {literal(path)});
        });
    } else {
        // Names without a branch of their own get the default reply.
        postToMain([id](CRCorvaneBridgeHandlerJS& self) { self.reply("resolvePromise(%@,null,false,null);", id, {}); });
    }
}

// Runs on the caller's queue and answers before it returns. A file holding {"a":1} arrives as an
// object, one holding plain words as a string, and an empty or unreadable one as null.
void CRCorvaneBridgeHandlerJS::readJsonDataFromFile(const std::string& id, const std::string& fileName) {
    auto text = CRBridgeFiles::readStringContent(workingPath(), fileName);
    std::string data = "null";
    // The dump is on one line and pure ASCII, with other characters escaped. Bytes that are not
    // valid UTF-8 are replaced, where the library's default error handler would throw.
    if (text && !text->empty()) {
        // The file's JSON goes in as its own serialisation, never as its text:
        // what is not JSON arrives as a string.
        if (auto json = base::parseOrderedJSON(*text, kMaxJSONDepth))
            data = json->dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
        else
            data = literal(*text);
    }
    reply("resolvePromise(%@,%@, false, null);", id, {data});
}

// Collects the fields and resolves both paths on the calling queue, then leaves the XML work to
// the write queue. The keys of formData are XPaths into the data file.
void CRCorvaneBridgeHandlerJS::saveFormDataToFile(const std::string& id, const base::ValueDictionary& body) {
    std::map<std::string, std::string> values;
    if (const base::Value* data = valueOf(body, "formData"); data && data->isDictionary())
        for (const auto& [key, value] : *data->asDictionary())
            if (auto text = fieldText(value)) values[key] = *text;
    const std::string working = workingPath();
    auto dataFile = CRBridgeFiles::confinedPath(working, stringOf(body, "fileName"));
    std::string templateName = stringOf(body, "templateFileName");
    std::optional<fs::path> templateFile;
    // A template name is optional, but one that is given and refused fails the whole save. Going
    // on without it would skip the fields whose branch only the template has and still report
    // success.
    bool refused = !dataFile;
    if (!templateName.empty()) {
        auto path = CRBridgeFiles::confinedPath(working, templateName);
        if (path)
            templateFile = *path;
        else
            refused = true;
    }
    if (refused) {
        reply("resolvePromise(%@,null,false,%@);", id, {kCouldNotSaveFile});
        return;
    }
    std::string file = dataFile->string();
    // The block owns copies of everything it uses, so the page may change or the bridge may go
    // away while it runs; the file is still written and only the answer is dropped.
    writeQueue().async([post = mainPoster(), id, values, file, templateFile] {
        auto written = CRBridgeXML::writeXPathDataDictionary(values, file, templateFile);
        bool ok = static_cast<bool>(written);
        post([id, ok](CRCorvaneBridgeHandlerJS& self) {
            self.reply("resolvePromise(%@,null,false,%@);", id, {ok ? "null" : kCouldNotSaveFile});
        });
    });
}

// Serves the three XML reads, told apart by the message's name inside the worker; the attribute
// name matters only to the last of them.
void CRCorvaneBridgeHandlerJS::readXML(const std::string& name, const std::string& id,
                                       const base::ValueDictionary& body) {
    auto path = CRBridgeFiles::confinedPath(workingPath(), stringOf(body, "fileName"));
    std::string file = path ? path->string() : std::string();
    std::string xpath = stringOf(body, "xPath");
    std::string attribute = stringOf(body, "attributeName");
    readQueue().async([post = mainPoster(), name, id, file, xpath, attribute] {
        std::string result;
        if (!file.empty()) {
            if (name == "readXMLElementFromFileWithXPath")
                result = CRBridgeXML::readXMLElement(file, xpath);
            else if (name == "readXMLValueFromFileWithXPath")
                result = CRBridgeXML::readXMLValue(file, xpath);
            else
                result = CRBridgeXML::readXMLAttribute(file, xpath, attribute);
        }
        // Nothing selected, an unreadable file, a refused path and a node that is really empty all
        // look the same here. The page then gets the string 'null', not the value null, with false
        // as the third argument.
        bool have = !result.empty();
        std::string data = have ? literal(base::Base64::encode(result)) : "'null'";
        post([id, data, have](CRCorvaneBridgeHandlerJS& self) {
            self.reply("resolvePromise(%@,%@,%@, null);", id, {data, have ? "true" : "false"});
        });
    });
}

// Does no checking of its own: the callers have already confined the path and seen that the folder
// exists. The block owns the bytes, so the view given to writeAtPath() stays valid for the whole
// write.
void CRCorvaneBridgeHandlerJS::enqueueSave(const std::string& id, std::string path, base::Data bytes) {
    writeQueue().async([post = mainPoster(), id, path = std::move(path), bytes = std::move(bytes)] {
        bool ok = static_cast<bool>(CRBridgeFiles::writeAtPath(path, base::ByteView(bytes)));
        post([id, ok](CRCorvaneBridgeHandlerJS& self) {
            self.reply("resolvePromise(%@,null, false, %@);", id, {ok ? "null" : kCouldNotSaveFile});
        });
    });
}

// Without withUserInteraction the file is read at once and an empty result is answered with an
// error. With it, a file that exists is read directly and otherwise the picker opens; there an
// empty result is an empty string and the error stays null.
void CRCorvaneBridgeHandlerJS::readFileContentAtTransferPath(const std::string& id, const base::ValueDictionary& body) {
    std::string filePath = stringOf(body, "filePath");
    const base::Value* interactive = valueOf(body, "withUserInteraction");
    if (!interactive || !interactive->boolValue()) {
        std::string b64 = CRBridgeFiles::readAtTransferPath(m_services.documentsFolder, filePath);
        if (b64.empty())
            reply("resolvePromise(%@,%@,false, %@);", id, {"null", kCouldNotReadFile});
        else
            reply("resolvePromise(%@,%@,false, %@);", id, {literal(b64), "null"});
        return;
    }
    const fs::path documents = m_services.documentsFolder;
    // Takes the bridge as an argument instead of capturing `this`, so whoever calls it has to hold
    // a live bridge.
    auto answer = [id](CRCorvaneBridgeHandlerJS& self, const std::string& b64) {
        self.reply("resolvePromise(%@,%@,false, null);", id, {literal(b64)});
    };
    fs::path start = documents;
    if (!filePath.empty()) {
        if (auto full = CRBridgeFiles::confinedPath(documents, filePath)) {
            std::error_code ec;
            if (fs::is_regular_file(*full, ec)) {
                answer(*this, CRBridgeFiles::readAtTransferPath(documents, filePath));
                // The file exists, so the user is not asked.
                return;
            }
            // The picker opens in the nearest folder that exists, never above the transfer area.
            fs::path folder = fs::is_directory(*full, ec) ? *full : full->parent_path();
            while (folder != documents && !fs::is_directory(folder, ec) && folder.has_parent_path())
                folder = folder.parent_path();
            start = folder;
        }
    }
    if (!m_services.pickTransferFile) {
        answer(*this, "");
        return;
    }
    // This callback uses the bridge directly instead of going through mainPoster(), so it has to
    // arrive on the main queue. An empty choice means nothing was picked and gives an empty
    // string.
    std::weak_ptr<int> alive = m_lifetime;
    m_services.pickTransferFile(start.string(), [this, alive, answer, documents](std::string chosen) {
        if (!alive.lock()) return;
        answer(*this, chosen.empty() ? std::string() : CRBridgeFiles::readAtTransferPath(documents, chosen));
    });
}

// With a path the copy into the page's folder is made at once. Without one the user picks the
// file, and picking nothing is answered with null for both value and error, so the page does not
// see it as a failure.
void CRCorvaneBridgeHandlerJS::copyFileAtTransferPath(const std::string& id, const std::string& filePath) {
    if (!filePath.empty()) {
        bool copied = static_cast<bool>(
            CRBridgeFiles::copyFileAtTransferPath(m_services.documentsFolder, filePath, workingPath()));
        reply("resolvePromise(%@,null,false, %@);", id, {copied ? "null" : kCouldNotCopyFile});
        return;
    }
    // Set before the picker opens, because the callback reads the promise id from the member and
    // may run before pickTransferFile() returns.
    m_asyncPromiseID = id;
    if (!m_services.pickTransferFile) {
        reply("resolvePromise(%@,null,false,null);", m_asyncPromiseID, {});
        return;
    }
    std::weak_ptr<int> alive = m_lifetime;
    m_services.pickTransferFile(m_services.documentsFolder, [this, alive](std::string chosen) {
        if (!alive.lock()) return;
        if (chosen.empty()) {
            reply("resolvePromise(%@,null,false,null);", m_asyncPromiseID, {});
            return;
        }
        bool copied =
            static_cast<bool>(CRBridgeFiles::copyFileAtTransferPath(m_services.documentsFolder, chosen, workingPath()));
        reply("resolvePromise(%@,null,false, %@);", m_asyncPromiseID, {copied ? "null" : kCouldNotCopyFile});
    });
}

// Builds the whole draft first and shows it only if nothing failed. `failure` holds the first
// problem and makes the later steps pass by, so the page gets one answer with one reason.
void CRCorvaneBridgeHandlerJS::composeEmail(const std::string& id, const base::ValueDictionary& body) {
    CRBridgeMailDraft draft;
    std::vector<std::string> recipients;
    if (const base::Value* list = valueOf(body, "recipients"); list && list->isArray())
        for (const auto& item : *list->asArray())
            if (item.isString()) recipients.push_back(*item.asString());
    extractCategorizedRecipients(recipients, draft);
    draft.subject = stringOf(body, "subject");
    draft.body = stringOf(body, "body");
    std::optional<std::string> failure;
    // Also keeps the call to composeMail further down from being reached, where an empty
    // std::function would throw.
    if (!m_services.composeMail) failure = base::localized("No email client found or configured");
    if (const base::Value* attachments = valueOf(body, "attachments");
        !failure && attachments && attachments->isDictionary()) {
        // Maps file names in the page's folder to MIME types. One file that cannot be read, or a
        // type that is missing or empty, stops the loop and no mail is shown, rather than one
        // lacking an attachment.
        for (const auto& [file, mime] : *attachments->asDictionary()) {
            auto bytes = CRBridgeFiles::readData(workingPath(), file);
            if (!bytes || !mime.isString() || mime.asString()->empty()) {
                failure = base::localized("Cannot attach file");
                break;
            }
            draft.attachments.push_back({file, *mime.asString(), std::move(*bytes)});
        }
    }
    if (!failure) {
        if (auto shown = m_services.composeMail(draft); !shown) failure = shown.error().localizedDescription();
    }
    // The reason may hold quotes or text from the mail service, so it goes through literal() and
    // is not pasted between quotes.
    reply("resolvePromise(%@,null, false, %@);", id,
          {failure ? literal("Could not compose email: " + *failure) : std::string("null")});
}

// The page can tell three outcomes apart: no result gives null and false, an empty code gives the
// string 'null' and false, and a code with text gives its Base64 and true.
void CRCorvaneBridgeHandlerJS::startQRCodeReader(const std::string& id) {
    m_asyncPromiseID = id;
    auto answer = [](CRCorvaneBridgeHandlerJS& self, std::optional<std::string> text) {
        if (!text) {
            self.reply("resolvePromise(%@,null,false,null);", self.m_asyncPromiseID, {});
            return;
        }
        bool have = !text->empty();
        self.reply("resolvePromise(%@,%@,%@,null);", self.m_asyncPromiseID,
                   {have ? literal(base::Base64::encode(*text)) : "'null'", have ? "true" : "false"});
    };
    if (!m_services.scanQRCode) {
        answer(*this, std::nullopt);
        return;
    }
    // The token is tested before `*this` is formed, since the scanner may answer after the bridge
    // is gone.
    std::weak_ptr<int> alive = m_lifetime;
    m_services.scanQRCode([this, alive, answer](std::optional<std::string> text) {
        if (alive.lock()) answer(*this, std::move(text));
    });
}

// Sends the message's own content when there is some, and otherwise the named file from the page's
// folder. uploadFileName only changes the name the upload carries; the file is still read under
// fileName.
void CRCorvaneBridgeHandlerJS::uploadFile(const std::string& id, const base::ValueDictionary& body) {
    std::string fileName = stringOf(body, "fileName");
    std::string content = stringOf(body, "content");
    CRBridgeUpload upload;
    upload.type = stringOf(body, "type");
    std::string uploadName = stringOf(body, "uploadFileName");
    upload.fileName = uploadName.empty() ? fileName : uploadName;
    if (content.empty()) {
        if (auto bytes = CRBridgeFiles::readData(workingPath(), fileName)) upload.bytes = std::move(*bytes);
    } else {
        // Drops line breaks, spaces and whatever else lies outside the Base64 alphabet before
        // decoding, so "SGVs bG8=" is read as "SGVsbG8=" and gives the five bytes of "Hello". If
        // nothing comes out, the content's own bytes are sent.
        std::string alphabet;
        for (char ch : content)
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
                ch == '/' || ch == '=')
                alphabet += ch;
        if (auto decoded = base::Base64::decodeLenient(alphabet); decoded && !decoded->empty())
            upload.bytes = std::move(*decoded);
        else
            upload.bytes.assign(content.begin(), content.end());
    }
    // Writes its quotes by hand, which works only because the description is reduced to letters,
    // digits and '_' first: "Timed out." reaches the page as 'Could not upload file: Timed_out_'.
    auto fail = [id](CRCorvaneBridgeHandlerJS& self, const std::string& description) {
        self.reply("resolvePromise(%@,null, false, %@);", id,
                   {"'Could not upload file: " + escapeSpecialCharactersForMessage(description) + "'"});
    };
    // One test covers a missing file, an empty one and a refused name, since each of them leaves
    // the bytes empty.
    if (upload.bytes.empty()) {
        fail(*this, base::localized("Unknown file data format"));
        return;
    }
    if (!m_services.upload) {
        fail(*this, base::localized("No connection to the server"));
        return;
    }
    // The upload may end long after this method returns. The id is captured by value, so each
    // upload answers its own promise.
    std::weak_ptr<int> alive = m_lifetime;
    m_services.upload(upload, [this, alive, id, fail](base::Result<void> sent) {
        if (!alive.lock()) return;
        if (sent)
            reply("resolvePromise(%@,null, false, null);", id, {});
        else
            fail(*this, sent.error().localizedDescription());
    });
}

} // namespace corvane
