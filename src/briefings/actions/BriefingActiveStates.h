#pragma once

#include <string>

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;

// "Active" means different things to different readers of the briefing
// states; each meaning has its own name here, so that no caller borrows the
// wrong one.
struct BriefingActiveStates {
    // Worked on by this device right now: the master briefing ("2") or a
    // non-master copy ("3"). The cell's crown, the peer-sync marker, the
    // roll-back of an activation and the module's logout warning use it.
    static bool isActiveOnDevice(const std::string& state);
    // The widget's "Active briefing" row: the master briefing ("2") or a
    // failover copy ("4"); a non-master copy is not counted there.
    static bool countsAsActiveInWidget(const std::string& state);
    // The one master briefing of the store: the briefing in state "2" when
    // there is exactly one, else none (two masters is a damaged store, and
    // no caller should act on either of them).
    static Briefing* soleMasterBriefing(store::ManagedObjectContext& context);
    // A briefing may be activated only while none is active here or held as
    // a failover copy: nothing in "2", "3" or "4".
    static bool noneActiveOrFailover(store::ManagedObjectContext& context);
};

} // namespace corvane
