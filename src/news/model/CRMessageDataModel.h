#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "store/FetchedResultsController.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Message;

// The live model behind the message center: every stored message, grouped
// into its kind's section (push messages, then server status messages), the
// newest first within each, followed as the main context changes; and the two
// things a crew member does to a message, delete it and read it. Main thread.
class CRMessageDataModel : public store::FetchedResultsControllerDelegate {
public:
    struct Services {
        // The main context, where the messages live and are saved.
        std::shared_ptr<store::ManagedObjectContext> context;
        // Whether the second-generation back end is in use: its status-message
        // synchroniser matches the records by id, so a deleted one is kept hidden.
        std::function<bool()> isCorvane20;
        // The ids of the status messages the last server status still lists
        // (an absent id as none).
        std::function<std::vector<std::optional<std::string>>()> listedMessageIDs;

        base::Result<void> verify() const;
    };
    struct Section {
        std::int32_t type = 0;
        // The localised title of the kind ("PUSH messages", "Server status messages").
        std::string title;
        // Newest first; hidden messages included (the screen leaves them out).
        std::vector<Message*> messages;
    };

    static base::Result<std::unique_ptr<CRMessageDataModel>> create(Services services);
    ~CRMessageDataModel() override;

    // The sections that have messages, push messages first; none without messages.
    std::vector<Section> sectionedMessages();
    // The crew member's delete. On the second-generation back end, and on the
    // classic one for a message the last status still lists, the record stays
    // hidden: the next synchronisation or status would otherwise bring it back
    // as new. Saves the main context.
    void deleteMessage(Message& message);
    // Clears the new mark of a message that was opened and saves; a message
    // that is not new changes and saves nothing.
    void markMessageAsRead(Message& message);

    // Told before and after every change of the stored messages (not on the
    // model's own first fetch).
    void setWillChange(std::function<void()> handler) { m_willChange = std::move(handler); }
    void setDidChange(std::function<void()> handler) { m_didChange = std::move(handler); }

    void controllerWillChangeContent(store::FetchedResultsController&) override;
    void controllerDidChangeContent(store::FetchedResultsController&) override;

private:
    explicit CRMessageDataModel(Services services);
    store::FetchedResultsController* fetchedResultsController();
    bool isListed(const Message& message) const;

    Services m_services;
    std::unique_ptr<store::FetchedResultsController> m_fetchedResultsController;
    std::function<void()> m_willChange, m_didChange;
    base::SequenceChecker m_sequence{"CRMessageDataModel"};
};

} // namespace corvane
