#pragma once

#include <memory>
#include <string>

#include "briefings/screens/CRBriefingUpdatesViewController.h"

namespace ui {
class BarButtonItem;
}

namespace corvane {

// The "Select working version" sheet: every version of one briefing that
// was not merged into another (update packages included), of which a tap
// makes one the working (current) version through the delegate; "Done"
// hands the delegate the current version to open and closes the sheet.
class CRSelectBriefingTableViewController : public CRBriefingUpdatesViewController {
public:
    explicit CRSelectBriefingTableViewController(Services services);
    const char* typeName() const override { return "CRSelectBriefingTableViewController"; }

    void viewDidLoad() override;
    virtual std::string pickerTitle() const;
    virtual void configureDoneButton();
    virtual void doneAction();

    std::pair<std::string, std::vector<store::Value>> fetchedResultsPredicate() override;
    void configureUpdateCell(CRBriefingUpdateCell& cell, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    const std::shared_ptr<ui::BarButtonItem>& doneButton() const { return m_doneButton; }

protected:
    std::shared_ptr<ui::BarButtonItem> m_doneButton;
};

} // namespace corvane
