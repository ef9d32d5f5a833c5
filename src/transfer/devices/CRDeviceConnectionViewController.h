#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/ObserverToken.h"
#include "base/Timer.h"
#include "transfer/devices/CRDeviceLinks.h"
#include "ui/ViewController.h"

namespace ui {
class ActivityIndicatorView;
class BarButtonItem;
class Button;
class Label;
class NavigationController;
class View;
} // namespace ui

namespace corvane {

class CRDeviceConnectionTableViewController;
class CRThemeManager;

// The sheet in which a crew member picks another device and watches the
// connection being made: the nearby device list, a spinner while looking,
// the report once connected, after which the owner hears of it and the
// sheet closes a second later. A failed connection is reported on the sheet
// and the crew may choose again. The owner hears "connection established"
// once per connection, however often the links report it. Closing without a
// link lets this device announce itself again on the local network.
// Main thread only.
class CRDeviceConnectionViewController : public ui::ViewController {
public:
    static constexpr std::chrono::seconds kDismissDelay{1};
    static constexpr double kSheetWidth = 450, kSheetHeight = 350;

    // `openSettings` opens the network settings; none: the button is not shown.
    CRDeviceConnectionViewController(std::shared_ptr<CRDeviceLinks> links,
                                     std::shared_ptr<CRThemeManager> themeManager,
                                     std::function<void()> openSettings = {});
    ~CRDeviceConnectionViewController() override;
    const char* typeName() const override { return "CRDeviceConnectionViewController"; }

    // Told true once for each connection made while the sheet is open.
    void setConnectionEstablish(std::function<void(bool)> block) { m_connectionEstablish = std::move(block); }
    // Presents the sheet from `presenter`: a form sheet of 450 x 350 points
    // with a black bar titled "Connection" and the close button.
    std::shared_ptr<ui::NavigationController> showFrom(ui::ViewController& presenter);
    void closeAction();
    void wifiSettingsButtonAction();

    ui::Label& reportLabel() { return *m_reportLabel; }
    ui::ActivityIndicatorView& activityIndicator() { return *m_activityIndicator; }
    ui::Label& commentLabel() { return *m_commentLabel; }
    ui::Button& wifiSettingsButton() { return *m_wifiSettingsButton; }
    ui::View& udpTableView() { return *m_udpTableView; }
    const std::shared_ptr<CRDeviceConnectionTableViewController>& udpTableViewController() const {
        return m_udpTableViewController;
    }
    bool isConnected() const { return m_connected; }

    void viewDidLoad() override;
    void applyTheme();

private:
    void handle(const CRDeviceLinkEvent& event);
    void embedDeviceList();
    void showConnected(const std::string& deviceName);
    void showFailure(const std::string& text);
    // `then` runs once the sheet is gone.
    void dismissSelf(std::function<void()> then = {});

    std::shared_ptr<CRDeviceLinks> m_links;
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::function<void()> m_openSettings;
    // What runs once a closing sheet is gone (the settings it makes way for).
    std::function<void()> m_closeThen;
    std::function<void(bool)> m_connectionEstablish;
    std::shared_ptr<ui::Label> m_reportLabel, m_commentLabel;
    std::shared_ptr<ui::ActivityIndicatorView> m_activityIndicator;
    std::shared_ptr<ui::View> m_udpTableView;
    std::shared_ptr<ui::Button> m_wifiSettingsButton;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
    std::shared_ptr<CRDeviceConnectionTableViewController> m_udpTableViewController;
    base::ObserverToken m_linkObserver, m_themeObserver;
    std::unique_ptr<base::Timer> m_dismissTimer;
    // The connections already told to the owner ("link:<id>", "peer:<key>").
    std::set<std::string> m_reported;
    bool m_connected = false;
    bool m_closed = false;
};

} // namespace corvane
