#pragma once

#include "briefings/model/BriefingState.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;

// "Active" means different things to different readers of the briefing
// states; each meaning has its own name here, so that no caller borrows the
// wrong one.
struct BriefingActiveStates {
    // Worked on by this device right now: the master briefing (Active) or a
    // non-master copy (ActiveCopy). The cell's crown, the peer-sync marker, the
    // roll-back of an activation and the module's logout warning use it.
    static bool isActiveOnDevice(BriefingState state);
    // The widget's "Active briefing" row: the master briefing (Active) or a
    // failover copy (FailoverCopy); a non-master copy is not counted there.
    static bool countsAsActiveInWidget(BriefingState state);
    // The one master briefing of the store: the briefing in state Active when
    // there is exactly one, else none (two masters is a damaged store, and
    // no caller should act on either of them).
    static Briefing* soleMasterBriefing(store::ManagedObjectContext& context);
    // A briefing may be activated only while none is active here or held as
    // a failover copy: nothing Active, ActiveCopy or FailoverCopy.
    static bool noneActiveOrFailover(store::ManagedObjectContext& context);
};

} // namespace corvane
