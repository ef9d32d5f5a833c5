#pragma once

#include <functional>
#include <memory>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "briefings/open/CRBriefingClipboardMenuController.h"
#include "briefings/open/CRBriefingOpenServices.h"
#include "ui/SplitViewController.h"

namespace ui {
class BarButtonItem;
class NavigationController;
} // namespace ui

namespace corvane {

class CRThemeManager;

class Briefing;
class CRBriefingSectionsViewController;

// An open briefing: its contents list beside the detail of the chosen
// section, or the briefing's summary while none is chosen. Collapsed (a
// phone), the detail is pushed over the contents and its back button
// returns to them. Its bar holds the clipboard button, which lists the
// briefing's favourites in a popover (enabled while there is one) and opens
// the one chosen. Main thread only.
class CRBriefingSplitViewController : public ui::SplitViewController, public CRBriefingClipboardMenuDelegate {
public:
    static constexpr const char* kErrorDomain = "CRBriefingSplitViewController";

    // An error, and no screen, when a required service is missing.
    static base::Result<std::shared_ptr<CRBriefingSplitViewController>> create(CRBriefingOpenServices services,
                                                                                Briefing& briefing);
    const char* typeName() const override { return "CRBriefingSplitViewController"; }

    const std::shared_ptr<CRBriefingSectionsViewController>& contentsViewController() const { return m_contents; }
    const std::shared_ptr<ui::ViewController>& detailsViewController() const { return m_details; }
    // Shows `controller` as the detail (pushed over the contents when collapsed).
    void showDetailsViewController(std::shared_ptr<ui::ViewController> controller);

    void viewDidLoad() override;
    // The more button: the list's action sheet of this briefing.
    void moreAction();
    const std::shared_ptr<ui::BarButtonItem>& moreButton() const { return m_moreButton; }
    // Beside the summary in two columns: hides the contents, and shows them again.
    const std::shared_ptr<ui::BarButtonItem>& showContentsButton() const { return m_showContentsButton; }
    void toggleContents();
    bool isContentsVisible() const { return preferredDisplayMode() != ui::SplitDisplayMode::SecondaryOnly; }

    // The clipboard button is enabled only while the briefing has an entry.
    void updateButtons();
    void clipboardAction();
    std::shared_ptr<CRBriefingClipboardMenuController> clipboardMenuViewController();
    const std::shared_ptr<ui::BarButtonItem>& clipboardButton() const { return m_clipboardButton; }
    void clipboardMenuDidSelectMenuItem(CRBriefingClipboardMenuController& menu, CRMenuItem& item) override;

private:
    CRBriefingSplitViewController() = default;

    std::shared_ptr<CRBriefingSectionsViewController> m_contents;
    std::shared_ptr<ui::NavigationController> m_contentsNavigation;
    std::shared_ptr<ui::ViewController> m_details;
    std::function<std::shared_ptr<ui::AlertController>(Briefing&)> m_actionsAlert;
    std::shared_ptr<ui::BarButtonItem> m_moreButton;
    std::shared_ptr<ui::BarButtonItem> m_showContentsButton;
    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    store::ObjectID m_briefingID;
    std::shared_ptr<ui::BarButtonItem> m_clipboardButton;
    base::ObserverToken m_changeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
