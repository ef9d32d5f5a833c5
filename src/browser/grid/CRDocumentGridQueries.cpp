/*
 * Builds the conditions and the sort with which the document list is fetched.
 * fetchRequestWithSearchString is the entry: it has fetchPredicateWithSearchString join the view
 * mode's condition, the menu condition and the negated notices and memo restrictions, and
 * searchPredicate then narrows the result by the search text. The screen's state comes in with the
 * call and the settings are read during the build, so a request reflects both as they were at that
 * moment. A build can do more than read: fetchSortDescriptors may store a default sort column, and
 * the newest-documents mode goes through the library's documents in memory.
 */
#include "browser/grid/CRDocumentGridQueries.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_set>

#include "base/AsciiCase.h"
#include "base/Date.h"
#include "core/services/CRModuleManager.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/Folder.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

using store::Predicate;
using store::Value;

namespace {

// The formats below are fixed texts; one that does not parse is a fault of
// this file, and it must narrow the list to nothing rather than widen it.
Predicate fixed(std::string_view format, std::vector<Value> arguments = {}) {
    auto parsed = Predicate::withFormat(format, std::move(arguments));
    if (!parsed) {
        LOG_ERROR("A document list condition does not parse: %@", std::string(format));
        return Predicate::falsePredicate();
    }
    return std::move(parsed.value());
}

// Has three placeholders, so callers must pass the search text three times.
constexpr const char* kTitleSearch =
    "(displayName CONTAINS[cd] %@) || (lastVersion.versionInfoText contains [cd] %@) || "
    "(lastVersion.revisionNumber contains [cd] %@)";
constexpr const char* kPendingConfirmation = "(confirmationRequired == 1 ) && (lastVersion.confirmationPending == %@)";
// Either confirmation date is enough, but a pending confirmation keeps the document out. One with
// a local date and confirmationPending set to 1 therefore matches kPendingConfirmation and neither
// this condition nor unconfirmedDocumentsPredicate.
constexpr const char* kConfirmedDocuments =
    "(confirmationRequired == 1) && ((lastVersion.confirmationDate != nil) || (lastVersion.localConfirmationDate != "
    "nil)) && ((lastVersion.confirmationPending == NULL) || (lastVersion.confirmationPending == 0) )";

// Folds ASCII letters only, which is enough for the attribute names it is used on.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [](char a, char b) { return base::asciiLowercase(a) == base::asciiLowercase(b); });
    return it != text.end();
}

// The first module with the name decides; a module that is not in the list counts as switched off.
bool moduleIsOn(const CRModuleManager& modules, const std::string& name) {
    for (const auto& module : modules.modules()) {
        if (module && module->name() == name) return module->isEnabled();
    }
    return false;
}

// Day counts that are not set leave the defaults of CRDocumentMarkSettings in place.
CRDocumentMarkSettings markSettings(const CRPreferences& preferences) {
    CRDocumentMarkSettings settings;
    settings.markReadWhenOpened = preferences.markReadWhenOpened();
    settings.markNewOnRevisionChange = preferences.markNewOnRevisionChange();
    if (auto days = preferences.markModifiedDays()) settings.markModifiedDays = double(*days);
    if (auto days = preferences.markDownloadedDays()) settings.markDownloadedDays = double(*days);
    settings.memoFolderName = preferences.memoFolderName();
    return settings;
}

void collectSubfolders(Folder& folder, store::ManagedObjectContext& context, int depth,
                       std::unordered_set<const Folder*>& seen, std::vector<Folder*>& out) {
    // The first call has depth 0 and collects level 1, so the call at depth 64 stops before
    // fetching and level 64 is the last one collected.
    if (depth >= CRDocumentGridQueries::kMaxFolderDepth) {
        LOG_WARN("The folder tree is deeper than %@ levels; a search in folder view stops there",
                 std::to_string(CRDocumentGridQueries::kMaxFolderDepth));
        return;
    }
    std::vector<Folder*> children;
    for (auto* child : coredata::DocumentQueries::subfoldersForFolderInManagedObjectContext(folder, context)) {
        // Marking a folder when it is first met, before going down into it, is what ends the walk
        // on a loop and keeps a folder from being listed twice.
        if (!seen.insert(child).second) continue;
        children.push_back(child);
    }
    // Siblings go in before the walk descends into the first of them. If the start holds A and B,
    // A holds A1, A1 holds A11 and B holds B1, the order is A, B, A1, A11, B1.
    out.insert(out.end(), children.begin(), children.end());
    for (auto* child : children) collectSubfolders(*child, context, depth + 1, seen, out);
}

} // namespace

