#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "server/CRNotificationHandler.h"
#include "server/CRServerStatus.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

// The classic back end's intake of server status messages: each new server
// status ("serverStatusChanged") turns the status document's messages into
// Message records (type 1) in the main context, once per message id. A
// message already stored is left as it is: it stays new until the crew
// member opens it, however many statuses list it. An entry without an id or a text is
// passed over. There is no push service on this platform, so the status
// document is how messages reach a classic device. Main thread.
class CRClassicStatusMessageIntake : public CRNotificationHandler,
                                     public std::enable_shared_from_this<CRClassicStatusMessageIntake> {
public:
    struct Services {
        // The main context, where the message center reads the messages.
        std::shared_ptr<store::ManagedObjectContext> context;
        // The stored server status ("lastServerStatus"); none when there is none.
        std::function<std::optional<CRServerStatus>()> lastServerStatus;
        // Saves the main context once the messages of a status are merged.
        std::function<void()> save;
        // Optional: told after a status brought at least one new message.
        std::function<void(std::size_t inserted)> messagesArrived;

        base::Result<void> verify() const;
    };
    struct Summary {
        std::size_t inserted = 0, seenAgain = 0, skipped = 0;
    };

    // Observes `center` for new server statuses from then on.
    static base::Result<std::shared_ptr<CRClassicStatusMessageIntake>> create(
        Services services, base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    // The status intake of the stored server status; saves once, also for an empty list.
    Summary handleServerStatusDidChange();
    // Merges `status`'s messages into `context` without saving.
    static Summary mergeStatusMessages(const CRServerStatus& status, store::ManagedObjectContext& context);

private:
    explicit CRClassicStatusMessageIntake(Services services);

    Services m_services;
    base::ObserverToken m_statusObservation;
    base::SequenceChecker m_sequence{"CRClassicStatusMessageIntake"};
};

} // namespace corvane
