#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/ViewController.h"

namespace corvane {

class CRSynchronizeController;

// A screen that follows a synchronisation run: its state, progress and two
// texts, each change handed to observeChange on the main queue in the order
// the run made them. The observation lasts from viewDidLoad to the screen's end.
class CRSynchronizeObserverViewController : public ui::ViewController {
public:
    explicit CRSynchronizeObserverViewController(std::weak_ptr<CRSynchronizeController> stepMachine);
    ~CRSynchronizeObserverViewController() override;

    void viewDidLoad() override;
    virtual void configureNotifications();
    virtual void removeNotifications();

protected:
    // A change of the run state carries old and new state; the others their
    // new value only (progress in `newNumber`, texts in `text`).
    struct Change {
        enum class Kind { SyncState, Progress, Report, SecondaryReport };
        Kind kind = Kind::SyncState;
        std::int64_t oldState = 0;
        std::int64_t newState = 0;
        double newNumber = 0;
        std::string text;
    };
    virtual void observeChange(const Change&) {}
    std::shared_ptr<CRSynchronizeController> stepMachine() const { return m_stepMachine.lock(); }
    const std::weak_ptr<CRSynchronizeController>& weakStepMachine() const { return m_stepMachine; }

private:
    std::weak_ptr<CRSynchronizeController> m_stepMachine;
    std::vector<base::ObserverToken> m_observations;
};

} // namespace corvane
