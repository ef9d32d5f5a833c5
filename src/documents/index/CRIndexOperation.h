#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/Operation.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexOperationDelegate.h"
#include "store/ObjectID.h"

namespace corvane {

// What an index operation needs of its item, read on the item's context's
// queue when the operation is made, so that the operation itself never
// touches a managed object.
struct CRIndexItemValues {
    store::ObjectID objectID;
    std::string crUIID;
    std::string indexType;
    std::string indexMetadata;
    std::string displayName; // for diagnostics
};

// Base of every operation on one indexable item.
class CRIndexOperation : public base::Operation {
public:
    explicit CRIndexOperation(CRIndexItemValues item) : m_item(std::move(item)) {}

    const CRIndexItemValues& indexItem() const { return m_item; }
    const std::optional<base::Error>& error() const { return m_error; }
    void setDelegate(std::weak_ptr<CRIndexOperationDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::string& indexFilePath() const { return m_indexFilePath; }
    void setIndexFilePath(std::string path) { m_indexFilePath = std::move(path); }
    const std::shared_ptr<CRIndexDatabase>& indexDatabaseQueue() const { return m_database; }
    void setIndexDatabaseQueue(std::shared_ptr<CRIndexDatabase> database) { m_database = std::move(database); }

protected:
    void notifyStartOperation();
    void notifyFinishOperation();
    void notifyCancelOperation();
    void setError(base::Error error) { m_error = std::move(error); }

private:
    CRIndexItemValues m_item;
    std::optional<base::Error> m_error;
    std::weak_ptr<CRIndexOperationDelegate> m_delegate;
    std::string m_indexFilePath;
    std::shared_ptr<CRIndexDatabase> m_database;
};

// Stores an item's index file as its row of the index table.
class CRReadIndexOperation : public CRIndexOperation {
public:
    using CRIndexOperation::CRIndexOperation;
    void main() override;
    // The row was written (the item's text is in the index, or staged for
    // the next commit of the database's batch when `stagesEntry`).
    bool wroteEntry() const { return m_wroteEntry; }
    void setStagesEntry(bool stages) { m_stagesEntry = stages; }
    bool stagesEntry() const { return m_stagesEntry; }

private:
    bool m_wroteEntry = false;
    bool m_stagesEntry = false;
};

// Deletes an item's row.
class CRRemoveVersionIndexOperation : public CRIndexOperation {
public:
    using CRIndexOperation::CRIndexOperation;
    void main() override;
};

} // namespace corvane
