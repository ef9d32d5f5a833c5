#include "viewers/formats/CRVersionFiles.h"

#include <algorithm>
#include <filesystem>

#include "core/services/CRPathUtilities.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"

namespace corvane {

namespace {

std::string asciiLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool CRVersionFiles::isValidFileHash(const std::string& hash) {
    return hash.size() == 32 && std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::optional<std::string> CRVersionFiles::filePath(const DocumentVersion& version) {
    const std::string hash = version.fileHash().value_or("");
    if (!isValidFileHash(hash)) {
        return std::nullopt;
    }
    std::string name = hash;
    if (const Document* document = version.document()) {
        const std::string extension = document->fileExtension();
        // The extension comes from the catalogue too: one plain component only.
        if (!extension.empty() && extension.find_first_of("/\\") == std::string::npos && extension != "." &&
            extension != "..") {
            name += "." + extension;
        }
    }
    return (std::filesystem::path(CRPathUtilities::corvaneDocumentsFolderPath()) / name).string();
}

std::optional<std::string> CRVersionFiles::workingFolder(const DocumentVersion& version) {
    const std::string hash = version.fileHash().value_or("");
    if (!isValidFileHash(hash)) {
        return std::nullopt;
    }
    return (std::filesystem::path(CRPathUtilities::corvaneTmpDocumentsFolderPath()) / hash).string();
}

bool CRVersionFiles::isPDF(const Document& document) { return asciiLowercased(document.fileExtension()) == "pdf"; }

bool CRVersionFiles::isHTMLZip(const Document& document) {
    return asciiLowercased(document.appType().value_or("")) == "htmlzip";
}

} // namespace corvane
