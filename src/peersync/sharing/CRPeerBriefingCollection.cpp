#include "peersync/sharing/CRPeerBriefingCollection.h"

#include <cmath>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingStates.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CROptionalDate.h"
#include "core/services/CRPersistency.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "peersync/sharing/CRPeerBriefingLocalChanges.h"
#include "peersync/sharing/CRPeerBriefingPublisher.h"
#include "peersync/sharing/CRPeerStoreCollections.h"
#include "peersync/sharing/CRPeerVersionRules.h"
#include "server/CRSynchronizationManager.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "store/ManagedObjectContext.h"
#include "transfer/handover/CRBriefingCustomProperties.h"
#include "transfer/handover/CRBriefingWorkflow.h"

namespace corvane {

namespace {

using docstore::Value;

const char* const kSelectAll = "SELECT * FROM CorvaneBriefings";
const char* const kSelectById = "SELECT * FROM CorvaneBriefings WHERE _id = :id";
const char* const kInsert = "INSERT INTO CorvaneBriefings DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";

Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value dateOrNull(const std::optional<base::Date>& date) {
    return date ? Value(CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*date)) : Value();
}
std::string textOf(const Value::Map& document, const std::string& key) {
    auto it = document.find(key);
    if (it == document.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// What a document says of its version's state, for the debug log.
std::string stateOf(const Value::Map& document) {
    return "state " + textOf(document, "state") + " of " + textOf(document, "stateChangedDate") + " by " +
           textOf(document, "stateChangedByUser");
}

// A peer's state is one of the eight state texts, or it is not taken.
bool isKnownStateText(const std::string& state) { return state.size() == 1 && state[0] >= '0' && state[0] <= '7'; }

// A server path names a place on the server relative to its root: one that
// is absolute or climbs out with ".." is refused.
bool isAcceptableServerPath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return path.find('\0') == std::string::npos;
}

// The document is the version's own: its id, or for a version without one
// the id it would get.
bool isSameDocument(const std::string& id, const Briefing& briefing) {
    if (nonEmpty(briefing.dittoID())) return *briefing.dittoID() == id;
    return nonEmpty(briefing.crID()) && nonEmpty(briefing.serverPath()) &&
           *briefing.crID() + "-" + *briefing.serverPath() == id;
}

Briefing* localBriefingFor(const Value::Map& document, const std::vector<Briefing*>& briefings) {
    const std::string id = textOf(document, "_id");
    const std::string crID = textOf(document, "crID");
    const std::string serverPath = textOf(document, "serverPath");
    for (Briefing* b : briefings)
        if (!id.empty() && b->dittoID() && *b->dittoID() == id) return b;
    if (!crID.empty() && !serverPath.empty())
        for (Briefing* b : briefings)
            if (b->crID() == crID && b->serverPath() == serverPath) return b;
    for (Briefing* b : briefings)
        if (!id.empty() && isSameDocument(id, *b)) return b;
    return nullptr;
}

} // namespace

std::shared_ptr<CRPeerBriefingCollection> CRPeerBriefingCollection::create(Services services) {
    return std::shared_ptr<CRPeerBriefingCollection>(new CRPeerBriefingCollection(std::move(services)));
}

CRPeerBriefingCollection::CRPeerBriefingCollection(Services services)
    : m_services(std::move(services)),
      m_queries(m_services.store->queries()),
      m_sync(m_services.store->sync()),
      m_queue(base::DispatchQueue::makeSerial("com.corvane.dittoBriefingObserver")) {
    CRPeerBriefingPublisher::Services publishing;
    publishing.queries = m_queries;
    publishing.persistency = m_services.persistency;
    publishing.paths = m_services.paths;
    publishing.packagesFolder = m_services.packagesFolder;
    publishing.signedInUser = m_services.signedInUser;
    m_publisher = CRPeerBriefingPublisher::create(std::move(publishing));
    m_services.store = nullptr; // the store's handles above outlive it safely; the pointer would not
}

CRPeerBriefingCollection::~CRPeerBriefingCollection() {
    // The local changes and their controller belong to the main queue, also
    // when the collection's last owner is a store answer on its own queue:
    // the main queue may be telling them a change right now.
    if (m_localChanges && !base::RunLoop::isMainThread())
        base::DispatchQueue::main().async(
            [changes = std::shared_ptr<CRPeerBriefingLocalChanges>(std::move(m_localChanges))] {});
}

std::optional<std::string> CRPeerBriefingCollection::ensureDocumentId(Briefing& briefing) {
    if (nonEmpty(briefing.dittoID())) return briefing.dittoID();
    // Without both parts the id would name no one version: such a record
    // stays out of the collection.
    if (!nonEmpty(briefing.crID()) || !nonEmpty(briefing.serverPath())) return std::nullopt;
    std::string id = *briefing.crID() + "-" + *briefing.serverPath();
    briefing.setDittoID(id);
    briefing.setDittoOutOfSync(false);
    return id;
}

Value::Map CRPeerBriefingCollection::makeDocument(const Briefing& briefing) {
    const BriefingDescription* description = briefing.briefingDescription();
    const BriefingDefinition* definition = briefing.briefingDefinition();
    Value::Map document;
    document["_id"] = nonEmpty(briefing.dittoID()) ? Value(*briefing.dittoID()) : Value();
    document["crID"] = textOrNull(briefing.crID());
    document["serverPath"] = textOrNull(briefing.serverPath());
    document["packageHash"] = textOrNull(briefing.packageHash());
    document["state"] = textOrNull(briefing.stateText());
    document["isCurrentBriefing"] = Value(description && description->currentBriefing() == &briefing);
    document["masterUser"] = description ? textOrNull(description->masterUser()) : Value();
    document["stateChangedByUser"] = textOrNull(briefing.stateChangedByUser());
    document["stateChangedDate"] = dateOrNull(briefing.stateChangeDate());
    // The state-change date: what a peer compares its own changes with.
    document["briefingModificationDate"] = dateOrNull(briefing.stateChangeDate());
    document["briefingDefinitionCRID"] = definition ? textOrNull(definition->crID()) : Value();
    document["briefingDefinitionID"] = textOrNull(briefing.briefingDefinitionId());
    std::optional<base::Date> definitionDate;
    if (definition) definitionDate = definition->modificationDate() ? definition->modificationDate() : definition->creationDate();
    document["briefingDefinitionModificationDate"] = dateOrNull(definitionDate);
    if (auto properties = CRBriefingCustomProperties::customPropertiesForBriefing(briefing)) {
        Value::Map attributes;
        for (const auto& [key, value] : *properties)
            if (const std::string* text = value.asString()) attributes[key] = Value(*text);
        if (!attributes.empty()) document["briefingAttributes"] = Value(std::move(attributes));
    }
    return document;
}

void CRPeerBriefingCollection::publish(const Briefing& briefing) {
    Value::Map document = makeDocument(briefing);
    if (document["_id"].isNull()) return;
    m_queries.execute(kInsert, {{"doc", Value(std::move(document))}}, *m_queue,
                      [](base::Result<docstore::QueryResult> result) {
                          if (!result)
                              LOG_INFO("error adding ditto for briefing: %@", result.error().localizedDescription());
                      });
}

void CRPeerBriefingCollection::setUpCollection() {
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    if (!m_localChanges && m_services.peerSyncEnabled && m_services.synchronizationState) {
        auto started = CRPeerBriefingLocalChanges::start({m_services.persistency, m_publisher,
                                                          m_services.peerSyncEnabled, m_services.synchronizationState,
                                                          m_queries, m_queue});
        if (started) m_localChanges = std::move(*started);
        else LOG_INFO("[PeerStore] Local briefing changes are not published: %@", started.error().localizedDescription());
    }
    if (!m_syncStateObservation && m_services.peerSyncEnabled && m_services.synchronizationState) {
        // After each server synchronisation, long-archived versions leave this device's store.
        m_syncStateObservation = m_services.synchronizationState->observeSyncState(
            [weak, enabled = m_services.peerSyncEnabled](std::int64_t oldValue, std::int64_t newValue) {
                if (oldValue != CRSynchronizationManager::Running ||
                    (newValue != CRSynchronizationManager::Cancelled && newValue != CRSynchronizationManager::Finished &&
                     newValue != CRSynchronizationManager::Failed))
                    return;
                base::DispatchQueue::main().async([weak] {
                    if (auto self = weak.lock()) self->reconcileBriefingsAfterSynchronization();
                });
                auto self = weak.lock();
                if (self && enabled())
                    CRPeerStoreCollections::evictLongArchivedBriefings(self->m_queries, base::Date::now(), self->m_queue);
            });
    }
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) {
        registerSubscription();
        registerObserver();
        return;
    }
    child->perform([weak, child] {
        auto self = weak.lock();
        if (!self) return;
        auto briefings = coredata::BriefingQueries::allUnArchivedBriefingsInManagedObjectContext(*child);
        for (Briefing* briefing : briefings ? *briefings : std::vector<Briefing*>{}) {
            auto id = ensureDocumentId(*briefing);
            // An update package lives inside its full package: only that one travels.
            if (!id || briefing->isUUpdate().value_or(false)) continue;
            Value::Map document = makeDocument(*briefing);
            docstore::Queries queries = self->m_queries;
            std::shared_ptr<base::DispatchQueue> queue = self->m_queue;
            queries.execute(kSelectById, {{"id", Value(*id)}}, *queue,
                            [queries, queue, document](base::Result<docstore::QueryResult> found) mutable {
                                if (!found || !found->empty()) return;
                                queries.execute(kInsert, {{"doc", Value(std::move(document))}}, *queue,
                                                [](base::Result<docstore::QueryResult> inserted) {
                                                    if (!inserted)
                                                        LOG_INFO("error adding ditto for briefing: %@",
                                                                 inserted.error().localizedDescription());
                                                });
                            });
        }
        if (auto saved = self->m_services.persistency->saveChildContext(child); !saved)
            LOG_INFO("[PeerStore] Could not keep the briefings' document ids: %@", saved.error().localizedDescription());
        base::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            // The observer sees only what changes from now on: the active
            // briefing's mark is first set from the whole collection.
            self->reconcileOutOfSync([weak] {
                if (auto self = weak.lock()) {
                    self->registerSubscription();
                    self->registerObserver();
                }
            });
        });
    });
}

