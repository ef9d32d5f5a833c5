/*
 * Checks the HTTP requests that the briefing, news, eForms, weblink, document and system-file
 * synchronisers build, without sending them. Each test first calls make(), which creates the
 * synchronisers over one settings store and one transfer manager for the server under test. A
 * table of rows then calls the builders, turns each request into a line of text and compares it
 * with the expected line. The settings are shared, so a test that changes them does so after
 * make() and before its rows run. One test instead feeds change-check replies to five
 * synchronisers and reads the counts they leave in a server status.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "base/Date.h"
#include "base/Data.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "briefings/sync/CRSystemFileSynchronizer.h"
#include "core/services/CRPersistency.h"
#include "eforms/sync/CREFormsSynchronizer.h"
#include "news/sync/CRNewsSynchronizer.h"
#include "server/CRServerStatus.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "store/PersistentStoreCoordinator.h"
#include "weblinks/sync/CRWeblinkSynchronizer.h"

namespace corvane {
namespace {

// One line a request: method, URL and the header fields in the order they
// were set, so that a row shows at a glance what goes out.
std::string described(const std::optional<net::URLRequest>& request) {
    // A builder that refuses its input returns no request. The tables expect that as "(none)", so
    // refusals and real requests go through one comparison.
    if (!request) return "(none)";
    // The body is left out, so a row cannot reveal a wrong payload; the briefing confirmation's
    // JSON is compared separately in the first test.
    std::string text = request->httpMethod() + " " + request->url();
    // The order counts: a builder that sets the right fields in another order fails its row.
    for (const auto& [name, value] : request->allHTTPHeaderFields()) text += " | " + name + ": " + value;
    return text;
}

// Service URLs are text rather than requests, so this overload prints them bare, without method or
// headers.
std::string described(const std::optional<std::string>& url) { return url.value_or("(none)"); }

// Every second-generation synchroniser over one settings store and one
// server, as the start-up hands them their services.
class SynchronizerRequests : public ::testing::Test {
protected:
    // Takes the place of SetUp() because the server address differs between tests. It must run
    // before a row is evaluated, since the rows dereference synchronisers that are null until
    // then.
    void make(const std::string& server) {
        prefs = std::make_unique<testing::ServerPreferences>(server);
        // The builders take their token as an argument, so the "Bearer" value in a row comes from
        // what the row passes and not from here. The empty-token test relies on that.
        prefs->tokenSource()->setToken(std::string("tok"));
        // No store file is added to this coordinator: the tests build requests and parse replies,
        // and import nothing.
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        persistency = std::make_shared<CRPersistency>(prefs->paths(), std::nullopt, modeltest::fullModel());
        briefing = made<CRBriefingSynchronizer>(coordinator);
        news = made<CRNewsSynchronizer>(coordinator);
        documents = made<CRDocumentSynchronizer>(coordinator);
        // eForms, weblinks and system files are set up by hand because their services differ from
        // what made() fills in: a separate type with a user name, a persistency in place of a
        // coordinator, and a coordinator wrapped in a function.
        auto eformServices = withSettingsAndServer(CREFormsSyncServices{});
        eformServices.coordinator = coordinator;
        eformServices.userName = [] { return std::string("pilot"); };
        eforms = *CREFormsSynchronizer::create(eformServices);
        auto weblinkServices = withSettingsAndServer(CRWeblinkSynchronizer::Services{});
        // A plain pointer, so persistency has to outlive the weblink synchroniser; the order of
        // the fixture's fields sees to that.
        weblinkServices.persistency = persistency.get();
        weblinks = *CRWeblinkSynchronizer::create(weblinkServices);
        auto systemFileServices = withSettingsAndServer(CRSystemFileSynchronizer::Services{});
        // The function holds the shared pointer by value, so the coordinator lives for as long as
        // the services keep the function, even after the local variable is gone.
        systemFileServices.coordinator = [coordinator] { return coordinator; };
        systemFiles = *CRSystemFileSynchronizer::create(systemFileServices);
    }
    // Fills the fields the services types have in common and returns the copy; the caller adds
    // what is particular to one type. The compile-time test on paths lets the template accept a
    // type without that field, where a plain assignment would not compile.
    template <class Services> Services withSettingsAndServer(Services services) {
        services.preferences = &prefs->get();
        services.transfer = prefs->transfer();
        // The synchronisers that keep files get the container of the settings.
        if constexpr (requires { services.paths; }) services.paths = prefs->paths();
        return services;
    }
    // For synchronisers with a nested Services type that has a coordinator field: briefing, news
    // and documents here.
    template <class Synchronizer>
    std::shared_ptr<Synchronizer> made(const std::shared_ptr<store::PersistentStoreCoordinator>& coordinator) {
        auto services = withSettingsAndServer(typename Synchronizer::Services{});
        services.coordinator = coordinator;
        return *Synchronizer::create(services);
    }

    struct Row {
        const char* name;
        // Run by expectRows() while the table is still alive in the caller's statement, so the
        // lambdas may capture the test's locals by reference.
        std::function<std::string()> build;
        std::string expected;
    };
    // EXPECT rather than ASSERT, so that one wrong request does not hide the rows after it; the
    // name tells which row failed.
    void expectRows(const std::vector<Row>& rows) {
        for (const auto& row : rows) EXPECT_EQ(row.build(), row.expected) << row.name;
    }

    // Declared first and so destroyed last, because the synchronisers are given the address of
    // these settings. persistency follows for the same reason, ahead of weblinks.
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<CRBriefingSynchronizer> briefing;
    std::shared_ptr<CRNewsSynchronizer> news;
    std::shared_ptr<CREFormsSynchronizer> eforms;
    std::shared_ptr<CRWeblinkSynchronizer> weblinks;
    std::shared_ptr<CRDocumentSynchronizer> documents;
    std::shared_ptr<CRSystemFileSynchronizer> systemFiles;
};

// The tail of a request built with the token "tok": these two headers in this order. Rows with
// further headers, such as Content-Type, append them after this text.
const std::string kAuth = " | Authorization: Bearer tok | Accept-Encoding: gzip, deflate";

// A server without a path, no release kept yet and production content only.
TEST_F(SynchronizerRequests, FirstRunOnAServerWithoutAPath) {
    make("http://corvane.example:8080");
    const std::string host = ".default.corvane.example:8080";
    // Briefings, news, eForms, weblinks and the documents' identity check all ask this one
    // identity address. With no release kept there is no "since" query.
    const std::string check = "GET http://identity" + host + "/changes/check" + kAuth;
    const base::Date confirmed = base::Date::fromTimeIntervalSince1970(1767261600.0); // 2026-01-01 10:00:00 UTC
    // Some ids contain a space and a slash to show the encoding: "N 1/a" must come out as the
    // single segment N%201%2Fa. The status list created|activated likewise becomes
    // created%7Cactivated. The eForms list and the document folders carry no state, and the
    // upload's file name travels unencoded in a header. The system files build no change check,
    // hence "(none)" even with a token.
    expectRows({
        {"briefing service", [&] { return described(briefing->serviceURL()); }, "http://briefing" + host},
        {"briefing check", [&] { return described(briefing->createCheckChangesRequest("tok")); }, check},
        {"briefing definitions", [&] { return described(briefing->definitionsRequest("tok")); },
         "GET http://briefing" + host + "/definitions?includeVersions=true&state=prod" + kAuth},
        {"briefing list", [&] { return described(briefing->briefingsRequest("tok")); },
         "GET http://briefing" + host +
             "/briefings?includeMasterUser=true&includeVersions=true&state=prod&status=created%7Cactivated" + kAuth},
        {"briefing confirmation", [&] { return described(briefing->downloadConfirmationRequest("B 1/a", "V1", confirmed, "tok")); },
         "POST http://briefing" + host + "/Briefings/confirmations" + kAuth +
             " | Content-Type: application/json | Content-Length: 105"},
        {"news service", [&] { return described(news->serviceURL()); }, "http://news" + host},
        {"news check", [&] { return described(news->createCheckChangesRequest("tok")); }, check},
        {"news list", [&] { return described(news->metadataRequest("tok")); },
         "GET http://news" + host + "/news?includeVersions=true&state=prod" + kAuth},
        {"news download", [&] { return described(news->downloadRequest("N 1/a", "v1", "tok")); },
         "GET http://news" + host + "/news/N%201%2Fa/versions/v1/download" + kAuth},
        {"eForms service", [&] { return described(eforms->serviceURL()); }, "http://eform" + host},
        {"eForms check", [&] { return described(eforms->createCheckChangesRequest("tok")); }, check},
        {"eForms list", [&] { return described(eforms->listRequest("tok")); }, "GET http://eform" + host + "/eforms" + kAuth},
        {"eForms download", [&] { return described(eforms->downloadRequest("E 1/a", "f1", "tok")); },
         "GET http://eform" + host + "/eforms/E%201%2Fa/files/f1/download" + kAuth},
        {"eForms upload", [&] { return described(eforms->uploadRequest("E1", "form 1.zip", "tok")); },
         "POST http://eform" + host + "/eforms/E1/submissions" + kAuth +
             " | FileName: form 1.zip | Content-Type: application/zip"},
        {"weblink service", [&] { return described(weblinks->serviceURL()); }, "http://weblink" + host},
        {"weblink check", [&] { return described(weblinks->createCheckChangesRequest("tok")); }, check},
        {"weblink list", [&] { return described(weblinks->metadataRequest("tok")); },
         "GET http://weblink" + host + "/weblinks?state=prod" + kAuth},
        {"document service", [&] { return described(documents->serviceURL()); }, "http://document" + host},
        {"document identity check", [&] { return described(documents->identityCheckChangesRequest("tok")); }, check},
        {"document service check", [&] { return described(documents->createCheckChangesRequest("tok")); },
         "GET http://document" + host + "/changes/check" + kAuth},
        {"document folders", [&] { return described(documents->foldersRequest("tok")); },
         "GET http://document" + host + "/folders?includeDocuments=true&includeVersions=true" + kAuth},
        {"document download", [&] { return described(documents->downloadRequest("D 1", "v1", "tok")); },
         "GET http://document" + host + "/documents/D%201/versions/v1/download" + kAuth},
        {"document confirmation", [&] { return described(documents->downloadConfirmationRequest("D1", "v1", "tok")); },
         "POST http://document" + host + "/documents/D1/versions/v1/download-confirmations" + kAuth +
             " | Content-Type: application/json"},
        {"system-file check", [&] { return described(systemFiles->createCheckChangesRequest("tok")); }, "(none)"},
        {"system-file list", [&] { return described(systemFiles->metadataRequest("tok")); },
         "GET http://systemfile" + host + "/system-files?includeVersions=true&state=prod" + kAuth},
        {"system-file download", [&] { return described(systemFiles->downloadRequest("T 1/a", "v1", "tok")); },
         "GET http://systemfile" + host + "/system-files/T%201%2Fa/versions/v1/download" + kAuth},
    });
    auto body = briefing->downloadConfirmationRequest("B 1/a", "V1", confirmed, "tok")->httpBody();
    // Ends the test when there is no body, because the comparison below dereferences it.
    ASSERT_TRUE(body);
    // In the JSON the id keeps its space and slash, unlike in a URL, and the time is the instant
    // above in UTC with milliseconds. This text is 105 bytes long, which is the Content-Length in
    // the confirmation row, so a change to an id or to the time format changes that number too.
    EXPECT_EQ(base::textView(*body), R"({"briefing_guid":"B 1/a","confirmed_at":"2026-01-01T10:00:00.000Z",)"
                                     R"("type":"download","version_guid":"V1"})");
}

// A server below a path, releases kept and test content wanted: the checks
// carry the release as "since", the lists ask for both states.
TEST_F(SynchronizerRequests, LaterRunOnAServerBelowAPathWithTestContent) {
    make("https://corvane.example/api/");
    // Turns state=prod into state=test%7Cprod in the briefing, news, weblink and system-file
    // queries. The synchronisers exist already, so the rows also show that the setting is not
    // fixed at creation.
    prefs->get().setIsTesting(true);
    // Each release value starts with the key it is stored under, so a synchroniser that reads the
    // release of another one shows the wrong key in its row. The value is the first argument and
    // the key the second.
    for (const char* key : {CRBriefingSynchronizer::kReleaseIDKey, CRNewsSynchronizer::kReleaseIDKey,
                            CREFormsSynchronizer::kReleaseIDKey, CRWeblinkSynchronizer::kReleaseIDKey,
                            CRDocumentSynchronizer::kReleaseIDKey})
        prefs->get().setStringForKey(std::string(key) + " 2026-01-01T10:00:00.0000000Z", key);
    const std::string host = ".default.corvane.example/api";
    // Builds the expected identity check for one release key. The space between key and time
    // becomes %20, while the colons of the time stay as they are.
    const auto check = [&](const char* key) {
        return "GET https://identity" + host + "/changes/check?since=" + key + "%202026-01-01T10:00:00.0000000Z" +
               kAuth;
    };
    // Both document checks send the same kept release, one to the identity host and one to the
    // document host. The eForms list and the document folders have the same query as for
    // production, since they carry no state in either mode.
    expectRows({
        {"briefing service", [&] { return described(briefing->serviceURL()); }, "https://briefing" + host + "/"},
        {"briefing check", [&] { return described(briefing->createCheckChangesRequest("tok")); },
         check(CRBriefingSynchronizer::kReleaseIDKey)},
        {"briefing definitions", [&] { return described(briefing->definitionsRequest("tok")); },
         "GET https://briefing" + host + "/definitions?includeVersions=true&state=test%7Cprod" + kAuth},
        {"briefing list", [&] { return described(briefing->briefingsRequest("tok")); },
         "GET https://briefing" + host +
             "/briefings?includeMasterUser=true&includeVersions=true&state=test%7Cprod&status=created%7Cactivated" +
             kAuth},
        {"news check", [&] { return described(news->createCheckChangesRequest("tok")); },
         check(CRNewsSynchronizer::kReleaseIDKey)},
        {"news list", [&] { return described(news->metadataRequest("tok")); },
         "GET https://news" + host + "/news?includeVersions=true&state=test%7Cprod" + kAuth},
        {"news download", [&] { return described(news->downloadRequest("N1", "v 1", "tok")); },
         "GET https://news" + host + "/news/N1/versions/v%201/download" + kAuth},
        {"eForms service", [&] { return described(eforms->serviceURL()); }, "https://eform" + host + "/"},
        {"eForms check", [&] { return described(eforms->createCheckChangesRequest("tok")); },
         check(CREFormsSynchronizer::kReleaseIDKey)},
        {"eForms list", [&] { return described(eforms->listRequest("tok")); },
         "GET https://eform" + host + "/eforms" + kAuth},
        {"weblink check", [&] { return described(weblinks->createCheckChangesRequest("tok")); },
         check(CRWeblinkSynchronizer::kReleaseIDKey)},
        {"weblink list", [&] { return described(weblinks->metadataRequest("tok")); },
         "GET https://weblink" + host + "/weblinks?state=test%7Cprod" + kAuth},
        {"document identity check", [&] { return described(documents->identityCheckChangesRequest("tok")); },
         check(CRDocumentSynchronizer::kReleaseIDKey)},
        {"document service check", [&] { return described(documents->createCheckChangesRequest("tok")); },
         "GET https://document" + host + "/changes/check?since=" + CRDocumentSynchronizer::kReleaseIDKey +
             "%202026-01-01T10:00:00.0000000Z" + kAuth},
        {"document folders", [&] { return described(documents->foldersRequest("tok")); },
         "GET https://document" + host + "/folders?includeDocuments=true&includeVersions=true" + kAuth},
        {"system-file list", [&] { return described(systemFiles->metadataRequest("tok")); },
         "GET https://systemfile" + host + "/system-files?includeVersions=true&state=test%7Cprod" + kAuth},
    });
}

// An id from outside is one encoded segment in every synchroniser alike, and
// refused where it cannot be one: the briefing, news and eForms requests once
// dropped an id holding ";", "[" or "]", the system files sent a NUL as "%00",
// and the documents refused an id holding "/".
TEST_F(SynchronizerRequests, IdsFromOutsideAreOneSegmentInEveryService) {
    make("http://corvane.example:8080");
    const std::string host = ".default.corvane.example:8080";
    // The length is given because a string made from the bare literal would end at the NUL and
    // hold just "a", which is a valid id.
    const std::string nul("a\0b", 3);
    // The first three rows encode, the other five refuse. "v[1]" becomes v%5B1%5D and "a/b"
    // becomes a%2Fb, so an id cannot add a path segment. "." and ".." need no encoding, yet URL
    // handling takes them as steps in the path, and an empty id would leave an empty segment, so
    // no request is built. Version ids follow the same rule, as the last row shows.
    expectRows({
        {"news id with ;", [&] { return described(news->downloadRequest("N;1", "v[1]", "tok")); },
         "GET http://news" + host + "/news/N%3B1/versions/v%5B1%5D/download" + kAuth},
        {"eForms id with ;", [&] { return described(eforms->downloadRequest("E;1", "f1", "tok")); },
         "GET http://eform" + host + "/eforms/E%3B1/files/f1/download" + kAuth},
        {"document id with /", [&] { return described(documents->downloadRequest("a/b", "v1", "tok")); },
         "GET http://document" + host + "/documents/a%2Fb/versions/v1/download" + kAuth},
        {"system-file id with NUL", [&] { return described(systemFiles->downloadRequest(nul, "v1", "tok")); }, "(none)"},
        {"news dot-dot", [&] { return described(news->downloadRequest("..", "v1", "tok")); }, "(none)"},
        {"eForms empty id", [&] { return described(eforms->uploadRequest("", "f.zip", "tok")); }, "(none)"},
        {"document dot", [&] { return described(documents->downloadConfirmationRequest(".", "v1", "tok")); }, "(none)"},
        {"system-file dot-dot", [&] { return described(systemFiles->downloadRequest("T1", "..", "tok")); }, "(none)"},
    });
}

// Every synchroniser reads the change check's reply into its own count of
// the server status alike.
TEST_F(SynchronizerRequests, EveryModuleReadsTheChangeCheckReplyAlike) {
    make("http://corvane.example:8080");
    // Pairs each synchroniser with the count it must write; the pointer to member lets one loop
    // serve them all. Documents count as newContentLibrary. The system files are absent because
    // they build no change check.
    const std::vector<std::pair<std::shared_ptr<CRSynchronizer>, std::int64_t CRServerStatus::*>> modules = {
        {briefing, &CRServerStatus::newContentBriefing},   {news, &CRServerStatus::newContentNewsTicker},
        {eforms, &CRServerStatus::newContentEForms},       {weblinks, &CRServerStatus::newContentWebLinks},
        {documents, &CRServerStatus::newContentLibrary},
    };
    // body is the raw reply, and no value means a reply without data; before and after are the
    // count on either side of the call.
    struct Case {
        std::optional<std::string> body;
        std::int64_t before, after;
    };
    // The exact text "true" raises 0 to 1 and "false" lowers 1 to 0. The other texts leave the
    // count as it was: "True" and "1" stay at 0, " true" and the empty body stay at 1. No body at
    // all differs from an empty one and resets 1 to 0.
    const Case cases[] = {{"true", 0, 1},  {"false", 1, 0}, {"True", 0, 0},         {" true", 1, 1},
                          {"", 1, 1},      {"1", 0, 0},     {std::nullopt, 1, 0}};
    for (const auto& [module, count] : modules)
        for (const auto& c : cases) {
            // A fresh status for each case, so that a count left by one reply cannot carry over
            // into the next.
            CRServerStatus status;
            // The start value decides what a case can show: from 1 a cleared count is visible,
            // from 0 a raised one.
            status.*count = c.before;
            // The text is passed byte for byte, so the leading space of " true" reaches the
            // parser, and a missing body stays missing rather than becoming empty data.
            module->handleCheckChangesResponseDataWithServerStatus(
                c.body ? std::optional<base::Data>(base::Data(c.body->begin(), c.body->end())) : std::nullopt, status);
            EXPECT_EQ(status.*count, c.after) << module->className() << " " << c.body.value_or("(none)");
        }
}

// Without an access token no change check goes out (the token source refuses
// a request first; a builder handed an empty token still leaves the checks out).
TEST_F(SynchronizerRequests, NoChangeCheckWithoutAToken) {
    make("http://corvane.example:8080");
        // The token source still holds "tok" from make(), so the empty argument alone must
        // suppress the checks. The news list is built all the same, and its header value ends in
        // "Bearer " with nothing after it, which accounts for the two spaces before the bar.
        expectRows({
        {"briefing check", [&] { return described(briefing->createCheckChangesRequest("")); }, "(none)"},
        {"news check", [&] { return described(news->createCheckChangesRequest("")); }, "(none)"},
        {"eForms check", [&] { return described(eforms->createCheckChangesRequest("")); }, "(none)"},
        {"weblink check", [&] { return described(weblinks->createCheckChangesRequest("")); }, "(none)"},
        {"document identity check", [&] { return described(documents->identityCheckChangesRequest("")); }, "(none)"},
        {"news list", [&] { return described(news->metadataRequest("")); },
         "GET http://news.default.corvane.example:8080/news?includeVersions=true&state=prod"
         " | Authorization: Bearer  | Accept-Encoding: gzip, deflate"},
    });
}

} // namespace
} // namespace corvane
