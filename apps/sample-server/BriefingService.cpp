/*
 * Serves briefings both as classic SOAP calls and as REST routes, from JSON lists and zip packages
 * in the content folder, and records what clients send so that it can be read back. A REST request
 * has its route picked first, then meets a scripted fault if one is waiting, and only then reaches
 * the route's own branch. Packages and log files take two calls: the upload stores the file and
 * returns a guid, and a second call links that guid. Downloads only name the package's path in an
 * output argument for the caller. Handlers and accessors share the records, the counter and the
 * change stamp under m_mutex.
 */
#include "BriefingService.h"

#include "ScriptedReplies.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ClassicService.h"
#include "base/URL.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace corvane::sampleserver {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;


// A missing key and a value that is not a string both give empty text, so callers can compare at
// once; a JSON number counts as missing here.
std::string textOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A plain file name made of the id (the ids the generator writes are UUIDs).
bool isPlainId(const std::string& id) {
    // The id becomes part of a path, so dots and slashes must not pass: "../x" is refused at its
    // first character. The limit of 64 leaves room for a UUID's 36 characters.
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// Gives the digest as 32 lowercase hex digits. The file must be closed by its writer first, or the
// last buffered bytes would be left out of the hash.
std::string md5OfFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    // Block-wise reading keeps a large upload out of memory. The last short block makes read fail
    // although bytes arrived, which is why the loop also tests gcount: 70000 bytes come as 65536
    // and then 4464.
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) EVP_DigestUpdate(ctx, buffer, static_cast<std::size_t>(in.gcount()));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, md, &length);
    EVP_MD_CTX_free(ctx);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // High half first, so the byte 0xa7 becomes "a7".
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

void replyJSON(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// The status is repeated inside the text: 404 with "No such version" gives the error "[404] No
// such version".
void replyError(httplib::Response& response, int status, const std::string& text) {
    replyJSON(response, status, json{{"error", "[" + std::to_string(status) + "] " + text}});
}

constexpr const char* kBriefingServiceContract = "http://corvane.example.com/";

// Only the value is escaped; the name is written as it stands and must be a valid XML name.
std::string element(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + base::XMLWriter::escapeText(value) + "</" + name + ">";
}

// The server path's package: a definition's "prod" version or a briefing version.
std::optional<fs::path> packageOfServerPath(const fs::path& folder, const std::string& serverPath) {
    // Definitions are searched before briefings, so a path listed in both gives the definition's
    // package. A version whose guid is not a plain id is passed over and the search goes on. The
    // contains tests must stay in front of the [] reads, because on a const JSON object []
    // requires that the key exists.
    if (auto definitions = readJSON(folder / "definitions.json"); definitions && definitions->contains("definitions"))
        for (const auto& d : (*definitions)["definitions"])
            if (d.is_object() && d.contains("versions") && d["versions"].is_array())
                for (const auto& v : d["versions"])
                    if (v.is_object() && textOf(v, "file_name") == serverPath && isPlainId(textOf(v, "guid")))
                        return folder / "definitions" / (textOf(v, "guid") + ".zip");
    if (auto briefings = readJSON(folder / "briefings.json"); briefings && briefings->contains("briefings"))
        for (const auto& b : (*briefings)["briefings"])
            if (b.is_object() && b.contains("versions") && b["versions"].is_array())
                for (const auto& v : b["versions"])
                    if (v.is_object() && textOf(v, "file_name") == serverPath && isPlainId(textOf(v, "guid")))
                        return folder / "packages" / (textOf(v, "guid") + ".zip");
    return std::nullopt;
}

// Reads a multipart upload: its first "file" part into `storedAt` (the part's
// file name and byte count into `fileName` and `size`), and the parts named in
// `fields` as short texts, each cut at 4096 bytes rather than kept whole.
// False when the body could not be read or held no file part.
bool receiveUpload(const httplib::ContentReader& reader, const fs::path& storedAt,
                   const std::map<std::string, std::string*>& fields, std::string& fileName, std::int64_t& size) {
    std::error_code ec;
    fs::create_directories(storedAt.parent_path(), ec);
    std::ofstream out;
    // The two callbacks below share this state: the first runs at the start of each part, the
    // second for each piece of its data. An open `out` means the current part is the file, a set
    // `field` means it is a named text, and with neither the data is read and dropped.
    std::string* field = nullptr;
    bool sawFile = false;
    constexpr std::size_t kMaxField = 4096;
    bool ok = reader(
        [&](const httplib::MultipartFormData& part) {
            // The previous part ends here; without closing, the bytes of the next part would run
            // on into the stored file.
            if (out.is_open()) out.close();
            field = nullptr;
            // Only the first "file" part is stored, so a second one cannot overwrite it.
            if (part.name == "file" && !sawFile) {
                sawFile = true;
                fileName = part.filename;
                out.open(storedAt, std::ios::binary | std::ios::trunc);
            } else if (auto named = fields.find(part.name); named != fields.end()) {
                field = named->second;
            }
            // False from either callback would make httplib stop reading, so unwanted parts are
            // also read through to the end.
            return true;
        },
        [&](const char* data, std::size_t n) {
            if (out.is_open()) {
                out.write(data, static_cast<std::streamsize>(n));
                // The count is added to what `size` already holds, so callers must start it at
                // zero.
                size += static_cast<std::int64_t>(n);
            } else if (field && field->size() < kMaxField) {
                // Takes only what still fits: with 4090 bytes held and 100 arriving, 6 are added
                // and the other 94 dropped.
                field->append(data, std::min(n, kMaxField - field->size()));
            }
            return true;
        });
    // Closing flushes the file, which callers rely on when they hash it right after this returns.
    if (out.is_open()) out.close();
    return ok && sawFile;
}

} // namespace

