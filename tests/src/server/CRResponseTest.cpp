/*
 * Checks how server replies are judged and how uploads are put together, without any network
 * traffic. CRResponse takes a request, a reply head, a body and a transport error, and
 * validationError() reduces them to at most one error, which error() then reports as well. The
 * CRDataTransferManager tests cover the MIME type lookup, the exact bytes of a multipart body and
 * the callback made on cancelling.
 */
#include <gtest/gtest.h>

#include "net/HTTPURLResponse.h"
#include "net/URLError.h"
#include "core/services/CRPreferences.h"
#include "server/CRResponse.h"
#include "server/CRDataTransferManager.h"

namespace corvane {
namespace {

// Returned through the base type, which is what CRResponse accepts; a plain net::URLResponse can
// take its place, as NonHTTPReplyIsAccepted does.
std::shared_ptr<const net::URLResponse> http(int status) {
    return std::make_shared<net::HTTPURLResponse>("http://h/x", status, std::map<std::string, std::string>{}, -1);
}

// Gives a present optional even for "", so an empty body stays distinct from std::nullopt, which
// means no body. The 951 rows use both.
std::optional<base::Data> body(const std::string& text) { return base::dataFromString(text); }

// An ErrorCode element makes even a 200 reply an error; otherwise statuses 200 to 299 pass, with
// or without a body. Beyond that range the text comes from the known codes, from the body, or from
// the bare status.
TEST(CRResponseTest, ValidationTurnsRepliesIntoOneError) {
    // The element has a namespace prefix here but none in the other rows, so it has to be found by
    // its local name.
    const std::string fault906 = "<s:Envelope xmlns:s='x'><s:Body><a:ErrorCode xmlns:a='y'>906</a:ErrorCode></s:Body></s:Envelope>";
    struct Case {
        std::string name;
        int status;
        std::optional<base::Data> data;
        std::optional<long> code; // none: no error
        // Title and text are compared with localizedDescription() and failureReason().
        std::string title;
        std::string text;
    };
    // In the 500 rows the code is the first bracketed integer: "failed [x] then [42] and [7]"
    // skips [x] and gives 42. With no bracket, or a number too large, the code is -1 and the body
    // is still the text. A body that isn't valid UTF-8 is set aside and the status is reported. An
    // ErrorCode element is read strictly: " 12" with its leading space counts as unreadable and
    // gives -1.
    const std::vector<Case> cases = {
        {"200 with body", 200, body("fine"), std::nullopt, "", ""},
        {"200 without body", 200, std::nullopt, std::nullopt, "", ""},
        {"204", 204, std::nullopt, std::nullopt, "", ""},
        {"299", 299, body(""), std::nullopt, "", ""},
        {"199", 199, std::nullopt, 199, "Error", "HTTP Error: 199"},
        {"300", 300, std::nullopt, 300, "Error", "HTTP Error: 300"},
        {"404 without body", 404, std::nullopt, 404, "Error", "HTTP Error: 404"},
        {"SOAP fault in a 200", 200, body(fault906), 906, "Password Error", "Wrong Password \n"},
        {"905 fills the user", 200, body("<r><ErrorCode>905</ErrorCode></r>"), 905, "User Error",
         "User does not Exist: 'pilot' \n"},
        {"fault code not a number", 200, body("<r><ErrorCode> 12</ErrorCode></r>"), -1, "Error", "Unexpected response"},
        {"fault code too large", 200, body("<r><ErrorCode>99999999999999999999</ErrorCode></r>"), -1, "Error",
         "Unexpected response"},
        {"empty fault code", 200, body("<r><ErrorCode/></r>"), -1, "Error", "Unexpected response"},
        {"951 with empty body", 951, body(""), 951, "Server busy",
         "Content release in progress. \n Synchronization will be aborted. \n Please try again later \n"},
        {"951 without body", 951, std::nullopt, 951, "Server busy",
         "Content release in progress. \n Synchronization will be aborted. \n Please try again later \n"},
        {"500 with bracketed code", 500, body("failed [x] then [42] and [7]"), 42, "Error",
         "failed [x] then [42] and [7]"},
        {"500 negative code", 500, body("[-7]"), -7, "Error", "[-7]"},
        {"500 without bracket", 500, body("plain failure"), -1, "Error", "plain failure"},
        {"500 with oversized bracket", 500, body("[123456789012345678901234]"), -1, "Error",
         "[123456789012345678901234]"},
        {"500 with invalid UTF-8", 500, base::Data{0xff, 0xfe, 0x41}, 500, "Error", "HTTP Error: 500"},
    };
    // The classic request names its user in a header; the 905 text quotes it.
    net::URLRequest request("http://h/x");
    // The value comes first and the field name second.
    request.setValueForHTTPHeaderField("pilot", "user");
    for (const auto& c : cases) {
        CRResponse response(request, http(c.status), c.data, std::nullopt);
        auto error = response.validationError();
        if (!c.code) {
            EXPECT_FALSE(error) << c.name;
            // Read after validationError(), and must agree with it that there is nothing to
            // report.
            EXPECT_FALSE(response.error()) << c.name;
            continue;
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), *c.code) << c.name;
        EXPECT_EQ(error->domain(), CRPreferences::errorDomain()) << c.name;
        EXPECT_EQ(error->localizedDescription(), c.title) << c.name;
        EXPECT_EQ(error->failureReason(), c.text) << c.name;
        // The validation result is also kept in the response, so later readers of error() see the
        // same code.
        ASSERT_TRUE(response.error()) << c.name;
        EXPECT_EQ(response.error()->code(), *c.code) << c.name;
        // Validating again gives the same content.
        auto again = response.validationError();
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->code(), error->code()) << c.name;
        EXPECT_EQ(again->failureReason(), error->failureReason()) << c.name;
    }
}