void CRPeerBriefingCollection::registerSubscription() {
    // The new handle replaces the old one, which ends as it is dropped.
    auto subscription = m_sync.registerSubscription(kSelectAll);
    m_subscription = subscription ? std::move(*subscription) : nullptr;
}

void CRPeerBriefingCollection::registerObserver() {
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    m_queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->m_observer.reset();
        // The first result after a registration counts every document as new.
        self->m_previous.clear();
        auto observer = self->m_queries.registerObserver(kSelectAll, {}, *self->m_queue,
                                                         [weak](const docstore::QueryResult& result) {
                                                             if (auto self = weak.lock()) self->resultArrived(result);
                                                         });
        if (observer) self->m_observer = std::move(*observer);
    });
}

void CRPeerBriefingCollection::reloadCollection() {
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    m_queue->async([weak] {
        if (auto self = weak.lock()) self->m_observer.reset();
    });
    setUpCollection();
}

void CRPeerBriefingCollection::stopObserving() {
    m_subscription.reset();
    // Cancelled on its own queue, never while the main queue waits for it.
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    m_queue->async([weak] {
        if (auto self = weak.lock()) self->m_observer.reset();
    });
}

void CRPeerBriefingCollection::whenIdle(std::function<void()> done) {
    m_queue->async([done = std::move(done)] { base::DispatchQueue::main().async(done); });
}

