#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRSortPopUpViewController.h"

namespace corvane {

class CRPreferences;

// The sort state of the document lists as the filter sheet shows it: the
// columns the operator offers (the setting documentationSortFilter, an array
// of single-entry dictionaries column → display-name key), the chosen column
// and order from the settings, and the list or grid view.
class CRDocumentGridSortController : public CRSortControllerProtocol, private CRSortStateProtocol {
public:
    explicit CRDocumentGridSortController(CRPreferences& preferences);

    std::string title() const override;
    std::vector<std::shared_ptr<CRMenuItem>> viewColumsAsMenuItems() const override;
    std::vector<std::shared_ptr<CRMenuItem>> sortColumnsAsMenuItems() const override;
    std::vector<std::string> viewColums() const override { return {"List", "Grid"}; }
    std::vector<std::string> sortColums() const override { return m_columns; }
    // The localised titles at the positions of sortColums.
    std::vector<std::string> sortColumNames() const { return m_names; }
    std::int64_t indexForSortColumn(const std::string& column) const override;
    CRSortStateProtocol& sortState() override { return *this; }

    // The view mode of the list that opened the sheet.
    std::int64_t documentViewMode() const { return m_viewMode; }
    void setDocumentViewMode(std::int64_t mode) { m_viewMode = mode; }

private:
    std::string sortColumn() const override { return m_sortColumn; }
    void setSortColumn(std::string column) override { m_sortColumn = std::move(column); }
    std::string viewColumn() const override { return m_viewColumn; }
    void setViewColumn(std::string column) override { m_viewColumn = std::move(column); }
    std::uint64_t sortOrder() const override { return m_sortOrder; }
    void setSortOrder(std::uint64_t order) override { m_sortOrder = order; }

    std::vector<std::string> m_columns, m_names;
    std::string m_sortColumn = "fileName";
    std::string m_viewColumn = "List";
    std::uint64_t m_sortOrder = 1;
    std::int64_t m_viewMode = 0;
};

} // namespace corvane
