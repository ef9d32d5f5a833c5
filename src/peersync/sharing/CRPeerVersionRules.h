#pragma once

#include <string>
#include <vector>

#include "docstore/Value.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;
class BriefingDefinition;
class BriefingDescription;

// How a peer's briefing document compares with the versions of the same
// flight on this device: whether it comes from another device, announces a
// newer version than the one active here (the crew is then warned and the
// active version marked out of sync), or activates an older one (which is
// not taken). Read on the queue of the briefings' context.
class CRPeerVersionRules {
public:
    CRPeerVersionRules(const docstore::Value::Map& document, std::string deviceName);

    bool isChangeFromOtherDevice() const;
    bool isPeerActive() const;
    bool isPeerStateChangeNewer(const Briefing& briefing) const;
    bool isSameDocument(const Briefing& briefing) const;
    bool isPeerVersionNewer(const Briefing& briefing) const;
    bool peerHasNewerVersion(const Briefing* local, store::ManagedObjectContext& context) const;
    bool shouldWarnPeerNewerVersion(const Briefing* local, store::ManagedObjectContext& context) const;
    // The peer activates a version of this flight older than the one active
    // here: the active version's values are kept.
    bool shouldKeepLocalActiveVersion(const Briefing& briefing, store::ManagedObjectContext& context) const;
    // Whether the version may take the peer's values as far as its briefing
    // definition goes: not when the peer uses another definition, nor another
    // version of the same one that this device lacks (or has not
    // downloaded). With that other version on the device the briefing
    // switches to it. Changes the briefing in its context; never saves.
    bool applyPeerBriefingDefinition(Briefing& briefing, store::ManagedObjectContext& context) const;
    // The same answer, changing nothing.
    bool isPeerBriefingDefinitionUsable(const Briefing& briefing, store::ManagedObjectContext& context) const;
    // A version that could not take the peer's values: it is marked out of
    // sync and its flight shown as changed at its definition's date.
    static void markOutOfSync(Briefing& briefing);

    // The versions of a flight without its update packages, oldest first.
    static std::vector<Briefing*> fullVersions(const BriefingDescription* description);
    static bool isNotNewestVersion(const Briefing& briefing);
    // Flags the active briefing out of sync; answers whether anything changed
    // (the caller saves its context).
    static bool markActiveBriefingOutOfSync(store::ManagedObjectContext& context);

    const std::string& peerCrID() const { return m_crID; }

private:
    bool activeTest(const Briefing& active) const;
    // Whether the definition is usable; `other` is set to the definition
    // found here when the peer uses another version of the same one.
    bool checkPeerBriefingDefinition(const Briefing& briefing, store::ManagedObjectContext& context,
                                     const BriefingDefinition** other) const;

    const docstore::Value::Map& m_document;
    std::string m_deviceName;
    std::string m_id;
    std::string m_crID;
    std::string m_serverPath;
    std::string m_state;
    std::string m_changer;
    bool m_current = false;
};

} // namespace corvane