void CRPeerBriefingCollection::resultArrived(const docstore::QueryResult& result) {
    std::map<std::string, Value::Map> current;
    std::vector<const Value::Map*> changed;
    for (const docstore::QueryItem& item : result) {
        const Value::Map& document = item.value();
        const std::string id = textOf(document, "_id");
        if (id.empty()) {
            LOG_INFO("[PeerStore] A briefing document without an id was passed over");
            continue;
        }
        current[id] = document;
    }
    for (const auto& [id, document] : current) {
        auto before = m_previous.find(id);
        if (before == m_previous.end() || before->second != document) {
            changed.push_back(&document);
            std::string fields;
            if (before != m_previous.end() && logging::Log::isEnabled(logging::kLogFlagDebug)) {
                for (const auto& [key, value] : document) {
                    auto was = before->second.find(key);
                    if (was == before->second.end() || was->second != value) fields += " " + key;
                }
                for (const auto& [key, value] : before->second)
                    if (!document.count(key)) fields += " -" + key;
            }
            LOG_DEBUG("[PeerStore] briefing document %@ %@: %@%@", id,
                      before == m_previous.end() ? std::string("arrived") : std::string("changed"), stateOf(document),
                      fields.empty() ? std::string() : "; fields:" + fields);
        }
    }
    for (const auto& [id, document] : m_previous)
        if (!current.count(id)) LOG_INFO("Ditto briefing query removed row _id=%@ (nothing local changes)", id);
    if (!changed.empty()) {
        auto child = m_services.persistency->createChildManagedObjectContext();
        if (!child) return; // the result is seen again with the next delivery
        bool applied = false;
        child->performAndWait([&] {
            auto briefings = coredata::BriefingQueries::allUnArchivedBriefingsInManagedObjectContext(*child);
            if (!briefings) return;
            std::vector<Briefing*> republish;
            std::vector<std::string> warnAbout;
            for (const Value::Map* document : changed)
                applyPeerDocument(*document, *briefings, *child, republish, warnAbout);
            if (auto saved = m_services.persistency->saveChildContext(child); !saved) {
                LOG_INFO("Save error in handleDittoBriefingQueryDiff: %@", saved.error().localizedDescription());
                return;
            }
            for (Briefing* briefing : republish) m_publisher->publish(briefing->objectID());
            std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
            for (const std::string& crID : warnAbout)
                base::DispatchQueue::main().async([weak, crID] {
                    if (auto self = weak.lock()) self->showNewerVersionWarning(crID);
                });
            applied = true;
        });
        if (!applied) return;
    }
    // Only now: a pass that did not get here is compared again next time.
    m_previous = std::move(current);
}

