#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/WebTypes.h"

namespace web {

// Reading what a server sent about a response or a login it asks for. Every
// function takes outside text of any length and content and gives a bounded
// result; none of them throws.

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, matched case-insensitively; empty when absent.
std::string headerValue(const HTTPHeaders& headers, std::string_view name);

// "Text/HTML; charset=utf-8" -> "text/html"; empty for anything unreadable.
std::string mimeTypeOfContentType(std::string_view contentType);

// Whether a Content-Disposition asks for the body to be saved.
bool isAttachmentDisposition(std::string_view contentDisposition);

// A file name to save a response under: the disposition's filename* (UTF-8)
// or filename, else the last segment of the URL's path, else "download".
// Never a path: no separators, no leading dots, at most 255 bytes.
std::string suggestedFilename(std::string_view contentDisposition, std::string_view url);

// The type of a file by its name's extension; "application/octet-stream"
// for one the table does not know.
std::string mimeTypeForPath(std::string_view path);

// Whether the browser shows a document of this type instead of saving it.
bool canShowMIMEType(std::string_view mimeType);

// The response a decider sees, from what the server answered.
NavigationResponse makeNavigationResponse(std::string url, int statusCode, const HTTPHeaders& headers,
                                          bool isMainFrame);

// The method a challenge's scheme names ("Basic", "digest", "NTLM", ...).
AuthenticationMethod authenticationMethodFromScheme(std::string_view scheme);

// The protection space of an origin ("https://host:8443") and realm; the
// port is the scheme's default when the origin names none.
ProtectionSpace protectionSpaceFor(std::string_view origin, std::string realm, AuthenticationMethod method,
                                   bool isProxy);

} // namespace web
