/*
 * Climbs from a document's sub-folder through the parents to the folder that has none.
 */
#include "briefings/model/ArincDocument.h"

#include <set>

#include "briefings/model/ArincSubFolder.h"

namespace corvane {

ArincSubFolder* ArincDocument::rootFolder() const {
    ArincSubFolder* folder = subFolder();
    std::set<ArincSubFolder*> seen; // stored cycles must not hang the walk
    // insert reports false for a folder met before: with A and B as each other's parent, a start
    // at A ends at A.
    while (folder && seen.insert(folder).second) {
        ArincSubFolder* parent = folder->parentFolder();
        if (!parent) {
            break;
        }
        folder = parent;
    }
    return folder;
}

} // namespace corvane
