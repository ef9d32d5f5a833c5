#pragma once

#include <optional>
#include <string>

namespace corvane {

class CRContainerPaths;
class Document;
class DocumentVersion;

// Where a document version's file and working folder lie: the documents
// folder joined with its file hash and the document's file extension, and
// the temporary documents folder joined with the hash. The hash comes from
// the server, so only 32 hexadecimal digits make a name; any other value
// gives no file at all.
class CRVersionFiles {
public:
    static bool isValidFileHash(const std::string& hash);
    static std::optional<std::string> filePath(const CRContainerPaths& paths, const DocumentVersion& version);
    static std::optional<std::string> workingFolder(const CRContainerPaths& paths, const DocumentVersion& version);
    // The document's file is a PDF (by its file name's extension).
    static bool isPDF(const Document& document);
    static bool isHTMLZip(const Document& document);
};

} // namespace corvane
