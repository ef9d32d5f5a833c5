/*
 * Answers HTTP or HTTPS requests on loopback by sending each one along a fixed chain of handlers
 * until one takes it. Impl::handle runs that chain: scripted replies first, then login and page
 * routes, then the services, and last plain files and uploads. The Host header picks the branch,
 * since a host such as news.acme.localhost ends in handleREST and other hosts in the classic
 * paths. Handlers run on the server's threads and share Impl's state, part of it guarded by its
 * mutex. start() binds before it launches the listening thread, and stop() wakes waiting handlers
 * before it joins that thread.
 */
#include "SampleServer.h"
#include "BriefingHistoryService.h"
#include "BriefingService.h"
#include "ConfirmationLedger.h"
#include "DocumentService.h"
#include "EFormService.h"
#include "EnvironmentService.h"
#include "IdentityProvider.h"
#include "NewsService.h"
#include "ScriptedReplies.h"
#include "SystemFileService.h"
#include "TestPages.h"
#include "WeblinkService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::sampleserver {

namespace fs = std::filesystem;

// Answers 0 when the credentials are accepted, otherwise the status to send: 906 for a wrong
// password, 905 for an unknown user.
int SampleServerOptions::credentialsRefusal(const std::string& sentUser, const std::string& sentPassword) const {
    // Without a configured user any name passes, and the password counts only when one is
    // configured.
    if (!user) return password && sentPassword != *password ? 906 : 0;
    if (sentUser == *user) return password && sentPassword != *password ? 906 : 0;
    // Reached only when a main user is set and the name sent is not that one. The first entry with
    // the name decides, and its password is always compared, while the main user may have none.
    for (const auto& [name, secret] : otherUsers)
        if (sentUser == name) return sentPassword == secret ? 0 : 906;
    return 905;
}

namespace {

// The most that serveFile reads into memory for one piece of a file.
constexpr std::size_t kChunk = 256 * 1024;

std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // The high half of the byte comes first, so 0x3f becomes "3f" and a 16-byte MD5 becomes 32
        // characters.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Owns one OpenSSL digest context from construction to destruction, so a body can be hashed piece
// by piece while it is written to disk. hexDigest() finalises the context and therefore comes
// once, after the last update().
class MD5Stream {
public:
    MD5Stream() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr); }
    ~MD5Stream() { EVP_MD_CTX_free(m_ctx); }
    void update(const char* data, std::size_t n) { EVP_DigestUpdate(m_ctx, data, n); }
    std::string hexDigest() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx, md, &len);
        return hex(md, len);
    }

private:
    EVP_MD_CTX* m_ctx;
};

// A relative path from a request, kept inside `root`; none when it tries to leave.
std::optional<fs::path> resolveInside(const fs::path& root, const std::string& relative) {
    // A NUL inside the name would end the path early once it reaches the system calls, so the file
    // opened would not be the one checked here.
    if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
    fs::path rel(relative);
    // Request paths begin with "/", and joining an absolute path to `root` would replace `root`
    // altogether. "/users/me" becomes "users/me" first.
    if (rel.is_absolute()) rel = rel.relative_path();
    // Refuses each path with a ".." component, even one such as "a/../b" that would end up inside
    // the root.
    for (const auto& part : rel)
        if (part == ".." ) return std::nullopt;
    fs::path full = (root / rel).lexically_normal();
    auto r = root.lexically_normal().string();
    if (full.string().rfind(r, 0) != 0) return std::nullopt;
    return full;
}

// Tells whether a name sent by a client can be joined to a folder as one file directly in it. Both
// upload routes ask this before they open a file under such a name.
bool isSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The comparison is case-sensitive, so "plan.PDF" gets the general binary type and "plan.pdf" the
// PDF one.
std::string contentTypeFor(const fs::path& p) {
    auto ext = p.extension().string();
    if (ext == ".json") return "application/json";
    if (ext == ".xml") return "application/xml";
    if (ext == ".pdf") return "application/pdf";
    if (ext == ".txt") return "text/plain";
    if (ext == ".html") return "text/html";
    if (ext == ".zip") return "application/zip";
    return "application/octet-stream";
}

// Serves a file in chunks so that memory stays flat whatever its size.
void serveFile(httplib::Response& res, const fs::path& path) {
    // The error_code overload reports a missing or unreadable file as a value instead of throwing
    // out of the handler.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) {
        res.status = 500;
        return;
    }
    // The provider below runs after this function has returned, so it must share ownership of the
    // open stream. The shared_ptr also keeps the lambda copyable, which std::function requires.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.status = 200;
    // The size is announced up front, and the library then asks for the body from rising offsets
    // until that many bytes are sent.
    res.set_content_provider(
        static_cast<std::size_t>(size), contentTypeFor(path),
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // `length` is what remains of the body. A file of 600 KiB thus goes out as pieces of
            // 256, 256 and 88 KiB when each read is filled.
            std::vector<char> buf(std::min(length, kChunk));
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
            auto got = static_cast<std::size_t>(file->gcount());
            // Nothing read means the file became shorter than the announced size. Answering false
            // breaks the reply off, where claiming success would have the library ask for the same
            // offset again.
            if (got == 0) return false;
            return sink.write(buf.data(), got);
        });
}

} // namespace

