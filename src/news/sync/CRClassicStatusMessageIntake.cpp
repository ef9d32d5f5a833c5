#include "news/sync/CRClassicStatusMessageIntake.h"

#include <map>
#include <string>

#include "base/RequiredMembers.h"
#include "base/WeakHandle.h"
#include "log/Log.h"
#include "news/model/Message.h"
#include "news/model/NewsQueries.h"
#include "server/CRServerNotifications.h"
#include "server/CRStatusMessage.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

base::Result<void> CRClassicStatusMessageIntake::Services::verify() const {
    return base::RequiredMembers("CRClassicStatusMessageIntake", "The status-message intake was made without")
        .require(context, "context")
        .require(lastServerStatus, "lastServerStatus")
        .require(save, "save")
        .result();
}

base::Result<std::shared_ptr<CRClassicStatusMessageIntake>> CRClassicStatusMessageIntake::create(
    Services services, base::NotificationCenter& center) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto made = std::shared_ptr<CRClassicStatusMessageIntake>(new CRClassicStatusMessageIntake(std::move(services)));
    // The status managers post on the main queue; the intake runs there, and
    // after its owner has gone the registration goes with it.
    std::weak_ptr<CRClassicStatusMessageIntake> weak = made;
    made->m_statusObservation =
        center.addObserver(kServerStatusChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = weak.lock()) self->handleServerStatusDidChange();
        });
    return made;
}

CRClassicStatusMessageIntake::CRClassicStatusMessageIntake(Services services) : m_services(std::move(services)) {}

CRClassicStatusMessageIntake::Summary CRClassicStatusMessageIntake::mergeStatusMessages(
    const CRServerStatus& status, store::ManagedObjectContext& context) {
    Summary summary;
    // The ids met in this pass: an id the document names twice gives one record.
    std::map<std::string, Message*> seen;
    for (const CRStatusMessage& entry : status.statusMessages) {
        if (!entry.messageID || entry.messageID->empty() || !entry.base64Text) {
            ++summary.skipped;
            continue;
        }
        const std::string& id = *entry.messageID;
        Message* message = nullptr;
        if (auto it = seen.find(id); it != seen.end()) message = it->second;
        if (!message) message = coredata::NewsQueries::messageForMessageIdInContext(id, context);
        if (message) {
            // Known: it stays as it is. The status lists a message for as long
            // as the server keeps it, read or not, and only the crew member's
            // opening it makes it read.
            seen[id] = message;
            ++summary.seenAgain;
            continue;
        }
        message = context.insertNewObject<Message>(Message::kEntityName);
        if (!message) {
            LOG_ERROR("status message %@: no record could be made", id);
            ++summary.skipped;
            continue;
        }
        // The text stays Base64, as the server sent it: the viewer decodes it.
        message->setText(*entry.base64Text);
        message->setIsNew(true);
        message->setIsHidden(false);
        message->setCrUIID(id);
        if (entry.title) message->setTitle(*entry.title);
        if (entry.created) message->setCreated(*entry.created);
        message->setType(Message::kTypeServerStatus);
        seen[id] = message;
        ++summary.inserted;
    }
    return summary;
}

CRClassicStatusMessageIntake::Summary CRClassicStatusMessageIntake::handleServerStatusDidChange() {
    m_sequence.check();
    auto status = m_services.lastServerStatus();
    if (!status) return {};
    Summary summary = mergeStatusMessages(*status, *m_services.context);
    if (summary.skipped > 0)
        LOG_WARN("%@ status message(s) without an id or a text passed over", std::to_string(summary.skipped));
    m_services.save();
    if (summary.inserted > 0 && m_services.messagesArrived) m_services.messagesArrived(summary.inserted);
    return summary;
}

} // namespace corvane