// The flags start as false, and a false notices or memo flag hides nothing from the other modules'
// lists, so this has to run before a request is built from the state.
void CRDocumentQueryState::readModules(const CRModuleManager& modules) {
    noticesModuleEnabled = moduleIsOn(modules, "moduleNotices");
    memoModuleEnabled = moduleIsOn(modules, "moduleMemo");
    confirmationModuleEnabled = moduleIsOn(modules, "moduleConfirmation");
}

std::string CRDocumentGridQueries::currentSearchText(const CRDocumentQueryState& state) {
    return state.searchActive ? state.searchBarText : std::string();
}

std::optional<store::FetchRequest> CRDocumentGridQueries::fetchRequestWithSearchString(
    const std::string& searchText, const CRDocumentQueryState& state,
    const std::shared_ptr<store::ManagedObjectContext>& context) {
    if (!context) return std::nullopt;
    store::FetchRequest request(Document::kEntityName);
    request.setPredicate(fetchPredicateWithSearchString(searchText, state, *context));
    // fetchSortDescriptors is virtual, so a subclass can change the sort alone and keep this
    // request.
    request.setSortDescriptors(fetchSortDescriptors());
    return request;
}

// Sort order 1 is ascending and any other value descending. The default column is written back to
// the settings, so other readers of the setting see the column the list is sorted by.
std::vector<store::SortDescriptor> CRDocumentGridQueries::fetchSortDescriptors() {
    const bool ascending = m_preferences.documentationSortOrder() == 1;
    auto key = m_preferences.documentationSortColumn();
    if (!key) {
        key = "fileName";
        m_preferences.setDocumentationSortColumn(key);
    }
    // These are matched as parts of the key, since case-insensitive comparison suits text only.
    // "lastVersion.fileSize" contains "fileSize" and "expirationDate" contains "date", so both
    // compare plainly; "fileName" contains none of them and ignores case.
    static const char* const kPlainKeys[] = {"date",         "fileSize",     "priority",
                                             "isDownloaded", "validityDate", "confirmBy"};
    bool plain = false;
    for (const char* part : kPlainKeys) plain = plain || containsIgnoringCase(*key, part);
    return {store::SortDescriptor(*key, ascending,
                                  plain ? store::SortDescriptor::Comparison::Plain
                                        : store::SortDescriptor::Comparison::CaseInsensitive)};
}

// A missing date sets no limit on its side. Both tests use one reading of the clock, and a
// document that expires while the list is shown stays until the next build.
Predicate CRDocumentGridQueries::validityPredicate() const {
    const auto now = base::Date::now();
    return fixed("( (expirationDate >= %@) OR (expirationDate == nil) ) AND ( (validityDate <= %@) OR (validityDate == "
                 "nil) )",
                 {now, now});
}

// Documents that have no showInMenu value count as shown.
Predicate CRDocumentGridQueries::menuPredicate() const {
    return fixed("(showInMenu == nil) || (showInMenu == %@)", {1});
}

Predicate CRDocumentGridQueries::fetchPredicateWithSearchString(const std::string& searchText,
                                                                const CRDocumentQueryState& state,
                                                                store::ManagedObjectContext& context) const {
    auto modePredicate = viewModePredicate(state, context);
    if (!modePredicate) {
        // A stored mode this version does not know lists nothing rather than everything.
        LOG_WARN("Unknown document view mode %@: the list stays empty", std::to_string(state.viewMode));
        modePredicate = Predicate::falsePredicate();
    }
    // The restrictions are negated here for every module. On the documentation screen this removes
    // the notices; on the notices screen noticesFolderPredicate is already negated, so the second
    // NOT leaves just the notices. Changing one side without the other would swap the lists.
    auto combined = Predicate::andPredicate({*modePredicate, menuPredicate(),
                                             Predicate::notPredicate(noticesFolderPredicate(state)),
                                             Predicate::notPredicate(memoFolderPredicate(state))});
    return searchPredicate(combined, searchText, state);
}