void CRPeerBriefingCollection::applyPeerDocument(const Value::Map& document, const std::vector<Briefing*>& briefings,
                                                 store::ManagedObjectContext& context, std::vector<Briefing*>& republish,
                                                 std::vector<std::string>& warnAbout) {
    const std::string id = textOf(document, "_id");
    Briefing* briefing = localBriefingFor(document, briefings);
    const std::string state = textOf(document, "state");
    const CRPeerVersionRules rules(document, m_services.deviceName());
    // A newer version of the active briefing in use elsewhere: the crew is
    // told, and nothing of that document is taken here.
    if (rules.shouldWarnPeerNewerVersion(briefing, context)) {
        LOG_DEBUG("[PeerStore] Peer document %@ is a newer version of the active briefing; nothing taken", id);
        CRPeerVersionRules::markActiveBriefingOutOfSync(context);
        warnAbout.push_back(rules.peerCrID());
        return;
    }
    if (briefing && rules.peerHasNewerVersion(briefing, context)) {
        LOG_DEBUG("[PeerStore] Peer document %@ is of a newer version than the one here; nothing taken", id);
        return;
    }
    if (briefing && rules.shouldKeepLocalActiveVersion(*briefing, context)) {
        LOG_INFO("[PeerStore] Peer document %@ activates an older version than the active one; not taken", id);
        return;
    }
    if (!briefing) {
        LOG_DEBUG("[PeerStore] Peer document %@ is of no version here; nothing taken", id);
        if ((state == "2" || state == "3") && document.count("isCurrentBriefing") &&
            document.at("isCurrentBriefing").asBool().value_or(false))
            LOG_INFO("Ditto peer activation ignored for _id=%@: no local briefing row (use Transfer to other Device "
                     "for package transfer).",
                     id);
        return;
    }
    // A version of another briefing definition, or of one this device
    // lacks, takes nothing: it is marked out of sync until both use the same.
    if (!rules.applyPeerBriefingDefinition(*briefing, context)) {
        LOG_INFO("[PeerStore] Peer document %@ uses a briefing definition not usable here; marked out of sync", id);
        CRPeerVersionRules::markOutOfSync(*briefing);
        return;
    }
    const std::string changer = textOf(document, "stateChangedByUser");
    // A document that names no changer while this version has one lost the
    // version's own change: it is published again, nothing taken.
    if (changer.empty() && nonEmpty(briefing->stateChangedByUser())) {
        LOG_DEBUG("[PeerStore] Peer document %@ names no changer; the version here is published again", id);
        republish.push_back(briefing);
        return;
    }
    {
        const BriefingDescription* description = briefing->briefingDescription();
        auto current = document.find("isCurrentBriefing");
        // The archived current version of a flight stays as it is.
        if (briefing->stateText() == std::string("7") && description && description->currentBriefing() == briefing &&
            current != document.end() && current->second.asBool().value_or(false)) {
            LOG_DEBUG("[PeerStore] Peer document %@ is of the archived current version here; nothing taken", id);
            return;
        }
    }
    const std::string deviceName = m_services.deviceName();
    // Fields merge one by one, so the changer named may be this device while
    // other fields are a peer's: it guards only what it names (the server
    // path); the state goes by its date.
    const bool fromOtherDevice = changer.empty() || changer != deviceName;
    const bool ownDocument = isSameDocument(id, *briefing);

    if (briefing->origin_() == std::string(Briefing::kOriginDevice)) briefing->setOrigin_(std::string(Briefing::kOriginService));

    if (BriefingDescription* description = briefing->briefingDescription()) {
        auto master = document.find("masterUser");
        if (master != document.end() && master->second.asString() &&
            description->masterUser() != *master->second.asString()) {
            const std::string& masterUser = *master->second.asString();
            description->setMasterUser(masterUser);
            auto signedIn = m_services.signedInUser();
            description->setIsMaster(signedIn && !signedIn->empty() && *signedIn == masterUser);
        }
    }

    const std::string serverPath = textOf(document, "serverPath");
    if (fromOtherDevice && ownDocument && !serverPath.empty() && briefing->serverPath() != serverPath) {
        if (isAcceptableServerPath(serverPath))
            briefing->setServerPath(serverPath);
        else
            LOG_INFO("[PeerStore] The server path of peer document %@ was not taken", id);
    }

    if (!state.empty() && !isKnownStateText(state)) {
        LOG_INFO("[PeerStore] The state of peer document %@ is none of the states and was not taken", id);
    } else if (!state.empty()) {
        auto peerDate =
            CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(textOf(document, "stateChangedDate"));
        // The document carries the time of a change to the second, so the
        // local time is read to the second too, and two changes within one
        // second are put in order by who made them and what they set, the
        // same way on every device: else each device would find its own the
        // later and publish it over the other's without end.
        std::optional<base::Date> localDate = briefing->stateChangeDate();
        if (localDate) localDate = base::Date::fromTimeIntervalSince1970(std::floor(localDate->timeIntervalSince1970()));
        const auto peerChange = std::tie(changer, state);
        const std::string localChanger = briefing->stateChangedByUser().value_or("");
        const std::string localState = briefing->stateText().value_or("");
        const auto localChange = std::tie(localChanger, localState);
        // The later change of state wins; a peer change without a date loses
        // to a local one with a date. Who made it goes with the change.
        const bool sameSecond = localDate && peerDate && *peerDate == *localDate;
        const bool peerNewer = !localDate || (peerDate && *peerDate > *localDate) || (sameSecond && peerChange > localChange);
        const bool localNewer =
            localDate && (!peerDate || *peerDate < *localDate || (sameSecond && peerChange < localChange));
        LOG_DEBUG("[PeerStore] Peer document %@: %@; here state %@ of %@ (%@)", id, stateOf(document),
                  briefing->stateText().value_or(""),
                  localDate ? CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*localDate) : std::string(),
                  peerNewer ? std::string("the peer's is later")
                            : localNewer ? std::string("this device's is later") : std::string("of one time"));
        if (briefing->stateText() != state && localNewer) {
            // Two devices that inserted the version apart merge field by
            // field, the later write winning, not the later change: the newer
            // local change is published again so that it wins everywhere.
            republish.push_back(briefing);
        } else if (peerNewer) {
            if (briefing->stateText() != state) {
                briefing->setStateText(state);
                briefing->setStateChangeDate(peerDate ? peerDate : std::optional<base::Date>(base::Date::now()));
                auto current = document.find("isCurrentBriefing");
                BriefingDescription* description = briefing->briefingDescription();
                if (description && current != document.end() && current->second.asBool().value_or(false) &&
                    description->currentBriefing() != briefing)
                    description->setCurrentBriefing(briefing);
                // The list groups descriptions by their current version's
                // state: a state taken from a peer moves it as one made here.
                if (description && description->currentBriefing() == briefing)
                    description->setSortOrder(CRBriefingStates::sortOrderForState(briefing->state()));
            }
            if (!changer.empty() && briefing->stateChangedByUser() != changer) briefing->setStateChangedByUser(changer);
        }
    }
    // Written only when it changes: a write of the same value still counts as
    // a change of the version, which is published, and its document, new to
    // the peers, comes back here to be applied again, without end.
    if (fromOtherDevice && ownDocument && briefing->dittoOutOfSync() != std::optional<bool>(false))
        briefing->setDittoOutOfSync(false);
}

} // namespace corvane

