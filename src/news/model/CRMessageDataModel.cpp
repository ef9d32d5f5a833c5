/*
 * Lists the stored messages in sections by kind, and carries out deleting and reading on them. The
 * first call of sectionedMessages() builds a fetched results controller that keeps the sorted
 * records and reports changes to this object, which passes them on to the two handlers. Until then
 * no controller exists, so the handlers hear nothing. Deleting and reading change the record in
 * the shared context and then save that context.
 */
#include "news/model/CRMessageDataModel.h"

#include <algorithm>

#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "log/Log.h"
#include "news/model/Message.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"

namespace corvane {

base::Result<void> CRMessageDataModel::Services::verify() const {
    return base::RequiredMembers("CRMessageDataModel", "The message model was made without")
        .require(context, "context")
        .require(isCorvane20, "isCorvane20")
        .require(listedMessageIDs, "listedMessageIDs")
        .result();
}

// Verifies before building, so a model that exists has its context and both callbacks, and the
// methods below use them without testing. Plain `new`, as make_unique cannot reach the private
// constructor.
base::Result<std::unique_ptr<CRMessageDataModel>> CRMessageDataModel::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::unique_ptr<CRMessageDataModel>(new CRMessageDataModel(std::move(services)));
}

CRMessageDataModel::CRMessageDataModel(Services services) : m_services(std::move(services)) {}

CRMessageDataModel::~CRMessageDataModel() {
    // Members are destroyed in reverse order, the handlers before the controller. With the
    // delegate cleared, the controller cannot call back into an object that is half gone.
    if (m_fetchedResultsController) m_fetchedResultsController->setDelegate(nullptr);
}

store::FetchedResultsController* CRMessageDataModel::fetchedResultsController() {
    m_sequence.check();
    if (m_fetchedResultsController) return m_fetchedResultsController.get();
    store::FetchRequest request(Message::kEntityName);
    // The sections follow the kind, so the kind sorts first: by time alone
    // two kinds would interleave and split into many sections.
    request.setSortDescriptors({store::SortDescriptor("type", true), store::SortDescriptor("timestamp", false)});
    m_fetchedResultsController =
        std::make_unique<store::FetchedResultsController>(request, m_services.context, std::string("type"));
    m_fetchedResultsController->setDelegate(this);
    // A failed fetch is logged and the controller is still returned, so callers need no null test.
    if (auto fetched = m_fetchedResultsController->performFetch(); !fetched)
        LOG_ERROR("Failed to initialize FetchedResultsController: %@", fetched.error().debugDescription());
    return m_fetchedResultsController.get();
}

// Deals the fetched messages out in one pass, so each section keeps the controller's newest-first
// order: push 10:00, push 09:00, status 11:00 gives push [10:00, 09:00] and status [11:00].
std::vector<CRMessageDataModel::Section> CRMessageDataModel::sectionedMessages() {
    Section push{Message::kTypePush, base::localized("PUSH messages"), {}};
    Section status{Message::kTypeServerStatus, base::localized("Server status messages"), {}};
    for (auto* object : fetchedResultsController()->fetchedObjects()) {
        auto* message = dynamic_cast<Message*>(object);
        if (!message) continue;
        // A message of another or no kind belongs to neither section.
        if (message->type() == Message::kTypePush)
            push.messages.push_back(message);
        else if (message->type() == Message::kTypeServerStatus)
            status.messages.push_back(message);
    }
    std::vector<Section> sections;
    if (!push.messages.empty()) sections.push_back(std::move(push));
    if (!status.messages.empty()) sections.push_back(std::move(status));
    return sections;
}

bool CRMessageDataModel::isListed(const Message& message) const {
    if (message.type() != Message::kTypeServerStatus) return false;
    const auto listed = m_services.listedMessageIDs();
    // Compares optionals: a message without an id matches an entry without one.
    return std::find(listed.begin(), listed.end(), message.crUIID()) != listed.end();
}

// On the classic back end a push message is never listed, so it is really deleted; a status
// message whose id is listed is hidden instead. A failed delete returns before the save.
void CRMessageDataModel::deleteMessage(Message& message) {
    m_sequence.check();
    if (m_services.isCorvane20() || isListed(message)) {
        message.setIsHidden(true);
    } else if (auto deleted = m_services.context->deleteObject(&message); !deleted) {
        LOG_ERROR("message could not be deleted: %@", deleted.error().debugDescription());
        return;
    }
    if (auto saved = m_services.context->save(); !saved)
        LOG_ERROR("messages could not be saved: %@", saved.error().debugDescription());
}

void CRMessageDataModel::markMessageAsRead(Message& message) {
    m_sequence.check();
    // An unset mark counts as not new.
    if (!message.isNew().value_or(false)) return;
    message.setIsNew(false);
    // A failed save leaves the mark in the context; it is saved with the next change.
    if (auto saved = m_services.context->save(); !saved)
        LOG_ERROR("messages could not be saved: %@", saved.error().debugDescription());
}

void CRMessageDataModel::controllerWillChangeContent(store::FetchedResultsController&) {
    if (m_willChange) m_willChange();
}

void CRMessageDataModel::controllerDidChangeContent(store::FetchedResultsController&) {
    if (m_didChange) m_didChange();
}

} // namespace corvane