// Validity is not implied by a mode: the folder, all, newest, confirmation-required and favorites
// modes add it here, and recent downloads adds it for the confirmation module. The remaining modes
// also list documents outside their validity period.
std::optional<Predicate> CRDocumentGridQueries::viewModePredicate(const CRDocumentQueryState& state,
                                                                  store::ManagedObjectContext& context) const {
    auto mode = documentViewModeFromNumber(state.viewMode);
    if (!mode) return std::nullopt;
    const auto now = base::Date::now();
    switch (*mode) {
    case DocumentViewMode::folderView: return folderViewPredicate(validityPredicate(), state, context);
    case DocumentViewMode::allDocuments: return validityPredicate();
    case DocumentViewMode::newestDocuments: return newDocumentsPredicate(validityPredicate(), context);
    case DocumentViewMode::expiredDocuments: return fixed("(expirationDate <= %@)", {now});
    case DocumentViewMode::futureDocuments: return fixed("(validityDate >= %@)", {now});
    case DocumentViewMode::confirmationRequired: return unconfirmedDocumentsPredicate(validityPredicate());
    case DocumentViewMode::pendingConfirmations: return fixed(kPendingConfirmation, {true});
    case DocumentViewMode::confirmedDocuments: return fixed(kConfirmedDocuments);
    case DocumentViewMode::missingDocuments:
        return fixed("(lastVersion.isDownloaded==%@) || (lastVersion.isDownloaded==nil)", {false});
    case DocumentViewMode::favoritesView:
        return Predicate::andPredicate(
            {fixed("(favorite.isFavorite == %d)", {1}), validityPredicate(), confirmationModulePredicate(state)});
    case DocumentViewMode::nonSearchableDocuments:
        return fixed("(lastVersion.isIndexed==nil) || (lastVersion.isIndexed==false)");
    case DocumentViewMode::recentDownloads: return recentDownloadsPredicate(state);
    }
    return std::nullopt;
}

// Joins validity with any of the folder alternatives. Without a folder, text in the search field
// widens the list to all valid documents, whether or not the search is active.
Predicate CRDocumentGridQueries::folderViewPredicate(const Predicate& validity, const CRDocumentQueryState& state,
                                                     store::ManagedObjectContext& context) const {
    std::vector<Predicate> alternatives;
    if (state.folder) {
        const auto folderID = state.folder->folderID();
        // A document group appears in its parent's list through its index document. If folder A
        // holds group B whose indexDocument is "intro.pdf", the file "Intro.PDF" in B is listed in
        // A, as [c] ignores case.
        alternatives.push_back(fixed("( (parentFolder.documentGroup==YES) AND (parentFolder.parentFolder.folderID==%@) "
                                     "AND (fileName==[c]parentFolder.indexDocument) )",
                                     {folderID}));
        alternatives.push_back(fixed("(parentFolder.folderID==%@)", {folderID}));
        // With full-text search on, an active search reaches the whole subtree, one alternative
        // per subfolder, even while the search text is still empty.
        if (m_preferences.isFTSEnabled() && state.searchActive) {
            for (auto* sub : allSubfoldersOfFolder(*state.folder, context)) {
                alternatives.push_back(fixed("(parentFolder.folderID==%@)", {sub->folderID()}));
            }
        }
    }
    if (!state.searchBarText.empty() && !state.folder) return validity;
    return Predicate::andPredicate({validity, Predicate::orPredicate(alternatives)});
}

std::vector<Folder*> CRDocumentGridQueries::allSubfoldersOfFolder(Folder& folder,
                                                                  store::ManagedObjectContext& context) {
    // The start folder counts as seen, so a loop leading back to it does not list it among its own
    // subfolders.
    std::unordered_set<const Folder*> seen{&folder};
    std::vector<Folder*> out;
    collectSubfolders(folder, context, 0, seen, out);
    return out;
}

// Whether a document is new is decided by isNew in memory, so the matching IDs are gathered first
// and handed to the fetch as a list. The cost grows with the library, and a document that becomes
// new later is missing until the next build.
Predicate CRDocumentGridQueries::newDocumentsPredicate(const Predicate& validity,
                                                       store::ManagedObjectContext& context) const {
    auto all = coredata::DocumentQueries::getAllDocuments(context);
    if (all.empty()) return validity;
    const auto settings = markSettings(m_preferences);
    std::set<std::string> ids;
    for (auto* document : all) {
        if (document->isNew(settings)) ids.insert(document->crUIID().value_or(""));
    }
    Value::Array set;
    for (const auto& id : ids) set.emplace_back(id);
    // The array is wrapped in a single Value so that it fills the one placeholder as a whole.
    return Predicate::andPredicate({fixed("crUIID in %@", {Value(std::move(set))}), validity});
}

