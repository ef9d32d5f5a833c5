#pragma once

#include "documents/screens/CRDocumentsSortController.h"

namespace corvane {

// The sort of the read-confirmation lists: a fixed set of columns; the list
// of documents still to confirm (view mode 5) has no confirmation date to
// sort by.
class CRConfirmationsSortController : public CRDocumentsSortController {
public:
    explicit CRConfirmationsSortController(CRPreferences& preferences);
    void setDocumentViewMode(std::uint64_t mode) override;

private:
    void configureColumns();
};

} // namespace corvane
