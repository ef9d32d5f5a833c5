#pragma once

#include <functional>

namespace corvane {

class Briefing;

// What the briefing page's bridge asks the list to do with a briefing. Each
// completion receives (done, cancelled): (false, true) when the user
// cancelled, (false, false) when the work failed, (true, false) when it was
// saved. A completion may be empty.
class CRBriefingActionManagerProtocol {
public:
    using Completion = std::function<void(bool done, bool cancelled)>;

    virtual ~CRBriefingActionManagerProtocol() = default;
    virtual void activateMasterBriefingWithCompletionHandler(Briefing& briefing, Completion completion) = 0;
    virtual void activateSecondaryBriefingWithCompletionHandler(Briefing& briefing, Completion completion) = 0;
    virtual void finalizeBriefingWithCompletionHandler(Briefing& briefing, Completion completion) = 0;
};

} // namespace corvane
