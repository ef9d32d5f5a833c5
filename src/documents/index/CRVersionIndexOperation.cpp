/*
 * Extracts the text of a PDF or an HTML package into one index file. Each main() goes through
 * openIndexFile, appendText, finishIndexFile and moveIndexFileIntoPlace in that order, sharing the
 * handle m_indexFileHandler, which is set only while the temporary file is open. Cancellation is
 * checked between pages or files. A cancelled run or a failed write leaves the file under the
 * final name untouched, and an exception becomes the operation's error.
 */
#include "documents/index/CRVersionIndexOperation.h"

#include <exception>
#include <filesystem>

#include "core/services/CRUtilities.h"
#include "viewers/formats/CRHTMLText.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRPDFDocument.h"
#include "viewers/formats/CRXMLTOCManager.h"

namespace corvane {

bool CRVersionIndexOperation::openIndexFile() {
    // A failed fopen leaves the handle null, and unique_ptr does not call its deleter for null, so
    // fclose never gets a null file.
    m_indexFileHandler.reset(std::fopen(tempIndexFilePath().c_str(), "wb"));
    return m_indexFileHandler != nullptr;
}

// False when no file is open or fewer bytes went out than asked for. Empty text counts as written,
// since 0 bytes equal size 0.
bool CRVersionIndexOperation::appendText(const std::string& text) {
    return m_indexFileHandler && std::fwrite(text.data(), 1, text.size(), m_indexFileHandler.get()) == text.size();
}

// Closing flushes the buffered text, so this must come before the rename. A second call finds a
// null handle and does nothing.
void CRVersionIndexOperation::finishIndexFile() { m_indexFileHandler.reset(); }

// rename replaces an index file left by an earlier run; a failure comes back as false, not as an
// exception.
bool CRVersionIndexOperation::moveIndexFileIntoPlace() {
    std::error_code ec;
    std::filesystem::rename(tempIndexFilePath(), indexFilePath(), ec);
    return !ec;
}

void CRCreatePDFIndexOperation::main() {
    notifyStartOperation();
    bool wasCancelled = false;
    try {
        if (openIndexFile()) {
            auto document = CRPDFDocument::initWithFilePath(sourceFilePath(), {}, indexItem().crUIID);
            bool written = true;
            if (document.ok()) {
                CRPDFDocument& pdf = *document.value();
                for (int page = 0; page < pdf.pageCount(); ++page) {
                    if (isCancelled()) {
                        wasCancelled = true;
                        break;
                    }
                    const std::string text = pdf.textFromPage(page);
                    if (!text.empty()) {
                        // appendText stands on the left so that it runs even after a failed write,
                        // while `written` stays false once any page failed: true, false, true ends
                        // as false.
                        written = appendText(text) && written;
                    }
                    // With 5 pages per drop, a 12-page document drops its parsers after pages 5
                    // and 10; the call after the loop covers the last two.
                    if ((page + 1) % kPagesPerCacheDrop == 0) {
                        pdf.clearAllTextParsers();
                    }
                }
                pdf.clearAllTextParsers();
            } else {
                setError(document.error());
            }
            finishIndexFile();
            // A file that could not be read gives no index file, so the
            // version is not taken for indexed and is tried again later.
            if (!wasCancelled && document.ok() && written) {
                moveIndexFileIntoPlace();
            } else if (!written) {
                setError(base::Error("CRCreatePDFIndexOperation", -1, "Could not write index file"));
            }
        }
    } catch (const std::exception& exception) {
        // The throw has skipped the rename, so the partial text keeps its temporary name until the
        // next openIndexFile empties it.
        finishIndexFile();
        setError(base::Error("CRCreatePDFIndexOperation", -1, exception.what()));
    }
    if (wasCancelled) {
        notifyCancelOperation();
    }
    notifyFinishOperation();
}

void CRCreateHTMLZipIndexOperation::main() {
    notifyStartOperation();
    bool wasCancelled = false;
    try {
        if (openIndexFile()) {
            CRHTMLZipManager zipManager(sourceFilePath(), workingFolder(), m_styleFolderPath);
            bool written = true;
            // The package is prepared first because the table of contents, the file map and the
            // expanded folder are all read from the manager afterwards.
            if (zipManager.prepareHTMLZipSynchronously()) {
                CRXMLTOCManager tocManager(zipManager.tocFilePath(), zipManager.htmlFileMap());
                tocManager.parseCRTOC();
                for (const std::string& file : tocManager.allHTMLFiles()) {
                    if (isCancelled()) {
                        wasCancelled = true;
                        break;
                    }
                    const auto path = std::filesystem::path(zipManager.expandFolderPath()) / file;
                    written = appendText(CRHTMLText::textOfFile(path.string())) && written;
                }
            } else if (zipManager.lastError()) {
                setError(*zipManager.lastError());
            }
            finishIndexFile();
            // A preparation error passed to setError above holds the rename back here.
            if (!wasCancelled && !error() && written) {
                moveIndexFileIntoPlace();
            } else if (!written) {
                setError(base::Error("CRCreateHTMLZipIndexOperation", -1, "Could not write index file"));
            }
        }
    } catch (const std::exception& exception) {
        finishIndexFile();
        setError(base::Error("CRCreateHTMLZipIndexOperation", -1, exception.what()));
    }
    if (wasCancelled) {
        notifyCancelOperation();
        return;
    }
    notifyFinishOperation();
}

} // namespace corvane
