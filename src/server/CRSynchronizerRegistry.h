#pragma once

#include "base/FactoryRegistry.h"
#include "server/CRSynchronizer.h"

namespace corvane {

// Makes a new synchroniser of a class by its name ("CRDocumentSynchronizer",
// "CRNewsSynchronizer", "CRBriefingSynchronizer", "CREFormsSynchronizer",
// "CRStatusMessagesSynchronizer"). The module synchronisers register
// themselves; a class that is not registered gives none.
using CRSynchronizerRegistry = base::FactoryRegistry<CRSynchronizer>;

} // namespace corvane
