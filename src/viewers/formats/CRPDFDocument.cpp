/*
 * Wraps an opened PDF together with the hash and identifier it was opened for. Both factories end
 * in initWithFilePath, so an object exists only once the file has opened, and the other methods
 * use the document without a null check.
 */
#include "viewers/formats/CRPDFDocument.h"

#include "documents/model/DocumentVersion.h"
#include "pdf/Document.h"
#include "viewers/formats/CRVersionFiles.h"

namespace corvane {

CRPDFDocument::CRPDFDocument(std::unique_ptr<pdf::Document> document, std::string fileHash, std::string crUIID)
    : m_document(std::move(document)), m_fileHash(std::move(fileHash)), m_crUIID(std::move(crUIID)) {}

// Defined here because the header only declares pdf::Document, and the unique_ptr needs the full
// type to destroy it.
CRPDFDocument::~CRPDFDocument() = default;

base::Result<std::unique_ptr<CRPDFDocument>> CRPDFDocument::initWithVersion(const CRContainerPaths& paths,
                                                                            const DocumentVersion& version) {
    auto path = CRVersionFiles::filePath(paths, version);
    if (!path) {
        return base::Error("CRPDFDocument", -1, "The document version has no file");
    }
    // A missing hash or identifier becomes empty text rather than an error.
    return initWithFilePath(*path, version.fileHash().value_or(""), version.crUIID().value_or(""));
}

base::Result<std::unique_ptr<CRPDFDocument>> CRPDFDocument::initWithFilePath(const std::string& path,
                                                                             std::string fileHash, std::string crUIID) {
    auto document = pdf::Document::open(path);
    if (!document.ok()) {
        return document.error();
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<CRPDFDocument>(
        new CRPDFDocument(std::move(document.value()), std::move(fileHash), std::move(crUIID)));
}

int CRPDFDocument::pageCount() const { return m_document->pageCount(); }

std::string CRPDFDocument::textFromPage(int pageIndex) {
    auto text = m_document->pageText(pageIndex);
    // A failed page looks the same as a blank one to the caller, so one bad page does not stop a
    // read of the whole document.
    return text.ok() ? std::move(text.value()) : std::string();
}

void CRPDFDocument::clearAllTextParsers() { (void)m_document->dropCaches(); }

} // namespace corvane
