/*
 * Sends briefings to the server one after another, and can activate one there. For an item the
 * chain uploads the package, links the returned file guid as a version, finalises that version and
 * archives the local briefing. The link result is saved before finalising, so a later call can
 * resume there. A shared Run carries the queue and the current item's values through the
 * asynchronous steps; endItem records a failure and moves on, and the completion follows the last
 * item. The transfer manager in use sits in a mutex-guarded member, where cancel reaches it.
 */
#include "briefings/sync/CRBriefingSynchronizerUpload.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RegularExpression.h"
#include "base/RequiredMembers.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRDataUploadOperation.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServiceRequests.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

using json = nlohmann::json;

// Builds the error for failures found on this side: a localised description shared by them all,
// with the particular cause as the failure reason. next joins these reasons when several items
// fail.
base::Error uploadError(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Briefing upload error"), reason);
}

// The member "guid" of a JSON object reply when it is a non-empty string.
std::optional<std::string> guidOf(const std::shared_ptr<CRResponse>& response) {
    const auto& data = response->data();
    if (!data) return std::nullopt;
    // The reply is parsed under the nesting limit of the metadata replies. A missing body, text
    // that is not JSON and a top-level array all give no guid, as do {"guid": 7} and {"guid": ""},
    // so callers have one case to handle.
    auto parsed = base::parseJSON(base::textView(*data), CRBriefingSynchronizer::kMaxJsonDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("guid");
    if (it == parsed->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

// What one call carries from step to step.
struct CRBriefingSynchronizerUpload::Run {
    std::vector<Item> items;
    // Position of the current item. endItem alone advances it, so a step must read items[index]
    // before calling endItem.
    std::size_t index = 0;
    std::shared_ptr<store::ManagedObjectContext> context;
    Progress progress;
    // Moved out of the run before next calls it, so the run no longer holds the callback or what
    // it captured.
    Completion completion;
    // The bearer of the chain's requests, handed out as it starts.
    std::string token;
    // One entry per failed item, in queue order; empty at the end means that the whole call
    // succeeded.
    std::vector<base::Error> errors;
    // The values of the briefing of the moment, read on its context.
    std::string crID, guid, revisionText, comment, definitionVersionGuid;
    // Kept beside revisionText because the two requests treat a missing revision differently:
    // linking sends an empty string, finalising sends JSON null.
    std::optional<std::string> revision;
    // `found` tells a briefing that was read from one no longer in the store; `linked` lets the
    // chain skip the upload and link steps.
    bool isUpdate = false, linked = false, found = false;
};

// isNetworkSatisfied is required because activateBriefing calls it without testing it first.
base::Result<void> CRBriefingSynchronizerUpload::Services::verify() const {
    return base::RequiredMembers("CRBriefingSynchronizerUpload", "The briefing upload was made without")
        .require(preferences, "preferences")
        .require(transfer.endpoint, "transfer.endpoint")
        .require(isNetworkSatisfied, "isNetworkSatisfied")
        .result();
}

// Hands out a shared_ptr because the asynchronous steps call shared_from_this, which needs an
// object already owned by one. Missing services are reported here, before any object exists.
base::Result<std::shared_ptr<CRBriefingSynchronizerUpload>> CRBriefingSynchronizerUpload::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRBriefingSynchronizerUpload>(new CRBriefingSynchronizerUpload(std::move(services)));
}

CRBriefingSynchronizerUpload::CRBriefingSynchronizerUpload(Services services) : m_services(std::move(services)) {}

// Looks for a bracketed number in the failure reason and compares it, brackets included, with the
// known code. The first such number decides: in a reason like "[12] failed after [34]", "[12]" is
// compared and "[34]" is ignored. A reason without one counts as an ordinary error.
bool CRBriefingSynchronizerUpload::isAlreadyFinalized(const base::Error& error) {
    static const auto bracketed = base::RegularExpression::create(R"(\[[0-9]+\])");
    if (!bracketed) return false;
    auto match = bracketed->firstMatch(error.failureReason());
    return match && match->group(0) == std::optional<std::string>(kAlreadyFinalizedCode);
}

// ---- requests

std::optional<std::string> CRBriefingSynchronizerUpload::serviceURL(const std::vector<std::string>& path) const {
    // The token is left empty because just the address is built here; the request builders add the
    // bearer afterwards.
    return requests(std::string()).hostURL(CRBriefingSynchronizer::kServiceName, path);
}

// Made anew for each use, so the endpoint is read at that moment and not fixed when this object is
// created.
CRServiceRequests CRBriefingSynchronizerUpload::requests(const std::string& token) const {
    return CRServiceRequests(m_services.preferences, m_services.transfer.currentEndpoint(), token);
}

std::optional<net::URLRequest> CRBriefingSynchronizerUpload::linkRequest(const std::string& crID, bool isUpdate,
                                                                         const std::string& revision,
                                                                         const std::string& comment,
                                                                         const std::string& fileGuid,
                                                                         const std::string& token) const {
    auto url = serviceURL({"briefings", crID, "versions", "linked-file"});
    if (!url) return std::nullopt;
    // `isUpdate` chooses the package type, "update" or "full". The file guid ties this version to
    // the package uploaded in the step before.
    json body{{"package_type", isUpdate ? "update" : "full"},
              {"revision", revision},
              {"comment", comment},
              {"file_guid", fileGuid}};
    // With the replace handler, invalid UTF-8 in a comment or revision becomes a replacement
    // character. The default handler would throw from dump. The same holds for the finalisation
    // body.
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto request = requests(token).bearerRequest(*url);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    request.setHTTPBody(base::Data(text.begin(), text.end()));
    return request;
}

std::optional<net::URLRequest> CRBriefingSynchronizerUpload::finalizeRequest(
    const std::string& crID, const std::string& definitionVersionGuid, const std::string& briefingVersionGuid,
    const std::optional<std::string>& revision, const std::string& token) const {
    auto url = serviceURL({"briefings", crID, "finalize"});
    if (!url) return std::nullopt;
    // The two guids travel in the query and just the revision in the body. Adding the query can
    // fail too, hence the second test of `url`.
    url = CRSynchronizer::urlWithQueryItems(
        *url, {{"definitionversionguid", definitionVersionGuid}, {"briefingversionguid", briefingVersionGuid}});
    if (!url) return std::nullopt;
    // A revision of "3" gives {"revision":"3"}; none gives {"revision":null}, so the member is
    // present either way.
    json body{{"revision", revision ? json(*revision) : json(nullptr)}};
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto request = requests(token).bearerRequest(*url);
    request.setHTTPMethod("PUT");
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    request.setHTTPBody(base::Data(text.begin(), text.end()));
    return request;
}

std::optional<net::URLRequest> CRBriefingSynchronizerUpload::activateRequest(
    const std::string& crID, const std::string& definitionVersionGuid, const std::string& briefingVersionGuid,
    const std::string& token) const {
    auto url = serviceURL({"briefings", crID, "activate"});
    if (!url) return std::nullopt;
    url = CRSynchronizer::urlWithQueryItems(
        *url, {{"definitionversionguid", definitionVersionGuid}, {"briefingversionguid", briefingVersionGuid}});
    if (!url) return std::nullopt;
    auto request = requests(token).bearerRequest(*url);
    request.setHTTPMethod("PUT");
    // No content, but a body of length 0: the transfer then sends
    // "Content-Length: 0" rather than waiting for bytes to upload.
    request.setHTTPBody(base::Data{});
    return request;
}

// ---- the chain

void CRBriefingSynchronizerUpload::cancel() {
    std::shared_ptr<CRDataTransferManager> manager;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but cancelled after it: ending a transfer may run its block,
        // which calls releaseManager and locks the same mutex. With no transfer under way the
        // pointer is null and nothing happens.
        manager = std::move(m_dataTransferManager);
    }
    if (manager) manager->cancelAll();
}

// The kept manager holds its transfers' blocks, and they hold this object to
// go on with the chain: the manager is let go when its transfer answers (or
// on cancel), so that nothing holds this object once its owner lets go.
void CRBriefingSynchronizerUpload::keepManager(const std::shared_ptr<CRDataTransferManager>& manager) {
    std::lock_guard lock(m_mutex);
    m_dataTransferManager = manager;
}

// Clears the member just when it still holds the given manager, so a late answer from an earlier
// transfer cannot drop the manager of a newer one. `released` is declared before the lock guard
// and therefore destroyed after it, which keeps the manager's destructor out of the locked
// section.
void CRBriefingSynchronizerUpload::releaseManager(const std::weak_ptr<CRDataTransferManager>& manager) {
    std::shared_ptr<CRDataTransferManager> released; // let go outside the lock
    std::lock_guard lock(m_mutex);
    if (m_dataTransferManager == manager.lock()) released = std::move(m_dataTransferManager);
}

void CRBriefingSynchronizerUpload::send(const net::URLRequest& request,
                                        base::OnceCallback<void(std::shared_ptr<CRResponse>)> done) {
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    keepManager(manager);
    // The block captures the manager weakly, since the manager holds the block and a strong
    // capture would keep both alive in a cycle. The strong `self` keeps this object alive until
    // the answer arrives.
    manager->addWithRequestCompletionBlock(
        request, [self = shared_from_this(), weakManager = std::weak_ptr<CRDataTransferManager>(manager),
                  done = base::shareOnce(std::move(done))](std::shared_ptr<CRResponse> response) {
            // Released before `done` runs, because `done` may start the next step, which keeps a
            // manager of its own.
            self->releaseManager(weakManager);
            done(std::move(response));
        });
}

void CRBriefingSynchronizerUpload::uploadBriefings(std::vector<Item> items,
                                                   std::shared_ptr<store::ManagedObjectContext> context,
                                                   Progress progress, Completion completion) {
    auto run = std::make_shared<Run>();
    run->items = std::move(items);
    run->context = std::move(context);
    run->progress = std::move(progress);
    run->completion = std::move(completion);
    // Without a context no briefing can be read, so the call ends here, before a token is asked
    // for.
    if (!run->context) {
        if (run->completion) run->completion(uploadError("The briefings' store is not open."));
        return;
    }
    // The chain's requests carry the token of the moment; the file upload
    // asks the token source itself.
    auto self = shared_from_this();
    CRAccessTokenSource::tokenForRequest(m_services.transfer.tokenSource, [self, run](base::Result<std::string> token) {
        // A missing token ends the whole call with that one error; no item is tried and none is
        // recorded as failed.
        if (!token.ok()) {
            auto completion = std::move(run->completion);
            if (completion) completion(token.error());
            return;
        }
        run->token = *token;
        self->next(run);
    });
}

// Starts the item at `index`, or reports once the queue is done. An empty queue gets here with
// index 0 of 0 and completes without an error.
void CRBriefingSynchronizerUpload::next(std::shared_ptr<Run> run) {
    if (run->index >= run->items.size()) {
        auto completion = std::move(run->completion);
        if (!completion) return;
        if (run->errors.empty()) return completion(std::nullopt);
        // One report for the call: the first error, naming all of them.
        base::Error first = run->errors.front();
        // A single error is passed on unchanged. With several, the first one's domain, code and
        // description stay and the reasons are joined by line breaks, an empty reason being
        // replaced by that error's description: reasons "A" and "", the second described as "B",
        // give "A" and "B" on two lines.
        if (run->errors.size() > 1) {
            std::string all;
            for (const auto& e : run->errors)
                all += (all.empty() ? "" : "\n") + (e.failureReason().empty() ? e.localizedDescription() : e.failureReason());
            first = base::Error(first.domain(), first.code(), first.localizedDescription(), all);
        }
        return completion(first);
    }
    const Item& item = run->items[run->index];
    // The run is reused for the next item, so the flag must be cleared before the lookup;
    // otherwise a deleted briefing would pass as found, with the previous item's values.
    run->found = false;
    // Model objects are read on their context's queue and their values copied into the run, so
    // later steps need no model object. The call waits, which makes the captures by reference
    // valid.
    run->context->performAndWait([&] {
        auto object = run->context->existingObjectWithID(item.briefingID);
        auto* briefing = object.ok() ? dynamic_cast<Briefing*>(*object) : nullptr;
        if (!briefing) return;
        run->found = true;
        run->crID = briefing->crID().value_or("");
        run->guid = briefing->guid().value_or("");
        run->revision = briefing->revision();
        run->revisionText = run->revision.value_or("");
        run->comment = briefing->comment().value_or("");
        run->isUpdate = briefing->isUUpdate().value_or(false);
        // The status alone is not enough: finalising needs the version's guid, so a linked
        // briefing without one goes through the upload again.
        run->linked = briefing->serverStatus() == std::optional<std::string>(kServerStatusLinked) && !run->guid.empty();
        auto* definition = briefing->briefingDefinition();
        run->definitionVersionGuid = definition ? definition->versionGuid().value_or("") : std::string();
    });
    if (!run->found) return endItem(run, uploadError("The briefing to upload is no longer there."));
    if (run->crID.empty()) return endItem(run, uploadError("The briefing has no server id."));
    // Linked before: only the finalisation is left.
    if (run->linked) return finalize(run);
    uploadFile(run);
}

void CRBriefingSynchronizerUpload::uploadFile(std::shared_ptr<Run> run) {
    const Item& item = run->items[run->index];
    auto url = serviceURL({"file-upload"});
    if (!url) return endItem(run, uploadError("No server URL is set."));
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    keepManager(manager);
    // Without a given name the last path component is used: "/tmp/a/pack.zip" is sent as
    // "pack.zip".
    const std::string name = item.fileName.empty() ? std::filesystem::path(item.filePath).filename().string() : item.fileName;
    auto self = shared_from_this();
    // The request takes the token source's token of the moment.
    manager->multiPartFormDataRequestWithUrlForUploadFileName(
        *url, item.filePath, name, std::nullopt,
        [self, run, weakManager = std::weak_ptr<CRDataTransferManager>(manager)](base::Result<net::URLRequest> request) {
            // The manager may be gone by now, since cancel takes it out of the member; the item
            // then ends as "the transfer was ended" even if the request was built.
            auto manager = weakManager.lock();
            if (!request.ok() || !manager) {
                self->releaseManager(weakManager);
                // No token: the sign-in's own error says why.
                if (!request.ok() && request.error().domain() == CRAccessTokenSource::unavailableError().domain())
                    return self->endItem(run, request.error());
                return self->endItem(run, uploadError("The package of briefing " + run->crID + " cannot be read: " +
                                                      (request.ok() ? std::string("the transfer was ended")
                                                                    : request.error().failureReason())));
            }
            self->sendFile(run, manager, std::move(*request));
        });
}

void CRBriefingSynchronizerUpload::sendFile(std::shared_ptr<Run> run, std::shared_ptr<CRDataTransferManager> manager,
                                            net::URLRequest request) {
    auto self = shared_from_this();
    // Copied out because the progress block can run while the chain holds no reference to the
    // item; the caller uses it to tell which briefing the byte counts belong to.
    const store::ObjectID id = run->items[run->index].briefingID;
    base::Data body = request.httpBody().value_or(base::Data{});
    manager->uploadDataOperation(
        request, std::move(body), nullptr,
        [run, id](std::int64_t sent, std::int64_t total, std::int64_t expected) {
            if (run->progress) run->progress(id, sent, total, expected);
        },
        [self, run, weakManager = std::weak_ptr<CRDataTransferManager>(manager)](std::shared_ptr<CRResponse> response) {
            self->releaseManager(weakManager);
            // The reply is validated first, so a refusal is reported with the server's error and
            // not as a missing guid.
            if (auto error = response->validationError()) return self->endItem(run, error);
            auto fileGuid = guidOf(response);
            if (!fileGuid) return self->endItem(run, uploadError("The file upload's reply has no guid."));
            self->link(run, *fileGuid);
        });
}

// Makes the uploaded file a version of the briefing. The guid in this reply names the version and
// is the one finalize needs; `fileGuid` names just the uploaded package.
void CRBriefingSynchronizerUpload::link(std::shared_ptr<Run> run, std::string fileGuid) {
    auto request = linkRequest(run->crID, run->isUpdate, run->revisionText, run->comment, fileGuid, run->token);
    if (!request) return endItem(run, uploadError("No link request can be made for briefing " + run->crID + "."));
    auto self = shared_from_this();
    send(*request, [self, run](std::shared_ptr<CRResponse> response) {
        if (auto error = response->validationError()) return self->endItem(run, error);
        auto guid = guidOf(response);
        // Without the new version's guid nothing can be finalised: the
        // briefing stays finalised on the device and is sent again.
        if (!guid) return self->endItem(run, uploadError("The server linked the package but named no version."));
        const Item& item = run->items[run->index];
        std::optional<base::Error> saveError;
        run->context->performAndWait([&] {
            auto object = run->context->existingObjectWithID(item.briefingID);
            auto* briefing = object.ok() ? dynamic_cast<Briefing*>(*object) : nullptr;
            if (!briefing) return;
            briefing->setGuid(*guid);
            // Guid and status are saved together, before finalising. If the finalisation fails,
            // the next upload finds both and goes straight to finalize, without sending the
            // package or creating a version a second time.
            briefing->setServerStatus(std::string(kServerStatusLinked));
            if (auto saved = run->context->save(); !saved.ok()) saveError = saved.error();
        });
        // An unsaved link stops the item here, so the server's version is not finalised while the
        // store knows nothing of it.
        if (saveError) return self->endItem(run, saveError);
        run->guid = *guid;
        run->linked = true;
        self->finalize(run);
    });
}

// Reached from link, or directly from next for a briefing linked in an earlier call. Both paths
// need run->guid to hold the linked version's guid.
void CRBriefingSynchronizerUpload::finalize(std::shared_ptr<Run> run) {
    if (run->definitionVersionGuid.empty())
        return endItem(run, uploadError("Briefing " + run->crID +
                                        " has no definition version: it was linked but cannot be finalised."));
    auto request = finalizeRequest(run->crID, run->definitionVersionGuid, run->guid, run->revision, run->token);
    if (!request) return endItem(run, uploadError("No finalisation can be asked for briefing " + run->crID + "."));
    auto self = shared_from_this();
    send(*request, [self, run](std::shared_ptr<CRResponse> response) {
        auto error = response->validationError();
        // The server may have finalised the version although an earlier answer never arrived or
        // the local save failed. Treating this reply as success lets the local briefing be
        // archived, where an error would repeat on each new attempt.
        if (error && isAlreadyFinalized(*error)) error.reset();
        if (error) return self->endItem(run, error);
        const Item& item = run->items[run->index];
        std::optional<base::Error> saveError;
        run->context->performAndWait([&] {
            auto object = run->context->existingObjectWithID(item.briefingID);
            auto* briefing = object.ok() ? dynamic_cast<Briefing*>(*object) : nullptr;
            if (!briefing) return;
            briefing->changeBriefingState(BriefingState::Archived);
            // Clearing the status ends the resumable state; left as linked, a later upload of this
            // briefing would skip its package and finalise the old version.
            briefing->setServerStatus(std::nullopt);
            if (auto saved = run->context->save(); !saved.ok()) saveError = saved.error();
        });
        LOG_INFO("[BriefingSync] briefing %@ uploaded and finalised", run->crID);
        self->endItem(run, saveError);
    });
}

// Each path of an item ends here, exactly once: a second call would skip the next item. A failure
// is recorded and does not stop the queue.
void CRBriefingSynchronizerUpload::endItem(std::shared_ptr<Run> run, std::optional<base::Error> error) {
    if (error) {
        LOG_ERROR("[BriefingSync] upload of briefing %@ failed: %@", run->crID, error->debugDescription());
        run->errors.push_back(*error);
    }
    ++run->index;
    next(run);
}

// ---- activation

void CRBriefingSynchronizerUpload::activateBriefing(const store::ObjectID& briefingID,
                                                    std::shared_ptr<store::ManagedObjectContext> context,
                                                    Completion completion) {
    // Checked before the store is read or a token asked for, so being offline is reported at once
    // with its own message.
    if (!m_services.isNetworkSatisfied())
        return completion(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                      base::localized("No Internet connectivity")));
    std::string crID, definitionVersion, versionGuid;
    if (context)
        context->performAndWait([&] {
            auto object = context->existingObjectWithID(briefingID);
            auto* briefing = object.ok() ? dynamic_cast<Briefing*>(*object) : nullptr;
            if (!briefing) return;
            crID = briefing->crID().value_or("");
            if (auto* definition = briefing->briefingDefinition()) definitionVersion = definition->versionGuid().value_or("");
            auto merged = briefing->mergedFromBriefings();
            // When briefings were merged into this one, the guid of the last in the list is
            // activated, not the briefing's own: guids "a" and "b" give "b". An empty list falls
            // back to the briefing itself.
            versionGuid = merged.empty() ? briefing->guid().value_or("") : merged.back()->guid().value_or("");
        });
    // A trial build with an empty token, its result thrown away: it shows whether the address can
    // be made before a token is requested. A briefing that was not found leaves versionGuid empty
    // and ends here too.
    if (!activateRequest(crID, definitionVersion, versionGuid, std::string()) || versionGuid.empty())
        return completion(uploadError("No activation can be asked for this briefing."));
    auto self = shared_from_this();
    CRAccessTokenSource::tokenForRequest(
        m_services.transfer.tokenSource,
        [self, crID, definitionVersion, versionGuid, completion = std::move(completion)](
            base::Result<std::string> token) mutable {
            // The values were copied from the store beforehand, so this callback touches no model
            // object. The request is built again because the trial one had no bearer. The server's
            // answer goes straight to the completion, and the local briefing is left unchanged.
            if (!token.ok()) return completion(token.error());
            auto request = self->activateRequest(crID, definitionVersion, versionGuid, *token);
            if (!request) return completion(uploadError("No activation can be asked for this briefing."));
            self->send(*request, [completion = std::move(completion)](std::shared_ptr<CRResponse> response) mutable {
                completion(response->validationError());
            });
        });
}

} // namespace corvane
