#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the file picker reads of the transfer area: the entries of one of
// its folders, each folder with what it holds. The app's start-up
// implements it over the transfer area's folder.
class CRTransferAreaListing {
public:
    struct Entry {
        std::string name;
        bool isFolder = false;
        // For a folder: the files and the folders directly in it, counted
        // with the entry itself, so a row always shows its own folder's counts.
        int documentCount = 0;
        int folderCount = 0;
    };
    virtual ~CRTransferAreaListing() = default;
    // The entries of `folder`, given relative to the transfer area ("" its
    // top), folders first and each part by name; none when `folder` is not a
    // folder inside the area. The peer-sync store's folder is never listed.
    // The app's listing orders the files as the transfer list is sorted.
    virtual std::optional<std::vector<Entry>> entriesOfFolder(const std::string& folder) const = 0;
};

} // namespace corvane
