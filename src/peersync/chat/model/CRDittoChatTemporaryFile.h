#pragma once

#include <filesystem>
#include <string>

#include "base/Result.h"

// A fresh folder of its own under `root` for one file of the chat. The file
// inside always gets a name of ours ("thumbnail.jpg", "largeImage.jpg",
// "image.jpg"), never one a peer chose, so nothing a peer writes into a
// document can steer where bytes land.
class CRDittoChatTemporaryFile {
public:
    static base::Result<CRDittoChatTemporaryFile> create(const std::filesystem::path& root,
                                                         const std::string& fileName);
    const std::filesystem::path& directory() const { return m_directory; }
    const std::filesystem::path& fileURL() const { return m_file; }
    // Writes the bytes to fileURL() (flushed, then closed).
    base::Result<void> write(std::string_view bytes) const;
    base::Result<void> deleteDirectory() const;

private:
    std::filesystem::path m_directory;
    std::filesystem::path m_file;
};