// Answers the classic list and finalize calls. False means that the request is not for this
// service and the response is untouched; true means that it has been answered, be it with a
// result, a scripted fault or a refusal.
bool BriefingService::handleClassicSOAP(const httplib::Request& request, const std::string& body,
                                        const SampleServerOptions& options, httplib::Response& response) {
    if (request.method != "POST" || !ClassicService::isSOAPPath(request.path)) return false;
    const fs::path folder = fs::path(options.contentRoot) / "briefings";
    std::error_code ec;
    // Without a briefings folder the call is declined before its body is parsed.
    if (!fs::is_directory(folder, ec)) return false;
    auto call = soapCallOf(body);
    if (!call) return false;
    const std::string& name = call->element;
    const std::string& plain = call->function;
    if (plain != "GetBriefings" && plain != "FinalizeBriefing") return false;
    auto& args = call->arguments;
    const std::string route = plain == "GetBriefings" ? "classic-list" : "classic-finalize";
    // The scripted fault comes before the credentials check, so it also answers a call whose
    // credentials would be refused.
    if (auto fault = takeFault(route)) {
        answerScripted(*fault, response);
        return true;
    }
    if (auto code = classicCredentialsError(options, args)) {
        response.status = 500;
        response.set_content(credentialsRefusedEnvelope(kBriefingServiceContract, *code), "text/xml; charset=utf-8");
        return true;
    }
    std::string content;
    if (plain == "FinalizeBriefing") {
        const std::string crID = args["corvaneID"];
        {
            std::lock_guard lock(m_mutex);
            // The arguments are copied so that the password can be dropped before they are stored:
            // classicFinalizations hands these maps out and must not carry it.
            auto recorded = args;
            recorded.erase("password");
            m_classicFinalizations.push_back(std::move(recorded));
            m_finalized.push_back(crID);
            // Moves the change stamp, so that changedSince reports the finalization to a client
            // that asks with an older stamp.
            m_changedAt = nowNanoseconds();
        }
        std::printf("briefing finalized: %s\n", crID.c_str());
        std::fflush(stdout);
        content = "true";
    } else {
        // A call without the argument gives an empty user, which the IsMaster test below has to
        // allow for.
        const std::string user = args["userName"];
        content = "<BriefingDefinitions>";
        // Filled from the definitions and read by the briefings loop further down, so the
        // definitions have to be written first.
        std::map<std::string, std::string> definitionPaths;
        if (auto definitions = readJSON(folder / "definitions.json"); definitions && definitions->contains("definitions"))
            for (const auto& d : (*definitions)["definitions"]) {
                if (!d.is_object() || !d.contains("versions") || !d["versions"].is_array()) continue;
                for (const auto& v : d["versions"]) {
                    // The first "prod" version stands for the definition: the break at the end of
                    // this block skips later ones, and a definition without one is not listed.
                    if (!v.is_object() || textOf(v, "state") != "prod") continue;
                    definitionPaths[textOf(d, "guid")] = textOf(v, "file_name");
                    // With an error code file_size does not throw for a missing package but
                    // returns the largest value of its type, so an error is sent as size 0
                    // instead.
                    std::error_code sizeError;
                    auto size = fs::file_size(folder / "definitions" / (textOf(v, "guid") + ".zip"), sizeError);
                    content += "<BriefingDefinition>" + element("CR_ID", textOf(d, "guid")) +
                               element("PackageHash", textOf(v, "file_hash")) +
                               element("FileServerPath", textOf(v, "file_name")) +
                               element("DisplayName", textOf(d, "name")) +
                               element("CreationDate", "2026-01-01T08:00:00") +
                               element("ModificationDate", "2026-01-01T08:00:00") +
                               element("PackageSize", std::to_string(sizeError ? 0 : size)) + "</BriefingDefinition>";
                    break;
                }
            }
        content += "</BriefingDefinitions><Briefings>";
        if (auto briefings = readJSON(folder / "briefings.json"); briefings && briefings->contains("briefings"))
            for (const auto& b : (*briefings)["briefings"]) {
                if (!b.is_object() || !b.contains("versions") || !b["versions"].is_array()) continue;
                std::string master;
                if (auto it = b.find("master_user"); it != b.end() && it->is_object()) master = textOf(*it, "name");
                // For example "FRA - JFK"; a missing airport leaves its side empty and the dash
                // stays.
                const std::string display = textOf(b, "departure_airport_iata") + " - " + textOf(b, "arrival_airport_iata");
                for (const auto& v : b["versions"]) {
                    if (!v.is_object()) continue;
                    // Each version becomes a Briefing element of its own, so a briefing with three
                    // versions appears three times under the same CR_ID. IsMaster needs a user
                    // that is not empty: without that test a call with no user would count as
                    // master of each briefing that names none. A definition without a recorded
                    // path gives an empty BriefingDefinition element.
                    content += "<Briefing>" + element("CR_ID", textOf(b, "guid")) +
                               element("PackageHash", textOf(v, "file_hash")) +
                               element("IsMaster", !user.empty() && master == user ? "true" : "false") +
                               element("FileServerPath", textOf(v, "file_name")) + element("DisplayName", display) +
                               element("FlightID", textOf(b, "flight_number")) +
                               element("ScheduledTimeOfDeparture", textOf(b, "scheduled_departure_at")) +
                               element("CreationDate", textOf(v, "created_at")) +
                               element("ModificationDate", textOf(v, "modified_at")) +
                               element("PackageSize", std::to_string(v.value("file_size", std::int64_t(0)))) +
                               element("Revision", textOf(v, "revision")) + element("Comment", textOf(v, "comment")) +
                               element("State", "1") +
                               element("BriefingDefinition", definitionPaths[textOf(b, "definition_guid")]) +
                               "</Briefing>";
                }
            }
        content += "</Briefings>";
    }
    // The called element's name is echoed in the response and result elements, so each form of the
    // call gets an answer named after itself.
    response.set_content(soapEnvelope("<" + name + "Response xmlns=\"" + kBriefingServiceContract + "\"><" + name + "Result>" +
                                      content + "</" + name + "Result></" + name + "Response>"),
                         "text/xml; charset=utf-8");
    return true;
}

