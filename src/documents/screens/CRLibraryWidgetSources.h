#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "base/RequiredMembers.h"
#include "base/Result.h"
#include "ui/Color.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRThemeManager;

// What the library's home widgets read and watch. The app answers them
// through the documentation and confirmations modules, looked up afresh at
// each call: a module that is gone counts 0 and reads state 0. The readers
// run on the widgets' background queue and the observers may call back on
// any thread, so every function must be safe there. All are required but the
// theme colour (`verify` names those missing).
struct CRLibraryWidgetSources {
    // A new private-queue child of the main context, for one calculation.
    std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext;
    // The documents synchroniser: documents its current or last run finished,
    // and the download errors it keeps.
    std::function<std::size_t()> documentsFinished;
    std::function<std::size_t()> downloadErrorCount;
    // The documentation indexer's state (1: indexing).
    std::function<std::int64_t()> indexState;
    std::function<bool()> showIndexedDocumentsInfo;
    // Whether the confirmations synchroniser holds an error.
    std::function<bool()> confirmationsSyncHasError;
    // Optional: a colour of the current theme ("errorColor"; none: the
    // platform's text colour).
    std::function<std::optional<ui::Color>(const std::string&)> themeColor;
    // Optional: the app's themes, whose current one colours the widgets.
    std::shared_ptr<CRThemeManager> themeManager;

    // Observations; each ends when its token goes. The state observers get
    // the old and the new state.
    using StateObserver = std::function<void(std::int64_t oldState, std::int64_t newState)>;
    std::function<base::ObserverToken(StateObserver)> observeDocumentsSyncState;
    std::function<base::ObserverToken(std::function<void()>)> observeDocumentsSyncProgress;
    std::function<base::ObserverToken(StateObserver)> observeConfirmationsSyncState;
    std::function<base::ObserverToken(std::function<void()>)> observeConfirmationsSyncProgress;
    // The documentation indexer's "indexProgress" and "indexState".
    std::function<base::ObserverToken(std::function<void()>)> observeIndexer;

    // An error naming every required source that is not set.
    base::Result<void> verify() const {
        return base::RequiredMembers("CRLibraryWidgetSources", "The library's widgets were made without")
            .require(makeChildContext, "makeChildContext")
            .require(documentsFinished, "documentsFinished")
            .require(downloadErrorCount, "downloadErrorCount")
            .require(indexState, "indexState")
            .require(showIndexedDocumentsInfo, "showIndexedDocumentsInfo")
            .require(confirmationsSyncHasError, "confirmationsSyncHasError")
            .require(observeDocumentsSyncState, "observeDocumentsSyncState")
            .require(observeDocumentsSyncProgress, "observeDocumentsSyncProgress")
            .require(observeConfirmationsSyncState, "observeConfirmationsSyncState")
            .require(observeConfirmationsSyncProgress, "observeConfirmationsSyncProgress")
            .require(observeIndexer, "observeIndexer")
            .result();
    }
};

} // namespace corvane