namespace corvane {

void CRPeerBriefingCollection::reconcileOutOfSync(std::function<void()> done) {
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    m_queries.execute(kSelectAll, {}, *m_queue, [weak, done](base::Result<docstore::QueryResult> all) {
        auto self = weak.lock();
        if (!self) return base::DispatchQueue::main().async(done);
        if (!all) {
            LOG_INFO("reconcileOutOfSyncWithPeerBriefingsInDittoStore: Ditto query failed");
            return base::DispatchQueue::main().async(done);
        }
        auto child = self->m_services.persistency->createChildManagedObjectContext();
        if (!child) return base::DispatchQueue::main().async(done);
        std::optional<std::string> warnAbout;
        const std::string deviceName = self->m_services.deviceName();
        child->performAndWait([&] {
            Briefing* active = coredata::BriefingQueries::activeBriefingInContext(*child);
            if (!active || (active->stateText() != std::string("2") && active->stateText() != std::string("3"))) return;
            for (const docstore::QueryItem& item : *all) {
                CRPeerVersionRules rules(item.value(), deviceName);
                if (rules.shouldWarnPeerNewerVersion(nullptr, *child)) {
                    warnAbout = rules.peerCrID();
                    break;
                }
            }
            // A peer version of the active briefing that uses a definition
            // this device cannot use keeps the briefing out of sync as long as
            // the definition is missing here, as the live observer marks it.
            bool definitionUnusable = false;
            std::optional<std::vector<Briefing*>> briefings;
            if (!warnAbout) briefings = coredata::BriefingQueries::allUnArchivedBriefingsInManagedObjectContext(*child);
            if (briefings) {
                for (const docstore::QueryItem& item : *all) {
                    CRPeerVersionRules rules(item.value(), deviceName);
                    if (localBriefingFor(item.value(), *briefings) == active &&
                        !rules.peerHasNewerVersion(active, *child) &&
                        !rules.isPeerBriefingDefinitionUsable(*active, *child)) {
                        definitionUnusable = true;
                        break;
                    }
                }
            }
            const bool outOfSync = warnAbout.has_value() || definitionUnusable;
            if (active->dittoOutOfSync().value_or(false) != outOfSync) {
                active->setDittoOutOfSync(outOfSync);
                auto date = active->modificationDate() ? active->modificationDate() : active->creationDate();
                if (date)
                    if (BriefingDescription* description = active->briefingDescription()) description->setUpdatedDate(date);
                if (auto saved = self->m_services.persistency->saveChildContext(child); !saved)
                    LOG_INFO("[PeerStore] Could not keep the out-of-sync mark: %@", saved.error().localizedDescription());
            }
        });
        base::DispatchQueue::main().async([weak, warnAbout, done] {
            if (auto self = weak.lock(); self && warnAbout) self->showNewerVersionWarning(*warnAbout);
            done();
        });
    });
}

void CRPeerBriefingCollection::setActiveBriefingWorkflow(std::shared_ptr<CRBriefingWorkflow> workflow) {
    m_activeBriefingWorkflow = std::move(workflow);
}

void CRPeerBriefingCollection::cancelActiveBriefingWorkflow() {
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self || !self->m_activeBriefingWorkflow) return;
        // Dropped first: the cancel may reach code that asks for it again.
        auto workflow = std::move(self->m_activeBriefingWorkflow);
        self->m_activeBriefingWorkflow.reset();
        workflow->cancel();
    });
}

