/*
 * Generates news items, their files and the two JSON lists that refer to them. Each version's file
 * is written under the version's id first, and only then are its MD5 and size read back from disk
 * for the JSON entry. Ids come from one formula over a kind letter and a number, so the status
 * messages can name the first item again without looking it up. Each list is written after the
 * entries it holds are complete, and a failed write ends the run with 1, leaving on disk what was
 * already there.
 */
#include "NewsFixtures.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "sec/Digest.h"

namespace fs = std::filesystem;

namespace contentgenerator {

namespace {

using json = nlohmann::json;

// The kind letter goes into the fourth group as hex and the number into the first and last, so
// equal numbers of different kinds stay apart: ('n', 1) gives
// 00000001-0000-4000-906e-00000001991c. The guid function in main.cpp starts that group with 8
// instead of 9, which separates document ids from news ids. The seed plays no part, so a second
// run writes to the same file names.
std::string newsGuid(char kind, std::size_t n) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%08zx-0000-4000-9%03x-%012zx", n, static_cast<unsigned>(kind), n * 104729 + 3);
    return buffer;
}

std::string stamp(int month, int day, int hour) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "2026-%02d-%02dT%02d:00:00.0000000Z", month, day, hour);
    return buffer;
}

std::string htmlPage(std::size_t n, unsigned seed) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>News " + std::to_string(n) +
           "</title></head><body><h1>Crew news " + std::to_string(n) + "</h1><p>Operations notice " +
           std::to_string(seed * 31 + n) + ": check the de-icing procedure before departure.</p></body></html>\n";
}

