#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "reader/book/QBBook.h"

namespace corvane {

// Turns an ePub file into a filled QBBook. The book is unpacked once into a
// folder named like the file, under the unzip folder handed in (or the
// documents folder), and parsed from its container file, package document,
// table of contents and media-overlay files.
//
// A book is outside content, so:
// - the archive's entries stay inside the book folder (no absolute, ".." or
//   link entries; the archive is refused whole), and the package's
//   "full-path", manifest hrefs, contents links and media-overlay sources
//   resolve inside it, or the item is left out with a log line;
// - a book unpacks into a temporary folder that is renamed into place when
//   complete, so a folder half filled by a killed process is never used, and
//   it unpacks again when the ePub's size or date changed;
// - XML is read without DTDs, external entities or network, each file up to
//   kMaxXMLFileBytes, and the element trees the book keeps are bounded.
//
// One parser serves one parse, on the thread that calls it.
class QBEpubParser {
public:
    static constexpr std::uintmax_t kMaxXMLFileBytes = 16 * 1024 * 1024;
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxElements = 200'000;
    // The file written into a book folder that names the ePub it came from.
    static constexpr const char* kStampFileName = ".corvane-epub-source";

    explicit QBEpubParser(std::filesystem::path documentsFolder);
    ~QBEpubParser();

    // The filled book, or the reason it cannot be read. With `removeEpub`
    // the ePub file is deleted once its book folder is complete.
    base::Result<std::shared_ptr<QBBook>> parseBook(const std::string& epubPath, bool removeEpub,
                                                    const std::optional<std::string>& unzipPath);

    // Parses a book folder that is already unpacked (its name is the book's
    // name). The fuzz target and parseBook both come here.
    base::Result<std::shared_ptr<QBBook>> parseBookFolder(const std::filesystem::path& bookBasePath);

    // The cover image's file of a book that parses, or coverNotAvailable.
    base::Result<std::string> loadCoverImagePath(const std::string& epubPath,
                                                 const std::optional<std::string>& unzipPath);

    const std::shared_ptr<QBBook>& book() const { return m_book; }
    const std::string& resourcesBasePath() const { return m_resourcesBasePath; }

private:
    struct Impl;

    base::Result<std::filesystem::path> unpack(const std::filesystem::path& epub, const std::filesystem::path& base,
                                               const std::string& bookName, bool removeEpub);

    std::filesystem::path m_documentsFolder;
    std::shared_ptr<QBBook> m_book;
    std::string m_resourcesBasePath;
};

} // namespace corvane
