#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "documents/index/CRModuleIndexer.h"

namespace corvane {

// The eForms module's indexer: its runs index the reports that the eForms
// module's preparation selects (rows of the index type "EReport"), and a
// reset of the whole index marks every report as not indexed, so the next
// run indexes them all again. The preparation is the eForms module's own,
// handed in; without one a run has nothing to do.
class CRIndexerEForms : public CRModuleIndexer {
public:
    // Makes a run's index operations in the indexer's own context.
    using PrepareIndexOperations =
        std::function<std::vector<std::shared_ptr<base::Operation>>(const std::shared_ptr<store::ManagedObjectContext>&)>;

    CRIndexerEForms(std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database,
                    PrepareIndexOperations prepare = {});

    // Returns at once; the flags are cleared and saved (through the parent
    // context) on a new child context's queue.
    void reset() override;
    // Blocks until a reset's clearing has been saved (tests, shutdown).
    void waitForReset();

protected:
    std::vector<std::shared_ptr<base::Operation>> prepareOperations() override;

private:
    PrepareIndexOperations m_prepare;
    std::shared_ptr<store::ManagedObjectContext> m_resetContext;
};

} // namespace corvane
