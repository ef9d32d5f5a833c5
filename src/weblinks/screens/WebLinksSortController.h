#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRSortPopUpViewController.h"

namespace corvane {

class CRPreferences;

// The sort of the weblink list: one column, the link's name, ascending by
// default. The chosen column and order are kept in the settings under
// "weblinksSortState" in the form the other lists store their sort state (a
// dictionary of "sortColumn", "sortOrder" and "viewColumn"), written through
// on every change of the column or the order; a stored value of another form
// is ignored and the default used.
class WebLinksSortController : public CRSortControllerProtocol, private CRSortStateProtocol {
public:
    static constexpr const char* kStateKey = "weblinksSortState";
    static constexpr const char* kNameColumn = "displayName";

    explicit WebLinksSortController(CRPreferences& preferences);

    std::string title() const override { return m_title; }
    std::vector<std::shared_ptr<CRMenuItem>> viewColumsAsMenuItems() const override { return {}; }
    std::vector<std::shared_ptr<CRMenuItem>> sortColumnsAsMenuItems() const override;
    std::vector<std::string> viewColums() const override { return {}; }
    std::vector<std::string> sortColums() const override { return {kNameColumn}; }
    // The localised titles at the positions of sortColums.
    std::vector<std::string> sortColumNames() const { return m_names; }
    std::int64_t indexForSortColumn(const std::string& column) const override;
    CRSortStateProtocol& sortState() override { return *this; }
    const CRSortStateProtocol& sortState() const { return *this; }
    bool ascending() const { return m_sortOrder == 1; }

private:
    std::string sortColumn() const override { return m_sortColumn; }
    void setSortColumn(std::string column) override;
    std::string viewColumn() const override { return m_viewColumn; }
    void setViewColumn(std::string column) override { m_viewColumn = std::move(column); }
    std::uint64_t sortOrder() const override { return m_sortOrder; }
    void setSortOrder(std::uint64_t order) override;

    void readState();
    void writeState() const;

    CRPreferences& m_preferences;
    std::string m_title;
    std::vector<std::string> m_names;
    std::string m_sortColumn = kNameColumn;
    std::string m_viewColumn;
    std::uint64_t m_sortOrder = 1;
};

} // namespace corvane
