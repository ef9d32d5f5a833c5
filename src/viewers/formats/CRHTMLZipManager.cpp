/*
 * Turns a zipped HTML package into a folder the viewers can read, and passes on requests for a
 * page to show. Preparation runs in a fixed order: unpack if needed, read the manifest, map the
 * files, then build the table of contents, which relies on both earlier results. Files and folders
 * that others rely on are built under a temporary name and renamed into place, except the style
 * sheet's output, which is removed again when it proves useless. Only a failed unpack makes
 * preparation fail; a table of contents that cannot be made from the package's own document gives
 * way to a plain list of pages.
 */
#include "viewers/formats/CRHTMLZipManager.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/AsciiCase.h"
#include "base/HTMLDocument.h"
#include "base/UUID.h"
#include "base/XMLDocument.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRPathSafety.h"
#include "log/Log.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/formats/CRXSLT.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// A folder that cannot be opened yields the end iterator, so it counts as empty, just like a
// missing one, and leads to an unpack.
bool isNonEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

bool isHTMLFile(const fs::path& path) {
    const std::string extension = base::asciiLowercase(path.extension().string());
    return extension == ".html" || extension == ".htm" || extension == ".xhtml";
}

bool writeAtomically(const fs::path& path, const std::string& text) {
    // The temporary file lies beside the target so that the rename stays within one file system
    // and replaces the old file in one step.
    const fs::path temporary = path.string() + ".tmp";
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

// The page's <title>, else its file name.
std::string titleOfPage(const fs::path& file) {
    constexpr std::uintmax_t kMaxPageBytes = 16 * 1024 * 1024;
    std::error_code ec;
    // When the size cannot be read, file_size returns the largest possible value, so the page is
    // not parsed and its file name serves as title.
    if (fs::file_size(file, ec) <= kMaxPageBytes) {
        if (auto page = base::HTMLDocument::parseFile(file.string()); page.ok()) {
            if (auto titles = page.value().nodesForXPath("//title"); titles.ok() && !titles.value().empty()) {
                std::string title = titles.value().front().stringValue();
                const auto first = title.find_first_not_of(" \t\r\n");
                if (first != std::string::npos) {
                    // For "\n  Start \n" the first kept index is 3 and the last 7, so 7 - 3 + 1 =
                    // 5 characters remain: "Start". A title of blanks alone falls through to the
                    // file name.
                    return title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
                }
            }
        }
    }
    return file.stem().string();
}

} // namespace

CRHTMLZipManager::CRHTMLZipManager(std::string zipPath, std::string expandFolderPath, std::string styleFolderPath)
    : m_zipPath(std::move(zipPath)), m_expandFolderPath(std::move(expandFolderPath)),
      m_styleFolderPath(std::move(styleFolderPath)) {}

std::string CRHTMLZipManager::styleFolderIn(const CRContainerPaths& paths) {
    return (fs::path(paths.bundleResourcesPath()) / "HTMLZipStyles").string();
}

std::string CRHTMLZipManager::tocFilePath() const {
    return (fs::path(m_expandFolderPath) / CRXMLTOCManager::kTOCFileName).string();
}

bool CRHTMLZipManager::prepareHTMLZipSynchronously() {
    m_lastError.reset();
    // A folder with anything in it is taken as the finished package and the zip is not opened.
    // This holds because unpack gives the folder its final name only after a full extraction.
    if (!isNonEmptyFolder(m_expandFolderPath) && !unpack()) {
        return false;
    }
    m_manifest = CRHTMLZipManifest::initWithHtmlZipFolder(m_expandFolderPath);
    // Must come before generateTOC, which hands this map to the table-of-contents reader.
    m_htmlFileMap = CRUtilities::fileMapForHTMLZip(m_expandFolderPath).value_or(FileMap{});
    std::error_code ec;
    if (!fs::exists(tocFilePath(), ec)) {
        generateTOC();
    }
    return true;
}