void CRPeerBriefingCollection::reconcileBriefingsAfterSynchronization() {
    // The versions deleted during the run, which no pass over the records finds.
    if (m_localChanges) m_localChanges->publishDeletionsOfTheRun();
    if (!m_services.peerSyncEnabled || !m_services.peerSyncEnabled()) return;
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    // Every step runs on the mirror's queue, one after the other with the
    // peers' deliveries, so that no two passes write one version at once.
    m_queue->async([weak, child] {
        auto self = weak.lock();
        if (!self) return;
        struct Entry {
            std::string id;
            store::ObjectID objectID;
            bool isUUpdate = false;
        };
        std::vector<Entry> entries;
        child->performAndWait([&] {
            auto briefings = coredata::BriefingQueries::allUnArchivedBriefingsInManagedObjectContext(*child);
            for (Briefing* briefing : briefings ? *briefings : std::vector<Briefing*>{}) {
                // The id is only read here; the step of each version gives it
                // to the record it saves.
                std::optional<std::string> id = briefing->dittoID();
                if (!nonEmpty(id) && nonEmpty(briefing->crID()) && nonEmpty(briefing->serverPath()))
                    id = *briefing->crID() + "-" + *briefing->serverPath();
                if (!nonEmpty(id)) continue;
                entries.push_back({*id, briefing->objectID(), briefing->isUUpdate().value_or(false)});
            }
        });
        for (const Entry& entry : entries) {
            self->m_queries.execute(kSelectById, {{"id", Value(entry.id)}}, *self->m_queue,
                                    [weak, objectID = entry.objectID,
                                     isUUpdate = entry.isUUpdate](base::Result<docstore::QueryResult> found) {
                                        auto self = weak.lock();
                                        // A failed read is tried again after the next run.
                                        if (!self || !found) return;
                                        // An update package lives inside its full package:
                                        // none is inserted for it.
                                        if (found->empty() && isUUpdate) return;
                                        self->reconcileBriefing(objectID, *found);
                                    });
        }
    });
}

