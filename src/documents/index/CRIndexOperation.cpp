/*
 * Runs single index operations: one reads an item's text file and writes its row, the other
 * removes the row, and both report start and finish to a delegate. The delegate is held weakly, so
 * notices are dropped once it is gone.
 */
#include "documents/index/CRIndexOperation.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane {

void CRIndexOperation::notifyStartOperation() {
    if (auto delegate = m_delegate.lock()) {
        delegate->didStartOperation(*this);
    }
}

void CRIndexOperation::notifyFinishOperation() {
    if (auto delegate = m_delegate.lock()) {
        delegate->didFinishOperation(*this);
    }
}

void CRIndexOperation::notifyCancelOperation() {
    if (auto delegate = m_delegate.lock()) {
        delegate->didCancelOperation(*this);
    }
}

void CRReadIndexOperation::main() {
    notifyStartOperation();
    // Stays empty only when the file cannot be opened. An item without a file path gets an empty
    // string instead, so its metadata is still indexed.
    std::optional<std::string> content;
    if (indexFilePath().empty()) {
        content = std::string();
    } else {
        std::ifstream in(indexFilePath(), std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            content = bytes.str();
        }
    }
    if (!content) {
        setError(base::Error("Error", -1, "Could not read index file"));
    } else if (const auto& database = indexDatabaseQueue()) {
        CRIndexDatabase::Entry entry{indexItem().crUIID, indexItem().indexType, indexItem().indexMetadata,
                                     std::move(*content)};
        // For a staged row, true does not yet mean committed: the row can be lost until
        // commitStaged() succeeds.
        m_wroteEntry = m_stagesEntry ? database->stageEntry(entry) : database->replaceEntry(entry);
    }
    // Reached after a read error or without a database too, so each start is paired with a finish.
    notifyFinishOperation();
}

void CRRemoveVersionIndexOperation::main() {
    notifyStartOperation();
    if (const auto& database = indexDatabaseQueue()) {
        database->removeEntry(indexItem().crUIID);
    }
    notifyFinishOperation();
}

} // namespace corvane
