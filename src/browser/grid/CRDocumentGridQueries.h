#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/grid/DocumentViewMode.h"
#include "store/FetchRequest.h"
#include "store/Predicate.h"
#include "store/SortDescriptor.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRModuleManager;
class CRPreferences;
class Folder;

// What the document list's query reads of its screen at the moment the list
// is rebuilt. The screen fills it afresh for every rebuild.
struct CRDocumentQueryState {
    CRDocumentModuleKind moduleKind = CRDocumentModuleKind::documentation;
    // The module's stored view mode (its configurator's lastViewMode).
    std::int64_t viewMode = 0;
    // The folder shown in folder view; none until one is chosen.
    Folder* folder = nullptr;
    bool searchActive = false;
    // The search field's text, also while the search is not active.
    std::string searchBarText;
    // 0 titles, 1 full text.
    std::int64_t searchScope = 0;
    // Whether the modules that restrict the lists are there and switched on.
    bool noticesModuleEnabled = false;
    bool memoModuleEnabled = false;
    bool confirmationModuleEnabled = false;

    // The enabled flags of the three modules as the module manager has them.
    void readModules(const CRModuleManager& modules);
};

// The query side of the document grid: the fetch request over the library's
// documents, built from the module's view mode, the current folder, the
// module restrictions and the search text, and its sort from the settings.
// Every build reads the clock anew, so time conditions hold at the rebuild.
// The download list overrides the request and the sort.
class CRDocumentGridQueries {
public:
    explicit CRDocumentGridQueries(CRPreferences& preferences) : m_preferences(preferences) {}
    virtual ~CRDocumentGridQueries() = default;

    // The text the list is narrowed by: the search field's while the search
    // is active, else empty.
    static std::string currentSearchText(const CRDocumentQueryState& state);

    // The fetch request of Document; none without a context.
    virtual std::optional<store::FetchRequest> fetchRequestWithSearchString(
        const std::string& searchText, const CRDocumentQueryState& state,
        const std::shared_ptr<store::ManagedObjectContext>& context);
    // One descriptor from the sort column and order (stores "fileName" when no
    // column is set).
    virtual std::vector<store::SortDescriptor> fetchSortDescriptors();

    store::Predicate fetchPredicateWithSearchString(const std::string& searchText, const CRDocumentQueryState& state,
                                                    store::ManagedObjectContext& context) const;
    store::Predicate validityPredicate() const;
    store::Predicate menuPredicate() const;
    // Matches the documents of the module's restriction; the notices and
    // memo screens get its negation, so the full predicate's NOT narrows them
    // to their own documents.
    store::Predicate noticesFolderPredicate(const CRDocumentQueryState& state) const;
    store::Predicate memoFolderPredicate(const CRDocumentQueryState& state) const;
    store::Predicate confirmationModulePredicate(const CRDocumentQueryState& state) const;
    // The view mode's own condition; none for a mode outside the known ones.
    std::optional<store::Predicate> viewModePredicate(const CRDocumentQueryState& state,
                                                      store::ManagedObjectContext& context) const;
    store::Predicate searchPredicate(const std::optional<store::Predicate>& base, const std::string& searchText,
                                     const CRDocumentQueryState& state) const;
    store::Predicate folderViewPredicate(const store::Predicate& validity, const CRDocumentQueryState& state,
                                         store::ManagedObjectContext& context) const;
    store::Predicate newDocumentsPredicate(const store::Predicate& validity,
                                           store::ManagedObjectContext& context) const;
    store::Predicate recentDownloadsPredicate(const CRDocumentQueryState& state) const;
    static store::Predicate unconfirmedDocumentsPredicate(const store::Predicate& predicate);
    // Every folder below `folder`: its direct sub-folders, then those of each
    // of them in turn. A folder met twice (a loop in the tree) is not walked
    // again, and the walk stops at kMaxFolderDepth levels.
    static std::vector<Folder*> allSubfoldersOfFolder(Folder& folder, store::ManagedObjectContext& context);

    static constexpr int kMaxFolderDepth = 64;

protected:
    CRPreferences& preferences() const { return m_preferences; }

private:
    CRPreferences& m_preferences;
};

} // namespace corvane
