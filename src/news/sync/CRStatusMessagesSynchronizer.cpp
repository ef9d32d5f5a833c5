/*
 * Fetches the server's message list over HTTP and makes the stored Message records match it. A run
 * gets an access token, builds the request, checks the reply, then merges and saves in a fresh
 * context before it tells the listener and calls the completion. The merge itself neither saves
 * nor locks; its caller in the fetch does both, so an import that fails part-way is dropped with
 * its context. The list is taken as complete: what it doesn't name is deleted, which is why a
 * reply must pass validation and parsing before any record is touched.
 */
#include "news/sync/CRStatusMessagesSynchronizer.h"

#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/URLComponents.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "news/model/Message.h"
#include "news/model/MessageAttachment.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace corvane {

namespace {

using json = nlohmann::json;

base::Error messagesError(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Read Metadata Error"), reason);
}

// The pointer leads into `object`, so it is good only while the parsed document lives. A member
// that is null, a number or any other non-string counts as absent.
const json* stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

} // namespace

base::Result<void> CRStatusMessagesSynchronizer::Services::verify() const {
    return base::RequiredMembers(kClassName, "The status-message synchroniser was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .result();
}

// The services are verified before the object exists, so the constructor can rely on the required
// ones being set.
base::Result<std::shared_ptr<CRStatusMessagesSynchronizer>> CRStatusMessagesSynchronizer::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return adopt(new CRStatusMessagesSynchronizer(std::move(services)));
}

// The base is initialised before `m_services`, so preferences and transfer are read before the
// move empties `services`.
CRStatusMessagesSynchronizer::CRStatusMessagesSynchronizer(Services services)
    : CRSynchronizer(services.preferences, services.transfer), m_services(std::move(services)) {}

std::optional<std::string> CRStatusMessagesSynchronizer::serviceURL() const {
    auto endpoint = m_services.transfer.currentEndpoint();
    if (endpoint.isEmpty()) return std::nullopt;
    return CRRequestBuilder::prependServiceNameToURLWithTenant(kServiceName, endpoint.baseURL, endpoint.tenant);
}

std::optional<net::URLRequest> CRStatusMessagesSynchronizer::metadataRequest(const std::string& token) const {
    auto host = serviceURL();
    if (!host) return std::nullopt;
    auto url = base::URLComponents::fromString(*host);
    if (!url) return std::nullopt;
    // The slash is added only when missing: a base path "/a" and a base path "/a/" both give
    // "/a/notifications", and an empty path gives "/notifications".
    std::string path = url->percentEncodedPath();
    if (path.empty() || path.back() != '/') path += "/";
    if (!url->setPercentEncodedPath(path + "notifications")) return std::nullopt;
    auto request = authorizedRequest(token);
    request.setURL(url->string());
    return request;
}

void CRStatusMessagesSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(
    CRSynchronizerProgressHandler progress, CRSynchronizerCompletionHandler completion) {
    // The callback holds `self`, which keeps the synchroniser alive until the token answer
    // arrives. This needs an object already owned by a shared_ptr, as `create` returns it.
    auto self = std::static_pointer_cast<CRStatusMessagesSynchronizer>(shared_from_this());
    withAccessToken([self, progress = std::move(progress),
                     completion = std::move(completion)](base::Result<std::string> token) mutable {
        if (!token.ok()) {
            self->setError(token.error());
            return completion(token.error());
        }
        self->fetchList(*token, std::move(progress), std::move(completion));
    });
}

void CRStatusMessagesSynchronizer::fetchList(const std::string& token, CRSynchronizerProgressHandler progress,
                                             CRSynchronizerCompletionHandler completion) {
    auto request = metadataRequest(token);
    if (!request) return completion(messagesError(base::localized("Cannot create request")));
    if (progress) progress(base::localized("loading metadata.."));
    auto self = std::static_pointer_cast<CRStatusMessagesSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [self, completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        // Checked before the body is read, so the body of a failed reply can't be taken for a list
        // and cause deletions.
        if (auto error = response->validationError()) {
            self->setError(error);
            return completion(error);
        }
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(self->m_services.coordinator);
        // Starts as an error, so only a merge that really ran and succeeded gets past the check
        // below.
        base::Result<ImportSummary> imported = messagesError("not read");
        std::optional<base::Error> saveError;
        // One merge at a time: two checks side by side would each insert a new message.
        static std::mutex importMutex;
        {
            // The lock is static, hence shared by all instances, and covers fetch, merge and save
            // together. Released before the save, it would let the next merge fetch without seeing
            // the new records.
            std::lock_guard importing(importMutex);
            context->performAndWait([&] {
                imported = importMessages(response->data().value_or(base::Data{}), *context);
                // A failed import may already have inserted records into the context; leaving out
                // the save discards them.
                if (imported.ok() && context->hasChanges())
                    if (auto saved = context->save(); !saved.ok()) saveError = saved.error();
            });
        }
        if (!imported.ok()) {
            LOG_ERROR("[StatusMessages] %@", imported.error().debugDescription());
            self->setError(imported.error());
            return completion(imported.error());
        }
        if (saveError) {
            self->setError(saveError);
            return completion(saveError);
        }
        for (const auto& skipped : imported->skipped) LOG_WARN("[StatusMessages] %@", skipped);
        // `updated` counts every known message the list names, even one whose text stayed the
        // same, so the listener may be called when nothing visible changed.
        if ((imported->inserted || imported->updated || imported->deleted) && self->m_services.messagesChanged)
            self->m_services.messagesChanged();
        completion(std::nullopt);
    });
}