bool BriefingService::handleClassicDownload(const httplib::Request& request, const fs::path& root,
                                            httplib::Response& response, std::optional<fs::path>& file) {
    static const std::string kPrefix = "/CorvaneDownload/GetBriefing/";
    // The rfind from position 0 is a "starts with" test: it looks for the prefix at the very start
    // only and does not scan the path.
    if (request.method != "GET" || request.path.rfind(kPrefix, 0) != 0) return false;
    const fs::path folder = root / "briefings";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    if (auto fault = takeFault("classic-download")) {
        answerScripted(*fault, response);
        return true;
    }
    // httplib hands the path decoded: the server path as it was sent.
    const std::string serverPath = request.path.substr(kPrefix.size());
    // The path sent is only compared with the file names in the lists and is not joined to a
    // folder, so the package's real location comes from the listed guid.
    auto path = packageOfServerPath(folder, serverPath);
    if (!path || !fs::is_regular_file(*path, ec)) {
        response.status = 907;
        response.set_content("File not found on server", "text/plain");
        return true;
    }
    {
        std::lock_guard lock(m_mutex);
        // Written as the package's guid, "=", and the header's value. The text "-none-" keeps a
        // missing header apart from one that was sent empty.
        m_downloads.push_back(path->stem().string() + "=" +
                              (request.has_header("isArchived") ? request.get_header_value("isArchived")
                                                                : std::string("-none-")));
    }
    // Only the path is handed over; the response gets no content here.
    file = *path;
    return true;
}

// Returns a copy made under the lock, so the caller can walk it while requests go on adding. The
// other accessors below do the same.
std::vector<std::string> BriefingService::receivedConfirmations() const {
    std::lock_guard lock(m_mutex);
    return m_confirmations;
}

std::vector<std::string> BriefingService::briefingDownloads() const {
    std::lock_guard lock(m_mutex);
    return m_downloads;
}

// The guids come in the order in which they were linked. An unknown identifier gives an empty list
// and, through find, leaves no entry behind.
std::vector<std::string> BriefingService::linkedVersions(const std::string& crID) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    if (auto it = m_linked.find(crID); it != m_linked.end())
        for (const auto& l : it->second) out.push_back(l.guid);
    return out;
}

std::vector<std::string> BriefingService::finalizedBriefings() const {
    std::lock_guard lock(m_mutex);
    return m_finalized;
}