Predicate CRDocumentGridQueries::recentDownloadsPredicate(const CRDocumentQueryState& state) const {
    const auto hours = m_preferences.documentationRecentDownloadsInterval();
    // The setting is in hours: 24 gives a limit 86400 seconds back.
    const auto since = base::Date::now().addingTimeInterval(-double(hours) * 3600.0);
    auto recent = fixed("(lastVersion.lastSyncDate >= %@)", {since});
    // The confirmation module shows recent downloads only while they are valid and still
    // unconfirmed.
    if (state.moduleKind != CRDocumentModuleKind::confirmation) return recent;
    return Predicate::andPredicate({recent, unconfirmedDocumentsPredicate(validityPredicate())});
}

// A local confirmation date alone already takes a document off this list, even when
// lastVersion.confirmationDate is still unset.
Predicate CRDocumentGridQueries::unconfirmedDocumentsPredicate(const Predicate& predicate) {
    return Predicate::andPredicate({fixed("(confirmationRequired == 1) && (lastVersion.confirmationDate == nil) && "
                                          "(lastVersion.localConfirmationDate == nil)"),
                                    predicate});
}

// With the module off the restriction matches nothing. After the caller's NOT the other screens
// then hide nothing, while the notices screen, negated once more here, lists nothing.
Predicate CRDocumentGridQueries::noticesFolderPredicate(const CRDocumentQueryState& state) const {
    Predicate notices = state.noticesModuleEnabled ? fixed("(parentFolder.isNoticesSubfolder == %@)", {true})
                                                   : Predicate::falsePredicate();
    return state.moduleKind == CRDocumentModuleKind::notices ? Predicate::notPredicate(notices) : notices;
}

Predicate CRDocumentGridQueries::memoFolderPredicate(const CRDocumentQueryState& state) const {
    const auto memoName = m_preferences.memoFolderName();
    // An unset or empty folder name acts like a module that is off: the memo screen lists nothing
    // and the other screens do not filter out memos.
    Predicate memo = (state.memoModuleEnabled && memoName && !memoName->empty())
                         ? fixed("(parentFolder.memoFolder != nil) && (parentFolder.memoFolder == %@)", {*memoName})
                         : Predicate::falsePredicate();
    return state.moduleKind == CRDocumentModuleKind::memo ? Predicate::notPredicate(memo) : memo;
}

Predicate CRDocumentGridQueries::confirmationModulePredicate(const CRDocumentQueryState& state) const {
    if (state.moduleKind != CRDocumentModuleKind::confirmation) {
        // NOT false matches everything, so joining this with AND leaves the other modules'
        // favorites as they are.
        return Predicate::notPredicate(Predicate::falsePredicate());
    }
    if (!state.confirmationModuleEnabled) return Predicate::falsePredicate();
    // In the confirmation module a document has to be unconfirmed and valid, pending or confirmed;
    // validity is asked of the first group alone.
    return Predicate::orPredicate({unconfirmedDocumentsPredicate(validityPredicate()),
                                   fixed(kPendingConfirmation, {true}), fixed(kConfirmedDocuments)});
}

// An empty text returns the base condition unchanged. The search scope counts only with full-text
// search on; otherwise the title search is used for any scope.
Predicate CRDocumentGridQueries::searchPredicate(const std::optional<Predicate>& base, const std::string& searchText,
                                                 const CRDocumentQueryState& state) const {
    if (searchText.empty()) return base ? *base : Predicate::truePredicate();
    std::vector<Predicate> alternatives;
    // The non-searchable mode lists documents that are not indexed, so it uses the title search
    // even when full-text search is on.
    if (m_preferences.isFTSEnabled() && state.viewMode != std::int64_t(DocumentViewMode::nonSearchableDocuments)) {
        if (state.searchScope == 0) {
            alternatives.push_back(fixed(kTitleSearch, {searchText, searchText, searchText}));
        } else if (state.searchScope == 1) {
            // Runs no full-text search itself: it compares the stored searchResult with the text,
            // so that value has to be written before the fetch.
            alternatives.push_back(fixed("(lastVersion.searchResult == [c]%@)", {searchText}));
        }
    } else {
        alternatives.push_back(fixed(kTitleSearch, {searchText, searchText, searchText}));
    }
    auto any = Predicate::orPredicate(alternatives);
    // Joining with AND means a search hit must still meet the mode, menu and module conditions.
    return base ? Predicate::andPredicate({any, *base}) : any;
}

} // namespace corvane
