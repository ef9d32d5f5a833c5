/*
 * Supplies the library's widgets with live answers from the running app and registers the
 * factories that build them. A set of closures is filled in once, and those that need a module go
 * through the module manager anew at each call, from module to synchroniser or indexer. A link
 * missing on that path gives a neutral answer (zero, false or an empty token) instead of an error.
 * Modules ask the widget registry in their constructors, so the factories must be registered
 * before the modules are made.
 */
#include "documents/module/CRLibraryWidgets.h"

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/RequiredMembers.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/index/CRModuleIndexer.h"
#include "documents/module/CRModuleConfirmation.h"
#include "documents/module/CRModuleDocumentation.h"
#include "documents/screens/CRConfirmationWidgetViewController.h"
#include "documents/screens/CRDocumentWidgetViewController.h"
#include "server/CRSynchronizeModule.h"

namespace corvane {

namespace {

using Modules = std::function<std::shared_ptr<CRAppModuleManager>()>;

// Both an unset lookup function and a null manager end as a null module, so callers have a single
// case to test.
std::shared_ptr<CRModuleBase> module(const Modules& modules, const char* className) {
    auto manager = modules ? modules() : nullptr;
    return manager ? manager->moduleByClassName(className) : nullptr;
}

std::shared_ptr<CRSynchronizeModule> synchronizer(const Modules& modules, const char* className) {
    auto found = module(modules, className);
    return found ? found->synchronizeModule() : nullptr;
}

// The closure keeps only the pointer to the class name, so the name must outlive it; the callers
// here pass class constants. Subscribing binds the observer to the synchroniser found at that
// moment. With none, the caller gets an empty token and nothing subscribes it later.
std::function<base::ObserverToken(CRLibraryWidgetSources::StateObserver)> observeState(Modules modules,
                                                                                      const char* className) {
    return [modules, className](CRLibraryWidgetSources::StateObserver observer) {
        auto sync = synchronizer(modules, className);
        return sync ? sync->observeSyncState(std::move(observer)) : base::ObserverToken();
    };
}

std::function<base::ObserverToken(std::function<void()>)> observeProgress(Modules modules, const char* className) {
    return [modules, className](std::function<void()> observer) {
        auto sync = synchronizer(modules, className);
        // The two progress figures are dropped: the observer learns that progress moved and has to
        // read the counts itself.
        return sync ? sync->observeProgress([observer](double, double) { observer(); }) : base::ObserverToken();
    };
}

} // namespace

base::Result<void> CRDocumentsSynchronizerCounts::verify() const {
    return base::RequiredMembers("CRDocumentsSynchronizerCounts", "The library's widgets were given without")
        .require(documentsFinished, "documentsFinished")
        .require(downloadErrorCount, "downloadErrorCount")
        .result();
}

base::Result<CRLibraryWidgetSources> makeLibraryWidgetLiveSources(CRPreferences& preferences,
                                                                  CRPersistency& persistency, Modules modules,
                                                                  CRDocumentsSynchronizerCounts counts,
                                                                  std::shared_ptr<CRThemeManager> themes) {
    // Checked before any closure is built, because the count closures below call their functions
    // without testing them.
    if (auto complete = counts.verify(); !complete) return complete.error();
    const char* documentation = CRModuleDocumentation::kClassName;
    const char* confirmation = CRModuleConfirmation::kClassName;
    CRLibraryWidgetSources sources;
    // Persistency is held by reference here, as the preferences are further down, so both must
    // outlive these sources and every widget that has a copy of them.
    sources.makeChildContext = [&persistency] { return persistency.createChildManagedObjectContext(); };
    sources.documentsFinished = [modules, documentation, finished = counts.documentsFinished]() -> std::size_t {
        auto sync = synchronizer(modules, documentation);
        // The local shared pointer keeps the synchroniser alive while the count runs. Zero means
        // either no finished documents or no synchroniser.
        return sync ? finished(*sync) : 0;
    };
    sources.downloadErrorCount = [modules, documentation, errors = counts.downloadErrorCount]() -> std::size_t {
        auto sync = synchronizer(modules, documentation);
        return sync ? errors(*sync) : 0;
    };
    sources.indexState = [modules, documentation]() -> std::int64_t {
        auto found = module(modules, documentation);
        auto indexer = found ? found->moduleIndexer() : nullptr;
        // Zero is also the answer without a module or an indexer, so a reader cannot tell that
        // case from an indexer whose state is zero.
        return indexer ? static_cast<std::int64_t>(indexer->indexState()) : 0;
    };
    sources.showIndexedDocumentsInfo = [&preferences] { return preferences.showIndexedDocumentsInfo(); };
    sources.confirmationsSyncHasError = [modules, confirmation] {
        auto sync = synchronizer(modules, confirmation);
        return sync && sync->error().has_value();
    };
    sources.themeManager = themes;
    // The current theme is fetched at each call, so a colour asked for after a theme change comes
    // from the new theme. No manager, no theme and no such colour all give an empty result.
    sources.themeColor = [themes](const std::string& name) -> std::optional<ui::Color> {
        if (!themes) return std::nullopt;
        auto theme = themes->currentTheme();
        return theme ? theme->colorForName(name) : std::nullopt;
    };
    sources.observeDocumentsSyncState = observeState(modules, documentation);
    sources.observeDocumentsSyncProgress = observeProgress(modules, documentation);
    sources.observeConfirmationsSyncState = observeState(modules, confirmation);
    sources.observeConfirmationsSyncProgress = observeProgress(modules, confirmation);
    // Follows the same rule as the synchroniser observers: the indexer is looked up when
    // subscribing, and the kind of change is not passed on.
    sources.observeIndexer = [modules, documentation](std::function<void()> observer) {
        auto found = module(modules, documentation);
        auto indexer = found ? found->moduleIndexer() : nullptr;
        if (!indexer) return base::ObserverToken();
        return indexer->addObserver([observer](CRIndexChange) { observer(); });
    };
    return sources;
}

// The check precedes both registrations, so either both factories are registered or neither is.
// Each factory owns a copy of the sources and makes a new widget at each call.
base::Result<void> registerLibraryWidgets(CRLibraryWidgetSources sources) {
    if (auto complete = sources.verify(); !complete) return complete.error();
    CRLibraryWidgetRegistry::registerFactory(CRModuleDocumentation::kWidgetClassName, [sources] {
        return std::make_shared<CRDocumentWidgetViewController>(sources);
    });
    CRLibraryWidgetRegistry::registerFactory(CRModuleConfirmation::kWidgetClassName, [sources] {
        return std::make_shared<CRConfirmationWidgetViewController>(sources);
    });
    return {};
}

} // namespace corvane
