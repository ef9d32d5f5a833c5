#pragma once

#include <string>

#include "base/NotificationCenter.h"

namespace corvane {

// What the ARINC mirrors tell the briefing screens (same names and payloads
// as the screens observe): a peer's file was written into a briefing; a file
// is arriving (the payload names the record's file); an arrived file is
// about to be applied.
struct CRDittoMirrorNotifications {
    static constexpr base::NotificationName<void> kCollectionUpdated{"dittoCollectionUpdated"};
    static constexpr base::NotificationName<std::string> kSynchronizeProgressUpdated{
        "dittoSynchronizeProgressUpdated"};
    static constexpr base::NotificationName<void> kSynchronizeFinished{"dittoSynchronizeFinished"};
};

} // namespace corvane
