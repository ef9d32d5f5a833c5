#pragma once

#include <cstdint>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/Result.h"

namespace corvane {

// What the transfer module works on, handed down by the composition root.
struct CRModuleTransferServices {
    // The transfer area's root (the app's Documents folder) and its "Inbox".
    std::string documentsPath;
    std::string inboxPath;
    // Where signing certificates handed to the app are stored (outside the
    // area); start-up tidies what a copy into it cut short left.
    std::string certificatesPath;
    // The outside performance tool's hand-over file (a name in the Inbox)
    // and the area's folder shared with that tool (one component); either
    // empty: no hand-over.
    std::string performanceToolFile;
    std::string performanceToolFolder;

    base::Result<void> verify() const;
};

// The transfer area's module ("moduleTransfer"): names its tab, clears what
// an interrupted backup, restore, packing, copy or extraction left at
// start-up, moves the performance
// tool's hand-over file from the Inbox into the tool's folder of the area,
// and empties the area at sign-out (sparing the peer-sync store's folder).
// It has no synchroniser and no badge: nothing of the area waits for the
// crew. Main thread.
class CRModuleTransfer : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleTransfer";

    CRModuleTransfer(CRModuleTransferServices services,
                     base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    // An error naming what the services lack; nothing registered then.
    static base::Result<void> registerClass(
        CRModuleTransferServices services,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    void userWillLogoutNotification(const std::optional<std::string>& userName) override;
    void updateBadge() override;

    // The hand-over step of the set-up; the path the file went to, none
    // when there was nothing to move.
    base::Result<std::optional<std::string>> movePerformanceToolFile() const;

private:
    CRModuleTransferServices m_services;
};

} // namespace corvane
