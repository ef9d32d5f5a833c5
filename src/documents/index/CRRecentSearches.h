#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace base {
class UserDefaults;
}

namespace corvane {

// The last search terms of a search screen, kept in the user defaults under
// the screen's key: lower-cased, newest first, no term twice, at most four.
// The shown list can be narrowed to the terms that contain what is typed.
class CRRecentSearches {
public:
    static constexpr std::int64_t kMaxHistoryCount = 4;

    CRRecentSearches(base::UserDefaults& defaults, std::string searchKey);

    // Reads the list under `key`; a stored value that is not a list of
    // texts reads as an empty list.
    void loadRecentSearchesForKey(const std::string& key);
    // Nothing before a list was loaded, nor for an empty term.
    void addToRecentSearch(const std::string& term);
    // Keeps the terms that contain `text` (both compared lower-cased); an
    // empty text changes nothing.
    void filterSearchHistoryFor(const std::string& text);
    void restoreCurrentSearches() { m_currentLastSearches = m_originalLastSearches; }

    const std::optional<std::vector<std::string>>& originalLastSearches() const { return m_originalLastSearches; }
    const std::optional<std::vector<std::string>>& currentLastSearches() const { return m_currentLastSearches; }
    void setOriginalLastSearches(std::optional<std::vector<std::string>> list) { m_originalLastSearches = std::move(list); }
    void setCurrentLastSearches(std::optional<std::vector<std::string>> list) { m_currentLastSearches = std::move(list); }
    const std::string& recentSearchesKey() const { return m_recentSearchesKey; }

    // The term as the lists keep it.
    static std::string lowercased(const std::string& text);

private:
    base::UserDefaults& m_defaults;
    std::string m_recentSearchesKey;
    std::optional<std::vector<std::string>> m_originalLastSearches;
    std::optional<std::vector<std::string>> m_currentLastSearches;
};

// The list behind the recent-searches table of a search screen: the same
// stored form as CRRecentSearches, with its own limit (10 unless set), rows
// narrowed to the terms that begin with what is typed (ignoring case and
// accents), and rows that can be deleted.
class CRRecentSearchesController {
public:
    static constexpr std::int64_t kDefaultMaxHistoryCount = 10;

    explicit CRRecentSearchesController(base::UserDefaults& defaults) : m_defaults(defaults) {}

    void setRecentSearchesKey(const std::string& key);
    const std::string& recentSearchesKey() const { return m_recentSearchesKey; }
    void setMaxHistoryCount(std::int64_t count) { m_maxHistoryCount = count; }
    std::int64_t maxHistoryCount() const { return m_maxHistoryCount; }

    void configureRecentSearches();
    void addToRecentSearches(const std::string& term);
    void filterResultsUsingString(const std::string& text);
    // Removes every stored term equal to that row's term and shows the whole list.
    void deleteRowAtIndex(std::size_t row);

    const std::vector<std::string>& recentSearches() const { return m_recentSearches; }
    const std::vector<std::string>& displayedRecentSearches() const { return m_displayedRecentSearches; }

private:
    void store();

    base::UserDefaults& m_defaults;
    std::string m_recentSearchesKey;
    std::int64_t m_maxHistoryCount = kDefaultMaxHistoryCount;
    std::vector<std::string> m_recentSearches;
    std::vector<std::string> m_displayedRecentSearches;
};

} // namespace corvane