// Accepts a bare array or an object with a "notifications" array. An empty body is an error and
// changes nothing, whereas a valid empty array deletes every stored message.
base::Result<CRStatusMessagesSynchronizer::ImportSummary> CRStatusMessagesSynchronizer::importMessages(
    const base::Data& reply, store::ManagedObjectContext& context) {
    const std::string_view text = base::textView(reply);
    if (text.size() > kMaxJsonBytes) return messagesError("The message list is too large.");
    auto parsed = base::parseJSON(text, kMaxJsonDepth);
    if (!parsed) return messagesError(base::localized("JSON file could not be parsed"));
    const json* list = nullptr;
    if (parsed->is_array())
        list = &*parsed;
    else if (parsed->is_object() && parsed->contains("notifications") && (*parsed)["notifications"].is_array())
        list = &(*parsed)["notifications"];
    if (!list) return messagesError("The message list has no \"notifications\".");

    auto stored = context.fetchObjectsForEntityNameWithPredicate(Message::kEntityName);
    if (!stored.ok()) return stored.error();
    // One record per id: a second record of an id goes with the unlisted ones.
    std::map<std::string, Message*> byID;
    // `emplace` keeps the first record of an id. Records without an id share the key "", which no
    // entry can match because empty ids are skipped below, so they are deleted at the end.
    for (auto* object : *stored)
        if (auto* message = dynamic_cast<Message*>(object)) byID.emplace(message->crUIID().value_or(""), message);

    ImportSummary summary;
    std::set<const Message*> kept;
    std::size_t index = 0;
    for (const auto& entry : *list) {
        // Counted before any check, so the number in a skip note is the entry's place in the list,
        // starting at 1.
        ++index;
        if (!entry.is_object()) continue;
        const json* id = stringMember(entry, "id");
        const json* created = stringMember(entry, "createdAt");
        const json* body = stringMember(entry, "message");
        if (!id || id->get<std::string>().empty() || !created || !body) {
            summary.skipped.push_back("message " + std::to_string(index) + " lacks \"id\", \"createdAt\" or \"message\"");
            continue;
        }
        const std::string messageID = id->get<std::string>();
        Message* message = nullptr;
        if (auto it = byID.find(messageID); it != byID.end()) message = it->second;
        // New records join `byID` too, so this also catches an id repeated within one list. With
        // "b" stored, the list a, a, b gives one inserted, one skipped and one updated.
        if (message && kept.count(message)) {
            summary.skipped.push_back("message \"" + messageID + "\" is listed twice; the first is kept");
            continue;
        }
        const json* title = stringMember(entry, "title");
        // For a known message only text and title are rewritten below; its new and hidden flags,
        // creation date, type and attachments stay as stored.
        if (message) {
            ++summary.updated;
        } else {
            message = context.insertNewObject<Message>(Message::kEntityName);
            if (!message) return messagesError("A message record could not be made.");
            message->setCrUIID(messageID);
            message->setIsNew(true);
            message->setIsHidden(false);
            // When the first conversion yields nothing, the server's text is passed on unchanged.
            message->setCreated(CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(
                CRDateFormatter::synchronizerDateFormatter(created->get<std::string>()).value_or(created->get<std::string>())));
            message->setType(Message::kTypeServerStatus);
            byID.emplace(messageID, message);
            ++summary.inserted;
            // "attachments" maps each guid to its type. An unusable pair is dropped without a
            // note, and the message is kept.
            if (auto attachments = entry.find("attachments"); attachments != entry.end() && attachments->is_object())
                for (const auto& [guid, kind] : attachments->items()) {
                    if (guid.empty() || !kind.is_string()) continue;
                    auto* attachment = context.insertNewObject<MessageAttachment>(MessageAttachment::kEntityName);
                    if (!attachment) continue;
                    attachment->setGuid(guid);
                    attachment->setType(kind.get<std::string>());
                    attachment->setMessage(message);
                }
        }
        message->setText(body->get<std::string>());
        // A missing title is stored as empty, which also clears an earlier one.
        message->setTitle(title ? title->get<std::string>() : std::string());
        kept.insert(message);
    }
    // `stored` was fetched before the inserts, so it holds only older records. With two records of
    // "a" and one of "b" stored, a list naming just "a" updates the first "a" and deletes the
    // other two.
    for (auto* object : *stored) {
        auto* message = dynamic_cast<Message*>(object);
        if (!message || kept.count(message)) continue;
        (void)context.deleteObject(message);
        ++summary.deleted;
    }
    return summary;
}

} // namespace corvane