// Holds everything that request handlers share. `mutex` guards `stopping`, `scripts`,
// `permissions` and `received`; it is not recursive, so no caller may hold it when calling
// delay(), takeScript() or record().
struct SampleServer::Impl {
    SampleServerOptions options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Set by the listening thread when its accept loop returns, so that start() does not wait for
    // ever on a loop that ended at once.
    std::atomic<bool> listenEnded{false};
    int port = 0;

    std::mutex mutex;
    std::condition_variable stopCv;
    bool stopping = false;
    struct Script {
        std::string method;
        ScriptedReply reply;
        int used = 0;
    };
    // Keyed by path. Entries with an equal key keep the order in which they were added, and
    // takeScript relies on that order.
    std::multimap<std::string, Script> scripts;
    // Bearer token -> the body of its user's permissions reply.
    std::map<std::string, std::string> permissions;
    std::atomic<double> globalDelay{0}; // read by every request without the lock
    std::vector<ReceivedRequest> received;
    // Before the services that hold it, so that it outlives them.
    ConfirmationLedger confirmations;
    ClassicService classic;
    EnvironmentService environment;
    BriefingHistoryService briefingHistory;
    DocumentService documents;
    SystemFileService systemFiles;
    TestPages testPages;
    BriefingService briefings;
    WeblinkService weblinks;
    EFormService eForms;
    NewsService news;
    IdentityProvider identity;

    // -1 stands for no reset listener; resetPort() and stop() both decide by it.
    int resetSocket = -1;
    int resetPortNumber = 0;
    std::thread resetThread;

    fs::path root() const { return fs::path(options.contentRoot); }
    fs::path uploads() const {
        return options.uploadFolder.empty() ? root() / "uploads" : fs::path(options.uploadFolder);
    }

