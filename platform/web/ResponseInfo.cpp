/*
 * Turns header lines, URLs and authentication schemes from a server into the fields the app
 * decides on. A navigation response is put together from two headers and the URL: the content type
 * gives the MIME type and whether it can be shown, and the disposition gives the attachment flag
 * and the first choice of file name. One tolerant parameter parser serves both disposition
 * readers, and names from either source pass through the same clean-up. The functions keep no
 * state between calls, and unreadable input leads to an empty, default or fallback value.
 */
#include "web/ResponseInfo.h"

#include "base/AsciiCase.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

constexpr std::size_t kMaxFilenameBytes = 255;
constexpr std::size_t kMaxMimeTypeBytes = 255;

// Gives a view into the same text, so the caller's buffer must outlive it. Only spaces and tabs
// count as blank.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The -1 for other characters lets the decoder tell a real escape from a stray percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text before they are read. "%41" becomes "A", while
        // "100%" and "%zz" are kept as they stand. The result is raw bytes and can hold slashes or
        // control characters, so it has to be cleaned after decoding, not before.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
            hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The parameters of a header value ("attachment; filename=\"a b\"; x=y"),
// names in lower case; quoted strings may hold semicolons and escapes.
std::vector<std::pair<std::string, std::string>> parameters(std::string_view value, std::string* first) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    // Reads from the shared position up to a semicolon, an equals sign or the end, and leaves the
    // position on that delimiter for the code after it to test.
    auto token = [&]() {
        std::size_t start = i;
        while (i < value.size() && value[i] != ';' && value[i] != '=') ++i;
        return std::string(trim(value.substr(start, i - start)));
    };
    std::string head = token();
    if (first) *first = base::asciiLowercase(head);
    // For "filename=a.txt" the head read so far is really a parameter name. The type is reported
    // as empty and the position goes back to 0, so the loop reads the text again as a parameter.
    if (i < value.size() && value[i] == '=') { // no disposition type: a parameter came first
        if (first) first->clear();
        i = 0;
    }
    // At most 64 named parameters are kept, which bounds the result for a very long header. Empty
    // names, as in ";;", are skipped without counting.
    while (i < value.size() && out.size() < 64) {
        if (value[i] == ';') ++i;
        std::string name = base::asciiLowercase(token());
        std::string text;
        if (i < value.size() && value[i] == '=') {
            ++i;
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
            if (i < value.size() && value[i] == '"') {
                ++i;
                while (i < value.size() && value[i] != '"') {
                    // A backslash is dropped and the character after it taken literally, so an
                    // escaped quote does not end the string. A backslash that is the last
                    // character has nothing to escape and is kept.
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    text += value[i++];
                }
                // A missing closing quote is tolerated: the value then runs to the end of the
                // header. Anything between the closing quote and the next semicolon is ignored.
                if (i < value.size()) ++i; // closing quote
                while (i < value.size() && value[i] != ';') ++i;
            } else {
                std::size_t start = i;
                while (i < value.size() && value[i] != ';') ++i;
                text = std::string(trim(value.substr(start, i - start)));
            }
        }
        if (!name.empty()) out.emplace_back(std::move(name), std::move(text));
    }
    return out;
}

// Keeps the last path segment of a name and drops what could make it a path
// or a hidden file; cuts it at a UTF-8 boundary.
std::string sanitizeFilename(std::string name) {
    // Both kinds of slash count as separators, so "..\\dir/a.txt" becomes "a.txt" on every
    // platform.
    auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::string clean;
    for (unsigned char c : name)
        if (c >= 0x20 && c != 0x7f) clean += static_cast<char>(c);
    // Control characters are gone by now, so one placed before a dot cannot hide it from this
    // step. A name made only of dots and spaces ends up empty, which callers take as no name.
    std::size_t dots = clean.find_first_not_of(". ");
    clean.erase(0, dots == std::string::npos ? clean.size() : dots);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
    if (clean.size() > kMaxFilenameBytes) {
        // Byte 255 is the first one to be cut off. If it continues a character, the cut moves back
        // to where that character starts: a two-byte character at 254 and 255 is dropped whole,
        // leaving 254 bytes.
        std::size_t cut = kMaxFilenameBytes;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
    }
    return clean;
}

} // namespace

