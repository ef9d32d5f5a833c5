#pragma once

#include <cstdint>

#include "documents/screens/CRSortController.h"

namespace corvane {

// The sort of the documentation lists: the columns the operator lists in
// `documentationSortFilter`, a list or a grid, stored under
// "documentationSortState"; by file name, ascending, as a list by default.
class CRDocumentsSortController : public CRSortController {
public:
    static constexpr const char* kStateKey = "documentationSortState";

    explicit CRDocumentsSortController(CRPreferences& preferences);

    CRSortState defaultSortState() const override;
    std::string keyForPersistingSortState() const override { return kStateKey; }

    // The view mode of the list that uses the controller.
    std::uint64_t documentViewMode() const { return m_documentViewMode; }
    virtual void setDocumentViewMode(std::uint64_t mode) { m_documentViewMode = mode; }

protected:
    // For subclasses that give their own columns.
    struct OwnColumns {};
    CRDocumentsSortController(CRPreferences& preferences, OwnColumns);

private:
    std::uint64_t m_documentViewMode = 0;
};

} // namespace corvane