    // Waits, ending early when the server stops.
    void delay(double seconds) {
        if (seconds <= 0) return;
        // wait_for gives the mutex up while it waits, so other requests go on. The predicate is
        // checked before the wait too, so a handler that arrives after stop() began does not wait
        // at all.
        std::unique_lock lock(mutex);
        stopCv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping; });
    }

    // Finds the first script added for the path that fits the method and has uses left, and spends
    // one use. Search and count share one lock, so two requests at the same time cannot both take
    // the last use.
    std::optional<ScriptedReply> takeScript(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        auto range = scripts.equal_range(path);
        for (auto it = range.first; it != range.second; ++it) {
            auto& s = it->second;
            // A script with an empty method answers every method.
            if (!s.method.empty() && s.method != method) continue;
            // Spent scripts stay in the map and are passed over. Two scripts for one path with
            // `times` 1 each answer the first and second request in turn, and the third goes to
            // the normal handlers.
            if (s.reply.times > 0 && s.used >= s.reply.times) continue;
            ++s.used;
            return s.reply;
        }
        return std::nullopt;
    }

    // Sends a scripted reply after its own delay, which comes on top of the global one: 0.5 s
    // global and 2 s scripted make 2.5 s.
    void answerScript(const ScriptedReply& reply, httplib::Response& res) {
        delay(reply.delaySeconds);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.truncateAfter) {
            res.set_content(reply.body, reply.contentType);
            return;
        }
        // The provider outlives this call and the caller's `reply`, so it needs a body of its own.
        auto body = std::make_shared<std::string>(reply.body);
        // Caps the cut at the body's size, so that a larger value sends the whole body and never
        // reads past its end.
        std::size_t cut = std::min(*reply.truncateAfter, body->size());
        // Announces the full size but stops at `cut`. With a body of 100 bytes and a cut at 40,
        // the client is promised 100, receives 40 and then sees the connection close.
        res.set_content_provider(body->size(), reply.contentType,
                                 [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (offset >= cut) return false; // closes the connection mid-body
                                     std::size_t n = std::min(length, cut - offset);
                                     return sink.write(body->data() + offset, n);
                                 });
    }

    // Classic credentials: 905 unknown user, 906 wrong password, 908 wrong tenant.
    bool checkClassicCredentials(const httplib::Request& req, httplib::Response& res) {
        // A refusal of 0 counts as false and lets the request go on to the tenant check.
        if (int refusal = options.credentialsRefusal(req.get_header_value("user"), req.get_header_value("password"))) {
            res.status = refusal;
            res.set_content(refusal == 905 ? "User does not exist" : "Wrong password", "text/plain");
            return false;
        }
        // A request that sends no tenant header passes; only a header that differs from the
        // configured tenant is refused.
        if (options.tenant && req.has_header("tenant") && req.get_header_value("tenant") != *options.tenant) {
            res.status = 908;
            res.set_content("Wrong tenant", "text/plain");
            return false;
        }
        return true;
    }

    // Notes a request for receivedRequests(). The length is given by the caller, since the
    // handlers read the body themselves; most branches that discard a body pass 0.
    void record(const httplib::Request& req, std::int64_t bodyLength) {
        if (!options.recordRequests) return;
        ReceivedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.host = req.get_header_value("Host");
        // When a header is repeated, the last value replaces the earlier ones.
        for (const auto& [k, v] : req.headers) r.headers[k] = v;
        r.bodyLength = bodyLength;
        // The entry is built before the lock is taken, so other handlers wait only for the push.
        std::lock_guard lock(mutex);
        received.push_back(std::move(r));
    }

    // Reads the request body into `path`, answering its MD5.
    std::optional<std::string> receiveToFile(const httplib::Request& req, const httplib::ContentReader& reader,
                                             const fs::path& path, std::int64_t& length) {
        // The body goes to a ".part" file beside the target and is renamed once complete, so a
        // broken upload never appears under the final name or damages an earlier file there.
        // Answers none when the file cannot be opened, the body breaks off, or writing or renaming
        // fails.
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        fs::path partial = path;
        partial += ".part";
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return std::nullopt;
        MD5Stream md5;
        length = 0;
        bool ok = reader([&](const char* data, std::size_t n) {
            out.write(data, static_cast<std::streamsize>(n));
            md5.update(data, n);
            length += static_cast<std::int64_t>(n);
            // A failed write, such as on a full disk, turns the stream false and makes the reader
            // stop.
            return static_cast<bool>(out);
        });
        // Closing flushes what is still buffered and can itself fail, so the stream is checked
        // only afterwards.
        out.close();
        if (!ok || !out) {
            fs::remove(partial, ec);
            return std::nullopt;
        }
        fs::rename(partial, path, ec);
        if (ec) return std::nullopt;
        return md5.hexDigest();
    }

    // "<service>.<tenant>.<rest of host>" -> service and tenant.
    static std::optional<std::pair<std::string, std::string>> restHost(const std::string& hostHeader) {
        // Cuts the port off. Without a colon rfind gives npos and the whole header is kept.
        // "news.acme.localhost:8080" becomes "news.acme.localhost", which yields the service
        // "news" and the tenant "acme".
        std::string host = hostHeader.substr(0, hostHeader.rfind(':'));
        // A bracketed IPv6 address is never a service host.
        if (!hostHeader.empty() && hostHeader.front() == '[') return std::nullopt;
        auto first = host.find('.');
        if (first == std::string::npos) return std::nullopt;
        auto second = host.find('.', first + 1);
        if (second == std::string::npos) return std::nullopt;
        std::string service = host.substr(0, first);
        std::string tenant = host.substr(first + 1, second - first - 1);
        static const char* kServices[] = {"document", "eform",      "briefing", "notification", "news",
                                          "weblink",  "systemfile", "identity", "environment"};
        for (const char* s : kServices)
            if (service == s) return std::make_pair(service, tenant);
        return std::nullopt;
    }

    // Takes one request through the chain, in which the first handler to accept it ends the
    // search, so moving a block changes which one wins. `reader` is null for GET and DELETE. A
    // request body can be read only once, so a block that reads it must either answer or pass on
    // what it read.
    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        delay(globalDelay);
        auto script = takeScript(req.method, req.path);
        // A wait-only script slows the request down but leaves the answer to the normal handlers,
        // so it is dropped after its delay.
        if (script && script->waitOnly) {
            delay(script->delaySeconds);
            script.reset();
        }
        if (script) {
            // Reads the body off and discards it; bytes left on a kept-alive connection would
            // otherwise be taken for the next request.
            if (reader) (*reader)([](const char*, std::size_t) { return true; });
            record(req, 0);
            answerScript(*script, res);
            return;
        }
        // The login paths count only on a host that names no service, so the same path on a
        // service host goes on to the services.
        if (!restHost(req.get_header_value("Host")) &&
            req.path.rfind(std::string(IdentityProvider::kRealmPath) + "/", 0) == 0) {
            // A login form or a token request: a few hundred bytes.
            std::string form;
            bool fits = true;
            if (reader)
                (*reader)([&](const char* data, std::size_t n) {
                    // Beyond 64 KiB the rest is still read but no longer stored, so the connection
                    // is left at the end of the body when the 413 goes out. `fits` never turns
                    // true again.
                    if (form.size() + n > 64 * 1024) fits = false;
                    if (fits) form.append(data, n);
                    return true;
                });
            record(req, static_cast<std::int64_t>(form.size()));
            if (!fits) {
                res.status = 413;
                res.set_content("Too large", "text/plain");
                return;
            }
            // Built from the Host header the client sent, unlike the base further down, which uses
            // the configured host and port.
            std::string base = std::string(options.tls ? "https" : "http") + "://" + req.get_header_value("Host");
            identity.handle(req, form, options, base, res);
            return;
        }
        if (!restHost(req.get_header_value("Host")) && (weblinks.handlePage(req, res) || testPages.handle(req, res))) {
            if (reader) (*reader)([](const char*, std::size_t) { return true; });
            record(req, 0);
            return;
        }
        {
            // The SOAP body is read here once and handed to each service in turn as text. For
            // other requests it stays empty and the body unread.
            auto rest = restHost(req.get_header_value("Host"));
            std::string soapBody;
            if (!rest && req.method == "POST" && ClassicService::isSOAPPath(req.path) && reader)
                (*reader)([&](const char* data, std::size_t n) {
                    soapBody.append(data, n);
                    return true;
                });
            std::string base = std::string(options.tls ? "https" : "http") + "://" + options.host + ":" +
                               std::to_string(port);
            // An empty service name tells the handler that the request came to a classic host. The
            // reader goes along because a REST body has not been read yet.
            if (eForms.handle(req, reader, soapBody, rest ? rest->first : std::string(), options, uploads(), res)) {
                record(req, static_cast<std::int64_t>(soapBody.size()));
                return;
            }
            // The content folder's catalogue, when it has one, stands before
            // the applications list a test scripted.
            if ((!rest && weblinks.handleClassicSOAP(req, soapBody, options, base, res)) ||
                environment.handle(req, reader, soapBody, rest ? rest->first : std::string(), options, res)) {
                record(req, static_cast<std::int64_t>(soapBody.size()));
                return;
            }
            // The more specific SOAP handlers are asked before `classic`, so a call that several
            // of them could answer goes to the earliest in this order.
            if (!rest && news.handleClassicSOAP(req, soapBody, options, res)) {
                record(req, static_cast<std::int64_t>(soapBody.size()));
                return;
            }
            if (!rest && briefings.handleClassicSOAP(req, soapBody, options, res)) {
                record(req, static_cast<std::int64_t>(soapBody.size()));
                return;
            }
            if (!rest && briefingHistory.handle(req, soapBody, options, res)) {
                record(req, static_cast<std::int64_t>(soapBody.size()));
                return;
            }
            if (classic.handle(req, soapBody, rest ? rest->first : std::string(), options, base, res)) {
                record(req, static_cast<std::int64_t>(soapBody.size()));
                return;
            }
        }
        // Requests to service hosts end in here, so the paths below are reached only through a
        // classic host.
        if (auto rest = restHost(req.get_header_value("Host"))) {
            handleREST(req, res, reader, rest->first, rest->second);
            return;
        }
        static const std::string kGetFile = "/CorvaneDownload/GetFile/";
        static const std::string kGetDocs = "/CorvaneDownload/GetDocs/";
        // The two "/test/" routes exist only with `testHooks` set; otherwise their paths fall
        // through like unknown ones.
        if (options.testHooks && req.method == "GET" && req.path == "/test/status-checks") {
            record(req, 0);
            res.set_content(std::to_string(classic.callCount("CheckStatus")), "text/plain");
            return;
        }
        if (options.testHooks && req.method == "POST" && req.path == "/test/status-message") {
            std::string entry;
            if (reader)
                (*reader)([&](const char* data, std::size_t n) {
                    // A status message is small; more is not one.
                    if (entry.size() + n > 64 * 1024) return false;
                    entry.append(data, n);
                    return true;
                });
            record(req, static_cast<std::int64_t>(entry.size()));
            auto classicMessage = NewsService::classicStatusMessageOf(
                entry, [this](const std::string& id) { return documents.documentDisplayName(root(), id); });
            // The classic form is checked first, and the short circuit keeps an entry without one
            // out of the news. The classic queue is filled only after both steps succeed, so a
            // message reaches both lists or neither.
            if (!classicMessage || !news.addStatusMessage(entry)) {
                res.status = 400;
                res.set_content("not a status message", "text/plain");
                return;
            }
            classic.queueStatusMessage(std::move(*classicMessage));
            res.set_content("queued", "text/plain");
            return;
        }
        if (req.method == "GET" && req.path == "/status") {
            record(req, 0);
            res.set_content("OK", "text/plain");
            return;
        }
        if (req.method == "GET" && req.path.rfind("/CorvaneDownload/GetBriefing/", 0) == 0) {
            record(req, 0);
            if (!checkClassicCredentials(req, res)) return;
            std::optional<fs::path> file;
            if (briefings.handleClassicDownload(req, root(), res, file)) {
                if (file) serveFile(res, *file);
                return;
            }
        }
        // Both prefixes lead to the same content folder and the same lookup.
        if (req.method == "GET" && (req.path.rfind(kGetFile, 0) == 0 || req.path.rfind(kGetDocs, 0) == 0)) {
            record(req, 0);
            if (!checkClassicCredentials(req, res)) return;
            // The handler can take the request without naming a file, having filled in the
            // response itself; only a named file is sent here.
            if (std::optional<fs::path> assets; systemFiles.handleClassicAssets(req, root(), res, assets)) {
                if (assets) serveFile(res, *assets);
                return;
            }
            // Removes whichever prefix matched, so "/CorvaneDownload/GetFile/a/b.pdf" leaves
            // "a/b.pdf".
            std::string rel = req.path.substr(req.path.rfind(kGetFile, 0) == 0 ? kGetFile.size() : kGetDocs.size());
            auto file = resolveInside(root(), rel);
            // A refused path and a missing file get the same 907, so the client cannot tell them
            // apart.
            if (!file || !fs::is_regular_file(*file)) {
                res.status = 907;
                res.set_content("File not found on server", "text/plain");
                return;
            }
            serveFile(res, *file);
            return;
        }
        if (req.method == "PUT" && req.path == "/CorvaneDownload/PutData" && reader) {
            // The refusal is already in `res` when the body is read off, and the upload is not
            // written to disk.
            if (!checkClassicCredentials(req, res)) {
                (*reader)([](const char*, std::size_t) { return true; });
                record(req, 0);
                return;
            }
            std::string name = req.get_header_value("FileName");
            // The name is joined to the upload folder, so it must be a single component: "a/b" or
            // ".." is answered with 400.
            if (!isSingleComponent(name)) {
                (*reader)([](const char*, std::size_t) { return true; });
                record(req, 0);
                res.status = 400;
                res.set_content("Bad FileName", "text/plain");
                return;
            }
            std::int64_t length = 0;
            auto md5 = receiveToFile(req, *reader, uploads() / name, length);
            record(req, length);
            if (!md5) {
                res.status = 500;
                return;
            }
            // The client gets the MD5 of the bytes that arrived and can compare it with its own.
            res.set_content(*md5, "text/plain");
            return;
        }
        if (reader) (*reader)([](const char*, std::size_t) { return true; });
        record(req, 0);
        res.status = 404;
        res.set_content("Not found", "text/plain");
    }

    // Serves a request whose host names a service. The checks come in the order permissions,
    // token, tenant, so a wrong token on a wrong tenant gives 401 and not 908. After them the
    // services are asked, and last the files under "rest".
    void handleREST(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                    const std::string& service, const std::string& tenant) {
        auto drain = [&] {
            if (reader) (*reader)([](const char*, std::size_t) { return true; });
        };
        // Stands before the token check because a token given to setPermissions need not be the
        // configured bearer token. Without an entry, or with another tenant, the request goes on
        // through the normal checks.
        if (service == "identity" && req.method == "GET" && req.path == "/permissions") {
            std::optional<std::string> body;
            {
                // The reply is copied out and the lock released at the end of this block, since
                // record() takes the same mutex.
                std::lock_guard lock(mutex);
                auto it = permissions.find(req.get_header_value("Authorization"));
                if (it != permissions.end()) body = it->second;
            }
            if (body && (!options.tenant || tenant == *options.tenant)) {
                record(req, 0);
                res.set_content(*body, "application/json");
                return;
            }
        }
        // A token that the identity provider recognises is accepted in place of the fixed one.
        // With no `bearerToken` configured, this check lets every request through.
        const auto tokenUser = identity.userOfAuthorization(req.get_header_value("Authorization"));
        if (options.bearerToken && !tokenUser && req.get_header_value("Authorization") != "Bearer " + *options.bearerToken) {
            drain();
            record(req, 0);
            res.status = 401;
            res.set_content("{\"error\":\"[401] Unauthorized\"}", "application/json");
            return;
        }
        // The tenant compared here comes from the host name, not from a header as in the classic
        // check.
        if (options.tenant && tenant != *options.tenant) {
            drain();
            record(req, 0);
            res.status = 908;
            res.set_content("Wrong Tenant", "text/plain");
            return;
        }
        // The content folder's own "users/me", when it has one, stands first.
        if (service == "identity" && req.method == "GET" && (req.path == "/users/me" || req.path == "/users/me/") &&
            !fs::is_regular_file(root() / "rest" / "identity" / "users" / "me") &&
            !fs::is_regular_file(root() / "rest" / "identity" / "users" / "me.json")) {
            drain();
            record(req, 0);
            // A token of the provider names its user; the fixed token of a
            // test, the server's first user.
            const std::string user = tokenUser ? *tokenUser : options.user.value_or("crew");
            res.set_content(nlohmann::json{{"guid", "user-" + user}, {"name", user}}.dump(), "application/json");
            return;
        }
        if (weblinks.handle(req, service, root(),
                            std::string(options.tls ? "https" : "http") + "://" + options.host + ":" + std::to_string(port),
                            res)) {
            drain();
            record(req, 0);
            return;
        }
        if (std::optional<fs::path> file; systemFiles.handle(req, service, root(), res, file)) {
            drain();
            record(req, 0);
            if (file) serveFile(res, *file);
            return;
        }
        {
            std::optional<fs::path> file;
            // One change check serves every module: the briefings answer it
            // when they changed, the document catalogue otherwise.
            if (service == "identity" && req.method == "GET" && req.path == "/changes/check") {
                // A missing `since` stays none, and each service decides what that means for it.
                auto since =
                    req.has_param("since") ? releaseTimeNanoseconds(req.get_param_value("since")) : std::nullopt;
                // Only a change ends the check here. Unchanged news, or a folder without news,
                // leaves the question to the other modules.
                if (news.changedSince(root(), since).value_or(false)) {
                    record(req, 0);
                    res.set_content("true", "application/json");
                    return;
                }
                auto briefingsChanged = briefings.changedSince(root(), since);
                // Changed weblinks are a change whatever the briefings say.
                if (auto links = weblinks.changedSince(root(), since); links && (*links || !briefingsChanged))
                    briefingsChanged = *links || briefingsChanged.value_or(false);
                std::error_code noMenu;
                // "true" can be sent at once, but "false" only when there is no menu.xml. With
                // one, the documents may still have changed, so the request goes on to their
                // handler below.
                if (briefingsChanged && (*briefingsChanged || !fs::is_regular_file(root() / "menu.xml", noMenu))) {
                    record(req, 0);
                    res.set_content(*briefingsChanged ? "true" : "false", "application/json");
                    return;
                }
            }
            // The short circuit stops at the first service that takes the request; `file` is then
            // the path it chose, or none when it wrote the reply itself.
            if (news.handle(req, service, root(), res, file) ||
                briefings.handle(req, reader, service, root(), uploads(), res, file) ||
                documents.handle(req, reader, service, root(), res, file)) {
                record(req, 0);
                if (file) {
                    // A service may name a file that does not exist, so its presence is checked
                    // here and answered with 404.
                    if (fs::is_regular_file(*file)) {
                        serveFile(res, *file);
                    } else {
                        res.status = 404;
                        res.set_content("{\"error\":\"[404] Not found\"}", "application/json");
                    }
                }
                return;
            }
        }
        // What no service took is answered from plain files, one folder for each service.
        // "/users/me" on the identity host looks in "rest/identity/users/me".
        fs::path serviceRoot = root() / "rest" / service;
        if (req.method == "GET") {
            record(req, 0);
            auto file = resolveInside(serviceRoot, req.path);
            if (file && !fs::is_regular_file(*file)) {
                auto withJson = *file;
                // += appends to the last component, giving "me.json", where / would add a new one.
                // The exact name is tried before this one.
                withJson += ".json";
                file = withJson;
            }
            if (!file || !fs::is_regular_file(*file)) {
                res.status = 404;
                res.set_content("{\"error\":\"[404] Not found\"}", "application/json");
                return;
            }
            serveFile(res, *file);
            return;
        }
        if ((req.method == "POST" || req.method == "PUT") && reader) {
            fs::path folder = uploads() / service;
            std::error_code ec;
            fs::create_directories(folder, ec);
            std::int64_t length = 0;
            std::vector<std::string> stored;
            if (req.is_multipart_form_data()) {
                std::ofstream out;
                fs::path current;
                // The library calls the first lambda at the start of each part and the second for
                // its data, so `out` carries over which file the data belongs to.
                bool ok = (*reader)(
                    [&](const httplib::MultipartFormData& part) {
                        if (out.is_open()) out.close();
                        current.clear();
                        // A part with another field name, or with a file name that is more than
                        // one component, leaves `out` closed. Its bytes are counted in `length`
                        // but stored nowhere.
                        if (part.name == "file" && isSingleComponent(part.filename)) {
                            current = folder / part.filename;
                            out.open(current, std::ios::binary | std::ios::trunc);
                            stored.push_back(part.filename);
                        }
                        return true;
                    },
                    [&](const char* data, std::size_t n) {
                        length += static_cast<std::int64_t>(n);
                        if (out.is_open()) out.write(data, static_cast<std::streamsize>(n));
                        return true;
                    });
                if (out.is_open()) out.close();
                record(req, length);
                // An upload without a single usable file part is an error, just like one that
                // broke off.
                if (!ok || stored.empty()) {
                    res.status = 400;
                    res.set_content("{\"error\":\"[400] No file part\"}", "application/json");
                    return;
                }
            } else {
                // A raw body brings no file name, so one is made from the request path. A second
                // upload to the same path gets the same name and replaces the first.
                std::string name = "upload-" + std::to_string(std::hash<std::string>{}(req.path)) + ".bin";
                auto md5 = receiveToFile(req, *reader, folder / name, length);
                record(req, length);
                if (!md5) {
                    res.status = 500;
                    return;
                }
                stored.push_back(name);
            }
            // Both branches return early unless they stored something, so front() has an element.
            // Of several uploaded files only the first is named.
            res.set_content("{\"status\":\"ok\",\"file\":\"" + stored.front() + "\"}", "application/json");
            return;
        }
        // Left for methods such as DELETE and PATCH that no service took.
        drain();
        record(req, 0);
        res.status = 405;
    }

    // Takes the listening socket as it was opened: stop() clears the member.
    static void runResetListener(int listening) {
        // Serves one connection at a time until accept() fails, which the shutdown in stop()
        // brings about.
        for (;;) {
            int fd = ::accept(listening, nullptr, nullptr);
            if (fd < 0) return;
            char buf[4096];
            // Read the request head, then reset: a linger of zero sends RST.
            (void)::recv(fd, buf, sizeof buf, 0);
            // The first field switches lingering on and the second sets its time to zero; the
            // close that follows then drops the connection with a reset instead of an orderly end.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
        }
    }
};

