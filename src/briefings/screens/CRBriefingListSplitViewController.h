#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/ui/CRCustomSplitViewController.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "briefings/screens/CRBriefingListSplitViewControllerDelegate.h"

namespace ui {
class BarButtonItem;
}

namespace corvane {

class BriefingListViewController;
class CRPreferences;
class CRUTCTimeView;

// The briefings tab's root: the briefing list in the details pane (the
// contents pane stays empty and closed), the UTC clock, the module's
// standard buttons and a title naming the view ("Briefings" or "Removed
// Briefings"). What the list opens (a briefing's own split view, a
// briefing's update history) is pushed onto the tab's navigation stack, so
// that on a phone the list fills the screen and the back button returns to
// it. A controller already on the stack is not pushed twice. Main thread.
class CRBriefingListSplitViewController : public CRCustomSplitViewController,
                                          public CRBriefingListSplitViewControllerDelegate {
public:
    static constexpr const char* kViewVisibleBriefings = "VisibleBriefings";
    static constexpr const char* kViewHiddenBriefings = "HiddenBriefings";

    // What links this device to other crew devices, for the bar's
    // connection button. None of it: this build has no device links, and
    // no connection button is shown.
    struct Connections {
        std::function<int()> multipeerPeerCount;
        std::function<bool()> isTCPConnected;
        std::function<int()> peerSyncPeerCount;
        std::function<void()> connect;
        std::function<void()> disconnect;
        std::function<void()> showPeerSyncPeers;
    };

    struct Services {
        CRCustomSplitViewController::Services split;
        // Required.
        CRPreferences* preferences = nullptr;
        // Required: makes the list (once, when the panes are set up).
        std::function<std::shared_ptr<BriefingListViewController>()> makeList;
        Connections connections;
    };

    explicit CRBriefingListSplitViewController(Services services);
    ~CRBriefingListSplitViewController() override;
    const char* typeName() const override { return "CRBriefingListSplitViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateTraitCollection() override;
    void updateOrientation() override;
    void updateColorScheme() override;

    void setupSplitView();
    void updateBarButtons();
    void updateTitle();

    void openWithBriefingSplitViewController(const std::shared_ptr<ui::ViewController>& controller) override;
    void openWithBriefingUpdatesViewController(const std::shared_ptr<ui::ViewController>& controller) override;

    const std::shared_ptr<BriefingListViewController>& listViewController() const { return m_list; }
    const std::shared_ptr<ui::BarButtonItem>& utcTimeButton() const { return m_utcTimeButton; }
    const std::shared_ptr<ui::BarButtonItem>& connectionButton() const { return m_connectionButton; }

private:
    void push(const std::shared_ptr<ui::ViewController>& controller);
    bool isConnected() const;

    Services m_services;
    std::shared_ptr<BriefingListViewController> m_list;
    std::shared_ptr<CRCustomSplitViewNavigationController> m_detailViewController;
    std::shared_ptr<CRUTCTimeView> m_utcTimeView;
    std::shared_ptr<ui::BarButtonItem> m_utcTimeButton, m_connectionButton;
    base::ObserverToken m_briefingsCurrentViewObserver;
    base::SequenceChecker m_sequence{"CRBriefingListSplitViewController"};
};

} // namespace corvane