// Without a user header the name is taken from the userName element of the request body. It is
// read as XML, so "a&amp;b" appears in the message as "a&b".
TEST(CRResponseTest, The905TextNamesTheUserOfTheSOAPRequest) {
    net::URLRequest request("http://h/soap");
    request.setHTTPBody(base::dataFromString(
        "<soap:Envelope xmlns:soap='s'><soap:Body><CheckUser xmlns='c'><userName>a&amp;b</userName>"
        "</CheckUser></soap:Body></soap:Envelope>"));
    CRResponse response(request, http(200), body("<r><ErrorCode>905</ErrorCode></r>"), std::nullopt);
    auto error = response.validationError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failureReason(), "User does not Exist: 'a&b' \n");
    // A request without a user still gives the message, with an empty name.
    CRResponse bare(std::nullopt, http(905), std::nullopt, std::nullopt);
    // Here 905 is the HTTP status and there is no body, so the known texts apply to a status as
    // well as to an ErrorCode element.
    EXPECT_EQ(bare.validationError()->failureReason(), "User does not Exist: '' \n");
}

// The code in the body replaces the status as the main code: "oops [42]" gives 42. The 500 would
// be lost if the underlying error didn't carry it.
TEST(CRResponseTest, ErrorBodyKeepsStatusAsUnderlyingError) {
    CRResponse response(std::nullopt, http(500), body("oops [42]"), std::nullopt);
    auto error = response.validationError();
    ASSERT_TRUE(error);
    ASSERT_NE(error->underlyingError(), nullptr);
    EXPECT_EQ(error->underlyingError()->code(), 500);
    EXPECT_EQ(error->underlyingError()->localizedDescription(), "Response Validation Error with Code: 500");
    EXPECT_EQ(error->underlyingError()->failureReason(), "Validation Error");
}

// A transport error takes precedence over everything else. With a null reply head there is no
// status to look at, and in the second case a 200 with a good body must not hide the error.
TEST(CRResponseTest, TransportErrorIsTheResultEvenWithoutReplyHead) {
    auto transport = net::urlError(net::URLErrorCode::kCannotFindHost, "http://h/x");
    CRResponse noHead(std::nullopt, nullptr, std::nullopt, transport);
    auto error = noHead.validationError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::URLErrorCode::kCannotFindHost);

    CRResponse withHead(std::nullopt, http(200), body("ok"), transport);
    ASSERT_TRUE(withHead.validationError());
}

// The same body gives a password error when it arrives with an HTTP head; for other replies
// neither status nor body is judged.
TEST(CRResponseTest, NonHTTPReplyIsAccepted) {
    auto head = std::make_shared<net::URLResponse>("file:///x", std::nullopt, 3);
    CRResponse response(std::nullopt, head, body("<r><ErrorCode>906</ErrorCode></r>"), std::nullopt);
    EXPECT_FALSE(response.validationError());
}