// The two services get a pointer to one shared ledger. It stays valid because Impl lives on the
// heap and keeps its address even if the owning pointer moves.
SampleServer::SampleServer(SampleServerOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = std::move(options);
    m_impl->environment.setConfirmationLedger(&m_impl->confirmations);
    m_impl->classic.setConfirmationLedger(&m_impl->confirmations);
}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined
// before Impl goes.
SampleServer::~SampleServer() { stop(); }

base::Result<int> SampleServer::start() {
    auto& d = *m_impl;
    // A server that is already running is left alone, and the caller gets its port again.
    if (d.server) return d.port;
    if (d.options.host != "127.0.0.1" && d.options.host != "::1" && d.options.host != "localhost")
        return base::Error("SampleServer", 1, "The sample server listens on loopback only");
    d.testPages.setTLS(d.options.tls.has_value());
    if (d.options.tls) {
        const auto& t = *d.options.tls;
        d.server = std::make_unique<httplib::SSLServer>(t.certificateFile.c_str(), t.privateKeyFile.c_str(),
                                                        t.clientCAFile ? t.clientCAFile->c_str() : nullptr);
        if (!d.server->is_valid()) {
            // Without this reset a later start() would take the unusable server for a running one
            // and answer its port.
            d.server.reset();
            return base::Error("SampleServer", 2, "Could not load the TLS certificate or key");
        }
    } else {
        d.server = std::make_unique<httplib::Server>();
    }
    d.server->set_read_timeout(30, 0);
    d.server->set_write_timeout(30, 0);
    // Idle kept-alive connections of shared client sessions must not hold up stop().
    d.server->set_keep_alive_timeout(1);
    // The library waits for a connection's first request only as long as for
    // a kept-alive one's next, and then closes it unanswered: a client that
    // connected but was slow to send (a loaded machine) read "the other side
    // closed". A connection is taken only once its first bytes are there, so
    // that wait never runs out before them; the read timeout covers the rest.
    d.server->set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        int seconds = 30;
        ::setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    });
    // An operator's web server serves hundreds of requests on a kept-alive
    // connection; the library's default closes it after five, which made every
    // client open a new connection (and, over TLS, a new handshake) that often.
    d.server->set_keep_alive_max_count(1000);
    // A reply goes out as headers then body; with Nagle on, a small body
    // waits for the client's delayed ACK, about 40 ms on every request.
    d.server->set_tcp_nodelay(true);
    // Lifts the library's limit on body size, since uploads are streamed to disk and not held in
    // memory.
    d.server->set_payload_max_length(std::numeric_limits<std::size_t>::max());
    // The handler without a reader serves methods whose body is ignored; the one with a reader
    // makes the library stream the body instead of collecting it first.
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { m_impl->handle(req, res, nullptr); };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
        m_impl->handle(req, res, &r);
    };
    // One pattern catches every path of a method, because handle() does the routing itself.
    d.server->Get(".*", plain);
    d.server->Delete(".*", plain);
    d.server->Post(".*", withBody);
    d.server->Put(".*", withBody);
    d.server->Patch(".*", withBody);

    // A configured port above 0 is the only one tried, and -1 marks its failure. Otherwise the
    // system picks a free port, which the bind call answers.
    int port = d.options.port > 0 ? (d.server->bind_to_port(d.options.host, d.options.port) ? d.options.port : -1)
                                  : d.server->bind_to_any_port(d.options.host);
    if (port <= 0) {
        d.server.reset();
        return base::Error("SampleServer", 3, "Could not bind to " + d.options.host);
    }
    d.port = port;
    {
        std::lock_guard lock(d.mutex);
        // After an earlier stop() the flag is still set, and every delay of the restarted server
        // would end at once.
        d.stopping = false;
    }
    // Cleared before the thread exists; clearing it later could wipe out the thread's own signal
    // and leave the wait below spinning.
    d.listenEnded = false;
    d.thread = std::thread([this] {
        m_impl->server->listen_after_bind();
        m_impl->listenEnded = true;
    });
    // stop() only reaches a server that runs its accept loop.
    while (!d.server->is_running() && !d.listenEnded) std::this_thread::yield();
    return port;
}

