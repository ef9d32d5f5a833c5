#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/model/CRFileItem.h"

namespace corvane {

// One folder of the transfer area with its files and folders, owned top
// down; the parent is a plain back reference, valid while the tree is.
class CRFolderTransfer {
public:
    explicit CRFolderTransfer(std::string path);

    // Identity inside one tree: the absolute path when read.
    const std::string& folderID() const { return m_path; }
    const std::string& path() const { return m_path; }
    const std::string& folderName() const { return m_folderName; }
    const std::string& displayName() const { return m_displayName; }
    void setDisplayName(std::string name) { m_displayName = std::move(name); }

    CRFolderTransfer* parentFolder() const { return m_parent; }
    const std::vector<std::unique_ptr<CRFolderTransfer>>& subFolders() const { return m_subFolders; }
    const std::vector<std::unique_ptr<CRFileItem>>& items() const { return m_items; }

    // "Documents", "Documents/Manuals", ...: the names from the root down.
    std::string relativeFolderPath() const;
    // Files at every depth, folders at every depth, then two counts of
    // documents to confirm, always 0 here.
    std::array<std::int64_t, 4> countItemsInFolderRec() const;

    // For the folder manager, which builds and replaces subtrees.
    void addSubFolder(std::unique_ptr<CRFolderTransfer> folder);
    void addItem(std::unique_ptr<CRFileItem> item) { m_items.push_back(std::move(item)); }
    // Puts `replacement` in place of the subfolder with the same id (at the
    // end when there is none) and returns the one it replaced.
    std::unique_ptr<CRFolderTransfer> replaceSubFolder(std::unique_ptr<CRFolderTransfer> replacement);
    void setParentFolder(CRFolderTransfer* parent) { m_parent = parent; }

private:
    std::string m_path;
    std::string m_folderName;
    std::string m_displayName;
    CRFolderTransfer* m_parent = nullptr;
    std::vector<std::unique_ptr<CRFolderTransfer>> m_subFolders;
    std::vector<std::unique_ptr<CRFileItem>> m_items;
};

} // namespace corvane