// Forgets package uploads, their links and the finalized list. The counter runs on, so an
// identifier from before the reset is not handed out again, and stored files stay on disk.
void BriefingService::resetUploads() {
    std::lock_guard lock(m_mutex);
    m_linked.clear();
    m_finalized.clear();
    m_files.clear();
}

std::vector<std::string> BriefingService::activations() const {
    std::lock_guard lock(m_mutex);
    return m_activations;
}

std::vector<std::map<std::string, std::string>> BriefingService::classicFinalizations() const {
    std::lock_guard lock(m_mutex);
    return m_classicFinalizations;
}

std::vector<BriefingService::DebugFile> BriefingService::debugFiles() const {
    std::lock_guard lock(m_mutex);
    return m_debugFiles;
}

// Common start of the multipart handlers. True means that the response is filled in and the caller
// must return; false guarantees a reader and a multipart body, which lets the callers use *reader
// without a test of their own.
bool BriefingService::answeredBeforeUpload(const std::string& route, const httplib::Request& request,
                                           const httplib::ContentReader* reader, httplib::Response& response) {
    // Reads the body and drops it. On a connection that is kept open, bytes left unread would be
    // taken for the start of the next request.
    auto drain = [&] {
        if (reader) (*reader)([](const char*, std::size_t) { return true; });
    };
    if (auto fault = takeFault(route)) {
        drain();
        answerScripted(*fault, response);
        return true;
    }
    if (!reader || !request.is_multipart_form_data()) {
        drain();
        // The comma runs the reply and then yields true, so the answer and the "handled" result
        // fit in one return. The same form is used throughout below.
        return replyError(response, 400, "No file part"), true;
    }
    return false;
}

std::string BriefingService::uploadName(const std::string& prefix) {
    std::lock_guard lock(m_mutex);
    char number[24];
    // Pads to six digits: with the counter at 7, "attachment-" gives "attachment-000007". The
    // counter is shared by all kinds of upload and link, so numbers within one kind may have gaps.
    // The buffer has room for the 20 digits of the largest 64-bit value.
    std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(++m_counter));
    return prefix + number;
}

std::vector<BriefingService::LinkedDebugFile> BriefingService::linkedDebugFiles() const {
    std::lock_guard lock(m_mutex);
    return m_linkedDebugFiles;
}

std::vector<std::string> BriefingService::systemFileUploads() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    // The order list gives the sequence of arrival. Looking up with at() finds each guid, since
    // handleSystemFileUpload adds to both containers under one lock.
    for (const auto& guid : m_systemFileOrder) names.push_back(m_systemFiles.at(guid).first);
    return names;
}

// First step for a log file: stores it and returns the guid that handleLinkedDebugFile later
// expects as "file_guid".
bool BriefingService::handleSystemFileUpload(const httplib::Request& request, const httplib::ContentReader* reader,
                                             const fs::path& uploads, httplib::Response& response) {
    if (answeredBeforeUpload("systemfile-upload", request, reader, response)) return true;
    const std::string guid = uploadName("5f11e000-0000-4000-8000-");
    const fs::path storedAt = uploads / "systemfile" / (guid + ".bin");
    std::string fileName;
    std::int64_t size = 0;
    if (!receiveUpload(*reader, storedAt, {}, fileName, size)) {
        std::error_code ec;
        // Removes what a broken upload may have left. With the error code it does not throw, even
        // when no file was ever created.
        fs::remove(storedAt, ec);
        return replyError(response, 400, "No file part"), true;
    }
    {
        // Entered only once the file is stored, so a guid found in the table belongs to a finished
        // upload.
        std::lock_guard lock(m_mutex);
        m_systemFiles[guid] = {fileName, size};
        m_systemFileOrder.push_back(guid);
    }
    replyJSON(response, 200, json{{"guid", guid}});
    return true;
}

