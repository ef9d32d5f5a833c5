// Writes an operator's content folder for the sample server: the catalogue
// "menu.xml" (a "Documents" category, a folder tree, documents with versions,
// read-confirmation flags and dates) and, under each document's folder path,
// the file of its current version: a PDF with text on its pages, or an
// HTML-zip package with a manifest, pages and a table of contents
// ("CRTOC.xml"). Each version's FileHash is the MD5 of its file.
// With --broken-packages K every K-th HTML-zip package is cut to half its
// length: it downloads and checks out, but cannot be opened or indexed.
// With --briefings N it also writes the briefing service's folder (see
// BriefingFixtures.h); --briefing-states 1 spreads those briefings over the
// device states, masters, non-masters and training briefings;
// --briefing-ofp-versions 1 gives every third of them a second full OFP
// version; --briefing-master NAME makes NAME the master user of every one of
// them (the crew member the operator rostered as captain);
// --briefing-ofp-form 1 makes each OFP a form the crew fills in;
// --briefing-scan-bytes B adds B bytes of noise to every package. With --weblinks N it also writes the weblinks and app catalogue (see
// WeblinkFixtures.h); with --eforms 1 the three eForm definitions (see
// EFormFixtures.h). With --news N it also writes the news folder
// (NewsFixtures.h), with --news-file-bytes B every news file padded to B bytes.
//   corvane-content-generator --out DIR [--folders N] [--documents N]
//                             [--pages N] [--seed N] [--broken-packages K]
//                             [--briefings N] [--briefing-states 0|1]
//                             [--briefing-ofp-versions 0|1] [--briefing-master NAME]
//                             [--briefing-ofp-form 0|1] [--briefing-scan-bytes B]
//                             [--weblinks N] [--eforms 1] [--news N] [--news-file-bytes B]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>

#include "BriefingFixtures.h"
#include "EFormFixtures.h"
#include "NewsFixtures.h"
#include "PdfWriter.h"
#include "SystemFileFixtures.h"
#include "WeblinkFixtures.h"
#include "base/XMLWriter.h"
#include "reader/EpubFixtures.h"
#include "sec/Digest.h"

namespace fs = std::filesystem;

using contentgenerator::makePDF;
using contentgenerator::sentence;

namespace {

constexpr const char* kRootParent = "00000000-0000-0000-0000-000000000000";

struct Options {
    fs::path out;
    std::size_t folders = 12;
    std::size_t documents = 40;
    std::size_t pages = 3;
    unsigned seed = 1;
    std::size_t brokenPackages = 0; // 0: none
    std::size_t epubDocuments = 0;  // ePub books in the "Training" folder
    fs::path epubRecording;         // a WAV file: the first book's media overlays' sound
    std::size_t briefings = 0;
    bool briefingStates = false;
    bool briefingOFPVersions = false;
    bool briefingOFPForm = false;
    std::uint64_t briefingScanBytes = 0;
    std::string briefingMaster;
    std::size_t weblinks = 0;
    bool eForms = false;
    std::size_t news = 0;
    std::size_t newsFileBytes = 0;
};

std::string esc(const std::string& text) { return base::XMLWriter::escapeText(text); }

std::string guid(char kind, std::size_t n) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%08zx-0000-4000-8%03x-%012zx", n, static_cast<unsigned>(kind), n * 7919 + 1);
    return buffer;
}

