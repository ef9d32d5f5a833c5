/*
 * Packs the briefings in the finalized state into files and sends them, either through
 * CRBriefingSynchronizerUpload or, on the classic route, one after another. synchronize collects
 * the object IDs, packs on m_context and hands on a shared list of packages. On the classic route
 * uploadClassic and finalizeClassic pass an index along that list until it is used up. A package
 * that fails leaves its error and the next one follows. Each route ends in
 * finalizeSynchronization, which reports the first error kept.
 */
#include "sync/engine/CRSynchronizeBriefingsUpload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingUploadObject.h"
#include "briefings/services/CRFinalizeBriefingOperation.h"
#include "briefings/sync/CRBriefingSynchronizerUpload.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace corvane {

namespace {

base::Error uploadErrorObject() {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                       base::localized("Failed to upload Briefings"));
}

} // namespace

// The network test serves the second-generation route and the log the classic one. Both are
// required, because the route is chosen anew from the preferences in each run.
base::Result<void> CRSynchronizeBriefingsUpload::Services::verify() const {
    return base::RequiredMembers(kClassName, "The briefings upload was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .require(isNetworkSatisfied, "isNetworkSatisfied")
        .require(briefingLog, "briefingLog")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRSynchronizeBriefingsUpload>> CRSynchronizeBriefingsUpload::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto module = std::shared_ptr<CRSynchronizeBriefingsUpload>(new CRSynchronizeBriefingsUpload(std::move(services)));
    module->setPreferences(module->m_services.preferences);
    return module;
}

CRSynchronizeBriefingsUpload::CRSynchronizeBriefingsUpload(Services services) : m_services(std::move(services)) {}

// Upload callbacks may come on other threads, so the test and the set are made under one lock.
void CRSynchronizeBriefingsUpload::keepFirstError(base::Error error) {
    std::lock_guard lock(m_mutex);
    if (!this->error()) setError(std::move(error));
}

// Gives IDs and not records, so that the caller looks each one up again. The list is empty before
// synchronize has made the context, and also when the query fails, which then looks the same as
// nothing to send.
std::vector<store::ObjectID> CRSynchronizeBriefingsUpload::briefingsToSend() {
    std::vector<store::ObjectID> ids;
    if (!m_context) return ids;
    m_context->performAndWait([&] {
        auto found =
            coredata::BriefingQueries::briefingsWithStateInManagedObjectContext(BriefingState::Finalized, *m_context);
        if (!found) return;
        auto list = *found;
        // Oldest state change first: a briefing finalized at 08:00 goes before one of 09:00. A
        // missing date counts as the default date, and equal dates keep the order of the query.
        std::stable_sort(list.begin(), list.end(), [](Briefing* a, Briefing* b) {
            return a->stateChangeDate().value_or(base::Date()) < b->stateChangeDate().value_or(base::Date());
        });
        for (auto* b : list) ids.push_back(b->objectID());
    });
    return ids;
}

void CRSynchronizeBriefingsUpload::synchronize() {
    setReport(base::localized("uploading Briefings"));
    setError(std::nullopt);
    // A refused start also goes through finalizeSynchronization, so the delegate gets its call
    // here too.
    if (!CRSynchronizeModule::canSynchronize()) {
        setError(uploadErrorObject());
        return finalizeSynchronization();
    }
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    // Made before briefingsToSend, which reads the store through it.
    m_context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    m_context->setPersistentStoreCoordinator(m_services.coordinator);
    auto ids = briefingsToSend();
    if (ids.empty()) return finalizeSynchronization();

    // Pack each briefing; one that cannot be packed is left out.
    auto packages = std::make_shared<std::vector<Package>>();
    CRBriefingUploadObject::Naming naming;
    naming.withTLC = m_services.preferences->isBriefingUploadWithTLC();
    naming.userName = m_services.preferences->user().value_or("");
    m_context->performAndWait([&] {
        for (const auto& id : ids) {
            auto object = m_context->existingObjectWithID(id);
            // A record that is gone or is no briefing is passed over without an error.
            auto* briefing = object.ok() ? dynamic_cast<Briefing*>(*object) : nullptr;
            if (!briefing) continue;
            CRBriefingUploadObject upload(m_services.paths, briefing, naming);
            auto path = CRBriefingUploadObject::uploadFilePath(m_services.paths, *briefing);
            // Stands as a failure until the packing replaces it, so a missing path is handled like
            // a failed packing.
            base::Result<void> packed = base::Error("x", 1, "no path");
            if (path) {
                std::error_code ec;
                std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
                packed = briefing->compressWorkingFolderAtPath(m_services.paths, *path);
                if (!packed.ok()) LOG_ERROR("%@", packed.error().debugDescription());
            }
            if (!path || !packed.ok()) {
                LOG_ERROR("Cannot compress eff package of briefing %@", briefing->displayName().value_or(""));
                keepFirstError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Briefing upload error"),
                                           base::localized("Cannot compress eff package")));
                continue;
            }
            Package p;
            p.briefing = id;
            p.filePath = *path;
            p.fileName = CRBriefingUploadObject::uploadFileName(*briefing, naming);
            p.crID = briefing->crID().value_or("");
            p.revision = briefing->revision().value_or("");
            auto* description = briefing->briefingDescription();
            p.imported = description && description->containsImportedBriefings();
            std::error_code ec;
            // If the size cannot be read, file_size returns the largest unsigned value, which
            // becomes -1 here.
            p.size = static_cast<std::int64_t>(std::filesystem::file_size(p.filePath, ec));
            // Without a hash the field is empty, and a reply of more than ten characters can then
            // not match it.
            p.packageHash = sec::md5HexOfFile(p.filePath).valueOr("");
            packages->push_back(std::move(p));
        }
    });
    // When no package could be made the run ends here, with the first packing error if there was
    // one.
    if (packages->empty()) return finalizeSynchronization();

    if (m_services.preferences->isCorvane20()) {
        CRBriefingSynchronizerUpload::Services services;
        services.preferences = m_services.preferences;
        services.transfer = m_services.transfer;
        services.isNetworkSatisfied = m_services.isNetworkSatisfied;
        auto made = CRBriefingSynchronizerUpload::create(services);
        if (!made) {
            keepFirstError(made.error());
            return finalizeSynchronization();
        }
        // Kept in a member so that it lives on while the uploads run.
        m_uploader = *made;
        std::vector<CRBriefingSynchronizerUpload::Item> items;
        for (const auto& p : *packages) items.push_back({p.briefing, p.filePath, p.fileName});
        auto self = std::static_pointer_cast<CRSynchronizeBriefingsUpload>(shared_from_this());
        m_uploader->uploadBriefings(items, m_context, nullptr, [self](std::optional<base::Error> error) {
            if (error) self->keepFirstError(*error);
            self->finalizeSynchronization();
        });
        return;
    }
    uploadClassic(packages, 0);
}

