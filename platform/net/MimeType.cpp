/*
 * Maps a file-name extension to a MIME type through one table, built on first use and only read
 * afterwards, so lookups need no lock.
 */
#include "net/MimeType.h"

#include "base/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace net {

namespace {

// Never destroyed: transfers on threads that outlive the statics read it.
const std::map<std::string, std::string>& table() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until the file has been read.
    static const auto* types = new std::map<std::string, std::string>([] {
        std::map<std::string, std::string> t = {
            {"pdf", "application/pdf"},   {"zip", "application/zip"},      {"json", "application/json"},
            {"xml", "application/xml"},   {"txt", "text/plain"},          {"log", "text/plain"},
            {"html", "text/html"},        {"htm", "text/html"},           {"css", "text/css"},
            {"js", "text/javascript"},    {"csv", "text/csv"},            {"jpg", "image/jpeg"},
            {"jpeg", "image/jpeg"},       {"png", "image/png"},           {"gif", "image/gif"},
            {"heic", "image/heic"},       {"svg", "image/svg+xml"},       {"mp4", "video/mp4"},
            {"mov", "video/quicktime"},   {"mp3", "audio/mpeg"},          {"epub", "application/epub+zip"},
            {"plist", "application/x-plist"}, {"rtf", "text/rtf"},       {"gz", "application/gzip"},
        };
        // The system's list, where installed, adds what the table lacks.
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string type, ext;
            // A line is a type followed by its extensions, if it has any. emplace leaves existing
            // keys alone, so built-in entries win over the system's, and the first line naming an
            // extension wins over later ones.
            words >> type;
            while (words >> ext) t.emplace(ext, type);
        }
        return t;
    }());
    return *types;
}

} // namespace

std::optional<std::string> mimeTypeForExtension(const std::string& extension) {
    if (extension.empty()) return std::nullopt;
    // The map compares keys exactly and the built-in ones are lower-case, so "PDF" has to become
    // "pdf" first.
    const std::string lower = base::asciiLowercase(extension);
    const auto& t = table();
    auto it = t.find(lower);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

} // namespace net
