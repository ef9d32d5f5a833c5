#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "ClassicService.h"

namespace corvane::sampleserver {

class BriefingHistoryService;
class BriefingService;
class ConfirmationLedger;
class DocumentService;
class EFormService;
class NewsService;
class EnvironmentService;
class SystemFileService;
class WeblinkService;
class TestPages;
class IdentityProvider;

// A reply that a test puts in place of the normal handling of one path.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string contentType = "text/plain";
    // Seconds to wait before answering (ends early when the server stops).
    double delaySeconds = 0;
    // Announces the whole body's length but sends only this many bytes, then closes.
    std::optional<std::size_t> truncateAfter;
    // How many requests it answers; 0 means every one.
    int times = 0;
    // Only waits `delaySeconds`; the server then answers as it would unscripted
    // (a download slow enough to watch).
    bool waitOnly = false;
};

struct TLSOptions {
    std::string certificateFile; // PEM, leaf first
    std::string privateKeyFile;  // PEM
    // When set, clients must present a certificate issued by this CA.
    std::optional<std::string> clientCAFile;
};

struct SampleServerOptions {
    std::string contentRoot;        // the operator's content folder
    std::string host = "127.0.0.1"; // loopback only
    int port = 0;                   // 0: an ephemeral port
    std::optional<TLSOptions> tls;
    // Classic credentials checked on the file transfer paths when set.
    std::optional<std::string> user;
    std::optional<std::string> password;
    // Further crew members the server knows, each with its own password
    // (compared as `password` is: encrypted when the app sends it so).
    std::vector<std::pair<std::string, std::string>> otherUsers;
    std::optional<std::string> tenant;
    // Second-generation bearer token checked on REST hosts when set.
    std::optional<std::string> bearerToken;
    // Where PutData and REST uploads are stored; "<contentRoot>/uploads" when empty.
    std::string uploadFolder;
    // Routes only tests use (POST /test/status-message); off for the demo.
    bool testHooks = false;
    // Every request kept for receivedRequests(), with its headers. Off in the
    // server's own process, which nobody asks: a long run (a benchmark's
    // million requests) would keep gigabytes.
    bool recordRequests = true;

    // Whether a user and password sent are one of the server's users: 0 when
    // they are (or no user is set), 905 for a user it does not know, 906 for
    // a wrong password.
    int credentialsRefusal(const std::string& sentUser, const std::string& sentPassword) const;
    // How the app would send a password typed in plain (the identity
    // provider's login form and password grant compare it so); none: as typed.
    std::function<std::string(const std::string&)> sentPasswordForm;
};

// A record of one received request, for tests.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string host;
    std::map<std::string, std::string> headers;
    std::int64_t bodyLength = 0;
};

// An HTTP(S) server on loopback that speaks the operator's file transfer and
// REST protocols from a content folder:
//  - GET  /CorvaneDownload/GetFile/<path>, /CorvaneDownload/GetDocs/<path>:
//    the file under the content root; 905/906/908 for wrong credentials, 907
//    for a missing file; classic headers "user", "password", "tenant".
//  - PUT  /CorvaneDownload/PutData: stores the body as header "FileName" and
//    answers the MD5 (hex) of what it stored.
//  - Hosts "<service>.<tenant>.<host>": REST with a bearer token; GET serves
//    "<root>/rest/<service>/<path>" (or the same with ".json"); POST and PUT
//    store the body (or a multipart "file" part) and answer {"status":"ok"}.
//  - GET "/permissions" on the identity host: the permissions set for the
//    user of the bearer token (setPermissions).
//  - Under "/realms/corvane" of the server's own host: the OpenID provider
//    of the second-generation sign-in (see IdentityProvider.h); its access
//    tokens are accepted on the REST hosts, and GET "/users/me" on the
//    identity host names the token's user (unless the content folder has
//    "rest/identity/users/me.json").
//  - GET /status: "OK", for start-up probes.
//  - POST /test/status-message, with testHooks only: a status message (the
//    notification list's JSON entry) that the notification host lists from
//    then on and the next classic "CheckStatus" reply lists once; GET
//    /test/status-checks: how many "CheckStatus" calls came so far.
class SampleServer {
public:
    explicit SampleServer(SampleServerOptions options);
    ~SampleServer();
    SampleServer(const SampleServer&) = delete;
    SampleServer& operator=(const SampleServer&) = delete;

    // Binds and serves on a thread of its own; answers the bound port.
    base::Result<int> start();
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>" or https.
    std::string baseURL() const;

    // Scripted replies, by method and path ("" method matches every method).
    void scriptReply(const std::string& method, const std::string& path, ScriptedReply reply);
    void clearScripts();
    // The reply of GET "/permissions" on the identity host for the user of
    // that bearer token (any body, malformed ones too); none removes it.
    // Users without one get the content folder's "rest/identity/permissions.json".
    void setPermissions(const std::string& bearerToken, std::optional<std::string> body);
    // Makes every request wait this long before any handling (time-out tests).
    void setGlobalDelay(double seconds);

    // The classic SOAP services, change checks and discovery document (see ClassicService.h).
    ClassicService& classicService();
    // The read confirmations received, which the catalogue acknowledges (see ConfirmationLedger.h).
    ConfirmationLedger& confirmationLedger();
    // The environment, applications and read-confirmation services (see EnvironmentService.h).
    EnvironmentService& environmentService();
    // The classic briefing history and briefing replies (see BriefingHistoryService.h).
    BriefingHistoryService& briefingHistoryService();
    // The second-generation document service (see DocumentService.h).
    DocumentService& documentService();
    // The second-generation system files and the classic "assets.zip" (see SystemFileService.h).
    SystemFileService& systemFileService();
    // The weblinks and the app catalogue (see WeblinkService.h).
    WeblinkService& weblinkService();
    // The web-page host's test pages under "/testpages/" (see TestPages.h).
    TestPages& testPages();
    // The second-generation briefing service (see BriefingService.h).
    BriefingService& briefingService();
    // The eForm definitions and received forms of both back ends (see EFormService.h).
    EFormService& eFormService();
    // The second-generation sign-in's provider (see IdentityProvider.h).
    IdentityProvider& identityProvider();
    // The news, the status messages and the classic GetNews (see NewsService.h).
    NewsService& newsService();

    std::vector<ReceivedRequest> receivedRequests() const;
    std::string uploadFolder() const;

    // A second listener that reads one request and resets the connection:
    // answers its port (started on first call).
    base::Result<int> resetPort();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace corvane::sampleserver
