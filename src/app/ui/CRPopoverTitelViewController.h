#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/ui/CRPopoverContentViewController.h"

namespace ui {
class Button;
}

namespace corvane {

class CRThemeManager;

class CRPreferences;

// What the connection popover asks of device transfer, which implements it:
// the multipeer link first, then the TCP link to a paired device.
class CRDeviceConnectionLink {
public:
    virtual ~CRDeviceConnectionLink() = default;
    // True while any multipeer peer is connected.
    virtual bool hasConnectedPeers() const = 0;
    // The display name of the first connected peer; none when its entry names
    // no peer id.
    virtual std::optional<std::string> firstConnectedPeerDisplayName() const = 0;
    virtual void disconnectPeers() = 0;
    virtual bool isTCPConnected() const = 0;
    virtual std::string connectedDeviceName() const = 0;
    // Tells the paired device that this one leaves (the status 10 message with
    // the handler's initial properties), then closes the connection.
    virtual void sendGoodbyeAndCloseConnection() = 0;
};

// The small popover that offers "Disconnect from: " the paired device.
class CRPopoverTitelViewController : public CRPopoverContentViewController {
public:
    // `link` may be null where no device transfer runs: nobody is connected.
    CRPopoverTitelViewController(CRPreferences& preferences, std::shared_ptr<CRDeviceConnectionLink> link,
                                 std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRPopoverTitelViewController"; }
    void loadView() override;
    void viewDidLoad() override;

    // The button's title, read again each time the view loads.
    std::string disconnectTitle() const;
    void disconnectButtonAction();
    ui::Button* disconnectButton() const { return m_button.get(); }

private:
    CRPreferences& m_preferences;
    std::shared_ptr<CRDeviceConnectionLink> m_link;
    std::shared_ptr<ui::Button> m_button;
};

} // namespace corvane
