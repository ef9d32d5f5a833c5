#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "base/Value.h"
#include "core/services/CRContainerPaths.h"
#include "transfer/handover/CRBriefingWorkflow.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;
class BriefingDescription;
class CRLogger;

// The link-independent half of handing the active briefing to another crew
// device: the workflow the crew watches, packing the briefing for the trip,
// and taking a received package into the briefing store with every check that
// decides whether this device may take it. A subclass talks to the other
// device through the hooks.
//
// A received package is taken only when all of this holds, checked before
// anything of the store's descriptions changes: it matches the hash its
// sender announced, no stored version has its hash, it unpacks and passes the
// package verification (its hash list), it is an active briefing ("2" or
// "3"), no other briefing is active or kept as a hand-over copy here, and its
// briefing is not active, finalised or archived here already. It is filed
// under its hash where every package lies; a peer's "SourceFileName" is only
// ever a name. Main thread only.
class CRBriefingTransferHandler : public CRBriefingWorkflowDelegate,
                                  public std::enable_shared_from_this<CRBriefingTransferHandler> {
public:
    struct Services {
        // Required: the main context, where the briefings live.
        std::shared_ptr<store::ManagedObjectContext> context;
        // Required: where the packages and working folders are.
        CRContainerPaths paths{std::string()};
        // Required: the generated device name, written as `stateChangedByUser`.
        std::function<std::string()> deviceName;
        // Optional: the signed-in user (the description's master flag).
        std::function<std::optional<std::string>()> signedInUser;
        // Optional: the overlay of each workflow (none: nothing shown).
        CRBriefingWorkflowOverlayFactory overlays;
        // Optional: the log of state changes.
        std::shared_ptr<CRLogger> log;
    };
    static constexpr long kRefusedCode = 0;
    // The seconds a final message stays on screen.
    static constexpr double kFinishDelaySeconds = 30.0;

    ~CRBriefingTransferHandler() override;

    const std::shared_ptr<CRBriefingWorkflow>& activeBriefingWorkflow() const { return m_activeBriefingWorkflow; }

    // Hands this device's active briefing over (nothing without one).
    void sendActiveBriefing();
    // Shows that a briefing is expected from the other device.
    void startReceivingBriefing();
    // A new workflow of the type becomes the active one, started.
    void startWorkflow(BriefingWorkflowType type);
    // The final message of the hand-over, on screen with "OK" for 30 s.
    void finishWorkflowWithMessage(const std::string& message);

    // Takes the package file at `file` in (moving it into the briefings
    // folder when taken, removing it when refused). `announcedHash` is the
    // MD5 its sender gave. `fileDigest` is the file's MD5 (hex) when the
    // caller took it as it wrote the file, which is then not read again for
    // it. Answers the new, saved briefing, or the refusal, which the hooks
    // hear as well.
    base::Result<Briefing*> importBriefingPackage(const std::filesystem::path& file,
                                                  const base::ValueDictionary& properties,
                                                  const std::string& announcedHash, const std::string& receivedFrom,
                                                  const std::optional<std::string>& fileDigest = std::nullopt);

    // CRBriefingWorkflowDelegate
    void didFinishWithError(const std::optional<base::Error>& error) override;

    // The text of an error to show or send: its failure reason, else its description.
    static std::string reasonOf(const base::Error& error);
    static base::Error refusal(const std::string& message);

    // A package's state file longer than this is not read.
    static constexpr std::size_t kMaxStateFileBytes = 1024 * 1024;
    // "BriefingStatus", "BriefingServerGuid", "MasterUserName" and
    // "BriefingVersionComment" of a package's state file (its "State",
    // "CR_ID", "MasterUser" and "Comment"); a refusal when it is no XML.
    static base::Result<base::ValueDictionary> propertiesOfStateFile(std::string_view xml);

protected:
    explicit CRBriefingTransferHandler(Services services);
    static base::Result<void> verify(const Services& services);

    // Packs the briefing's working folder into its package; answers the file.
    base::Result<std::filesystem::path> prepareBriefingForTransfer(Briefing& briefing);

    // Whether an active briefing received now is the one this device asked
    // for (it becomes active here) or a copy to keep ("4").
    virtual bool expectsActiveBriefing() const { return true; }
    // Whether packages of briefings that are not active are taken too; such
    // packages come without properties and speak through their state file.
    virtual bool takesInactiveBriefings() const { return false; }
    // Whether a received version may take over this device's active version
    // of the same briefing. Where the devices mirror their briefings, the
    // briefing the sender hands over is active here too because the sender
    // activated it: the received version becomes the current one, and the
    // local record of the same server version gives way to it.
    virtual bool takesOverSameActiveBriefing() const { return false; }
    // "BriefingStatus", "BriefingServerGuid" and "MasterUserName" as the
    // unpacked briefing's state file gives them.
    base::Result<base::ValueDictionary> stateFileProperties(Briefing& briefing) const;

    // Hooks.
    virtual void sendBriefing(Briefing& briefing) = 0;
    virtual void didReceiveBriefing(const base::ValueDictionary& properties, Briefing& briefing) = 0;
    virtual void didFailReceivingBriefing(const base::ValueDictionary& properties, const base::Error& error) = 0;

    Services m_services;
    std::shared_ptr<CRBriefingWorkflow> m_activeBriefingWorkflow;
    base::SequenceChecker m_sequence{"CRBriefingTransferHandler"};

private:
    base::Result<Briefing*> checkBriefingOnTargetDevice(store::ManagedObjectContext& context,
                                                        const std::filesystem::path& stored, const std::string& hash,
                                                        const base::ValueDictionary& properties,
                                                        const std::string& receivedFrom);
    BriefingDescription* briefingDescriptionForBriefing(store::ManagedObjectContext& context, Briefing& briefing,
                                                        const std::optional<std::string>& masterUser);
    void discard(Briefing* briefing, const std::filesystem::path& stored);
};

} // namespace corvane
