/*
 * Publishes the archives of the content root's "eforms" folder to two kinds of client and takes
 * their forms back. handle sends a request down the classic or the REST branch by whether
 * restService is empty, and returns false for whatever it leaves to its caller. Lists and
 * downloads call definitions anew, so a changed folder shows at the next request; ids stay stable
 * because they are computed from names and bytes, not stored. Uploads of both kinds end in store,
 * which writes the file, then records its name. That list of names is the one piece of shared
 * state, guarded by m_mutex.
 */
#include "EFormService.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "ClassicService.h"
#include "ScriptedReplies.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace fs = std::filesystem;

namespace corvane::sampleserver {

namespace {

using json = nlohmann::json;

// Default namespace of the SOAP result, and also passed on for the credentials refusal, so that
// both replies carry the same one.
constexpr const char* kEFormContract = "http://corvane.example.com/";
// Every definition was made at this moment: the second-generation list
// matches a template by its id and this date.
constexpr const char* kEFormCreatedAt = "2026-01-01T08:00:00.000Z";

// Writes two lower-case digits for each byte, high half first: 0x0A becomes "0a". The result is
// thus twice as long as the digest.
std::string eFormHex(const unsigned char* md, unsigned int length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// Gives 32 hex digits, since an MD5 digest has 16 bytes. eFormGuidOf cuts its text at fixed places
// and relies on that length.
std::string eFormMD5(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_md5(), nullptr);
    return eFormHex(md, length);
}

// Binary mode keeps the bytes unchanged, so the hash and size taken from them agree with what a
// download sends. A file that can't be opened reads as an empty string.
std::string eFormReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A GUID-shaped id made from a name: the same name always gives the same id.
std::string eFormGuidOf(const std::string& name) {
    // The 32 digits are cut into groups of 8, 4, 4, 4 and 12, the last being all that remains from
    // position 20.
    std::string h = eFormMD5(name);
    for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Escapes the value but not the name, so callers must pass a valid element name.
std::string eFormElement(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + base::XMLWriter::escapeText(value) + "</" + name + ">";
}

// Accepts exactly one path component, because store joins the name to its folder: "Form.zip"
// passes, while "a/Form.zip", ".." and an empty name don't. The backslash is refused too, as it
// separates folders on Windows.
bool eFormSingleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The classic header credentials: 905 user, 906 password, 908 tenant.
bool eFormHeadersAccepted(const httplib::Request& request, const SampleServerOptions& options,
                            httplib::Response& response) {
    // Zero stands for accepted. User and password are judged before the tenant, so a request wrong
    // in both gets the credentials code, not 908. A request without a tenant header passes even
    // when a tenant is configured.
    int code = 0;
    if (int refusal = options.credentialsRefusal(request.get_header_value("user"), request.get_header_value("password")))
        code = refusal;
    else if (options.tenant && request.has_header("tenant") && request.get_header_value("tenant") != *options.tenant)
        code = 908;
    if (!code) return true;
    response.status = code;
    response.set_content("Credentials refused", "text/plain");
    return false;
}

// Reads and discards the body of a request that is being refused, so its bytes don't stay on the
// connection ahead of the next request. Without a reader there is nothing to do.
void eFormDrain(const httplib::ContentReader* reader) {
    if (reader) (*reader)([](const char*, std::size_t) { return true; });
}

} // namespace

// Reads and hashes each archive in full on every call, with no cache to invalidate. A missing
// folder gives an empty list, not an error.
std::vector<EFormService::Definition> EFormService::definitions(const fs::path& root) {
    std::vector<Definition> out;
    std::error_code ec;
    const fs::path folder = root / "eforms";
    if (!fs::is_directory(folder, ec)) return out;
    // With the error_code forms, a failure to open or advance the directory ends the loop and
    // keeps the definitions gathered so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The comparison is case-sensitive: "Form.zip" is listed and "Form.ZIP" is skipped.
        if (!it->is_regular_file() || it->path().extension() != ".zip") continue;
        Definition d;
        d.file = it->path();
        d.serverPath = it->path().filename().string();
        d.name = it->path().stem().string();
        d.guid = eFormGuidOf(d.name);
        const std::string bytes = eFormReadAll(d.file);
        d.fileHash = eFormMD5(bytes);
        // Made from the hash text, so it changes with the archive's contents, whereas guid depends
        // on the name alone and survives a replaced archive.
        d.fileGuid = eFormGuidOf(d.fileHash);
        d.size = static_cast<std::int64_t>(bytes.size());
        out.push_back(std::move(d));
    }
    // Directory order is unspecified; sorting by name gives repeated lists the same order.
    std::sort(out.begin(), out.end(), [](const Definition& a, const Definition& b) { return a.name < b.name; });
    return out;
}

std::vector<std::string> EFormService::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

// Returns true on failure as well, since a 500 is also an answer. The name must already have
// passed eFormSingleName. asJSON chooses both the target folder and the form of the reply.
bool EFormService::store(const httplib::Request& request, const httplib::ContentReader& reader, const std::string& name,
                         const fs::path& uploads, httplib::Response& response, bool asJSON) {
    std::string body;
    reader([&](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
    });
    (void)request;
    // Where the server's other uploads go: PutData's beside them, a REST
    // upload in its service's folder.
    const fs::path folder = asJSON ? uploads / "eform" : uploads;
    // The result isn't examined here: if the folder can't be made, opening the partial file fails
    // below and the reply is 500.
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The body is written under a temporary name, ".Form.zip.part" for "Form.zip", and then
    // renamed, so whoever watches the folder doesn't meet a half-written file under the final
    // name.
    const fs::path partial = folder / ("." + name + ".part");
    {
        // The enclosing block closes the stream before the rename.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        if (!out.good()) {
            response.status = 500;
            return true;
        }
    }
    fs::rename(partial, folder / name, ec);
    if (ec) {
        response.status = 500;
        return true;
    }
    {
        // Reached only after the rename has succeeded, so received() lists no failed upload.
        std::lock_guard lock(m_mutex);
        m_received.push_back(name);
    }
    std::printf("eReport received: %s\n", name.c_str());
    // Flushed at once, because output to a pipe is otherwise held back until the buffer fills.
    std::fflush(stdout);
    const std::string hash = eFormMD5(body);
    if (asJSON)
        response.set_content(json{{"fileHash", hash}}.dump(), "application/json");
    else
        response.set_content(hash, "text/plain");
    return true;
}

