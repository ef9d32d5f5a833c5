#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "documents/screens/CRLibraryWidgetSources.h"

namespace corvane {

class CRAppModuleManager;
class CRPersistency;
class CRPreferences;
class CRSynchronizeModule;
class CRThemeManager;

// What only the synchronisation engine knows of the documents synchroniser:
// the documents its run finished and the download errors it keeps.
// Both required (`verify` names those missing).
struct CRDocumentsSynchronizerCounts {
    std::function<std::size_t(CRSynchronizeModule&)> documentsFinished;
    std::function<std::size_t(CRSynchronizeModule&)> downloadErrorCount;

    // An error naming every required count that is not set.
    base::Result<void> verify() const;
};

// The widgets' sources as the running app answers them: counts in child
// contexts of the store's main context, and the synchronisers and the
// indexer of the documentation ("CRModuleDocumentation") and confirmations
// ("CRModuleConfirmation") modules, looked up through the module manager at
// each call. An error when `counts` lack one.
base::Result<CRLibraryWidgetSources> makeLibraryWidgetLiveSources(
    CRPreferences& preferences, CRPersistency& persistency,
    std::function<std::shared_ptr<CRAppModuleManager>()> modules, CRDocumentsSynchronizerCounts counts,
    std::shared_ptr<CRThemeManager> themes);

// Registers the document and confirmation widgets with the library modules'
// registry, over the given sources; an error, and nothing registered, when
// they lack one.
base::Result<void> registerLibraryWidgets(CRLibraryWidgetSources sources);

} // namespace corvane