void CRPeerBriefingCollection::reconcileBriefing(const store::ObjectID& objectID, const docstore::QueryResult& found) {
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    bool publishAfterSave = false;
    std::vector<Briefing*> republish;
    std::vector<std::string> warnAbout;
    std::optional<Value::Map> missingDocument;
    child->performAndWait([&] {
        auto object = child->existingObjectWithID(objectID);
        auto* briefing = object ? dynamic_cast<Briefing*>(*object) : nullptr;
        if (!briefing) return;
        if (!ensureDocumentId(*briefing)) return;
        if (found.empty()) {
            // An active version the collection lacks is announced as changed
            // now, in the document inserted too: the publish may find that one.
            if (briefing->stateText() == std::string("2") || briefing->stateText() == std::string("3")) {
                briefing->setStateChangeDate(base::Date::now());
                publishAfterSave = true;
            }
            missingDocument = makeDocument(*briefing);
        } else {
            const Value::Map& document = found[0].value();
            const std::string changer = textOf(document, "stateChangedByUser");
            auto peerDate =
                CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(textOf(document, "stateChangedDate"));
            const bool peerNamesChangerLocalNone = !changer.empty() && !briefing->stateChangedByUser();
            const CRPeerVersionRules rules(document, m_services.deviceName());
            if (!peerNamesChangerLocalNone && !optionalDateIsGreater(peerDate, briefing->stateChangeDate())) {
                LOG_DEBUG("[PeerStore] After the run: %@ is published, its change being later than the document's %@",
                          textOf(document, "_id"), stateOf(document));
                publishAfterSave = true; // this device's change is the later one
            } else if (rules.shouldKeepLocalActiveVersion(*briefing, *child)) {
                LOG_DEBUG("[PeerStore] After the run: %@ is published, its active version being later",
                          textOf(document, "_id"));
                publishAfterSave = true; // the active version here is later than the peer's
            } else {
                LOG_DEBUG("[PeerStore] After the run: %@ takes its document", textOf(document, "_id"));
                applyPeerDocument(document, {briefing}, *child, republish, warnAbout);
            }
        }
        if (auto saved = m_services.persistency->saveChildContext(child); !saved) {
            LOG_INFO("[PeerStore] Could not keep a briefing reconciled with its document: %@",
                     saved.error().localizedDescription());
            publishAfterSave = false;
            republish.clear();
            warnAbout.clear();
            missingDocument.reset();
            return;
        }
        for (Briefing* briefing : republish) m_publisher->publish(briefing->objectID());
    });
    if (missingDocument)
        m_queries.execute(kInsert, {{"doc", Value(std::move(*missingDocument))}}, *m_queue,
                          [](base::Result<docstore::QueryResult> inserted) {
                              if (!inserted)
                                  LOG_INFO("error adding ditto for briefing: %@", inserted.error().localizedDescription());
                          });
    if (publishAfterSave) m_publisher->publish(objectID);
    std::weak_ptr<CRPeerBriefingCollection> weak = weak_from_this();
    for (const std::string& crID : warnAbout)
        base::DispatchQueue::main().async([weak, crID] {
            if (auto self = weak.lock()) self->showNewerVersionWarning(crID);
        });
}

void CRPeerBriefingCollection::showNewerVersionWarning(const std::string& crID) {
    if (crID.empty() || !m_services.showAlert) return;
    const base::Date now = base::Date::now();
    auto last = m_lastWarningByCrID.find(crID);
    if (last != m_lastWarningByCrID.end() && now.timeIntervalSince(last->second) < kNewerVersionWarningInterval)
        return;
    m_lastWarningByCrID[crID] = now;
    m_services.showAlert(base::localized("Attention"),
                         base::localized("A newer briefing version is being used on another device. Please "
                                         "synchronize the briefing module or have the latest version transferred "
                                         "from the other device."));
}

} // namespace corvane