// Handles one package and calls itself with the next index. Of three packages with the second
// imported, 0 is sent, 1 is archived without a transfer, 2 is sent, and index 3 ends the run.
void CRSynchronizeBriefingsUpload::uploadClassic(std::shared_ptr<std::vector<Package>> packages, std::size_t index) {
    if (index >= packages->size()) return finalizeSynchronization();
    const Package& p = (*packages)[index];
    // A briefing that came from a file import has nothing to send.
    if (p.imported) {
        archive(p.briefing);
        return uploadClassic(packages, index + 1);
    }
    std::ifstream in(p.filePath, std::ios::binary);
    base::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed but not at its end, which is what
    // this test catches.
    if (!in.good() && !in.eof()) {
        keepFirstError(base::Error("FileUploadError", -1, "Error", "Cannot upload file"));
        return uploadClassic(packages, index + 1);
    }
    const auto endpoint = m_services.transfer.currentEndpoint();
    CRRequestBuilder builder(*m_services.preferences, endpoint);
    builder.setClassicCredentials(m_services.transfer.classicCredentials);
    // The builder's download request supplies the base; the method, headers and body below turn it
    // into an upload.
    auto request = builder.downloadRequestWithURL(endpoint.urlForPath(CRPreferences::putDataRelativeUrl()));
    request.setHTTPMethod("PUT");
    request.setValueForHTTPHeaderField(p.fileName, "FileName");
    request.setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
    request.setHTTPBody(std::move(bytes));
    auto self = std::static_pointer_cast<CRSynchronizeBriefingsUpload>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    // The block takes the list and the index and looks the package up again, as the reference
    // above ends with this call.
    manager->addWithRequestCompletionBlock(request, [self, packages, index](std::shared_ptr<CRResponse> response) {
        const Package& p = (*packages)[index];
        auto error = response->validationError();
        if (!error) {
            // A short reply is taken; a longer one must be the package's MD5.
            const std::string reply(base::textView(response->data().value_or(base::Data{})));
            // A reply of up to ten characters, such as OK, passes. One of eleven or more is
            // compared, so the 32 hex digits of an MD5 have to match, in upper or lower case.
            if (reply.size() > 10 && !base::asciiEqualsIgnoringCase(reply, p.packageHash))
                error = base::Error("FileUploadError", -2, "Error", "The server stored another file than was sent");
        }
        if (error) {
            LOG_ERROR("Error: failed to upload finalized briefing: %@", p.fileName);
            // The briefing keeps its finalized state, so briefingsToSend finds it again in the
            // next run.
            self->keepFirstError(*error);
            return self->uploadClassic(packages, index + 1);
        }
        self->finalizeClassic(packages, index);
    });
}