std::string pdfFile(std::size_t n) {
    const std::string text = "(Crew news " + std::to_string(n) + ") Tj";
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R>>endobj\n4 0 obj<</Length " +
           std::to_string(text.size() + 20) + ">>stream\nBT /F1 12 Tf 10 50 Td " + text +
           " ET\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

// A 1x1 PNG whose colour differs by item, so that every file has its own digest.
std::string pngFile(std::size_t n) {
    // The eight signature bytes are the same in every file; the text after them carries the number
    // and so makes the digest differ.
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += "news-picture-" + std::to_string(n);
    return bytes;
}

// Pads with spaces up to `padTo` and never shortens: a `padTo` of 0, or one below the content's
// size, leaves the content as it is. For 300 bytes and a `padTo` of 100000, the loop writes 65536
// and then 34164 spaces.
bool writeBytes(const fs::path& path, const std::string& bytes, std::size_t padTo) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (padTo > bytes.size()) {
        std::string chunk(64 * 1024, ' ');
        std::size_t left = padTo - bytes.size();
        while (left > 0) {
            const std::size_t n = std::min(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    return static_cast<bool>(out);
}

} // namespace

int writeNews(const fs::path& out, std::size_t count, unsigned seed, std::size_t fileBytes,
              const std::string& linkedDocument) {
    const fs::path folder = out / "news";
    std::error_code ec;
    fs::create_directories(folder / "files", ec);
    if (ec) {
        std::fprintf(stderr, "could not make %s\n", folder.c_str());
        return 1;
    }
    json news = json::array();
    for (std::size_t n = 0; n < count; ++n) {
        json item;
        item["guid"] = newsGuid('n', n);
        item["title"] = "Crew news " + std::to_string(n + 1);
        // Modulo 28 keeps the day valid in February too, as stamp checks no range. Item 30 gets
        // month 7 and day 3.
        item["created_at"] = stamp(1 + static_cast<int>(n % 12), 1 + static_cast<int>(n % 28), 8);
        item["valid_from"] = stamp(1, 1, 0);
        // Every seventh item expired in the past; the others run to the end of the year.
        item["valid_to"] = n % 7 == 6 ? "2025-06-30T00:00:00.0000000Z" : stamp(12, 31, 23);
        item["sort_order"] = static_cast<int>(n % 5);
        item["is_fixed"] = n % 10 == 0;
        json versions = json::array();
        const int kinds = 1 + (n % 4 == 3 ? 1 : 0);
        for (int v = 0; v < kinds; ++v) {
            std::string bytes, name, mime;
            // Adding `v` gives the draft another file type than the published version: item 3 has
            // an HTML page as "prod" and a PDF as "test".
            switch ((n + static_cast<std::size_t>(v)) % 3) {
            case 0:
                bytes = htmlPage(n, seed + static_cast<unsigned>(v));
                name = "news-" + std::to_string(n) + ".html";
                mime = "text/html";
                break;
            case 1:
                // Ten numbers are set aside per item, so that a draft's text matches no other
                // item's: item 3's draft is 31, while the PDF of item 31 is 310.
                bytes = pdfFile(n * 10 + static_cast<std::size_t>(v));
                name = "news-" + std::to_string(n) + ".pdf";
                mime = "application/pdf";
                break;
            default:
                bytes = pngFile(n * 10 + static_cast<std::size_t>(v));
                name = "news-" + std::to_string(n) + ".png";
                mime = "image/png";
                break;
            }
            const std::string versionID = newsGuid(v == 0 ? 'p' : 't', n);
            if (!writeBytes(folder / "files" / versionID, bytes, fileBytes)) {
                std::fprintf(stderr, "could not write the file of news %zu\n", n);
                return 1;
            }
            // Hashed from disk once writeBytes has closed the file, so the digest covers the
            // padding as well; hashing `bytes` would miss it.
            auto md5 = sec::md5HexOfFile(folder / "files" / versionID);
            if (!md5) return 1;
            json version;
            version["guid"] = versionID;
            version["news_guid"] = item["guid"];
            version["state"] = v == 0 ? "prod" : "test";
            version["created_at"] = stamp(1 + static_cast<int>(n % 12), 1 + static_cast<int>(n % 28), 9 + v);
            version["revision"] = std::to_string(v + 1);
            version["comment"] = v == 0 ? "published" : "draft";
            version["file_hash"] = *md5;
            version["file_size"] = static_cast<std::int64_t>(fs::file_size(folder / "files" / versionID, ec));
            version["file_mimeType"] = mime;
            version["file_name"] = name;
            versions.push_back(std::move(version));
        }
        item["versions"] = std::move(versions);
        news.push_back(std::move(item));
    }
    {
        std::ofstream list(folder / "news.json", std::ios::binary | std::ios::trunc);
        list << json{{"news", news}}.dump(2) << "\n";
        if (!list) return 1;
    }
    json messages = json::array();
    const char* kinds[] = {"document", "eform-definition", "weblink", "news"};
    for (std::size_t k = 0; k < 4; ++k) {
        json entry;
        entry["id"] = newsGuid('m', k);
        entry["createdAt"] = stamp(3, 1 + static_cast<int>(k), 10);
        entry["title"] = std::string("Operations message: ") + kinds[k];
        // The body is Base64 HTML, as the server's status messages carry it; "@3%"
        // is where the app puts the attachment's link.
        const std::string body = std::string("<p>Please read the linked ") + kinds[k] + ": @3%</p>";
        entry["message"] = base::Base64::encode(std::string_view(body));
        json attachments = json::object();
        // The "news" message links the first item written above, if there is one. The
        // "eform-definition" and "weblink" messages, and the other two when they have no target,
        // get an id of kind 'a', which no news item or version here uses.
        const std::string target = k == 3 && count > 0                  ? newsGuid('n', 0)
                                   : k == 0 && !linkedDocument.empty() ? linkedDocument
                                                                        : newsGuid('a', k);
        attachments[target] = kinds[k];
        entry["attachments"] = std::move(attachments);
        messages.push_back(std::move(entry));
    }
    {
        std::ofstream list(folder / "notifications.json", std::ios::binary | std::ios::trunc);
        list << json{{"notifications", messages}}.dump(2) << "\n";
        if (!list) return 1;
    }
    std::printf("wrote %s: %zu news, %zu status messages\n", folder.c_str(), count, messages.size());
    return 0;
}

} // namespace contentgenerator
