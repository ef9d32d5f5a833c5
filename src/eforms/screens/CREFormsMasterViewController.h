#pragma once

#include <memory>

#include "eforms/screens/CREFormsListViewController.h"

namespace corvane {

// The template list of the eForms split view's contents pane (the view
// "Grouped eForms"): the templates without headers, search or pull, the
// active template marked. Choosing one makes it the manager's active
// template, whose forms the details list then shows; on a phone held
// upright the list fills the screen and closes when a template is chosen,
// and the details list's contents button brings it back. Main thread.
class CREFormsMasterViewController : public CREFormsListViewController {
public:
    static base::Result<std::shared_ptr<CREFormsMasterViewController>> create(CREFormsListServices services);
    const char* typeName() const override { return "CREFormsMasterViewController"; }
    void viewWillAppear(bool animated) override;

protected:
    using CREFormsListViewController::CREFormsListViewController;
    bool listsEReport(const std::string& state, const std::optional<std::string>& guid) const override;
    bool showsSectionHeaders() const override { return false; }
    bool showsSearch() const override { return false; }
    void didSelectEReport(const store::ObjectID& report) override;
    void configureToolbarItems() override;
    void updateTitle() override;
    void configureCell(EReportViewCell& cell, const Row& row) override;
};

} // namespace corvane
