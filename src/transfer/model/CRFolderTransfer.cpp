/*
 * Keeps one folder's node in the tree: addSubFolder and replaceSubFolder take ownership of a child
 * and set its back pointer, which relativeFolderPath then follows upward, while counting recurses
 * down the owned children.
 */
#include "transfer/model/CRFolderTransfer.h"

#include <filesystem>
#include <utility>

namespace corvane {

// m_path is declared first, so both names derive from the stored path; a path ending in a slash
// would give an empty name.
CRFolderTransfer::CRFolderTransfer(std::string path)
    : m_path(std::move(path)), m_folderName(std::filesystem::path(m_path).filename().string()),
      m_displayName(m_folderName) {}

std::string CRFolderTransfer::relativeFolderPath() const {
    // A folder without a parent ends the climb with its bare name, so there is no leading slash.
    return m_parent ? m_parent->relativeFolderPath() + "/" + m_folderName : m_folderName;
}

std::array<std::int64_t, 4> CRFolderTransfer::countItemsInFolderRec() const {
    // The tree's depth is bounded when it is read, so this recursion is too.
    std::array<std::int64_t, 4> counts{static_cast<std::int64_t>(m_items.size()),
                                       static_cast<std::int64_t>(m_subFolders.size()), 0, 0};
    for (const auto& folder : m_subFolders) {
        const auto below = folder->countItemsInFolderRec();
        counts[0] += below[0];
        counts[1] += below[1];
    }
    return counts;
}

void CRFolderTransfer::addSubFolder(std::unique_ptr<CRFolderTransfer> folder) {
    folder->m_parent = this;
    m_subFolders.push_back(std::move(folder));
}

std::unique_ptr<CRFolderTransfer> CRFolderTransfer::replaceSubFolder(std::unique_ptr<CRFolderTransfer> replacement) {
    replacement->m_parent = this;
    for (auto& folder : m_subFolders) {
        if (folder->folderID() == replacement->folderID()) {
            // The old subtree is returned alive, so pointers into it hold until the caller drops
            // it.
            return std::exchange(folder, std::move(replacement));
        }
    }
    m_subFolders.push_back(std::move(replacement));
    return nullptr;
}

} // namespace corvane