// An HTML-zip package: pages, a manifest and the table of contents.
bool makeHTMLZip(const fs::path& path, const std::string& title, std::size_t pages, std::size_t seed) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    std::vector<std::string> keep; // libzip reads the buffers when the archive closes
    keep.reserve(pages + 3);
    auto add = [&](const std::string& name, std::string data) {
        keep.push_back(std::move(data));
        zip_source_t* source = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
        return source && zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0;
    };
    std::string manifest = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<manifest title=\"" + esc(title) + "\">\n";
    std::string toc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<toc title=\"" + esc(title) + "\">\n";
    bool ok = true;
    for (std::size_t p = 0; p < pages; ++p) {
        const std::string file = "html/page" + std::to_string(p + 1) + ".html";
        const std::string heading = "Chapter " + std::to_string(p + 1);
        // Each chapter has a section of its own further down its page, which
        // the table of contents opens at its heading.
        std::string body = "<h1>" + esc(heading) + "</h1><p>" + esc(sentence(seed + p * 7, 40)) + "</p><p>" +
                           esc(sentence(seed + p * 11, 30)) + "</p>";
        for (std::size_t k = 0; k < 12; ++k) body += "<p>" + esc(sentence(seed + p * 17 + k, 60)) + "</p>";
        body += "<h2 id=\"section-1\">" + esc(heading) + ".1</h2><p>" + esc(sentence(seed + p * 19, 40)) + "</p>";
        for (std::size_t k = 0; k < 12; ++k) body += "<p>" + esc(sentence(seed + p * 23 + k, 60)) + "</p>";
        ok = ok && add(file, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + esc(heading) +
                                 "</title></head><body>" + body + "</body></html>\n");
        manifest += " <item id=\"p" + std::to_string(p + 1) + "\" href=\"" + file + "\" title=\"" + esc(heading) + "\"/>\n";
        toc += " <chapter title=\"" + esc(heading) + "\" file=\"" + file + "\">\n  <chapter title=\"" + esc(heading) +
               ".1\" file=\"" + file + "#section-1\"/>\n </chapter>\n";
    }
    manifest += "</manifest>\n";
    toc += "</toc>\n";
    ok = ok && add("manifest.xml", manifest) && add("CRTOC.xml", toc);
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << data;
    return static_cast<bool>(out);
}

