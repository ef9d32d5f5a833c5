#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the eForm editor's file picker reads of the transfer area: the
// entries of one of its folders. The app's start-up implements it over the
// transfer area's folder.
class CRTransferAreaListing {
public:
    struct Entry {
        std::string name;
        bool isFolder = false;
    };
    virtual ~CRTransferAreaListing() = default;
    // The entries of `folder`, given relative to the transfer area ("" its
    // top), folders first and each part by name; none when `folder` is not a
    // folder inside the area.
    virtual std::optional<std::vector<Entry>> entriesOfFolder(const std::string& folder) const = 0;
};

} // namespace corvane
