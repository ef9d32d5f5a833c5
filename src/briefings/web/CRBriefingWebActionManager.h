#pragma once

#include <functional>

namespace corvane {

class Briefing;

// What a briefing page's bridge asks the briefing list to do with a
// briefing: each asks the user first. Each completion receives (done,
// cancelled): (false, true) when the user cancelled, (false, false) when
// the work failed, (true, false) when it was saved. Called and answered on
// the main thread.
class CRBriefingWebActionManager {
public:
    using Completion = std::function<void(bool done, bool cancelled)>;

    virtual ~CRBriefingWebActionManager() = default;
    virtual void activateMasterBriefingWithCompletionHandler(Briefing& briefing, Completion completion) = 0;
    virtual void activateSecondaryBriefingWithCompletionHandler(Briefing& briefing, Completion completion) = 0;
    virtual void finalizeBriefingWithCompletionHandler(Briefing& briefing, Completion completion) = 0;
};

} // namespace corvane