int generate(const Options& o) {
    struct Folder {
        std::string id, parent, name;
        fs::path path;
    };
    std::vector<Folder> folders;
    const char* topNames[] = {"Operations", "Cabin", "Training", "Notices", "Crew Memos"};
    for (std::size_t f = 0; f < o.folders; ++f) {
        Folder folder;
        folder.id = guid('f', f + 1);
        if (f < 5 || f % 3 == 0) {
            folder.parent = "root";
            folder.name = f < 5 ? topNames[f] : "Library " + std::to_string(f);
            folder.path = folder.name;
        } else {
            const Folder& parent = folders[(f * 7) % f];
            folder.parent = parent.id;
            folder.name = "Part " + std::to_string(f);
            folder.path = parent.path / folder.name;
        }
        folders.push_back(folder);
    }
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Menu>\n <Categories>\n  <Category ID=\"" << guid('c', 1)
        << "\" Name=\"Documents\">\n   <Folders>\n    <Folder ID=\"root\" ParentFolderID=\"" << kRootParent
        << "\" Name=\"RootFolder\" MenuName=\"Library\"/>\n";
    for (const auto& f : folders) {
        xml << "    <Folder ID=\"" << f.id << "\" ParentFolderID=\"" << (f.parent == "root" ? "root" : f.parent)
            << "\" Name=\"" << esc(f.name) << "\" MenuName=\"" << esc(f.name) << "\""
            << (f.name == "Notices" ? " NoticesFolder=\"true\"" : "") << "/>\n";
    }
    xml << "   </Folders>\n   <Documents>\n";
    std::size_t pdfs = 0, packages = 0, broken = 0, versions = 0;
    for (std::size_t d = 0; d < o.documents; ++d) {
        const Folder& folder = folders[(d * 5 + o.seed) % folders.size()];
        const bool html = d % 5 == 4;
        const std::string title = (html ? "Handbook " : "Manual ") + std::to_string(d + 1);
        const std::string fileName = (html ? "handbook-" : "manual-") + std::to_string(d + 1) + (html ? ".zip" : ".pdf");
        const bool confirm = d % 3 == 0;
        const std::size_t count = d % 4 == 0 ? 2 : 1;
        std::string body;
        const fs::path filePath = o.out / folder.path / fileName;
        for (std::size_t v = 1; v <= count; ++v) {
            const std::size_t seed = o.seed * 1000003 + d * 31 + v;
            const std::string content = html ? std::string() : makePDF(title + " v" + std::to_string(v), o.pages, seed);
            std::string hash;
            if (v == count) {
                // The current version is the one served under the document's path.
                if (html) {
                    fs::create_directories(filePath.parent_path());
                    if (!makeHTMLZip(filePath, title, o.pages, seed)) {
                        std::fprintf(stderr, "could not write %s\n", filePath.c_str());
                        return 1;
                    }
                    ++packages;
                    if (o.brokenPackages > 0 && packages % o.brokenPackages == 0) {
                        std::error_code ec;
                        fs::resize_file(filePath, fs::file_size(filePath) / 2, ec);
                        if (ec) {
                            std::fprintf(stderr, "could not cut %s\n", filePath.c_str());
                            return 1;
                        }
                        ++broken;
                    }
                    hash = sec::md5Hex(readFile(filePath));
                } else {
                    if (!writeFile(filePath, content)) {
                        std::fprintf(stderr, "could not write %s\n", filePath.c_str());
                        return 1;
                    }
                    hash = sec::md5Hex(content);
                    ++pdfs;
                }
            } else {
                hash = sec::md5Hex(html ? title + std::to_string(v) : content);
            }
            ++versions;
            const bool confirmedOnServer = confirm && v < count; // older versions carry the server's confirmation
            body += "      <Version Version=\"" + std::to_string(v) + "\" RevisionNumber=\"Rev " + std::to_string(v) +
                    "\" FileHash=\"" + hash + "\" Created=\"2026-0" + std::to_string(v) + "-1" + std::to_string(d % 9) +
                    "T08:30:00Z\"" +
                    (confirmedOnServer ? " ConfirmationDate=\"2026-0" + std::to_string(v) + "-20T09:00:00Z\"" : "") +
                    ">" + esc("Issue " + std::to_string(v) + " of " + title) + "</Version>\n";
        }
        xml << "    <Document ID=\"" << guid('d', d + 1) << "\" FolderID=\"" << folder.id << "\" DisplayName=\""
            << esc(title) << "\" Name=\"" << esc(fileName) << "\" AppType=\"" << (html ? "htmlzip" : "pdf") << "\""
            << (html ? " IndexDocument=\"html/page1.html\"" : "") << " ConfirmationRequired=\""
            << (confirm ? "true" : "false") << "\""
            << (confirm ? " ConfirmByDate=\"2026-12-31T00:00:00Z\"" : "") << " Exportable=\"true\" Searchable=\"true\""
            << " Priority=\"" << d % 3 << "\" FileSize=\"" << fs::file_size(filePath) << "\">\n"
            << body << "    </Document>\n";
    }
    // ePub books, after the others so that the other documents stay as
    // they were: the reader's book of the tests, one title per copy.
    std::size_t epubs = 0;
    for (std::size_t e = 0; e < o.epubDocuments && !folders.empty(); ++e) {
        const Folder& folder = folders[std::min<std::size_t>(2, folders.size() - 1)];
        const std::string title = e == 0 ? "Cabin Crew Safety Procedures" : "Safety Procedures " + std::to_string(e + 1);
        const std::string fileName = "safety-procedures-" + std::to_string(e + 1) + ".epub";
        const fs::path filePath = o.out / folder.path / fileName;
        fs::create_directories(filePath.parent_path());
        // The copies after the first are long books, whose chapters run over many screens.
        // The first may carry a recording of its own in place of the silent placeholder.
        const auto entries = e == 0 ? (o.epubRecording.empty() ? corvane::fixtures::epub3Book()
                                                               : corvane::fixtures::recordedBook(readFile(o.epubRecording)))
                                    : corvane::fixtures::largeBook(160 * 1024, 8);
        if (!corvane::fixtures::writeEpub(filePath, entries)) {
            std::fprintf(stderr, "could not write %s\n", filePath.c_str());
            return 1;
        }
        ++epubs;
        xml << "    <Document ID=\"" << guid('e', e + 1) << "\" FolderID=\"" << folder.id << "\" DisplayName=\""
            << esc(title) << "\" Name=\"" << esc(fileName) << "\" AppType=\"epub\" ConfirmationRequired=\"false\""
            << " Exportable=\"true\" Searchable=\"false\" Priority=\"0\" FileSize=\"" << fs::file_size(filePath)
            << "\">\n      <Version Version=\"1\" RevisionNumber=\"Rev 1\" FileHash=\""
            << sec::md5Hex(readFile(filePath)) << "\" Created=\"2026-03-01T08:30:00Z\">" << esc("Issue 1 of " + title)
            << "</Version>\n    </Document>\n";
    }
    xml << "   </Documents>\n  </Category>\n </Categories>\n</Menu>\n";
    if (!writeFile(o.out / "menu.xml", xml.str())) return 1;
    std::printf("wrote %s: %zu folders, %zu documents (%zu PDF, %zu HTML-zip, %zu of them cut), %zu versions\n",
                o.out.c_str(), folders.size(), o.documents, pdfs, packages, broken, versions);
    if (epubs) std::printf("and %zu ePub books\n", epubs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--out") o.out = value;
        else if (flag == "--folders") o.folders = std::strtoul(value, nullptr, 10);
        else if (flag == "--documents") o.documents = std::strtoul(value, nullptr, 10);
        else if (flag == "--pages") o.pages = std::strtoul(value, nullptr, 10);
        else if (flag == "--seed") o.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (flag == "--broken-packages") o.brokenPackages = std::strtoul(value, nullptr, 10);
        else if (flag == "--epub-documents") o.epubDocuments = std::strtoul(value, nullptr, 10);
        else if (flag == "--epub-recording") o.epubRecording = value;
        else if (flag == "--briefings") o.briefings = std::strtoul(value, nullptr, 10);
        else if (flag == "--briefing-states") o.briefingStates = std::strtoul(value, nullptr, 10) != 0;
        else if (flag == "--briefing-ofp-versions")
            o.briefingOFPVersions = std::strtoul(value, nullptr, 10) != 0;
        else if (flag == "--briefing-master") o.briefingMaster = value;
        else if (flag == "--briefing-ofp-form") o.briefingOFPForm = std::strtoul(value, nullptr, 10) != 0;
        else if (flag == "--briefing-scan-bytes") o.briefingScanBytes = std::strtoull(value, nullptr, 10);
        else if (flag == "--weblinks") o.weblinks = std::strtoul(value, nullptr, 10);
        else if (flag == "--eforms") o.eForms = std::strtoul(value, nullptr, 10) > 0;
        else if (flag == "--news") o.news = std::strtoul(value, nullptr, 10);
        else if (flag == "--news-file-bytes") o.newsFileBytes = std::strtoul(value, nullptr, 10);
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (o.out.empty() || o.folders == 0 || o.pages == 0) {
        std::fprintf(stderr,
                     "usage: corvane-content-generator --out DIR [--folders N] [--documents N] [--pages N] [--seed N]"
                     " [--broken-packages K] [--briefings N] [--briefing-states 0|1]"
                     " [--briefing-ofp-versions 0|1] [--briefing-master NAME] [--briefing-ofp-form 0|1]"
                     " [--briefing-scan-bytes B]"
                     " [--weblinks N] [--eforms 1]"
                     " [--news N] [--news-file-bytes B] [--epub-documents N] [--epub-recording WAV]\n");
        return 2;
    }
    if (!o.epubRecording.empty() && (!fs::is_regular_file(o.epubRecording) || fs::file_size(o.epubRecording) == 0)) {
        std::fprintf(stderr, "the recording %s is not a file with sound\n", o.epubRecording.c_str());
        return 2;
    }
    if (int result = generate(o); result != 0) return result;
    // The operator's system files: the asset package, a weather tile set, a style sheet.
    if (auto written = corvane::fixtures::writeSystemFiles(o.out, o.seed); !written.ok()) {
        std::fprintf(stderr, "could not write the system files: %s\n", written.error().localizedDescription().c_str());
        return 1;
    }
    // The weblinks and the app catalogue (see WeblinkFixtures.h).
    if (o.weblinks > 0 && !corvane::fixtures::writeWeblinks(o.out, o.weblinks)) {
        std::fprintf(stderr, "could not write the weblinks\n");
        return 1;
    }
    if (o.eForms) {
        auto forms = corvane::fixtures::writeEFormDefinitions(o.out);
        if (!forms.ok()) {
            std::fprintf(stderr, "could not write the eForm definitions: %s\n", forms.error().localizedDescription().c_str());
            return 1;
        }
        std::printf("wrote %zu eForm definitions\n", forms->size());
    }
    if (o.news > 0)
        if (int result = contentgenerator::writeNews(o.out, o.news, o.seed, o.newsFileBytes,
                                                       o.documents > 0 ? guid('d', 1) : std::string()); result != 0) return result;
    return o.briefings > 0
               ? contentgenerator::writeBriefings(o.out, o.briefings, o.seed, o.briefingStates, o.briefingOFPVersions,
                                                 o.briefingMaster, o.briefingOFPForm, o.briefingScanBytes)
               : 0;
}
