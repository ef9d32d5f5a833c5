/*
 * Derives paths, the extension and state flags from a document's stored attributes and its links
 * to a parent folder and a last version. Nothing is cached, so each call reflects the current
 * links.
 */
#include "documents/Document.h"

#include <filesystem>

#include "documents/DocumentVersion.h"
#include "documents/Folder.h"

namespace corvane {

std::string Document::fileExtension() const {
    std::string ext = std::filesystem::path(fileName().value_or("")).extension().string();
    // "guide.tar.gz" gives "gz"; ".profile" gives an empty text, as a leading dot starts no
    // extension.
    return ext.empty() ? ext : ext.substr(1);
}

std::string Document::totalPath() const {
    std::string name = fileName().value_or("");
    if (auto* parent = parentFolder()) {
        // Joining inserts the separator; a name that began with "/" would replace the parent's
        // path.
        return (std::filesystem::path(parent->totalPath()) / name).string();
    }
    return name;
}

std::optional<std::string> Document::totalParentPath() const {
    if (auto* parent = parentFolder()) {
        return parent->totalPath();
    }
    return std::nullopt;
}

std::optional<std::string> Document::fileHashForLastVersion() const {
    if (auto* v = lastVersion()) {
        return v->fileHash();
    }
    return std::nullopt;
}

bool Document::versionDownloaded() const {
    auto* v = lastVersion();
    return v && v->isDownloaded().value_or(false);
}

bool Document::isNoticesDocument() const {
    auto* parent = parentFolder();
    return parent && parent->isNoticesSubfolder().value_or(false);
}

} // namespace corvane