// The order matters: waiting handlers are woken first, since the join would otherwise last as long
// as their delays. The server object goes only after its thread has ended, because that thread
// uses it. Each step checks whether there is something to stop, so a second call does no harm.
void SampleServer::stop() {
    auto& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
    }
    d.stopCv.notify_all();
    if (d.server) d.server->stop();
    if (d.thread.joinable()) d.thread.join();
    d.server.reset();
    // Shut down to end the listener's accept(), and closed only once the
    // listener is gone, so that it never accepts on a number reused since.
    if (d.resetSocket >= 0) ::shutdown(d.resetSocket, SHUT_RDWR);
    if (d.resetThread.joinable()) d.resetThread.join();
    if (d.resetSocket >= 0) {
        ::close(d.resetSocket);
        d.resetSocket = -1;
    }
}

int SampleServer::port() const { return m_impl->port; }

// The port is 0 until start() has succeeded, so the address is of use only after that.
std::string SampleServer::baseURL() const {
    return std::string(m_impl->options.tls ? "https" : "http") + "://" + m_impl->options.host + ":" +
           std::to_string(m_impl->port);
}

void SampleServer::scriptReply(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(m_impl->mutex);
    // Adds to the scripts already present for the path instead of replacing them, so earlier ones
    // are used up first.
    m_impl->scripts.emplace(path, Impl::Script{method, std::move(reply), 0});
}