TEST(CRDataTransferManagerTest, MimeTypeForFile) {
    struct Case {
        std::string name;
        std::string mime;
    };
    // The "erp" match is case-sensitive, so "REPORT.ERP" falls back to the general type, whereas
    // "doc.PDF" is still recognised. A dot in a directory name, as in "dir.d/file", doesn't count
    // as an extension.
    for (const auto& c : {Case{"report.erp", "application/zip"}, Case{"REPORT.ERP", "application/octet-stream"},
                          Case{"/a/b/doc.PDF", "application/pdf"}, Case{"noextension", "application/octet-stream"},
                          Case{"dir.d/file", "application/octet-stream"}, Case{"x.json", "application/json"}}) {
        EXPECT_EQ(CRDataTransferManager::mimeTypeForFile(c.name), c.mime) << c.name;
    }
}

// Compares the whole body byte for byte, since line breaks and boundaries are part of the
// multipart format.
TEST(CRDataTransferManagerTest, MultipartBodyLayout) {
    auto manager = CRDataTransferManager::create();
    // Quotes and line breaks in names must come out as %22, %0D and %0A; left raw, they would end
    // the quoted name or the header line. Only the first two entries of a parameter are used, as
    // name and value.
    auto withParams = manager->createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(
        "http://h/up", base::dataFromString("BYTES"), std::string("application/pdf"), "na\"me\r\n.pdf",
        CRDataTransferManager::ParameterList{{"k\"1", "v1", "ignored"}, {"k2", "vä"}}, "tok");
    ASSERT_TRUE(withParams.ok());
    const auto& req = *withParams;
    auto contentType = req.valueForHTTPHeaderField("Content-Type").value_or("");
    ASSERT_EQ(contentType.rfind("multipart/form-data; boundary=", 0), 0u);
    // The boundary isn't known beforehand, so it is read from the header and used to build the
    // expected body.
    std::string boundary = contentType.substr(std::string("multipart/form-data; boundary=").size());
    EXPECT_EQ(boundary.size(), 36u);
    EXPECT_EQ(req.valueForHTTPHeaderField("Authorization").value_or(""), "Bearer tok");
    EXPECT_EQ(req.httpMethod(), "POST");
    std::string b = base::stringFromData(*req.httpBody());
    // Counts bytes, not characters: the "ä" in the second parameter takes two bytes in UTF-8.
    EXPECT_EQ(req.valueForHTTPHeaderField("Content-Length").value_or(""), std::to_string(req.httpBody()->size()));
    std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"k%221\"\r\n" +
                           "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nv1\r\n" +
                           "--" + boundary + "\r\nContent-Disposition: form-data; name=\"k2\"\r\n" +
                           "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nvä\r\n" +
                           "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"na%22me%0D%0A.pdf\"\r\n" +
                           "Content-Type: application/pdf\r\n\r\nBYTES\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(b, expected);

    auto bare = manager->createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(
        "http://h/up", base::dataFromString("X"), std::nullopt, "f.bin", std::nullopt, "");
    ASSERT_TRUE(bare.ok());
    std::string bareBody = base::stringFromData(*bare->httpBody());
    // Without parameters the body opens with a line break before the first boundary; with
    // parameters it starts directly with the dashes.
    EXPECT_EQ(bareBody.rfind("\r\n--", 0), 0u);
    // With no MIME type there is no Content-Type line, so the blank line follows the file name at
    // once.
    EXPECT_NE(bareBody.find("filename=\"f.bin\"\r\n\r\nX\r\n--"), std::string::npos);
    // An empty token still produces the header; the "?" fallback would reveal a missing one.
    EXPECT_EQ(bare->valueForHTTPHeaderField("Authorization").value_or("?"), "Bearer ");

    // A parameter needs at least a name and a value, so a list of one entry makes the whole call
    // fail.
    auto refused = manager->createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(
        "http://h/up", base::dataFromString("X"), std::nullopt, "f", CRDataTransferManager::ParameterList{{"only"}}, "tok");
    EXPECT_FALSE(refused.ok());
    // A file that can't be read gives a failed result instead of a request with an empty part.
    auto missing = manager->createMultiPartFormDataRequestWithUrlForUploadFileNameWithError(
        "http://h/up", "/nonexistent/file.erp", std::nullopt, std::nullopt, "tok");
    EXPECT_FALSE(missing.ok());
}

// The first cancelAll() reports even though no transfer was started, and the second stays silent
// because that batch is already closed. The count is checked right after each call, so the
// callback has to run before cancelAll() returns.
TEST(CRDataTransferManagerTest, CancelAllReportsOncePerBatch) {
    int calls = 0;
    std::optional<base::Error> last;
    auto manager = CRDataTransferManager::create([&](std::optional<base::Error> e) {
        ++calls;
        last = e;
    });
    manager->cancelAll();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->failureReason(), "Data transfer cancelled");
    EXPECT_EQ(last->code(), -1);
    manager->cancelAll();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace corvane