void CRSynchronizeBriefingsUpload::finalizeClassic(std::shared_ptr<std::vector<Package>> packages, std::size_t index) {
    const Package& p = (*packages)[index];
    // The classic finalisation request of the briefing screens tells the
    // server and archives the briefing, with its state change in the log
    // and the testing mode's controlled error; the next package goes once
    // it has ended.
    CRFinalizeBriefingOperation::Services services;
    services.preferences = m_services.preferences;
    services.context = mainContext();
    services.endpoint = m_services.transfer.currentEndpoint();
    services.classicCredentials = m_services.transfer.classicCredentials;
    services.log = m_services.briefingLog;
    auto operation = std::make_shared<CRFinalizeBriefingOperation>(std::move(services), p.briefing, p.fileName);
    auto self = std::static_pointer_cast<CRSynchronizeBriefingsUpload>(shared_from_this());
    // The block holds the operation, so it stays alive while it runs and its error can be read at
    // the end. An error here does not stop the chain either.
    operation->setCompletionBlock([self, packages, index, operation] {
        if (auto error = operation->error()) self->keepFirstError(*error);
        self->uploadClassic(packages, index + 1);
    });
    operation->start();
}

std::shared_ptr<store::ManagedObjectContext> CRSynchronizeBriefingsUpload::mainContext() {
    // The lock covers the first use, as transfer callbacks may ask from other threads. Later
    // packages get the same context.
    std::lock_guard lock(m_mutex);
    if (!m_mainContext) {
        // The finalisation reads and archives the briefing on the main
        // thread, in a context of this run over the same store.
        m_mainContext = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        m_mainContext->setPersistentStoreCoordinator(m_services.coordinator);
    }
    return m_mainContext;
}

// Used for imported briefings, which skip the server. The state change and its save happen in one
// block on the context's queue; a failed save is logged and the chain goes on.
void CRSynchronizeBriefingsUpload::archive(const store::ObjectID& id) {
    m_context->performAndWait([&] {
        auto object = m_context->existingObjectWithID(id);
        auto* briefing = object.ok() ? dynamic_cast<Briefing*>(*object) : nullptr;
        if (!briefing) return;
        briefing->changeBriefingState(BriefingState::Archived);
        if (auto saved = m_context->save(); !saved.ok())
            LOG_ERROR("Could not save changes: %@", saved.error().debugDescription());
        LOG_INFO("briefing %@ finalized and archived", briefing->crID().value_or(""));
    });
}

// The state becomes finished with or without an error, so the delegate learns of a failure from
// the error alone. Nothing here holds back a second call, so each path has to come here once and
// then return.
void CRSynchronizeBriefingsUpload::finalizeSynchronization() {
    auto error = this->error();
    setSyncState(CRSyncStateFinished);
    setProgress(1.0);
    notifyDidSynch(error);
}

} // namespace corvane
