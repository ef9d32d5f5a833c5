#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRSortPopUpViewController.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRSortState.h"

namespace corvane {

class CRPreferences;

// A list's persisted sort: the state is read from the settings store once,
// when the controller is made, and written back whenever its sort column or
// sort order changes (a change of the view column alone waits for the next
// of those). Subclasses give the key, the default state and the columns.
class CRSortController : public CRSortControllerProtocol {
public:
    // The platform's not-found index.
    static constexpr std::int64_t kNotFound = INT64_MAX;

    explicit CRSortController(CRPreferences& preferences);
    ~CRSortController() override = default;
    CRSortController(const CRSortController&) = delete;
    CRSortController& operator=(const CRSortController&) = delete;

    // Reads the state and starts observing it; subclasses call it at the end
    // of their constructor, when their key and defaults are known.
    void init();

    virtual CRSortState defaultSortState() const { return CRSortState(); }
    CRSortState readStateFromUserDefaults() const;
    void writeStateToUserDefaults() const;
    virtual std::string keyForPersistingSortState() const { return {}; }

    std::vector<std::shared_ptr<CRMenuItem>> viewColumsAsMenuItems() const override;
    std::int64_t indexForViewColumn(const std::string& column) const;
    std::vector<std::shared_ptr<CRMenuItem>> sortColumnsAsMenuItems() const override;
    std::int64_t indexForSortColumn(const std::string& column) const override;

    std::string title() const override { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    std::vector<std::string> viewColums() const override { return m_viewColums; }
    const std::vector<std::string>& viewColumNames() const { return m_viewColumNames; }
    std::vector<std::string> sortColums() const override { return m_sortColums; }
    const std::vector<std::string>& sortColumNames() const { return m_sortColumNames; }
    CRSortState& sortState() override { return m_sortState; }
    const CRSortState& sortState() const { return m_sortState; }
    void setSortState(const CRSortState& state);

protected:
    CRPreferences& preferences() const { return m_preferences; }
    void setViewColums(std::vector<std::string> ids, std::vector<std::string> names);
    void setSortColums(std::vector<std::string> ids, std::vector<std::string> names);

private:
    void observeState();

    CRPreferences& m_preferences;
    std::string m_title;
    std::vector<std::string> m_viewColums, m_viewColumNames, m_sortColums, m_sortColumNames;
    CRSortState m_sortState;
    base::ObserverToken m_stateObservation;
};

} // namespace corvane
