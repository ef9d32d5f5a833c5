/*
 * Checks the helpers that turn response headers, URLs and login schemes into the values a
 * navigation or login decision needs. Most tests are tables of input and expected output, with
 * malformed rows beside ordinary ones. Bad input must lead to a defined fallback: an empty type, a
 * name taken from the URL, a generic name or a default port.
 */
#include <gtest/gtest.h>

#include "web/ResponseInfo.h"

namespace {

// Parameters after the semicolon and outer spaces are dropped. A value missing either side of the
// slash, or with a space or line break inside the type, gives "" rather than a repaired type.
TEST(ResponseInfo, MimeTypesAreBareAndLowerCaseOrEmpty) {
    struct Case {
        const char* contentType;
        const char* mimeType;
    } cases[] = {
        {"text/html", "text/html"},
        {"Text/HTML; charset=UTF-8", "text/html"},
        {"  application/pdf ;", "application/pdf"},
        {"application/vnd.ms-excel", "application/vnd.ms-excel"},
        {"", ""},
        {"html", ""},
        {"/html", ""},
        {"text/", ""},
        {"text/ht ml", ""},
        {"text/html\r\nX-Injected: 1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(web::mimeTypeOfContentType(c.contentType), c.mimeType) << c.contentType;
    // Well formed but 1002 characters long, so it is refused for its length alone.
    EXPECT_EQ(web::mimeTypeOfContentType("a/" + std::string(1000, 'b')), "");
}

TEST(ResponseInfo, FileNamesComeFromTheDispositionOrTheURLAndAreNeverPaths) {
    struct Case {
        const char* disposition;
        const char* url;
        // The name is the last path segment after unescaping, without leading dots. "..."
        // therefore leaves nothing and the URL's last segment is used, without query or fragment
        // and with %20 decoded; if that is empty too, the name is "download". filename* wins over
        // filename when it is UTF-8, while the ISO-8859-1 row falls back to the plain one. Percent
        // signs in a plain filename stay as they are: a%00b\nc loses just its backslash and
        // becomes a%00bnc.
        const char* filename;
        // Depends on the leading word, in either case, and not on a filename being there:
        // filename="first.txt" alone gives a name but no attachment.
        bool attachment;
    } cases[] = {
        {"attachment; filename=\"flight report.txt\"", "http://h/x", "flight report.txt", true},
        {"ATTACHMENT; FILENAME=plan.pdf", "http://h/x", "plan.pdf", true},
        {"inline; filename=\"a\\\"b.txt\"", "http://h/x", "a\"b.txt", false},
        {"attachment; filename*=UTF-8''%E2%82%AC%20rates.csv; filename=\"rates.csv\"", "http://h/x", "\xE2\x82\xAC rates.csv",
         true},
        {"attachment; filename*=ISO-8859-1''caf%E9.txt; filename=cafe.txt", "http://h/x", "cafe.txt", true},
        {"attachment; filename=\"../../etc/passwd\"", "http://h/x", "passwd", true},
        {"attachment; filename=\"..\\\\..\\\\boot.ini\"", "http://h/x", "boot.ini", true},
        {"attachment; filename=\".hidden\"", "http://h/x", "hidden", true},
        {"attachment; filename=\"...\"", "http://h/docs/manual.pdf", "manual.pdf", true},
        {"attachment; filename=\"a%00b\\nc\"", "http://h/x", "a%00bnc", true},
        {"filename=\"first.txt\"", "http://h/x", "first.txt", false},
        {"", "http://h/docs/Manual%20v2.pdf?download=1#p3", "Manual v2.pdf", false},
        {"", "http://h/", "download", false},
        {"", "http://h", "download", false},
        {"", "corvane-test://pages/index.html", "index.html", false},
        {"attachment; filename=\"unterminated", "http://h/x", "unterminated", true},
        {";;;=;", "http://h/y.txt", "y.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::suggestedFilename(c.disposition, c.url), c.filename) << c.disposition << " " << c.url;
        EXPECT_EQ(web::isAttachmentDisposition(c.disposition), c.attachment) << c.disposition;
    }
    // Long names are cut on a character boundary.
    std::string euros;
    // Each euro sign takes three bytes, so the name has 600 bytes and at most 85 whole characters
    // fit in 255. A remainder of zero below means that no character was left in part.
    for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";
    std::string cut = web::suggestedFilename("attachment; filename=\"" + euros + "\"", "");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.size() % 3, 0u);
}

TEST(ResponseInfo, ResponsesSayWhetherTheBrowserWouldShowThem) {
    // The two header names differ in case on purpose, since lookup ignores it. The stored value
    // keeps its own case, and only mimeType is lowered.
    web::HTTPHeaders headers{{"content-type", "Application/PDF"}, {"Content-Disposition", "inline"}};
    auto pdf = web::makeNavigationResponse("http://h/a.pdf", 200, headers, false);
    EXPECT_EQ(pdf.mimeType, "application/pdf");
    EXPECT_TRUE(pdf.canShowMIMEType);
    EXPECT_FALSE(pdf.isAttachment);
    EXPECT_FALSE(pdf.isMainFrame);
    // "inline" carries no filename, so the name comes from the URL.
    EXPECT_EQ(pdf.suggestedFilename, "a.pdf");
    EXPECT_EQ(web::headerValue(headers, "CONTENT-TYPE"), "Application/PDF");
    EXPECT_EQ(web::headerValue(headers, "Location"), "");

    struct Path {
        const char* path;
        const char* mimeType;
    } paths[] = {{"/a/b/index.HTML", "text/html"}, {"notes.csv", "text/csv"}, {"/x/manual.pdf", "application/pdf"},
                 {"/x.y/README", "application/octet-stream"}, {"/x/.profile", "application/octet-stream"},
                 {"/x/archive.tar.zip", "application/zip"}, {"", "application/octet-stream"}};
    // Only the last dot of the last segment starts an extension: archive.tar.zip is a zip, while
    // the dot in the folder x.y and the leading dot of .profile do not count. Without a known
    // extension the type is application/octet-stream.
    for (const auto& p : paths) EXPECT_EQ(web::mimeTypeForPath(p.path), p.mimeType) << p.path;

    // An empty type counts as one the browser can show, while text/csv does not, although it is
    // text.
    for (const char* shown : {"text/html", "text/plain", "image/png", "application/xhtml+xml", ""})
        EXPECT_TRUE(web::canShowMIMEType(shown)) << shown;
    for (const char* saved : {"application/zip", "application/octet-stream", "text/csv", "application/x-erp"})
        EXPECT_FALSE(web::canShowMIMEType(saved)) << saved;
}

TEST(ResponseInfo, ChallengesNameTheirMethodAndProtectionSpace) {
    using M = web::AuthenticationMethod;
    struct Case {
        const char* scheme;
        M method;
    } methods[] = {{"basic", M::HTTPBasic}, {"Basic", M::HTTPBasic}, {"DIGEST", M::HTTPDigest},
                   {"ntlm", M::NTLM},       {"Negotiate", M::Negotiate}, {"bearer", M::Other}, {"", M::Other}};
    for (const auto& c : methods) EXPECT_EQ(web::authenticationMethodFromScheme(c.scheme), c.method) << c.scheme;

    // A missing port becomes 80 for http and 443 for https, and so does one that is no valid port,
    // such as 99999, which is above 65535. Hosts are lowered and lose any user and password. IPv6
    // hosts keep their brackets, whose inner colons must not be taken for the start of a port.
    struct Space {
        const char* origin;
        const char* protocol;
        const char* host;
        int port;
    } spaces[] = {
        {"http://127.0.0.1:8080", "http", "127.0.0.1", 8080},
        {"https://Crew.Example", "https", "crew.example", 443},
        {"http://crew.example/path", "http", "crew.example", 80},
        {"https://[::1]:9443", "https", "[::1]", 9443},
        {"https://[::1]", "https", "[::1]", 443},
        {"http://user:pw@host:81", "http", "host", 81},
        {"http://host:99999", "http", "host", 80},
        {"http://host:-1", "http", "host", 80},
        {"http://host:20088888888888888888", "http", "host", 80}, // too long for any port
        {"no origin", "", "", 0},
    };
    for (const auto& c : spaces) {
        auto space = web::protectionSpaceFor(c.origin, "Realm", M::HTTPBasic, true);
        EXPECT_EQ(space.protocol, c.protocol) << c.origin;
        EXPECT_EQ(space.host, c.host) << c.origin;
        EXPECT_EQ(space.port, c.port) << c.origin;
        // The realm and the proxy flag are passed through unchanged, even for the row whose origin
        // cannot be read and gives empty parts and port 0.
        EXPECT_EQ(space.realm, "Realm");
        EXPECT_TRUE(space.isProxy);
    }
}

} // namespace
