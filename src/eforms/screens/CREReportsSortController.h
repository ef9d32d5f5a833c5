#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRSortPopUpViewController.h"

namespace corvane {

class CRPreferences;

// The sort of the eForms lists: by name or by submission date, ascending or
// descending, kept in the settings ("eReportsSortColumn", "eReportsSortOrder").
class CREReportsSortController : public CRSortControllerProtocol, private CRSortStateProtocol {
public:
    static constexpr const char* kSortColumnKey = "eReportsSortColumn";
    static constexpr const char* kSortOrderKey = "eReportsSortOrder";

    explicit CREReportsSortController(CRPreferences& preferences);

    std::string title() const override;
    std::vector<std::shared_ptr<CRMenuItem>> viewColumsAsMenuItems() const override { return {}; }
    std::vector<std::shared_ptr<CRMenuItem>> sortColumnsAsMenuItems() const override { return {}; }
    std::vector<std::string> viewColums() const override { return {}; }
    std::vector<std::string> sortColums() const override { return {"displayName", "submittedDate"}; }
    // The localised titles at the positions of sortColums.
    std::vector<std::string> sortColumNames() const;
    std::int64_t indexForSortColumn(const std::string& column) const override;
    CRSortStateProtocol& sortState() override { return *this; }
    const CRSortStateProtocol& sortState() const { return *this; }

private:
    std::string sortColumn() const override;
    void setSortColumn(std::string column) override;
    std::string viewColumn() const override { return {}; }
    void setViewColumn(std::string) override {}
    std::uint64_t sortOrder() const override;
    void setSortOrder(std::uint64_t order) override;

    CRPreferences& m_preferences;
};

} // namespace corvane