// An absent header and one with an empty value both give an empty string, so callers cannot tell
// them apart.
std::string headerValue(const HTTPHeaders& headers, std::string_view name) {
    std::string wanted = base::asciiLowercase(name);
    for (const auto& [key, value] : headers)
        if (base::asciiLowercase(key) == wanted) return value;
    return {};
}

std::string mimeTypeOfContentType(std::string_view contentType) {
    // Without a semicolon the search gives npos, and the substring is then the whole text.
    std::string type = base::asciiLowercase(trim(contentType.substr(0, contentType.find(';'))));
    auto slash = type.find('/');
    // Text is needed on both sides of the slash, so "text", "/html" and "text/" all give an empty
    // type.
    if (type.size() > kMaxMimeTypeBytes || slash == std::string::npos || slash == 0 || slash + 1 == type.size())
        return {};
    for (char c : type)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/!#$&^_.+-").find(c) != std::string_view::npos))
            return {};
    return type;
}

bool isAttachmentDisposition(std::string_view contentDisposition) {
    std::string type;
    parameters(contentDisposition, &type);
    return type == "attachment";
}

std::string suggestedFilename(std::string_view contentDisposition, std::string_view url) {
    std::string plain, extended;
    // The first usable value of each form is kept and later ones are ignored. The two are
    // collected separately because the extended form wins wherever it stands in the header.
    for (auto& [name, value] : parameters(contentDisposition, nullptr)) {
        if (name == "filename*" && extended.empty()) {
            // charset'language'percent-encoded; only UTF-8 and ASCII are taken.
            auto first = value.find('\'');
            auto second = first == std::string::npos ? std::string::npos : value.find('\'', first + 1);
            // For "UTF-8''a%20b.txt" the quotes are at 5 and 6, and decoding starts at 7 to give
            // "a b.txt". A value without two quotes is skipped, so a plain filename can still be
            // used.
            if (second == std::string::npos) continue;
            std::string charset = base::asciiLowercase(value.substr(0, first));
            if (charset == "utf-8" || charset == "us-ascii") extended = percentDecode(value.substr(second + 1));
        } else if (name == "filename" && plain.empty()) {
            plain = value;
        }
    }
    // A candidate that is empty after cleaning, such as "..", gives way to the next one and
    // finally to the URL.
    for (const std::string& candidate : {extended, plain}) {
        std::string clean = sanitizeFilename(candidate);
        if (!clean.empty()) return clean;
    }
    // The query and fragment go first, since a slash inside them would otherwise be taken for the
    // last path separator.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    // Without a slash, npos + 1 wraps to 0 and the whole path is used. Decoding comes before the
    // clean-up so that an encoded slash is treated as a separator: "a%2Fb.txt" gives "b.txt".
    std::string fromURL = sanitizeFilename(percentDecode(path.substr(std::min(path.size(), path.rfind('/') + 1))));
    return fromURL.empty() ? "download" : fromURL;
}

std::string mimeTypeForPath(std::string_view path) {
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html"},        {"htm", "text/html"},          {"xhtml", "application/xhtml+xml"},
        {"xml", "application/xml"},   {"txt", "text/plain"},         {"css", "text/css"},
        {"js", "text/javascript"},    {"json", "application/json"},  {"csv", "text/csv"},
        {"pdf", "application/pdf"},   {"png", "image/png"},          {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},          {"svg", "image/svg+xml"},
        {"webp", "image/webp"},       {"zip", "application/zip"},    {"epub", "application/epub+zip"},
        {"mp4", "video/mp4"},         {"webm", "video/webm"},        {"mp3", "audio/mpeg"},
    };
    std::string_view name = path.substr(std::min(path.size(), path.find_last_of('/') + 1));
    auto dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension, so ".html" gets the general
    // type. Only the text after the last dot counts: "a.tar.gz" is looked up as "gz".
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string extension = base::asciiLowercase(name.substr(dot + 1));
    for (const auto& [ext, type] : types)
        if (extension == ext) return type;
    return "application/octet-stream";
}

