#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"

namespace pdf {
class Document;
}

namespace corvane {

class CRContainerPaths;
class DocumentVersion;

// The PDF component's document for the file of a document version: its
// pages and their text, with the caches of pages already read dropped on
// request so that a long read stays bounded in memory.
class CRPDFDocument {
public:
    // Opens the version's file; an error when it has none or it is not a
    // readable PDF. Reads the version's values, so call it on its context's queue.
    static base::Result<std::unique_ptr<CRPDFDocument>> initWithVersion(const CRContainerPaths& paths,
                                                                       const DocumentVersion& version);
    static base::Result<std::unique_ptr<CRPDFDocument>> initWithFilePath(const std::string& path,
                                                                         std::string fileHash = {},
                                                                         std::string crUIID = {});
    ~CRPDFDocument();

    int pageCount() const;
    // The page's text; empty for a page without text or one that fails.
    std::string textFromPage(int pageIndex);
    // Drops the per-page text parsers (the parsed pages) read so far.
    void clearAllTextParsers();

    const std::string& fileHash() const { return m_fileHash; }
    const std::string& crUIID() const { return m_crUIID; }

private:
    CRPDFDocument(std::unique_ptr<pdf::Document> document, std::string fileHash, std::string crUIID);

    std::unique_ptr<pdf::Document> m_document;
    std::string m_fileHash;
    std::string m_crUIID;
};

} // namespace corvane
