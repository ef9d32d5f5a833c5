/*
 * Answers where a folder sits in the tree, what a list shows below it and how much it holds. Paths
 * come from walking up the parents; lists and totals come from going down the subfolders, with
 * DocumentQueries deciding which documents are visible. The walk to the root and the two recursive
 * ones remember the folders they have met, so each folder is taken once.
 */
#include "documents/model/Folder.h"

#include <filesystem>
#include <set>

#include "documents/model/CRServerRecord.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentCategory.h"
#include "documents/model/DocumentQueries.h"

namespace corvane {

std::vector<std::string> Folder::totalPathAsArray() const {
    std::vector<std::string> names;
    std::set<const Folder*> seen; // a cycle in stored data must not hang the walk
    // Each name goes in at the front, so for C inside B inside A the list grows from C to B, C to
    // A, B, C. A folder without a name adds an empty string and keeps its place.
    for (const Folder* f = this; f && seen.insert(f).second; f = f->parentFolder()) {
        names.insert(names.begin(), f->folderName().value_or(""));
    }
    return names;
}

std::string Folder::totalPath() const {
    std::filesystem::path path;
    for (const auto& name : totalPathAsArray()) {
        path /= name;
    }
    return path.string();
}

std::optional<std::string> Folder::totalParentPath() const {
    if (auto* parent = parentFolder()) {
        return parent->totalPath();
    }
    return std::nullopt;
}

std::optional<std::string> Folder::categoryName() const {
    auto* category = parentCategory();
    return category ? category->categoryName() : std::nullopt;
}

std::vector<Folder*> Folder::visibleFoldersInFolder(const Folder& folder) {
    std::vector<Folder*> visible;
    for (auto* sub : folder.folder()) {
        if (sub->documentGroup().value_or(false)) continue;
        // hasFolders counts the raw relationship, so a folder that holds only an empty subfolder
        // or a document group is still listed.
        if (countVisibleDocumentsInFolder(*sub) > 0 || sub->hasFolders()) visible.push_back(sub);
    }
    return visible;
}

std::size_t Folder::numberOfVisibleFoldersInFolder(const Folder& folder) {
    return visibleFoldersInFolder(folder).size();
}

std::int64_t Folder::countVisibleDocumentsInFolder(const Folder& folder) {
    return static_cast<std::int64_t>(coredata::DocumentQueries::countVisibleDocumentsInFolder(folder));
}

std::vector<Document*> Folder::items() const { return documents(); }

std::vector<Folder*> Folder::allSubfoldersRec() const {
    std::vector<Folder*> out;
    // Starting with this folder in the set keeps it out of its own result, even when a cycle leads
    // back to it.
    std::set<const Folder*> seen{this};
    // An explicit stack keeps a deep tree from exhausting the call stack.
    std::vector<std::pair<const Folder*, std::size_t>> stack{{this, 0}};
    // children runs parallel to stack: each entry is the subfolder list of the folder at the same
    // depth, and the index beside that folder is the next one to visit.
    std::vector<std::vector<Folder*>> children{folder()};
    while (!stack.empty()) {
        auto& [node, index] = stack.back();
        auto& kids = children.back();
        if (index >= kids.size()) {
            stack.pop_back();
            children.pop_back();
            continue;
        }
        // The index must advance before the pushes below, which may reallocate both vectors and
        // invalidate `index` and `kids`. With subfolders A (holding A1) and B, the result is A,
        // A1, B.
        Folder* child = kids[index++];
        if (!seen.insert(child).second) continue;
        out.push_back(child);
        stack.emplace_back(child, 0);
        children.push_back(child->folder());
    }
    return out;
}

std::array<std::int64_t, 4> Folder::countItemsInFolderRec() const {
    std::set<const Folder*> seen;
    return countItemsInFolderRec(seen);
}

std::array<std::int64_t, 4> Folder::countItemsInFolderRec(std::set<const Folder*>& seen) const {
    std::array<std::int64_t, 4> counts{0, 0, 0, 0};
    // The set is shared by the whole recursion, so a folder reached twice adds its numbers once;
    // the second visit returns zeros, as does a deleted folder or one without a context.
    if (!managedObjectContext() || isDeleted() || !seen.insert(this).second) return counts;
    auto* self = const_cast<Folder*>(this);
    counts[0] = static_cast<std::int64_t>(coredata::DocumentQueries::countVisibleDocumentsInFolder(*this));
    counts[1] = static_cast<std::int64_t>(coredata::DocumentQueries::countVisibleSubfoldersInFolder(*this));
    auto toConfirm = coredata::DocumentQueries::countDocumentsToConfirmInFolder(*self);
    // A failed query adds 0 and the count goes on.
    counts[2] = toConfirm.ok() ? static_cast<std::int64_t>(*toConfirm) : 0;
    auto overdue = coredata::DocumentQueries::countDocumentsConfirmByDateInFolder(*self);
    counts[3] = overdue.ok() ? static_cast<std::int64_t>(*overdue) : 0;
    for (auto* sub : subFolders()) {
        auto more = sub->countItemsInFolderRec(seen);
        // Own counts of 2, 1, 0, 0 and a subfolder's 3, 0, 1, 0 add up to 5, 1, 1, 0.
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += more[i];
    }
    return counts;
}

bool Folder::isEqualToFolder(const Folder* other) const {
    if (other == this) return true;
    if (!other) return false;
    auto a = folderID();
    auto b = other->folderID();
    // Two different objects that both lack an ID are not equal.
    return a && b && *a == *b;
}

void Folder::triggerChanges() { setFolderMenuName(folderMenuName()); }

void Folder::updateFolderWithDictionary(const base::ValueDictionary& dictionary) {
    setFolderID(record::text(dictionary, "id"));
    setParentFolderID(record::text(dictionary, "parentFolderID"));
    // One name serves both fields: paths are built from folderName, while displayName() answers
    // folderMenuName.
    auto name = record::text(dictionary, "displayName");
    setFolderName(name);
    setFolderMenuName(name);
    setShowInMenu(true);
    setDocumentGroup(false);
}

} // namespace corvane