bool CRHTMLZipManager::unpack() {
    const fs::path target(m_expandFolderPath);
    // A sibling of the target, so the final rename stays in one folder; for a target "abc" the
    // name is "abc.part-" and a random UUID.
    const fs::path partial = target.string() + ".part-" + base::UUID::random().uuidString();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // Folders of unpacks that a process ending half-way left behind.
    const std::string leftover = target.filename().string() + ".part-";
    for (auto it = fs::directory_iterator(target.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(leftover)) {
            // Has its own error code so that a folder that cannot be removed does not end the
            // loop, which stops once ec is set. The sweep runs before extraction and so cannot hit
            // the folder made below.
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
    }
    auto extracted = archive::extractArchive(m_zipPath, partial);
    if (!extracted.ok()) {
        m_lastError = extracted.error();
        fs::remove_all(partial, ec);
        return false;
    }
    // An empty folder left at the target (a package with no entries, or a
    // folder made by someone else) gives way to the complete one.
    fs::remove(target, ec);
    // The rename sets ec afresh, so only its own outcome is judged below, not that of the removal
    // before it.
    fs::rename(partial, target, ec);
    if (ec) {
        // The error is built before the clean-up, which overwrites ec.
        m_lastError = base::posixError(ec.value(), "Moving the unpacked package into place");
        fs::remove_all(partial, ec);
        return false;
    }
    return true;
}

// Tries the sources from best to plainest; one of the package's own counts only if it reads back
// with at least one entry.
void CRHTMLZipManager::generateTOC() {
    const fs::path folder(m_expandFolderPath);
    // A table of contents that the package brings in our form is taken as it is.
    if (m_manifest && m_manifest->tocDocument() && archive::isSafeEntryName(*m_manifest->tocDocument())) {
        const fs::path source = folder / *m_manifest->tocDocument();
        // On success the result already lies at tocFilePath; on failure the same document is tried
        // once more as it stands.
        if (m_manifest->tocStylesheet() && transformTOC(source.string(), *m_manifest->tocStylesheet())) {
            return;
        }
        CRXMLTOCManager reader(source.string(), m_htmlFileMap);
        if (reader.parseCRTOC() && !reader.rootNodes().empty()) {
            std::error_code ec;
            fs::copy_file(source, tocFilePath(), fs::copy_options::overwrite_existing, ec);
            if (!ec) {
                return;
            }
        }
    }
    // Otherwise one entry per page of the package, in path order.
    std::vector<fs::path> pages;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Folders such as "_images" or ".git" are not entered, so pages inside them get no entry.
        if (it->is_directory(ec) && (name.starts_with("_") || name.starts_with("."))) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && isHTMLFile(it->path())) {
            pages.push_back(fs::relative(it->path(), folder, ec));
        }
    }
    // Paths compare part by part, not as text: "a/z.html" comes before "a-b.html", because the
    // part "a" sorts before "a-b.html".
    std::sort(pages.begin(), pages.end());
    auto document = base::XMLDocument::withRootElement("toc");
    base::XMLElement root = document.rootElement();
    for (const auto& page : pages) {
        base::XMLElement chapter = root.addChild("chapter");
        chapter.setAttribute("title", titleOfPage(folder / page));
        chapter.setAttribute("file", page.generic_string());
    }
    // A package without pages still gets a file with a bare root, so the next preparation finds it
    // and does not search again.
    writeAtomically(tocFilePath(), document.xmlString(true));
}

bool CRHTMLZipManager::transformTOC(const std::string& source, const std::string& styleSheetName) {
    // The name picks one of the app's own style sheets: any folder part or
    // extension it carries is dropped, and what is left must be a plain name.
    const std::string name = fs::path(styleSheetName).filename().stem().string();
    if (!CRPathSafety::isSafePathComponent(name) || m_styleFolderPath.empty()) {
        return false;
    }
    // A manifest value of "x/toc.xslt" has become "toc" by now and picks "toc.xsl" in the style
    // folder.
    const fs::path styleSheet = fs::path(m_styleFolderPath) / (name + ".xsl");
    std::error_code ec;
    if (!fs::is_regular_file(styleSheet, ec) || !fs::is_regular_file(source, ec)) {
        LOG_WARN("CRHTMLZipManager: no style sheet %@ or table of contents for the package", name);
        return false;
    }
    auto transformed = CRXSLT(source, styleSheet.string(), tocFilePath()).transform();
    if (transformed.ok()) {
        // A transform can succeed and still yield nothing usable, so its output is read back
        // before it counts.
        CRXMLTOCManager reader(tocFilePath(), m_htmlFileMap);
        if (reader.parseCRTOC() && !reader.rootNodes().empty()) {
            return true;
        }
        LOG_WARN("CRHTMLZipManager: the style sheet %@ gave no table of contents", name);
    } else {
        LOG_WARN("CRHTMLZipManager: %@", transformed.error().failureReason());
    }
    // The transform writes straight to the final path; a leftover there would be taken as a
    // finished table of contents by the next preparation.
    fs::remove(tocFilePath(), ec);
    return false;
}

void CRHTMLZipManager::setPage(CRHTMLZipPage page) {
    // Stored before observers run, so one that reads page() sees the new value. They are given the
    // parameter rather than the member, so a nested setPage does not change what the remaining
    // observers receive.
    m_page = page;
    m_pageObservers.notify(page);
}

} // namespace corvane
