#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "briefings/screens/CRBriefingUpdateCell.h"
#include "briefings/screens/CRBriefingUpdatesSummaryCell.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"
#include "store/Value.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class AlertController;
class TableView;
class View;
} // namespace ui

namespace corvane {

class CRThemeManager;

class Briefing;
class BriefingDescription;
class CRBriefingUpdatesViewController;
class CRPreferences;

// What the update history asks of its owner (the briefing list). Every
// method has a default that does nothing, for an owner that does not answer
// to it; the screen then skips that step.
class BriefingUpdatesViewControllerDelegate {
public:
    virtual ~BriefingUpdatesViewControllerDelegate() = default;
    virtual void briefingUpdatesViewControllerDidSelectBriefing(CRBriefingUpdatesViewController&, Briefing&) {}
    virtual void transferBriefing(Briefing&) {}
    // False: the owner does not make versions current, the screen does it itself.
    virtual bool makeCurrentBriefing(Briefing&) { return false; }
    virtual void deleteBriefing(Briefing&) {}
    // The action sheet of a version, anchored by the screen at `sender`.
    virtual std::shared_ptr<ui::AlertController> actionsAlertForBriefingForSender(Briefing&,
                                                                                  const std::shared_ptr<ui::View>&) {
        return nullptr;
    }
    // The restore sheet of the current version.
    virtual std::shared_ptr<ui::AlertController> restoreActionsAlertForBriefing(Briefing&) { return nullptr; }
};

// A briefing's update history: the summary of its current version, then
// every version kept on the device, newest first (versions merged into
// another and update packages left out unless the operator shows updates
// separately). A version is opened by a tap when it can be opened; its
// "more" button opens its action sheet with "Use this briefing version"
// for an older full version while the current one is not finalised,
// closed, archived or a failover copy; the summary's button opens the
// restore sheet. The list follows the store. Main thread.
class CRBriefingUpdatesViewController : public ui::ViewController,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate,
                                        public store::FetchedResultsControllerDelegate,
                                        public BriefingUpdateCellDelegate,
                                        public BriefingUpdatesSummaryCellDelegate {
public:
    static constexpr double kSummaryRowHeight = 190;
    static constexpr double kUpdateRowHeight = 140;
    static constexpr double kCompactRowHeight = 129;

    struct Services {
        // Required: the main context the versions are read in.
        std::shared_ptr<store::ManagedObjectContext> context;
        // Required.
        const CRPreferences* preferences = nullptr;
        // The app's themes, whose current one colours the screen and its rows
        // (none: the platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;
    };

    explicit CRBriefingUpdatesViewController(Services services);
    ~CRBriefingUpdatesViewController() override;
    const char* typeName() const override { return "CRBriefingUpdatesViewController"; }

    void setDelegate(const std::shared_ptr<BriefingUpdatesViewControllerDelegate>& delegate) { m_delegate = delegate; }
    std::shared_ptr<BriefingUpdatesViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    // Held by id: a description deleted meanwhile is simply missing.
    void setBriefingDescription(BriefingDescription* description);
    BriefingDescription* briefingDescription() const;

    void loadView() override;
    void viewDidLoad() override;

    // The fetch of the versions, made on first use while the description has
    // a current version; none otherwise.
    store::FetchedResultsController* fetchedResultsController();
    std::vector<Briefing*> fetchedBriefings();
    // The predicate of the versions shown, as format text and arguments.
    virtual std::pair<std::string, std::vector<store::Value>> fetchedResultsPredicate();
    virtual void configureUpdateCell(CRBriefingUpdateCell& cell, ui::IndexPath ip);
    void configureSummaryCell(CRBriefingUpdatesSummaryCell& cell);
    void updateColorScheme();
    bool isCompactLayout() const;

    // ---- table
    int numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int) override { return std::nullopt; }
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView&, int section) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    // ---- cells
    void didTapMoreButtonInCell(ui::Button& button, CRBriefingUpdateCell& cell) override;
    void didTapActionButtonInCell(ui::Button& button, CRBriefingUpdatesSummaryCell& cell) override;
    // Whether the action sheet of `version` offers "Use this briefing version".
    bool canUseBriefingVersion(Briefing& version);
    void useBriefingVersion(const store::ObjectID& version);

    // ---- fetched results
    void controllerDidChangeContent(store::FetchedResultsController&) override;

    ui::TableView& tableView() { return *m_table; }

protected:
    const Services& services() const { return m_services; }
    Briefing* briefingAtRow(int row);
    void presentSheetFrom(const std::shared_ptr<ui::AlertController>& sheet, const std::shared_ptr<ui::View>& sender);

private:
    Services m_services;
    std::weak_ptr<BriefingUpdatesViewControllerDelegate> m_delegate;
    std::optional<store::ObjectID> m_description;
    std::shared_ptr<ui::TableView> m_table;
    std::unique_ptr<store::FetchedResultsController> m_fetched;
    base::ObserverToken m_themeObservation;
    base::SequenceChecker m_sequence{"CRBriefingUpdatesViewController"};
};

} // namespace corvane