// The key includes "Bearer " because handleREST looks the entry up by the whole Authorization
// header. Passing no body removes the token's entry.
void SampleServer::setPermissions(const std::string& bearerToken, std::optional<std::string> body) {
    std::lock_guard lock(m_impl->mutex);
    if (body)
        m_impl->permissions["Bearer " + bearerToken] = std::move(*body);
    else
        m_impl->permissions.erase("Bearer " + bearerToken);
}

void SampleServer::clearScripts() {
    std::lock_guard lock(m_impl->mutex);
    // Leaves the global delay and the recorded requests as they are.
    m_impl->scripts.clear();
}

void SampleServer::setGlobalDelay(double seconds) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->globalDelay = seconds;
}

std::vector<ReceivedRequest> SampleServer::receivedRequests() const {
    std::lock_guard lock(m_impl->mutex);
    // Answers a copy made under the lock, so the caller can walk it while further requests arrive.
    return m_impl->received;
}

// The services are members of Impl, so the references handed out here and below stay valid through
// stop() and a new start(), until the SampleServer is destroyed.
ClassicService& SampleServer::classicService() { return m_impl->classic; }
ConfirmationLedger& SampleServer::confirmationLedger() { return m_impl->confirmations; }
BriefingHistoryService& SampleServer::briefingHistoryService() { return m_impl->briefingHistory; }
EnvironmentService& SampleServer::environmentService() { return m_impl->environment; }
DocumentService& SampleServer::documentService() { return m_impl->documents; }
SystemFileService& SampleServer::systemFileService() { return m_impl->systemFiles; }
WeblinkService& SampleServer::weblinkService() { return m_impl->weblinks; }
TestPages& SampleServer::testPages() { return m_impl->testPages; }
BriefingService& SampleServer::briefingService() { return m_impl->briefings; }
NewsService& SampleServer::newsService() { return m_impl->news; }

IdentityProvider& SampleServer::identityProvider() { return m_impl->identity; }
EFormService& SampleServer::eFormService() { return m_impl->eForms; }

// The configured upload folder, or "uploads" inside the content root when none is set.
std::string SampleServer::uploadFolder() const { return m_impl->uploads().string(); }

// Opens, on first use, a loopback port whose connections are reset after one read. Later calls
// answer the same port until stop() closes it. It does not depend on start().
base::Result<int> SampleServer::resetPort() {
    auto& d = *m_impl;
    if (d.resetSocket >= 0) return d.resetPortNumber;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return base::posixError(errno, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then writes the chosen number back
    // into `addr`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved before close(), which may overwrite errno.
        int err = errno;
        ::close(fd);
        return base::posixError(err, "reset listener");
    }
    d.resetSocket = fd;
    d.resetPortNumber = ntohs(addr.sin_port);
    // The thread gets the descriptor by value and so never reads `resetSocket`, which stop()
    // changes.
    d.resetThread = std::thread([fd] { Impl::runResetListener(fd); });
    return d.resetPortNumber;
}

} // namespace corvane::sampleserver
