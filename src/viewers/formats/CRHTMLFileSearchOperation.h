#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/Operation.h"
#include "viewers/formats/CRFullTextSearchResult.h"

namespace corvane {

// Searches one HTML page for a text: the number of its text nodes that hold
// the text, their case folded, as one result for the file (nodes counted,
// not occurrences). The text is matched in code, never written into an
// XPath expression, so quotes and brackets are just text. The unit of the
// search inside an HTML-zip document, whose queue runs one file at a time;
// every operation ends, hit or not.
class CRHTMLFileSearchOperation : public base::Operation {
public:
    CRHTMLFileSearchOperation(std::string searchString, std::string filePath);

    const std::string& searchString() const { return m_searchString; }
    const std::string& filePath() const { return m_filePath; }
    // Set when the page has at least one matching text node; its search
    // text is the caller's, unchanged.
    std::optional<CRFullTextSearchResult> searchResult() const;
    void setSearchResult(std::optional<CRFullTextSearchResult> result);
    // Called on the operation's thread once an existing file was searched
    // (also when it could not be read or parsed); not for a missing file or
    // a cancelled operation.
    void setResultHandler(std::function<void()> handler);

    void main() override;

private:
    std::string m_searchString;
    std::string m_filePath;
    mutable std::mutex m_mutex;
    std::optional<CRFullTextSearchResult> m_searchResult;
    std::function<void()> m_resultHandler;
};

} // namespace corvane
