#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "documents/index/CRIndexOperation.h"

namespace corvane {

// Base of the operations that extract the text of one document version
// into its index file. The text goes to a temporary file beside the index
// file ("_" appended) that is renamed only when extraction ends normally,
// so an index file under its final name is always complete.
class CRVersionIndexOperation : public CRIndexOperation {
public:
    CRVersionIndexOperation(CRIndexItemValues item, std::string sourceFilePath, std::string workingFolder)
        : CRIndexOperation(std::move(item)), m_sourceFilePath(std::move(sourceFilePath)),
          m_workingFolder(std::move(workingFolder)) {}

    const std::string& sourceFilePath() const { return m_sourceFilePath; }
    const std::string& workingFolder() const { return m_workingFolder; }
    std::string tempIndexFilePath() const { return indexFilePath() + "_"; }

    // "<version text> <revision number>".
    static std::string versionMetadata(const std::string& versionText, const std::string& revisionNumber) {
        return versionText + " " + revisionNumber;
    }

protected:
    // Creates the temporary file empty (replacing one left by an earlier run).
    bool openIndexFile();
    bool appendText(const std::string& text);
    void finishIndexFile();
    // Moves the temporary file to the index file's path.
    bool moveIndexFileIntoPlace();

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::string m_sourceFilePath;
    std::string m_workingFolder;
    std::unique_ptr<std::FILE, FileCloser> m_indexFileHandler;
};

// Writes the text of every page of a PDF version, page after page.
class CRCreatePDFIndexOperation : public CRVersionIndexOperation {
public:
    using CRVersionIndexOperation::CRVersionIndexOperation;
    static constexpr int kPagesPerCacheDrop = 5;
    void main() override;
};

// Writes the text of every HTML file that the table of contents of an
// HTML-zip version names, file after file, unpacking the package into the
// version's working folder first when it is not there yet.
class CRCreateHTMLZipIndexOperation : public CRVersionIndexOperation {
public:
    // `styleFolderPath`: the style sheets that turn the package's table of
    // contents into the app's (empty: none).
    CRCreateHTMLZipIndexOperation(CRIndexItemValues item, std::string sourceFilePath, std::string workingFolder,
                                  std::string styleFolderPath)
        : CRVersionIndexOperation(std::move(item), std::move(sourceFilePath), std::move(workingFolder)),
          m_styleFolderPath(std::move(styleFolderPath)) {}
    void main() override;

private:
    std::string m_styleFolderPath;
};

} // namespace corvane