// Expects a bare type as the content type reader returns it; with parameters still attached,
// "image/png; x=1" would not match the list.
bool canShowMIMEType(std::string_view mimeType) {
    std::string type = base::asciiLowercase(mimeType);
    if (type.empty()) return true; // the browser looks at the body
    if (type.starts_with("text/")) return type != "text/csv" && type != "text/calendar" && type != "text/vcard";
    static const char* shown[] = {"application/xhtml+xml", "application/xml", "application/json",
                                  "application/javascript", "application/pdf", "image/png", "image/jpeg",
                                  "image/gif", "image/webp", "image/svg+xml", "image/bmp", "image/x-icon",
                                  "image/avif", "video/mp4", "video/webm", "audio/mpeg", "audio/ogg",
                                  "audio/wav", "multipart/x-mixed-replace"};
    return std::find(std::begin(shown), std::end(shown), type) != std::end(shown);
}

NavigationResponse makeNavigationResponse(std::string url, int statusCode, const HTTPHeaders& headers,
                                          bool isMainFrame) {
    NavigationResponse response;
    std::string disposition = headerValue(headers, "Content-Disposition");
    response.mimeType = mimeTypeOfContentType(headerValue(headers, "Content-Type"));
    // The file name is worked out before the next line moves the URL away; after the move there
    // would be no dependable text to read.
    response.suggestedFilename = suggestedFilename(disposition, url);
    response.url = std::move(url);
    response.statusCode = statusCode;
    response.isMainFrame = isMainFrame;
    response.isAttachment = isAttachmentDisposition(disposition);
    response.canShowMIMEType = canShowMIMEType(response.mimeType);
    return response;
}

// Takes the scheme word alone. Text with parameters after it, such as "Basic realm=x", matches
// none of the names and gives Other.
AuthenticationMethod authenticationMethodFromScheme(std::string_view scheme) {
    std::string s = base::asciiLowercase(trim(scheme));
    if (s == "basic") return AuthenticationMethod::HTTPBasic;
    if (s == "digest") return AuthenticationMethod::HTTPDigest;
    if (s == "ntlm") return AuthenticationMethod::NTLM;
    if (s == "negotiate" || s == "kerberos") return AuthenticationMethod::Negotiate;
    return AuthenticationMethod::Other;
}

ProtectionSpace protectionSpaceFor(std::string_view origin, std::string realm, AuthenticationMethod method,
                                   bool isProxy) {
    ProtectionSpace space;
    space.realm = std::move(realm);
    space.authenticationMethod = method;
    space.isProxy = isProxy;
    auto sep = origin.find("://");
    // Without a scheme separator only the realm, method and proxy flag are filled in; protocol,
    // host and port keep their defaults.
    if (sep == std::string_view::npos) return space;
    space.protocol = base::asciiLowercase(origin.substr(0, sep));
    std::string_view rest = origin.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    std::string_view port;
    // An address in brackets has colons of its own, so the port is looked for only after the
    // bracket: "[::1]:8080" gives host "[::1]", brackets included, and port 8080.
    if (!rest.empty() && rest.front() == '[') { // an IPv6 literal
        auto close = rest.find(']');
        host = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    space.host = base::asciiLowercase(host);
    int number = 0;
    bool valid = !port.empty() && port.size() <= 5;
    for (char c : valid ? port : std::string_view()) { // at most five digits, so no overflow
        if (c < '0' || c > '9') valid = false;
        else number = number * 10 + (c - '0');
    }
    if (valid && number > 0 && number <= 65535) space.port = number;
    else space.port = space.protocol == "https" ? 443 : space.protocol == "http" ? 80 : 0;
    return space;
}

} // namespace web
