/*
 * Keeps short histories of search terms in the user defaults and narrows them while the user
 * types. Both classes hold a full list and a shown list: adding a term changes the full one,
 * writes it out at once and shows it whole again, while filtering touches only the shown one. A
 * list must be loaded before the first class accepts terms; the controller loads when its key
 * changes.
 */
#include "documents/index/CRRecentSearches.h"

#include <algorithm>

#include "base/Unicode.h"
#include "base/UserDefaults.h"
#include "base/Value.h"

namespace corvane {

namespace {

std::optional<std::vector<std::string>> readList(const base::UserDefaults& defaults, const std::string& key) {
    auto array = defaults.arrayForKey(key);
    if (!array) {
        return std::nullopt;
    }
    std::vector<std::string> list;
    for (const base::Value& value : *array) {
        const std::string* text = value.asString();
        // One element that is not a text rejects the whole list, which the callers then treat as
        // empty.
        if (!text) {
            return std::nullopt;
        }
        list.push_back(*text);
    }
    return list;
}

void writeList(base::UserDefaults& defaults, const std::string& key, const std::vector<std::string>& list) {
    base::ValueArray array;
    for (const auto& term : list) {
        array.emplace_back(term);
    }
    defaults.setObjectForKey(base::Value(std::move(array)), key);
}

} // namespace

// Folds case but keeps accents, so two terms that differ only in an accent stay separate entries.
std::string CRRecentSearches::lowercased(const std::string& text) { return base::foldedString(text, true, false); }

CRRecentSearches::CRRecentSearches(base::UserDefaults& defaults, std::string searchKey)
    : m_defaults(defaults), m_recentSearchesKey(std::move(searchKey)) {}

void CRRecentSearches::loadRecentSearchesForKey(const std::string& key) {
    m_originalLastSearches = readList(m_defaults, key).value_or(std::vector<std::string>{});
    m_currentLastSearches = m_originalLastSearches;
}

void CRRecentSearches::addToRecentSearch(const std::string& term) {
    if (term.empty() || !m_originalLastSearches) {
        return;
    }
    const std::string lower = lowercased(term);
    auto& list = *m_originalLastSearches;
    // Removing the old place first makes a repeated term move to the front: with a, b, c, d
    // stored, adding "C" gives c, a, b, d. Adding "e" instead makes five, and d drops off the end.
    if (auto found = std::find(list.begin(), list.end(), lower); found != list.end()) {
        list.erase(found);
    }
    list.insert(list.begin(), lower);
    if (static_cast<std::int64_t>(list.size()) > kMaxHistoryCount) {
        list.pop_back();
    }
    m_currentLastSearches = list;
    writeList(m_defaults, m_recentSearchesKey, list);
}

void CRRecentSearches::filterSearchHistoryFor(const std::string& text) {
    if (text.empty()) {
        return;
    }
    if (!m_originalLastSearches) {
        m_currentLastSearches.reset();
        return;
    }
    const std::string needle = lowercased(text);
    std::vector<std::string> filtered;
    // Each call filters the full list, not the last result, so deleting typed letters brings terms
    // back.
    for (const auto& term : *m_originalLastSearches) {
        if (lowercased(term).find(needle) != std::string::npos) {
            filtered.push_back(term);
        }
    }
    m_currentLastSearches = std::move(filtered);
}

void CRRecentSearchesController::setRecentSearchesKey(const std::string& key) {
    // Setting the same key again does not reread the defaults and leaves the shown rows narrowed
    // as they were.
    if (key != m_recentSearchesKey) {
        m_recentSearchesKey = key;
        configureRecentSearches();
    }
}

void CRRecentSearchesController::configureRecentSearches() {
    m_recentSearches = readList(m_defaults, m_recentSearchesKey).value_or(std::vector<std::string>{});
    m_displayedRecentSearches = m_recentSearches;
}

void CRRecentSearchesController::store() {
    writeList(m_defaults, m_recentSearchesKey, m_recentSearches);
    m_displayedRecentSearches = m_recentSearches;
}

void CRRecentSearchesController::addToRecentSearches(const std::string& term) {
    if (term.empty()) {
        return;
    }
    const std::string lower = CRRecentSearches::lowercased(term);
    std::erase(m_recentSearches, lower);
    m_recentSearches.insert(m_recentSearches.begin(), lower);
    if (static_cast<std::int64_t>(m_recentSearches.size()) > m_maxHistoryCount) {
        m_recentSearches.pop_back();
    }
    store();
}

void CRRecentSearchesController::filterResultsUsingString(const std::string& text) {
    if (text.empty()) {
        m_displayedRecentSearches = m_recentSearches;
        return;
    }
    // Only the comparison uses the folded form; the rows show the terms as stored. Typing "um"
    // matches neither "pump" nor "bump" here, though CRRecentSearches would keep both.
    const std::string prefix = base::foldedString(text, true, true);
    m_displayedRecentSearches.clear();
    for (const auto& term : m_recentSearches) {
        if (base::foldedString(term, true, true).starts_with(prefix)) {
            m_displayedRecentSearches.push_back(term);
        }
    }
}

void CRRecentSearchesController::deleteRowAtIndex(std::size_t row) {
    if (row >= m_displayedRecentSearches.size()) {
        return;
    }
    // The row counts in the shown list, so the term is looked up there: with pump, valve, pipe
    // stored and "pi" typed, row 0 deletes pipe, not pump.
    const std::string term = m_displayedRecentSearches[row];
    std::erase(m_recentSearches, term);
    store();
}

} // namespace corvane
