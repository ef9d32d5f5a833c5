#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/grid/CRDocumentSearchHits.h"

namespace base {
class DispatchQueue;
}

namespace corvane {

// The first hit of a full-text search in a PDF or HTML-zip manual, for the library's
// result rows: the PDF is read on a serial queue of its own (one file at a
// time, so that a long result list does not open forty files at once), the
// answer comes back on the main queue, and answers are kept for the texts
// searched lately. The reader that the row opens starts at that same page.
// Made and used on the main thread; shared with the queue's work, which
// holds it weakly.
class LibrarySearchHits : public CRDocumentSearchHits, public std::enable_shared_from_this<LibrarySearchHits> {
public:
    // Answers kept; past this they all go and are read again when asked.
    static constexpr std::size_t kMaxKept = 512;

    static std::shared_ptr<LibrarySearchHits> make();
    void firstHit(Kind kind, const std::string& filePath, const std::string& workingFolder, const std::string& text,
                  Completion done) override;

    // Read on the calling thread: the page and the words of the first hit.
    static std::optional<CRDocumentSearchHit> readFirstHit(const std::string& filePath, const std::string& text);
    // The chapter of an unpacked HTML-zip manual whose page first holds the
    // text (in the order of its table of contents), and the words there.
    static std::optional<CRDocumentSearchHit> readFirstHTMLZipHit(const std::string& workingFolder,
                                                                 const std::string& text);

private:
    LibrarySearchHits() = default;

    std::shared_ptr<base::DispatchQueue> m_queue;
    std::unordered_map<std::string, std::optional<CRDocumentSearchHit>> m_kept;
    std::unordered_map<std::string, std::vector<Completion>> m_waiting;
};

} // namespace corvane