// Second step for a log file: ties an uploaded guid to a name and type. The body is plain JSON, so
// answeredBeforeUpload, which insists on multipart, cannot be used here.
bool BriefingService::handleLinkedDebugFile(const httplib::ContentReader* reader, httplib::Response& response) {
    if (auto fault = takeFault("debug-linked-file")) {
        if (reader) (*reader)([](const char*, std::size_t) { return true; });
        answerScripted(*fault, response);
        return true;
    }
    std::string body;
    if (reader)
        (*reader)([&](const char* data, std::size_t n) {
            // Keeps at most 65536 bytes but reads on to the end: with 65000 held and 1000
            // arriving, 536 are added. An object cut short this way fails to parse and is refused
            // below.
            if (body.size() < 65536) body.append(data, std::min<std::size_t>(n, 65536 - body.size()));
            return true;
        });
    // The false turns exceptions off: bad JSON comes back as a discarded value, which is tested
    // next, instead of being thrown through the server's handler.
    auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return replyError(response, 400, "Bad body"), true;
    LinkedDebugFile linked;
    linked.name = textOf(parsed, "name");
    linked.type = textOf(parsed, "type");
    linked.fileGuid = textOf(parsed, "file_guid");
    if (linked.name.empty() || linked.type != "IOSDebugLog")
        return replyError(response, 400, "A debug file needs a name and the type IOSDebugLog"), true;
    {
        // Lookup and record share one lock. The file name and size come from the upload's own
        // entry and not from this request.
        std::lock_guard lock(m_mutex);
        auto file = m_systemFiles.find(linked.fileGuid);
        if (file == m_systemFiles.end()) return replyError(response, 400, "Unknown file"), true;
        linked.fileName = file->second.first;
        linked.size = file->second.second;
        m_linkedDebugFiles.push_back(linked);
    }
    // The name is the app's own text: printed as one line whatever it holds.
    std::string shown = linked.name;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, count as
    // less than 0x20 and be blanked. Only this copy is changed; the recorded name stays as it was
    // sent.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    std::printf("debug file linked: %s\n", shown.c_str());
    std::fflush(stdout);
    // The answer repeats the file's guid, as a link has no identifier of its own here.
    replyJSON(response, 200, json{{"guid", linked.fileGuid}});
    return true;
}

bool BriefingService::handleDebugFile(const httplib::Request& request, const httplib::ContentReader* reader,
                                      const fs::path& uploads, httplib::Response& response) {
    if (answeredBeforeUpload("debug-file", request, reader, response)) return true;
    DebugFile received;
    received.storedAt = uploads / "debug-files" / (uploadName("debug-") + ".zip");
    // The map points into `received`, so the name and type land in the record directly while the
    // body is read.
    const bool read = receiveUpload(*reader, received.storedAt, {{"name", &received.name}, {"type", &received.type}},
                                    received.fileName, received.size);
    if (!read || received.name.empty() || received.type.empty()) {
        std::error_code ec;
        fs::remove(received.storedAt, ec);
        return replyError(response, 400, "A debug file needs the fields name and type and a file part"), true;
    }
    // Hashed after receiveUpload has closed the file and before the lock is taken, so a large file
    // does not hold up other requests.
    received.md5 = md5OfFile(received.storedAt);
    std::printf("debug file received: %s\n", received.name.c_str());
    std::fflush(stdout);
    {
        std::lock_guard lock(m_mutex);
        m_debugFiles.push_back(received);
    }
    // The stem drops ".zip", so a file stored as "debug-000003.zip" is reported as "debug-000003".
    replyJSON(response, 200, json{{"guid", received.storedAt.stem().string()}});
    return true;
}

std::vector<BriefingService::Attachment> BriefingService::attachments() const {
    std::lock_guard lock(m_mutex);
    return m_attachments;
}

bool BriefingService::handleAttachment(const httplib::Request& request, const httplib::ContentReader* reader,
                                       const std::string& briefingID, const fs::path& uploads,
                                       httplib::Response& response) {
    if (answeredBeforeUpload("attachment", request, reader, response)) return true;
    Attachment received;
    // Taken from the request's path as it stands; it is not looked up in the briefings list.
    received.briefingID = briefingID;
    received.storedAt = uploads / "briefing-attachments" / uploadName("attachment-");
    const bool read =
        receiveUpload(*reader, received.storedAt,
                      {{"name", &received.name}, {"type", &received.type}, {"comment", &received.comment}},
                      received.fileName, received.size);
    // Type and comment may be missing and stay empty, unlike the debug file's type, which is
    // required.
    if (!read || received.name.empty()) {
        std::error_code ec;
        fs::remove(received.storedAt, ec);
        return replyError(response, 400, "An attachment needs the field name and a file part"), true;
    }
    received.md5 = md5OfFile(received.storedAt);
    std::printf("briefing attachment received: %s\n", received.name.c_str());
    std::fflush(stdout);
    {
        std::lock_guard lock(m_mutex);
        m_attachments.push_back(received);
    }
    // Attachments are stored without an extension, so the whole file name, such as
    // "attachment-000004", serves as the guid.
    replyJSON(response, 200, json{{"guid", received.storedAt.filename().string()}});
    return true;
}

// No value means that there is no briefings folder to speak for. Otherwise the newest of both list
// files and the last change made through requests is compared. With stamps 100, 140 and 120 the
// newest is 140: true for an earlier stamp of 139, false for 140 itself, and true when the client
// has none.
std::optional<bool> BriefingService::changedSince(const fs::path& root, std::optional<std::int64_t> since) const {
    const fs::path folder = root / "briefings";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    std::int64_t stamp = std::max(stampOf(folder / "briefings.json"), stampOf(folder / "definitions.json"));
    {
        std::lock_guard lock(m_mutex);
        stamp = std::max(stamp, m_changedAt);
    }
    return !since || stamp > *since;
}

