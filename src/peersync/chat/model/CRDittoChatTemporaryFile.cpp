/*
 * Makes a uniquely named folder under a given root, writes one file into it and removes the folder
 * again, turning system failures into attachment errors. Nothing is deleted automatically: copies
 * share one folder, and whoever holds one has to call deleteDirectory.
 */
#include "peersync/chat/model/CRDittoChatTemporaryFile.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "peersync/chat/model/CRDittoChatErrors.h"

using Code = CRDittoChatAttachmentError::Code;

base::Result<CRDittoChatTemporaryFile> CRDittoChatTemporaryFile::create(const std::filesystem::path& root,
                                                                       const std::string& fileName) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    // mkdtemp replaces the six X in place, so afterwards `pattern` holds the real path.
    std::string pattern = (root / "chat-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data())) return CRDittoChatAttachmentError::make(Code::tmpStorageCreateFail);
    CRDittoChatTemporaryFile f;
    f.m_directory = pattern;
    f.m_file = f.m_directory / fileName;
    return f;
}

base::Result<void> CRDittoChatTemporaryFile::write(std::string_view bytes) const {
    std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushed before the check, so that a failed buffered write, as on a full disk, is reported.
    out.flush();
    if (!out) return CRDittoChatAttachmentError::make(Code::tmpStorageWriteFail);
    return {};
}

base::Result<void> CRDittoChatTemporaryFile::deleteDirectory() const {
    std::error_code ec;
    std::filesystem::remove_all(m_directory, ec);
    if (ec) return CRDittoChatAttachmentError::make(Code::tmpStorageCleanupFail);
    return {};
}
