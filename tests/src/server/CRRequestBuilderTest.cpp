/*
 * Checks the HTTP requests that CRRequestBuilder produces: SOAP calls, classic file transfers with
 * credentials in headers, and token requests whose host is prefixed with a service name and
 * tenant. A test typically fills a ServerPreferences, hands its settings and an endpoint to a
 * builder, and inspects the returned request without sending it. SOAP bodies go through
 * readEnvelope, which parses them back into plain strings for comparison with literal
 * expectations. Expected password values are computed by hashed, so these tests and the builder
 * have to agree on cipher, key and IV.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/XMLDocument.h"
#include "sec/Cipher.h"
#include "base/Base64.h"
#include "server/CRRequestBuilder.h"
#include "src/server/ServerTestSupport.h"

namespace corvane {
namespace {

using testing::ServerPreferences;

// The parts of a SOAP request that the tests compare, copied out as strings so that they don't
// depend on the parsed document. The two vectors run in parallel: readEnvelope appends one entry
// to each per argument, so an index means the same element in both.
struct Envelope {
    std::string functionName;
    std::string functionNamespace;
    // A vector in document order instead of a map, so that comparisons also catch swapped or
    // repeated arguments.
    std::vector<std::pair<std::string, std::string>> arguments; // name, text
    std::vector<bool> argumentHasChildElement;
    std::string declaration;
};

// Uses EXPECT throughout because gtest's ASSERT macros only work in functions returning void.
// Steps that would make the next one impossible therefore have their own early return, which hands
// back an Envelope filled only up to that point.
Envelope readEnvelope(const net::URLRequest& request) {
    Envelope e;
    const auto& body = request.httpBody();
    EXPECT_TRUE(body.has_value());
    if (!body) return e;
    std::string text(body->begin(), body->end());
    // Taken from the raw text, before parsing. Without a newline, find gives npos and substr
    // returns the whole text, so a one-line body shows up as a mismatch and doesn't throw.
    e.declaration = text.substr(0, text.find('\n'));
    auto doc = base::XMLDocument::parse(text);
    EXPECT_TRUE(doc.ok()) << text;
    if (!doc) return e;
    auto root = doc->rootElement();
    EXPECT_EQ(root.name(), "soap:Envelope");
    auto soapBody = root.firstChildElement("soap:Body");
    EXPECT_FALSE(soapBody.isNull());
    auto children = soapBody.children();
    EXPECT_EQ(children.size(), 1u);
    // More than one function element is recorded as a failure but the first is still read; with
    // none, children[0] would be out of range.
    if (children.empty()) return e;
    // Local name and namespace are read separately, so the tests don't depend on whether the
    // builder uses a prefix or a default namespace.
    e.functionName = children[0].localName();
    e.functionNamespace = children[0].namespaceURI().value_or("");
    for (const auto& arg : children[0].children()) {
        // For an argument with nested elements this is the text inside them: the device document
        // reads as just "iPad". The flag on the next line records that there was markup around it.
        e.arguments.emplace_back(arg.localName(), arg.stringValue());
        e.argumentHasChildElement.push_back(!arg.children().empty());
    }
    return e;
}

// Argument names in their original order, for tests that care about which arguments are sent but
// not about their values.
std::vector<std::string> names(const Envelope& e) {
    std::vector<std::string> n;
    for (const auto& [name, value] : e.arguments) n.push_back(name);
    return n;
}

// Computes the expected password text by encryption, with the output in Base64. Equality checks
// work because key and IV are constants, so the same password gives the same text each time. Both
// constants must decode, since the results are dereferenced directly.
std::string hashed(const std::string& password) {
    auto key = base::Base64::decode(ServerPreferences::kKey);
    auto iv = base::Base64::decode(ServerPreferences::kIV);
    return *sec::Cipher::encryptToBase64(password, *key, *iv);
}

TEST(CRRequestBuilderTest, EverySoapFunctionHasItsEnvelopeActionAndService) {
    const std::string main = "/CorvaneService/Services/CorvaneService-CorvaneServiceDomainService.svc/soap";
    // Differs from main only by the missing "/Services" segment. Rows using it still expect
    // mainCtx in the action, which is why path and context are separate columns.
    const std::string mainNew = "/CorvaneService/CorvaneService-CorvaneServiceDomainService.svc/soap";
    const std::string briefing = "/CorvaneService/Services/CorvaneService-BriefingServiceDomainService.svc/soap";
    const std::string reports = "/eReportingService/Services/eReportingService-DomainServiceReports.svc/soap";
    const std::string mainCtx = "http://corvane.example.com/CorvaneServiceDomainServicesoap/";
    const std::string briefingCtx = "http://corvane.example.com/BriefingServiceDomainServicesoap/";
    const std::string reportsCtx = "http://corvane.example.com/DomainServiceReportssoap/";

    auto deviceDoc = base::XMLDocument::parse("<Device><Name>iPad</Name></Device>");
    ASSERT_TRUE(deviceDoc.ok());
    // Two rows capture this element by reference, so it has to stay in scope until the loops below
    // have finished.
    auto device = deviceDoc->rootElement();

    struct Case {
        std::string function;
        // Says whether the function name gains "_Tenant" once the version is known. It does not
        // govern the tenantName argument, which depends on credentials and version.
        bool tenantVariant;
        std::string path;
        std::string context;
        // False only for GetServiceVersion, whose body is expected to have no arguments at all.
        bool credentials;
        std::vector<std::pair<std::string, std::string>> arguments;
        // The signature passes a const builder, so the generic lambdas in the table can only call
        // methods that are usable on a const object.
        std::function<net::URLRequest(const CRRequestBuilder&)> build;
    };
    const std::vector<Case> cases = {
        {"GetServiceVersion", false, main, mainCtx, false, {}, [](auto& b) { return b.backendVersionRequest(); }},
        {"RegisterDeviceXML", true, main, mainCtx, true, {{"xml", "iPad"}},
         [&](auto& b) { return b.registerDeviceRequest(device); }},
        {"GetUpdates", true, main, mainCtx, true, {{"isTesting", "true"}}, [](auto& b) { return b.getUpdatesRequest(); }},
        {"GetWebLinks", true, main, mainCtx, true, {}, [](auto& b) { return b.getWebLinksRequest(); }},
        {"GetDefinitionsAndReportsXML", true, reports, reportsCtx, true, {{"isTesting", "true"}},
         [](auto& b) { return b.getDefinitionsAndReportsXMLRequest(); }},
        {"GetEnvironmentVars", true, main, mainCtx, true, {}, [](auto& b) { return b.getEnvironmentVars(); }},
        {"GetMenuXml_ConnID", true, mainNew, mainCtx, true, {{"isTesting", "true"}, {"connectionID", "c-1"}},
         [](auto& b) { return b.getMenuXmlRequest("c-1"); }},
        {"GetMenuXml_ConnID_OAuth", true, mainNew, mainCtx, true,
         {{"isTesting", "true"}, {"connectionID", ""}, {"oauthToken", "tok"}},
         [](auto& b) { return b.getMenuXmlWithOAuthToken("tok"); }},
        {"GetBriefings", true, main, mainCtx, true, {{"isTesting", "true"}}, [](auto& b) { return b.getBriefingsRequest(); }},
        {"FinalizeBriefing", false, main, mainCtx, true,
         {{"isTesting", "true"}, {"corvaneID", "B1"}, {"fileServerPath", "/p/b.zip"}, {"packageSize", "42"},
          {"packageHash", "abc"}, {"revision", "3"}},
         [](auto& b) {
             // Dereferenced because this method returns an optional, which is empty for a missing
             // id or hash; the values given here are all filled in.
             return *b.getFinalizeBriefingRequestForCRIdWithFilePackageSizePackageHashRevision("B1", "/p/b.zip", "42",
                                                                                              "abc", "3");
         }},
        {"RemoveBriefing", false, briefing, briefingCtx, true, {{"corvaneID", "B1"}},
         [](auto& b) { return *b.removeBriefingRequestForCRId("B1"); }},
        {"GetBriefingHistory", false, briefing, briefingCtx, true, {{"corvaneID", "B1"}},
         [](auto& b) { return *b.getBriefingHistoryRequestForCRId("B1"); }},
        {"GetBriefing", false, briefing, briefingCtx, true, {{"corvaneID", "B1"}},
         [](auto& b) { return *b.getBriefingRequestForCRId("B1"); }},
        {"CheckUser", true, main, mainCtx, true, {}, [](auto& b) { return b.checkUserRequest(); }},
        {"CheckStatus", true, main, mainCtx, true, {{"isTesting", "true"}, {"deviceID", "DEVICE"}},
         [](auto& b) { return b.checkStatusRequest(); }},
        {"GetNews", false, main, mainCtx, true, {{"isTesting", "true"}}, [](auto& b) { return b.getNewsRequest(); }},
        {"UpdateConfirmation", true, mainNew, mainCtx, true, {{"xml", "iPad"}},
         [&](auto& b) { return b.updateConfirmationRequest(device); }},
    };
    // Guards against a row getting lost; adding one means raising this number too.
    ASSERT_EQ(cases.size(), 17u);

    // Unknown back-end version: plain names, no tenant; known version with
    // tenants on and no stored tenant: "_Tenant" names and tenant "default".
    for (bool knownVersion : {false, true}) {
        // Created afresh for each pass, so nothing from the pass without a version carries over.
        // The user and password are not set here; the expectations below rely on the helper
        // supplying "pilot" and "secret".
        ServerPreferences prefs;
        prefs->setIsTesting(true);
        prefs->setBoolForKey(true, "tenantEnabled");
        prefs.setServer("http://server.example:8080", knownVersion ? std::optional<std::string>("4.2") : std::nullopt);
        CRRequestBuilder builder(*prefs, prefs.endpoint());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.function + (knownVersion ? " (known version)" : " (no version)"));
            auto request = c.build(builder);
            // With version 4.2, GetUpdates becomes "GetUpdates_Tenant" while GetNews keeps its
            // name; without a version both stay plain.
            std::string expectedName = c.tenantVariant && knownVersion ? c.function + "_Tenant" : c.function;
            EXPECT_EQ(request.url(), "http://server.example:8080" + c.path);
            EXPECT_EQ(request.httpMethod(), "POST");
            EXPECT_EQ(request.timeoutInterval(), 180.0);
            EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "text/xml; charset=utf-8");
            // The action must name the same function as the body, so the suffix has to appear in
            // both places.
            EXPECT_EQ(request.valueForHTTPHeaderField("Soapaction"), c.context + expectedName);
            auto e = readEnvelope(request);
            EXPECT_EQ(e.declaration, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
            EXPECT_EQ(e.functionName, expectedName);
            EXPECT_EQ(e.functionNamespace, "http://corvane.example.com/");
            std::vector<std::pair<std::string, std::string>> expected;
            if (c.credentials) {
                // Independent of tenantVariant: with 4.2, GetBriefing keeps its plain name but
                // still sends tenantName "default" ahead of the user.
                if (knownVersion) expected.emplace_back("tenantName", "default");
                expected.emplace_back("userName", "pilot");
                expected.emplace_back("password", hashed("secret"));
            }
            for (auto a : c.arguments) {
                // "DEVICE" in the CheckStatus row is a placeholder for the id held by this pass's
                // preferences. The loop takes each argument by value so that it can be replaced
                // without touching the table.
                if (a.first == "deviceID") a.second = prefs->deviceId();
                expected.push_back(a);
            }
            // Compares count, order, names and texts in one go.
            EXPECT_EQ(e.arguments, expected);
            // The text comparison alone would also accept a bare "iPad"; this makes sure that xml
            // holds real child elements and that other arguments hold none.
            for (std::size_t i = 0; i < e.arguments.size(); ++i)
                EXPECT_EQ(e.argumentHasChildElement[i], e.arguments[i].first == "xml") << e.arguments[i].first;
        }
    }
}

// Separates two rules: the "_Tenant" suffix follows the version alone, while the tenantName
// argument needs the version and the setting. The second row shows the difference, with
// "CheckUser_Tenant" sent without a tenantName.
TEST(CRRequestBuilderTest, TenantArgumentNeedsBothVersionAndSetting) {
    struct Case {
        std::optional<std::string> version;
        bool tenantEnabled;
        std::optional<std::string> tenant;
        std::string function;
        std::vector<std::string> credentials;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, "acme", "CheckUser", {"userName", "password"}},
        {"4.2", false, "acme", "CheckUser_Tenant", {"userName", "password"}},
        {"4.2", true, "acme", "CheckUser_Tenant", {"tenantName", "userName", "password"}},
    };
    for (const auto& c : cases) {
        ServerPreferences prefs;
        prefs.setServer("http://server.example:8080", c.version);
        prefs->setBoolForKey(c.tenantEnabled, "tenantEnabled");
        prefs->setTenant(c.tenant);
        auto e = readEnvelope(CRRequestBuilder(*prefs, prefs.endpoint()).checkUserRequest());
        EXPECT_EQ(e.functionName, c.function);
        EXPECT_EQ(names(e), c.credentials);
        // Only the row with three names expects a tenant, and it must come first.
        if (c.credentials.size() == 3) {
            EXPECT_EQ(e.arguments[0].second, "acme");
        }
    }
}

// Feeds markup characters through the user and the id, then checks both the raw bytes and the
// parsed result. Only the parsed result shows that values survive unchanged; only the raw bytes
// show how they were written.
TEST(CRRequestBuilderTest, ValuesAreEscapedAndMissingValuesStayEmptyElements) {
    ServerPreferences prefs;
    prefs->setUser(std::string("a&b<c>\"d'"));
    prefs->setPassword(std::nullopt);
    auto request = CRRequestBuilder(*prefs, prefs.endpoint()).getBriefingRequestForCRId("x</corvaneID><evil/>&amp;");
    ASSERT_TRUE(request.has_value());
    std::string raw(request->httpBody()->begin(), request->httpBody()->end());
    // Stops before the quotes, leaving open whether the writer escapes them in element text.
    EXPECT_NE(raw.find("a&amp;b&lt;c&gt;"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("<evil/>"), std::string::npos) << raw;
    auto e = readEnvelope(*request);
    ASSERT_EQ(e.arguments.size(), 3u);
    EXPECT_EQ(e.arguments[0], (std::pair<std::string, std::string>{"userName", "a&b<c>\"d'"}));
    // No stored password: the element is there, with the cipher text of the empty text.
    EXPECT_EQ(e.arguments[1].first, "password");
    EXPECT_EQ(e.arguments[1].second, hashed(""));
    // The id already contains "&amp;" and must come back as those same characters, so its
    // ampersand has to be escaped again, not taken for an existing entity.
    EXPECT_EQ(e.arguments[2].second, "x</corvaneID><evil/>&amp;");
}

// An empty id or package hash yields an empty optional instead of a request. An empty revision is
// allowed: the argument is left out, so packageHash becomes the last one.
TEST(CRRequestBuilderTest, PreconditionsGiveNoRequest) {
    ServerPreferences prefs;
    CRRequestBuilder b(*prefs, prefs.endpoint());
    EXPECT_FALSE(b.getBriefingRequestForCRId(""));
    EXPECT_FALSE(b.removeBriefingRequestForCRId(""));
    EXPECT_FALSE(b.getBriefingHistoryRequestForCRId(""));
    EXPECT_FALSE(b.getFinalizeBriefingRequestForCRIdWithFilePackageSizePackageHashRevision("B", "/p", "1", "", "1"));
    EXPECT_FALSE(b.getFinalizeBriefingRequestForCRIdWithFilePackageSizePackageHashRevision("", "/p", "1", "h", "1"));
    auto noRevision = b.getFinalizeBriefingRequestForCRIdWithFilePackageSizePackageHashRevision("B", "/p", "1", "h", "");
    ASSERT_TRUE(noRevision);
    EXPECT_EQ(names(readEnvelope(*noRevision)).back(), "packageHash");
}

// File transfers carry user, password, isTesting and tenant as headers, with the password
// encrypted as in the SOAP calls. The tenant header appears only when the version is known.
TEST(CRRequestBuilderTest, ClassicTransferRequestsCarryCredentialHeaders) {
    for (bool knownVersion : {false, true}) {
        ServerPreferences prefs;
        prefs.setServer("http://server.example:8080", knownVersion ? std::optional<std::string>("4.2") : std::nullopt);
        prefs->setTenant(std::string("acme"));
        prefs->setIsTesting(false);
        CRRequestBuilder b(*prefs, prefs.endpoint());
        auto get = b.getFileRequestWithFilePath("docs/../manual one.pdf");
        ASSERT_TRUE(get);
        EXPECT_EQ(get->httpMethod(), "GET");
        // The ".." segment is dropped, not resolved: resolving it would give "manual%20one.pdf"
        // without "docs". The space is percent-encoded.
        EXPECT_EQ(get->url(), "http://server.example:8080/CorvaneDownload/GetFile/docs/manual%20one.pdf");
        EXPECT_EQ(get->cachePolicy(), net::CachePolicy::ReloadIgnoringLocalCacheData);
        auto put = b.uploadOperationRequestForFileFileContentWithUType("log.xml", base::dataFromString("x"), "Log");
        EXPECT_EQ(put.httpMethod(), "PUT");
        // The upload request comes without a URL, so one must be set before it can be sent.
        EXPECT_TRUE(put.url().empty());
        EXPECT_EQ(put.valueForHTTPHeaderField("PutType"), "Log");
        EXPECT_EQ(put.valueForHTTPHeaderField("FileName"), "log.xml");
        // Both pointers refer to objects of this loop pass; &*get unwraps the optional so that
        // download and upload share the same checks.
        for (const auto* r : {&*get, &put}) {
            EXPECT_EQ(r->valueForHTTPHeaderField("user"), "pilot");
            EXPECT_EQ(r->valueForHTTPHeaderField("password"), hashed("secret"));
            EXPECT_EQ(r->valueForHTTPHeaderField("isTesting"), "false");
            // Comparing with nullopt demands that the header be absent, not merely empty.
            EXPECT_EQ(r->valueForHTTPHeaderField("tenant"),
                      knownVersion ? std::optional<std::string>("acme") : std::nullopt);
            EXPECT_EQ(r->timeoutInterval(), 180.0);
        }
    }
}

// The server and its version come from the endpoint handed in, whatever the
// settings remember: a builder for a server under test must not send the
// user's credentials to the remembered one, nor name its functions by that
// one's version.
TEST(CRRequestBuilderTest, AnEndpointHandedInIsTheOnlyServerItAsks) {
    ServerPreferences prefs("https://remembered.example");
    prefs->setStringForKey(std::string("https://stale.example"), "lastValidServerUrl");
    prefs->setStringForKey(std::string(), "backendVersion");
    prefs->setTenant(std::string("acme"));
    // Server and tenant differ from those in the preferences, so a value taken from the wrong
    // source shows up in the checks below.
    CRServerEndpoint given;
    given.baseURL = "https://given.example:8443/corvane";
    given.tenant = "fleet";
    given.backendVersion = "4.2";
    CRRequestBuilder b(*prefs, given);
    auto check = b.checkUserRequest();
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(check.url().rfind("https://given.example:8443/corvane/", 0), 0u) << check.url();
    EXPECT_EQ(readEnvelope(check).functionName, "CheckUser_Tenant");
    auto file = b.getFileRequestWithFilePath("manual.pdf");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->url(), "https://given.example:8443/corvane/CorvaneDownload/GetFile/manual.pdf");
    // Service name and tenant go in front of the host, while port and base path are kept; the
    // tenant is "fleet" from the endpoint, not "acme" from the settings.
    EXPECT_EQ(b.getTokenRequest().url(), "https://identity.fleet.given.example:8443/corvane/tokens");
    EXPECT_EQ(b.prependServiceNameToURL("document", given.baseURL),
              "https://document.fleet.given.example:8443/corvane");

    // No server handed in: nothing is addressed, even with one remembered.
    CRRequestBuilder none(*prefs, CRServerEndpoint{});
    // The two kinds differ here: a SOAP method still returns a request, but with an empty URL,
    // whereas the file method returns none. Callers have to check accordingly.
    EXPECT_TRUE(none.checkUserRequest().url().empty());
    EXPECT_FALSE(none.getFileRequestWithFilePath("manual.pdf"));
}

// Covers host prefixing with an explicit tenant, where port, path and query stay as they were, and
// the JSON token request. An empty or unparsable URL gives an empty optional.
TEST(CRRequestBuilderTest, SecondGenerationRequests) {
    EXPECT_EQ(CRRequestBuilder::prependServiceNameToURLWithTenant("identity", "https://srv.example:8443/base/x?q=1",
                                                                  "default"),
              "https://identity.default.srv.example:8443/base/x?q=1");
    EXPECT_FALSE(CRRequestBuilder::prependServiceNameToURLWithTenant("identity", "", "t"));
    EXPECT_FALSE(CRRequestBuilder::prependServiceNameToURLWithTenant("identity", "no host", "t"));

    ServerPreferences prefs("https://srv.example");
    auto token = CRRequestBuilder(*prefs, prefs.endpoint()).getTokenRequest();
    EXPECT_EQ(token.url(), "https://identity.default.srv.example/tokens");
    EXPECT_EQ(token.httpMethod(), "POST");
    EXPECT_EQ(token.valueForHTTPHeaderField("Content-Type"), "application/json");
    std::string body(token.httpBody()->begin(), token.httpBody()->end());
    // The password appears here as stored, unlike the cipher text in SOAP arguments and classic
    // headers. The space after the colon and the line break checked next tie the test to indented
    // JSON output.
    EXPECT_NE(body.find("\"password\": \"secret\""), std::string::npos) << body;
    EXPECT_NE(body.find("\n"), std::string::npos);

    auto base = CRRequestBuilder::getBaseRequestWithToken("T0K");
    EXPECT_EQ(base.valueForHTTPHeaderField("Authorization"), "Bearer T0K");
    EXPECT_EQ(base.valueForHTTPHeaderField("Accept-Encoding"), "gzip, deflate");
    // Only headers are prepared; the caller has to supply the address.
    EXPECT_TRUE(base.url().empty());
}

} // namespace
} // namespace corvane