bool BriefingService::handle(const httplib::Request& request, const httplib::ContentReader* reader,
                             const std::string& service, const fs::path& root, const fs::path& uploads,
                             httplib::Response& response, std::optional<fs::path>& file) {
    // The troubleshooting upload of the briefing list goes to the system-file host.
    if (service == "systemfile" && request.method == "POST" &&
        pathComponents(request.path) == std::vector<std::string>{"debug-files", "new-file"})
        return handleDebugFile(request, reader, uploads, response);
    // The app's log files: each uploaded, then linked as a debug log.
    if (service == "systemfile" && request.method == "POST" &&
        pathComponents(request.path) == std::vector<std::string>{"file-upload"})
        return handleSystemFileUpload(request, reader, uploads, response);
    if (service == "systemfile" && request.method == "POST" &&
        pathComponents(request.path) == std::vector<std::string>{"debug-files", "linked-file"})
        return handleLinkedDebugFile(reader, response);
    if (service != "briefing") return false;
    if (service != "briefing") return false;
    // A briefing page's attachment.
    if (const auto attachment = pathComponents(request.path); request.method == "POST" && attachment.size() == 4 &&
                                                             attachment[0] == "briefings" &&
                                                             attachment[2] == "attachments" &&
                                                             attachment[3] == "new-file")
        return handleAttachment(request, reader, attachment[1], uploads, response);
    // The routes above work without this folder; all those below need it.
    const fs::path folder = root / "briefings";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    auto drain = [&] {
        if (reader) (*reader)([](const char*, std::size_t) { return true; });
    };
    // The comparisons below are exact and case-sensitive, and "Briefings" in the confirmations
    // path has its capital. For definitions/D1/versions/V1/download there are five parts, with
    // "V1" at parts[3].
    const auto parts = pathComponents(request.path);
    const std::string& method = request.method;
    // The name chosen here is also the key for recordQuery and takeFault, so renaming a route
    // changes which scripted fault it meets. A request that matches none returns false with its
    // body unread and nothing recorded.
    std::string route;
    if (method == "GET" && parts == std::vector<std::string>{"definitions"})
        route = "definitions";
    else if (method == "GET" && parts == std::vector<std::string>{"briefings"})
        route = "briefings";
    else if (method == "GET" && parts.size() == 5 && parts[0] == "definitions" && parts[2] == "versions" &&
             parts[4] == "download")
        route = "definition-download";
    else if (method == "GET" && parts.size() == 5 && parts[0] == "briefings" && parts[2] == "versions" &&
             parts[4] == "download")
        route = "briefing-download";
    else if (method == "POST" && parts == std::vector<std::string>{"Briefings", "confirmations"})
        route = "confirmations";
    else if (method == "POST" && parts == std::vector<std::string>{"file-upload"})
        route = "file-upload";
    else if (method == "POST" && parts.size() == 4 && parts[0] == "briefings" && parts[2] == "versions" &&
             parts[3] == "linked-file")
        route = "linked-file";
    else if (method == "PUT" && parts.size() == 3 && parts[0] == "briefings" && parts[2] == "finalize")
        route = "finalize";
    else if (method == "PUT" && parts.size() == 3 && parts[0] == "briefings" && parts[2] == "activate")
        route = "activate";
    else
        return false;

    // Recorded before the fault is taken, so a request that gets a scripted fault is recorded too.
    recordQuery(route, request);
    if (auto fault = takeFault(route)) {
        drain();
        answerScripted(*fault, response);
        return true;
    }

    if (route == "definitions") {
        auto data = readJSON(folder / "definitions.json");
        if (!data || !data->is_object()) return replyError(response, 500, "unreadable definitions"), true;
        // Only the exact value "prod" filters; any other state, or none, gets all versions.
        const bool prodOnly = request.get_param_value("state") == "prod";
        if (prodOnly && data->contains("definitions") && (*data)["definitions"].is_array()) {
            for (auto& definition : (*data)["definitions"]) {
                if (!definition.is_object() || !definition.contains("versions") || !definition["versions"].is_array())
                    continue;
                // A definition without a "prod" version stays in the answer with an empty list.
                // The change is made to the parsed copy, and the file on disk keeps all versions.
                json kept = json::array();
                for (auto& v : definition["versions"])
                    if (v.is_object() && textOf(v, "state") == "prod") kept.push_back(v);
                definition["versions"] = std::move(kept);
            }
        }
        replyJSON(response, 200, *data);
        return true;
    }
    if (route == "briefings") {
        auto data = readJSON(folder / "briefings.json");
        if (!data || !data->is_object() || !data->contains("briefings") || !(*data)["briefings"].is_array())
            return replyError(response, 500, "unreadable briefings"), true;
        // An empty set filters nothing. With both filters given, a briefing has to pass both.
        const auto states = splitBars(request.get_param_value("state"));
        const auto statuses = splitBars(request.get_param_value("status"));
        json kept = json::array();
        // Held while the links are merged in, since another request could add a link or finalize
        // one during the loop.
        std::lock_guard lock(m_mutex);
        for (auto& briefing : (*data)["briefings"]) {
            if (!briefing.is_object()) continue;
            if (!states.empty() && !states.count(textOf(briefing, "state"))) continue;
            if (!statuses.empty() && !statuses.count(textOf(briefing, "status"))) continue;
            if (auto it = m_linked.find(textOf(briefing, "guid")); it != m_linked.end()) {
                // Appending to a value that is neither an array nor null would throw, so a missing
                // or odd "versions" is first made an empty array.
                if (!briefing.contains("versions") || !briefing["versions"].is_array())
                    briefing["versions"] = json::array();
                for (const auto& l : it->second) {
                    json v;
                    v["guid"] = l.guid;
                    v["briefing_guid"] = textOf(briefing, "guid");
                    v["package_type"] = l.packageType;
                    v["revision"] = l.revision;
                    v["comment"] = l.comment;
                    // Built from both guids: briefing "B1" with link "L1" gives "B1-L1.eff".
                    v["file_name"] = textOf(briefing, "guid") + "-" + l.guid + ".eff";
                    v["file_size"] = l.size;
                    v["file_hash"] = l.md5;
                    v["created_at"] = "2026-01-01T00:00:00.0000000Z";
                    v["modified_at"] = "2026-01-01T00:00:00.0000000Z";
                    briefing["versions"].push_back(std::move(v));
                }
                // One finalized version is enough to show the whole briefing as finalized,
                // whatever the list file says.
                if (std::any_of(it->second.begin(), it->second.end(), [](const Linked& l) { return l.finalized; }))
                    briefing["status"] = "finalized";
            }
            // Moving leaves a spent value in the old array, which does no harm because that array
            // is replaced as a whole after the loop.
            kept.push_back(std::move(briefing));
        }
        (*data)["briefings"] = std::move(kept);
        replyJSON(response, 200, *data);
        return true;
    }
    if (route == "definition-download" || route == "briefing-download") {
        // The version id comes from the request and goes into a file path, so it must pass
        // isPlainId first.
        if (!isPlainId(parts[3])) return replyError(response, 404, "No such version"), true;
        // For version "V1" this gives "definitions/V1.zip" or "packages/V1.zip" in the briefings
        // folder.
        const fs::path path = folder / (route == "definition-download" ? "definitions" : "packages") / (parts[3] + ".zip");
        if (!fs::is_regular_file(path, ec)) return replyError(response, 404, "No such version file"), true;
        // Only briefing packages are recorded, in the same "guid=header" form as the classic
        // download, so briefingDownloads lists both kinds alike.
        if (route == "briefing-download") {
            std::lock_guard lock(m_mutex);
            m_downloads.push_back(parts[3] + "=" +
                                  (request.has_header("isArchived") ? request.get_header_value("isArchived")
                                                                    : std::string("-none-")));
        }
        file = path;
        return true;
    }
    if (route == "confirmations") {
        std::string body;
        if (reader)
            (*reader)([&](const char* data, std::size_t n) {
                // The same limit as for a linked debug file: the rest is read but not kept.
                if (body.size() < 65536) body.append(data, std::min<std::size_t>(n, 65536 - body.size()));
                return true;
            });
        auto parsed = json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || textOf(parsed, "version_guid").empty())
            return replyError(response, 400, "Bad confirmation"), true;
        {
            std::lock_guard lock(m_mutex);
            // The text is kept as received, not written out again from the parsed value, so its
            // spacing and key order survive. Only a body with a "version_guid" gets this far.
            m_confirmations.push_back(body);
        }
        replyJSON(response, 200, json{{"confirmed", true}});
        return true;
    }
    if (route == "file-upload") {
        // Tested here rather than through answeredBeforeUpload, because that would ask for a
        // second scripted fault after the one taken above.
        if (!reader || !request.is_multipart_form_data()) {
            drain();
            return replyError(response, 400, "No file part"), true;
        }
        std::string fileGuid;
        {
            std::lock_guard lock(m_mutex);
            char buffer[48];
            // The counter is written as 12 hex digits to fill the last group: 26 becomes
            // "00000000001a". The result is 36 characters long and fits the buffer.
            std::snprintf(buffer, sizeof buffer, "f11e0000-0000-4000-8000-%012llx",
                          static_cast<unsigned long long>(++m_counter));
            fileGuid = buffer;
        }
        const fs::path target = uploads / "briefing" / (fileGuid + ".zip");
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out;
        bool sawFile = false;
        std::int64_t length = 0;
        bool ok = (*reader)(
            [&](const httplib::MultipartFormData& part) {
                if (out.is_open()) out.close();
                // As in receiveUpload, the first "file" part is stored and other parts are read
                // and dropped.
                if (part.name == "file" && !sawFile) {
                    sawFile = true;
                    out.open(target, std::ios::binary | std::ios::trunc);
                }
                return true;
            },
            [&](const char* data, std::size_t n) {
                if (out.is_open()) {
                    out.write(data, static_cast<std::streamsize>(n));
                    length += static_cast<std::int64_t>(n);
                }
                return true;
            });
        // The file has to be closed before it is hashed below, so that all its bytes are on disk.
        if (out.is_open()) out.close();
        if (!ok || !sawFile) {
            fs::remove(target, ec);
            return replyError(response, 400, "No file part"), true;
        }
        {
            // Recorded only after a complete upload, so the linked-file route cannot find the guid
            // of one that failed.
            std::lock_guard lock(m_mutex);
            m_files[fileGuid] = {length, md5OfFile(target)};
        }
        replyJSON(response, 200, json{{"guid", fileGuid}});
        return true;
    }

    // The routes left here, linked-file, finalize and activate, all carry the briefing's
    // identifier as their second part.
    const std::string crID = parts[1];
    if (route == "linked-file") {
        std::string body;
        if (reader)
            (*reader)([&](const char* data, std::size_t n) {
                if (body.size() < 65536) body.append(data, std::min<std::size_t>(n, 65536 - body.size()));
                return true;
            });
        auto parsed = json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) return replyError(response, 400, "Bad body"), true;
        // One lock covers the lookup, the counter and the new link. The mutex is not recursive, so
        // nothing called from here on may lock it again; uploadName does, which rules it out for
        // making this guid.
        std::lock_guard lock(m_mutex);
        auto fileIt = m_files.find(textOf(parsed, "file_guid"));
        if (fileIt == m_files.end()) return replyError(response, 400, "Unknown file"), true;
        Linked linked;
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "1ced0000-0000-4000-8000-%012llx",
                      static_cast<unsigned long long>(++m_counter));
        linked.guid = buffer;
        linked.fileGuid = fileIt->first;
        // Size and hash are copied from the upload, which stays in m_files, so one file can be
        // linked several times and gets a new version guid each time.
        linked.size = fileIt->second.first;
        linked.md5 = fileIt->second.second;
        linked.packageType = textOf(parsed, "package_type");
        linked.revision = textOf(parsed, "revision");
        linked.comment = textOf(parsed, "comment");
        m_linked[crID].push_back(linked);
        // The briefings list now shows another version, so the change stamp has to move with it.
        m_changedAt = nowNanoseconds();
        replyJSON(response, 200, json{{"guid", linked.guid}});
        return true;
    }
    // Finalize and activate take their values from the query, so a body, if there is one, is only
    // read away.
    drain();
    const std::string versionGuid = request.get_param_value("briefingversionguid");
    std::lock_guard lock(m_mutex);
    auto it = m_linked.find(crID);
    // Points into a vector in m_linked, where a later push_back could move the elements, so it is
    // valid only while the lock is held.
    Linked* linked = nullptr;
    if (it != m_linked.end())
        for (auto& l : it->second)
            if (l.guid == versionGuid) linked = &l;
    if (route == "finalize") {
        // The order of the tests decides the answer: an unknown version gives 404 even when the
        // definition version is missing too, and 409 comes only for an otherwise complete request.
        if (!linked) return replyError(response, 404, "No such briefing version"), true;
        if (request.get_param_value("definitionversionguid").empty())
            return replyError(response, 400, "No definition version"), true;
        // A repeated call stops here, so each linked version adds its briefing to m_finalized once
        // at most and does not move the stamp again.
        if (linked->finalized)
            return replyJSON(response, 409, json{{"error", "[110209] Briefing version already finalized"}}), true;
        linked->finalized = true;
        m_finalized.push_back(crID);
        m_changedAt = nowNanoseconds();
        std::printf("briefing finalized: %s\n", crID.c_str());
        std::fflush(stdout);
        replyJSON(response, 200, json::object());
        return true;
    }
    // Activation: any version the briefing has (served or linked) is accepted.
    m_activations.push_back(crID + "=" + versionGuid);
    std::printf("briefing activated: %s\n", crID.c_str());
    std::fflush(stdout);
    // Activation changes nothing in the served lists, yet the stamp moves, so changedSince reports
    // a change after it as well.
    m_changedAt = nowNanoseconds();
    replyJSON(response, 200, json::object());
    return true;
}

} // namespace corvane::sampleserver
