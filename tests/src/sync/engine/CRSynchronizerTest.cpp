/*
 * Checks the request that asks the server whether documents have changed: when one is built at
 * all, and which URL, method and header it gets. A small subclass supplies the synchroniser's
 * overrides with instant answers, and the request is inspected here, not sent. Each table row gets
 * fresh preferences and its own server, stores a release if it has one, and compares the built
 * request with the expected one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "server/CRSynchronizer.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane {
namespace {

class DocumentsLikeSynchronizer : public CRSynchronizer {
public:
    static std::shared_ptr<DocumentsLikeSynchronizer> make(CRPreferences* preferences, CRTransferServices transfer) {
        return adopt(new DocumentsLikeSynchronizer(preferences, std::move(transfer)));
    }
    // This name is also the preferences key the release is read from, so the test must store its
    // release under the same string for the since parameter to appear.
    std::string recentModuleReleaseIDAttributeName() const override { return "recentDocumentationReleaseID"; }
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler,
                                                           CRSynchronizerCompletionHandler completion) override {
        completion(std::nullopt);
    }
    void checkChanges(CRCheckChangesCompletion completion) override { completion(false); }

private:
    DocumentsLikeSynchronizer(CRPreferences* preferences, CRTransferServices transfer)
        : CRSynchronizer(preferences, std::move(transfer)) {}
};

TEST(CRSynchronizerTest, CheckChangesRequestNeedsServiceAndTokenAndCarriesTheRelease) {
    struct Row {
        const char* name;
        std::optional<std::string> server;
        std::optional<std::string> token;
        std::optional<std::string> release;
        std::optional<std::string> url; // none: no request
    };
    // The two accepted rows differ in the endpoint's trailing slash, yet both give one slash
    // before changes/check. The release "r 42" is percent-encoded to r%2042, and without a stored
    // release the query is left out altogether.
    const Row rows[] = {
        {"no server", std::nullopt, "tok", std::nullopt, std::nullopt},
        {"no token", "https://docs.example/api/", std::nullopt, std::nullopt, std::nullopt},
        {"first check", "https://docs.example/api/", "tok", std::nullopt, "https://docs.example/api/changes/check"},
        {"since the release", "https://docs.example/api", "tok", "r 42",
         "https://docs.example/api/changes/check?since=r%2042"},
    };
    for (const auto& row : rows) {
        testing::PreferencesEnvironment env;
        auto prefs = env.start();
        auto currentServer = std::make_shared<CRCurrentServer>(*prefs);
        currentServer->setEndpoint(CRServerEndpoint{row.server.value_or("")});
        if (row.release) prefs->setStringForKey(*row.release, "recentDocumentationReleaseID");
        CRTransferServices transfer;
        transfer.endpoint = currentServer;
        auto synchronizer = DocumentsLikeSynchronizer::make(prefs.get(), transfer);
        // The token the token source just handed out.
        auto request = synchronizer->createCheckChangesRequest(row.token.value_or(""));
        // Fatal on a mismatch, because the lines below dereference both optionals; rows that
        // expect no request end at the next line.
        ASSERT_EQ(request.has_value(), row.url.has_value()) << row.name;
        if (!request) continue;
        EXPECT_EQ(request->url(), *row.url) << row.name;
        EXPECT_EQ(request->httpMethod(), "GET") << row.name;
        EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), std::optional<std::string>("Bearer tok"))
            << row.name;
        // The token travels in the header only.
        EXPECT_EQ(request->url().find("tok"), std::string::npos) << row.name;
    }
}

} // namespace
} // namespace corvane