bool EFormService::handle(const httplib::Request& request, const httplib::ContentReader* reader,
                          const std::string& soapBody, const std::string& restService,
                          const SampleServerOptions& options, const fs::path& uploads, httplib::Response& response) {
    const fs::path root = options.contentRoot;
    if (restService.empty()) {
        // Classic SOAP: the definitions list.
        if (request.method == "POST" && ClassicService::isSOAPPath(request.path) && !soapBody.empty()) {
            // call->function decides whether the call belongs here, while call->element names the
            // reply's elements.
            auto call = soapCallOf(soapBody);
            if (!call || call->function != "GetDefinitionsAndReportsXML") return false;
            const std::string& name = call->element;
            const auto& args = call->arguments;
            if (auto code = classicCredentialsError(options, args)) {
                // The HTTP status is 500 for each refusal; the particular code travels inside the
                // envelope.
                response.status = 500;
                response.set_content(credentialsRefusedEnvelope(kEFormContract, *code), "text/xml; charset=utf-8");
                return true;
            }
            std::string content = "<Definitions>";
            // eFormElement has escaped the values, so the finished content goes into the envelope
            // as markup and must not be escaped again.
            for (const auto& d : definitions(root))
                content += "<Definition>" + eFormElement("GUID", d.guid) + eFormElement("Name", d.name) +
                           eFormElement("FileServerPath", d.serverPath) + eFormElement("FileHash", d.fileHash) + "</Definition>";
            content += "</Definitions><Reports/>";
            response.set_content(soapEnvelope("<" + name + "Response xmlns=\"" + kEFormContract + "\"><" + name +
                                              "Result>" + content + "</" + name + "Result></" + name + "Response>"),
                                 "text/xml; charset=utf-8");
            return true;
        }
        static const std::string kDownload = "/CorvaneDownload/GetReportDefinitions/";
        // rfind with position 0 tests for a prefix: it can match only at the start of the path.
        if (request.method == "GET" && request.path.rfind(kDownload, 0) == 0) {
            if (!eFormHeadersAccepted(request, options, response)) return true;
            // httplib hands the path decoded: the server path as it was sent.
            const std::string serverPath = request.path.substr(kDownload.size());
            // The requested path is compared with the listed file names and never joined to the
            // folder, so anything but a listed archive gets 907.
            for (const auto& d : definitions(root))
                if (d.serverPath == serverPath) {
                    response.set_content(eFormReadAll(d.file), "application/zip");
                    return true;
                }
            response.status = 907;
            response.set_content("File not found on server", "text/plain");
            return true;
        }
        if (request.method == "PUT" && request.path == "/CorvaneDownload/PutData" && reader &&
            request.get_header_value("PutType") == "EReport") {
            if (!eFormHeadersAccepted(request, options, response)) {
                eFormDrain(reader);
                return true;
            }
            const std::string name = request.get_header_value("FileName");
            if (!eFormSingleName(name)) {
                eFormDrain(reader);
                response.status = 400;
                response.set_content("Bad FileName", "text/plain");
                return true;
            }
            return store(request, *reader, name, uploads, response, false);
        }
        return false;
    }
    // Returns before the body is touched, so the caller can still read it for another service.
    if (restService != "eform") return false;
    // Without a configured token the check is skipped. It comes before the path is examined, so an
    // unknown path with a wrong token gets 401 instead of false.
    if (options.bearerToken && request.get_header_value("Authorization") != "Bearer " + *options.bearerToken) {
        eFormDrain(reader);
        response.status = 401;
        response.set_content("{\"error\":\"[401] Unauthorized\"}", "application/json");
        return true;
    }
    const auto parts = pathComponents(request.path);
    if (request.method == "GET" && parts.size() == 1 && parts[0] == "eforms") {
        json list = json::array();
        // lastVersionId repeats fileGuid: replacing an archive's contents changes both, while id
        // stays the same.
        for (const auto& d : definitions(root))
            list.push_back({{"id", d.guid},
                            {"displayName", d.name},
                            {"fileHash", d.fileHash},
                            {"fileGuid", d.fileGuid},
                            {"sourceFileName", d.serverPath},
                            {"fileSize", d.size},
                            {"createdAt", kEFormCreatedAt},
                            {"lastVersionId", d.fileGuid}});
        response.set_content(json{{"eforms", list}}.dump(), "application/json");
        return true;
    }
    // For "/eforms/G/files/F/download" parts[1] is G and parts[3] is F. Both must match the
    // current archive, so a file id from a list made before the archive changed gets 404.
    if (request.method == "GET" && parts.size() == 5 && parts[0] == "eforms" && parts[2] == "files" &&
        parts[4] == "download") {
        for (const auto& d : definitions(root))
            if (d.guid == parts[1] && d.fileGuid == parts[3]) {
                response.set_content(eFormReadAll(d.file), "application/zip");
                return true;
            }
        response.status = 404;
        response.set_content("{\"error\":\"[404] Not found\"}", "application/json");
        return true;
    }
    if (request.method == "POST" && parts.size() == 3 && parts[0] == "eforms" && parts[2] == "submissions" && reader) {
        const std::string name = request.get_header_value("FileName");
        if (!eFormSingleName(name)) {
            eFormDrain(reader);
            response.status = 400;
            response.set_content("{\"error\":\"[400] Bad FileName\"}", "application/json");
            return true;
        }
        return store(request, *reader, name, uploads, response, true);
    }
    return false;
}

} // namespace corvane::sampleserver
