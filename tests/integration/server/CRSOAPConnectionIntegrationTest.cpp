/*
 * Runs CRSOAPConnection against the sample server and checks which status and error a caller gets
 * to see. A code inside the reply body beats the HTTP status, a fault or unreadable body is an
 * error even with HTTP 200, and a transport failure leaves no body at all. Scripted replies stand
 * in for the service where a test needs an exact status or body, and the loops clear them before
 * each case.
 */
#include <gtest/gtest.h>

#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"
#include "integration/server/ServerIntegrationSupport.h"

namespace corvane {
namespace {

using testing::pumpUntil;

// Counts the calls so that run can tell a single final callback from a repeated one.
class Recorder : public CRConnectionDelegate {
public:
    void crConnectionDidFinished(CRConnection&) override { ++calls; }
    int calls = 0;
};

class CRSOAPConnectionIntegrationTest : public testing::ServerFixture {
protected:
    // Scripted replies are registered for this path, so it has to match the one the built requests
    // are posted to.
    const std::string kPath = "/CorvaneService/Services/CorvaneService-CorvaneServiceDomainService.svc/soap";

    // Keeps the recorder alive while it pumps until the delegate is called, then expects exactly
    // one call and a finished connection. Callers can therefore read status, error and data
    // without further waiting. After a timeout the expectations fail, but the connection is still
    // returned.
    std::shared_ptr<CRSOAPConnection> run(const net::URLRequest& request) {
        auto recorder = std::make_shared<Recorder>();
        auto connection = CRSOAPConnection::connectionWithRequest(request, recorder, prefs->get());
        EXPECT_TRUE(pumpUntil([&] { return recorder->calls > 0; }));
        EXPECT_EQ(recorder->calls, 1);
        EXPECT_TRUE(connection->done());
        return connection;
    }
};

// Codes with a message of their own get their own title as well; 907 has none and falls back to
// "HTTP Error: 907". 204 shows that a status in the 2xx range can be an error too.
TEST_F(CRSOAPConnectionIntegrationTest, EachStatusCodeMapsToItsMessage) {
    struct Case {
        int status;
        std::string title;
        std::string message;
    };
    const std::vector<Case> cases = {
        {905, "User Error", "User does not Exist: 'pilot' \n"},
        {906, "Password Error", "Wrong Password \n"},
        {907, "Error", "HTTP Error: 907"},
        {908, "Tenant Error", "Wrong Tenant \n"},
        {928, "Missing Permission", "Your user account has no permission to remove briefings"},
        {951, "Server busy", "Content release in progress. \n Synchronization will be aborted. \n Please try again later \n"},
        {204, "Error", "HTTP Error: 204"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Drops the reply of the previous case, so that it cannot answer this one.
        server->clearScripts();
        // A plain (non-SOAP) body: the HTTP status decides.
        server->scriptReply("POST", kPath, testing::reply(c.status, "refused"));
        auto connection = run(CRRequestBuilder(prefs->get(), prefs->endpoint()).checkStatusRequest());
        // Must stop the test here, because the next line dereferences the optional.
        ASSERT_TRUE(connection->connectionError());
        const auto& error = *connection->connectionError();
        // For 906 the expected text is "Wrong Password \n" followed by " - refused". For 204 the
        // separator stays although nothing follows it: "HTTP Error: 204 - ".
        EXPECT_EQ(error.localizedDescription(), c.title);
        // The body text follows the message after " - " (a 204 carries none).
        EXPECT_EQ(error.failureReason(), c.message + (c.status == 204 ? " - " : " - refused"));
        EXPECT_EQ(error.code(), c.status);
    }
}

TEST_F(CRSOAPConnectionIntegrationTest, ServerCodesInTheReplyWinOverTheHTTPStatus) {
    // Wrong password: the sample server answers a SOAP fault with ErrorCode 906.
    prefs->get().setPassword(std::string("wrong"));
    auto refused = run(CRRequestBuilder(prefs->get(), prefs->endpoint()).checkUserRequest());
    // No reply is scripted here, so the 906 comes from the sample server's own password check and
    // takes the place of the HTTP status.
    EXPECT_EQ(refused->connectionStatus(), 906);
    ASSERT_TRUE(refused->connectionError());
    EXPECT_EQ(refused->connectionError()->localizedDescription(), "Password Error");

    // An ErrorCode outside any fault, in a 200 reply, still counts.
    server->scriptReply("POST", kPath, testing::reply(200, "<r><x><ErrorCode>951</ErrorCode></x></r>"));
    // The right password is back, so a login failure cannot be the reason for the error that
    // follows.
    prefs->get().setPassword(std::string("secret"));
    auto busy = run(CRRequestBuilder(prefs->get(), prefs->endpoint()).checkUserRequest());
    EXPECT_EQ(busy->connectionStatus(), 951);
    EXPECT_EQ(busy->connectionError()->localizedDescription(), "Server busy");
}

TEST_F(CRSOAPConnectionIntegrationTest, FaultsAndUnreadableRepliesAreErrors) {
    struct Case {
        const char* what;
        int status;
        std::string body;
    };
    // The first two cases share one body and differ only in HTTP status, which shows that the
    // fault itself makes the error. The third body is never closed and so is not well-formed XML.
    const std::vector<Case> cases = {
        {"fault without code, HTTP 500", 500,
         "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><s:Fault><faultstring>boom"
         "</faultstring></s:Fault></s:Body></s:Envelope>"},
        {"fault without code, HTTP 200", 200,
         "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><s:Fault><faultstring>boom"
         "</faultstring></s:Fault></s:Body></s:Envelope>"},
        {"not XML, HTTP 200", 200, "<html>proxy login"},
        {"nested past 256 levels, HTTP 200", 200, [] {
             // 300 opening and 300 closing tags make well-formed XML, 44 levels past the 256 in
             // the case's name, so only the depth can make this reply unreadable.
             std::string deep;
             for (int i = 0; i < 300; ++i) deep += "<n>";
             for (int i = 0; i < 300; ++i) deep += "</n>";
             return deep;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server->clearScripts();
        server->scriptReply("POST", kPath, testing::reply(c.status, c.body));
        auto connection = run(CRRequestBuilder(prefs->get(), prefs->endpoint()).checkStatusRequest());
        // No server code: the HTTP status stays, so no caller reads 200 as success.
        EXPECT_EQ(connection->connectionStatus(), c.status);
        // With HTTP 200 the status looks like success while the error is set, so callers have to
        // look at the error and not at the status alone.
        EXPECT_TRUE(connection->connectionError().has_value());
    }
    // The sample server's own answer to an unknown function is a fault too.
    server->clearScripts();
    // Starts from a valid request and gives it a body for a function the service does not have.
    // The scripts are cleared first so that the service itself answers.
    net::URLRequest bogus = CRRequestBuilder(prefs->get(), prefs->endpoint()).checkStatusRequest();
    SOAPRequest::setSOAPBodyForFunctionWithArguments(bogus, "NoSuchFunction", {});
    EXPECT_TRUE(run(bogus)->connectionError().has_value());
}

TEST_F(CRSOAPConnectionIntegrationTest, SynchronousConnectionReturnsFinalResults) {
    server->classicService().setServiceVersion(std::string("7.1"));
    // There is no delegate and no pumping: the call returns only when the results are final, so
    // they are read straight away.
    auto connection =
        CRSOAPConnection::synchronousConnectionWithRequest(CRRequestBuilder(prefs->get(), prefs->endpoint()).backendVersionRequest(), prefs->get());
    EXPECT_TRUE(connection->done());
    EXPECT_FALSE(connection->connectionError());
    EXPECT_EQ(connection->connectionStatus(), 200);
    std::string body(connection->connectionData()->begin(), connection->connectionData()->end());
    // Searched as a substring, because the result element comes wrapped in the rest of the SOAP
    // reply.
    EXPECT_NE(body.find("<GetServiceVersionResult>7.1</GetServiceVersionResult>"), std::string::npos);

    // A transport failure: no body, the platform's error.
    prefs->setServer("http://127.0.0.1:" + std::to_string(*server->resetPort()));
    auto failed =
        CRSOAPConnection::synchronousConnectionWithRequest(CRRequestBuilder(prefs->get(), prefs->endpoint()).backendVersionRequest(), prefs->get());
    EXPECT_TRUE(failed->connectionError().has_value());
    // The data is absent, not merely empty, which lets a caller tell a failed transport from a
    // reply without content.
    EXPECT_FALSE(failed->connectionData().has_value());
}

} // namespace
} // namespace corvane
