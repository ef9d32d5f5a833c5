#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane {

// Where a text found by the library's full-text search first stands in a
// document's file, as a row of the results shows it: the place ("Page 6",
// or an HTML-zip manual's chapter) and the words around the hit, the hit
// itself apart so that it can be marked. The reader opened from the row
// starts at that same place.
struct CRDocumentSearchHit {
    std::string place;
    std::string before;
    std::string match;
    std::string after;

    bool operator==(const CRDocumentSearchHit&) const = default;
};

// Finds that first hit in a file, off the main thread, for the document
// rows of a full-text search. Lives below the viewers it reads with: the
// app's start-up hands an implementation to the grid.
class CRDocumentSearchHits {
public:
    enum class Kind { PDF, HTMLZip };
    using Completion = std::function<void(std::optional<CRDocumentSearchHit>)>;

    virtual ~CRDocumentSearchHits() = default;
    // `done` runs on the main queue, later or (an answer already known) at
    // once; none when the file cannot be read or the text is not in it.
    // `workingFolder`: an HTML-zip manual's unpacked folder.
    virtual void firstHit(Kind kind, const std::string& filePath, const std::string& workingFolder,
                          const std::string& text, Completion done) = 0;
};

} // namespace corvane
