/*
 * Brings the stored deployment items in line with the list the server returns. A run goes from
 * synchronize through an asynchronous request to parseReply, then to handleData inside a child
 * context, then to a save of the main context, and ends in finalizeSynchronization. parseReply
 * touches no stored data, so an unreadable reply is turned away before the first deletion. The app
 * entry ID pairs a listed entry with a stored item, and the revision number decides between
 * updating that item and replacing it. The asynchronous steps hold the module weakly, so a run
 * whose module is released stops without a delegate call.
 */
#include "sync/engine/CRSynchronizeApplications.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/XMLDocument.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "weblinks/model/DeploymentItem.h"

namespace corvane {

namespace {

// Without an entry ID this reads every deployment item, otherwise those with that ID. A failed
// read is logged and gives an empty list, which callers see the same way as no match.
std::vector<DeploymentItem*> appsDeploymentItems(store::ManagedObjectContext& context,
                                                 const std::optional<std::string>& entryID) {
    store::FetchRequest request(DeploymentItem::kEntityName);
    if (entryID) (void)request.setPredicateWithFormat("appEntryID==%@", {store::Value(*entryID)});
    std::vector<DeploymentItem*> items;
    auto found = context.executeFetchRequest(request);
    if (!found) {
        LOG_ERROR("Apps: the deployment items could not be read: %@", found.error().debugDescription());
        return items;
    }
    for (auto* o : *found)
        if (auto* item = dynamic_cast<DeploymentItem*>(o)) items.push_back(item);
    // In the order they were made: a listed app updates its oldest item.
    std::sort(items.begin(), items.end(), [](const DeploymentItem* a, const DeploymentItem* b) {
        return store::madeBefore(a->objectID(), b->objectID());
    });
    return items;
}

} // namespace

std::shared_ptr<CRSynchronizeApplications> CRSynchronizeApplications::create(CRPreferences& preferences,
                                                                             CRPersistency& persistency,
                                                                             CRTransferServices services,
                                                                             NewReleaseAlert alert,
                                                                             std::weak_ptr<CRServerStatusManager> statusManager) {
    // The constructor is private, which rules out std::make_shared. The module must be owned by a
    // shared_ptr before synchronize runs, because that calls shared_from_this.
    auto module = std::shared_ptr<CRSynchronizeApplications>(
        new CRSynchronizeApplications(preferences, persistency, std::move(services), std::move(alert)));
    module->m_statusManager = std::move(statusManager);
    module->setPreferences(&preferences);
    return module;
}

// Preferences and persistency are kept as references, so both must outlive the module and the
// callbacks that lock it during a run.
CRSynchronizeApplications::CRSynchronizeApplications(CRPreferences& preferences, CRPersistency& persistency,
                                                     CRTransferServices services, NewReleaseAlert alert)
    : m_preferences(preferences), m_persistency(persistency), m_services(std::move(services)),
      m_alert(std::move(alert)) {}

// The leading number makes the names sort as plain text in display order: '-' comes before the
// digits in ASCII, so "-1 link" precedes "0 policy", and "3 installed", set in addDeploymentItem,
// comes last. Case is ignored, so "In House" gives "1 inhouse".
std::optional<std::string> CRSynchronizeApplications::sectionName(const std::optional<std::string>& type) {
    if (!type) return std::nullopt;
    auto t = base::asciiLowercase(*type);
    if (t == "app link") return std::string("-1 link");
    if (t == "policy") return std::string("0 policy");
    if (t == "in house") return std::string("1 inhouse");
    if (t == "recommended") return std::string("2 recommended");
    return std::nullopt;
}

// In "2024-05-01T10:00:00+02:00" the third character from the end is the offset's colon, and
// removing it leaves "+0200". An offset already written "+0200" has a '2' there and passes
// unchanged.
std::optional<base::Date> CRSynchronizeApplications::installDateFromString(const std::string& text) {
    // The unsigned index size() - 3 below would wrap around for a shorter text.
    if (text.size() < 3) return std::nullopt;
    std::string trimmed = text;
    // "+02:00" -> "+0200": the offset form the pattern reads.
    if (trimmed[trimmed.size() - 3] == ':') trimmed.erase(trimmed.size() - 3, 1);
    auto format = CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ssZ");
    return format.dateFromString(trimmed);
}

base::Result<std::vector<XMLDeploymentItem>> CRSynchronizeApplications::parseReply(const base::Data& data) {
    auto document = base::XMLDocument::parse(base::ByteView(data));
    if (!document) return document.error();
    // Matching on local-name() finds the list at any depth and under any namespace prefix. The
    // case must match here, unlike the entry and field names below, and only the first list found
    // is read.
    auto lists = document->nodesForXPath("//*[local-name()='iPadApps']");
    if (!lists || lists->empty())
        return base::Error(CRPreferences::errorDomain(), -1, base::localized("error sync at applications"),
                           "The reply holds no list of applications");
    std::vector<XMLDeploymentItem> items;
    for (const auto& entry : lists->front().children()) {
        XMLDeploymentItem item;
        // The title is an attribute of the entry, while the other fields are child elements. An
        // entry with another element name still gives an item, but one without a title.
        if (base::asciiLowercase(entry.localName()) == "ipadapp") item.tiPadAppTitle = entry.attribute("Title");
        // A field whose element is absent stays unset, whereas an empty element gives an empty
        // string for the text fields. Unknown names are ignored, and a repeated element overwrites
        // the earlier value.
        for (const auto& child : entry.children()) {
            auto name = base::asciiLowercase(child.localName());
            auto value = child.stringValue();
            if (name == "ipadappid")
                item.tiPadAppID = value;
            else if (name == "applink")
                item.tAppLink = value;
            else if (name == "iconfile")
                item.tIconFile = value;
            else if (name == "updateruntime")
                item.tUpdateRuntime = value;
            else if (name == "revisionno")
                item.tRevisionNo = value;
            else if (name == "ipadapptype")
                item.tiPadAppType = value;
            else if (name == "updatename")
                item.tUpdateName = value;
            else if (name == "bundleversion")
                item.tBundleVersion = value;
            else if (name == "appcomment")
                item.tAppComment = value;
            else if (name == "installdate")
                item.tinstallDate = installDateFromString(value);
            else if (name == "appentryid")
                item.tAppEntryID = value;
            else if (name == "modified")
                item.tModifiedDate = CRDateFormatter::createDateFromString(value);
        }
        // Being installed is derived from the date alone, so an install date that cannot be parsed
        // counts as not installed.
        item.tinstalled = item.tinstallDate.has_value();
        items.push_back(std::move(item));
    }
    return items;
}

void CRSynchronizeApplications::synchronize() {
    LOG_INFO("Start Apps synchronization..");
    if (!canSynchronize()) {
        // A refusal during a running synchronization only tells the delegate. Going through
        // finalizeSynchronization would mark the run in progress as failed and set its progress to
        // 1.0.
        if (syncState() == CRSyncStateRunning) {
            if (auto delegate = this->delegate())
                delegate->synchronizeDidSynchWithError(
                    *this, base::Error("Corvane", -1, base::localized("failed to synch EFB Applications")));
            return;
        }
        return finalizeSynchronization(base::Error("Corvane", -1, base::localized("failed to synch EFB Applications")));
    }
    if (m_preferences.isCorvane20()) return finalizeSynchronization(std::nullopt);

    setReport(base::localized("sync applications"));
    setSyncState(CRSyncStateRunning);
    auto request = CRRequestBuilder(m_preferences, m_services.currentEndpoint())
                       .setClassicCredentials(m_services.classicCredentials)
                       .getUpdatesRequest();
    std::weak_ptr<CRSynchronizeApplications> weak =
        std::static_pointer_cast<CRSynchronizeApplications>(shared_from_this());
    // Moves the end of the run to the main queue, so the state changes and the delegate call
    // happen there whichever thread delivers the response.
    auto finishOnMain = [weak](std::optional<base::Error> error) {
        base::DispatchQueue::main().async([weak, error] {
            if (auto self = weak.lock()) self->finalizeSynchronization(error);
        });
    };
    auto manager = CRRequestManager::create(nullptr, m_services);
    manager->addWithRequestCompletionBlock(request, [weak, finishOnMain](std::shared_ptr<CRResponse> response) {
        auto self = weak.lock();
        if (!self) return;
        if (auto error = response->validationError()) {
            self->setReport(base::localized("error sync at applications"));
            return finishOnMain(error);
        }
        auto items = parseReply(response->data().value_or(base::Data{}));
        if (!items) {
            self->setReport(base::localized("error sync at applications"));
            return finishOnMain(items.error());
        }
        auto context = self->m_persistency.createChildManagedObjectContext();
        if (!context) return finishOnMain(base::Error(CRPreferences::errorDomain(), -1, "The store is not open"));
        base::Result<void> handled;
        // The call blocks until the block has run, so capturing the local result, context and
        // items by reference is valid. A failure returns before the main context is saved.
        context->performAndWait([&] { handled = self->handleData(*context, *items); });
        if (!handled) return finishOnMain(handled.error());
        self->setReport(base::format(base::localized("module %@ has been synchronized").c_str(),
                                     base::localized("CRSynchronizeApplications")));
        // The items reach the store file only with the main context's save;
        // a failed save fails the run.
        base::DispatchQueue::main().async([weak] {
            auto s = weak.lock();
            if (!s) return;
            s->m_persistency.saveContext([weak](base::Result<void> saved) {
                if (auto s2 = weak.lock())
                    s2->finalizeSynchronization(saved ? std::nullopt : std::optional<base::Error>(saved.error()));
            });
        });
    });
}

// Stored A and B against a reply with B and C: B is updated or replaced, C is created and A is
// deleted. The save at the end covers all of these changes together.
base::Result<void> CRSynchronizeApplications::handleData(store::ManagedObjectContext& context,
                                                         const std::vector<XMLDeploymentItem>& items) {
    // The IDs are copied as strings before any entry is applied, because addDeploymentItem may
    // delete entities and pointers kept from this first read could then be stale.
    std::vector<std::string> installed;
    for (auto* item : appsDeploymentItems(context, std::nullopt))
        if (auto id = item->appEntryID()) installed.push_back(*id);
    std::set<std::string> listed;
    for (const auto& item : items) {
        if (item.tAppEntryID) listed.insert(*item.tAppEntryID);
        addDeploymentItem(context, item);
    }
    for (const auto& id : installed) {
        if (listed.count(id)) continue;
        // The fetch is repeated by ID so that every stored item sharing it is removed, not just
        // the oldest.
        for (auto* item : appsDeploymentItems(context, id)) (void)context.deleteObject(item);
    }
    // With nothing changed the save is skipped and the step counts as successful.
    if (!context.hasChanges()) return {};
    return context.save();
}

void CRSynchronizeApplications::addDeploymentItem(store::ManagedObjectContext& context, const XMLDeploymentItem& v) {
    DeploymentItem* entity = nullptr;
    if (v.tAppEntryID) {
        auto found = appsDeploymentItems(context, v.tAppEntryID);
        if (!found.empty()) entity = found.front();
    }
    // Revisions are compared as optional text: "4" against "5" differs, and so does a missing
    // value against a present one. A changed revision discards the old item and builds a new one
    // below; an equal revision keeps the item and updates it in place.
    if (entity && entity->revisionNo() != v.tRevisionNo) {
        auto title = entity->iPadAppTitle().value_or("");
        // The title tested is the stored one, so the alert concerns an item being replaced. The
        // first appearance of the app in the list raises none.
        if ((title == "CorvaneAppDemo" || title == "CorvaneApp") && m_alert) {
            // The callback is copied into the block so that it can still run if the module is
            // released before the main queue reaches it.
            auto alert = m_alert;
            std::string message =
                base::localized("A new release of Corvane App is available \ngo to VIR UduDudaz to install");
            base::DispatchQueue::main().async([alert, message] { alert("Corvane App New Release", message); });
        }
        (void)context.deleteObject(entity);
        entity = nullptr;
    }
    if (!entity) {
        entity = context.insertNewObject<DeploymentItem>(DeploymentItem::kEntityName);
        // If the entity cannot be made, this entry is skipped and the run goes on with the next
        // one.
        if (!entity) return;
        entity->setInstalled(0);
        // The section is derived from the type only when an item is created. An item updated in
        // place keeps its section here, even if its listed type has changed.
        auto section = sectionName(v.tiPadAppType);
        entity->setSection(section);
        entity->setOriginalSection_(section);
    }
    // Every field is overwritten, so one that the reply leaves out also clears the stored value.
    entity->setIPadAppTitle(v.tiPadAppTitle);
    entity->setAppEntryID(v.tAppEntryID);
    entity->setIPadAppID(v.tiPadAppID);
    entity->setAppLink(v.tAppLink);
    entity->setUpdateRuntime(v.tUpdateRuntime);
    entity->setRevisionNo(v.tRevisionNo);
    entity->setIPadAppType(v.tiPadAppType);
    entity->setUpdateName(v.tUpdateName);
    entity->setBundleVersion(v.tBundleVersion);
    entity->setInstallDate(v.tinstallDate);
    entity->setAppComment(v.tAppComment);
    entity->setModified(v.tModifiedDate);
    entity->setIconFile(v.tIconFile);
    if (v.tinstalled) {
        entity->setOriginalSection_(entity->section());
        entity->setSection(std::string("3 installed"));
    }
}

// Common end of refused, skipped, failed and completed runs. Progress, error and state are set
// before notifyDidSynch, so the delegate already reads the final values when it is called.
void CRSynchronizeApplications::finalizeSynchronization(std::optional<base::Error> error) {
    setProgress(1.0);
    setError(error);
    setSyncState(error ? CRSyncStateFailed : CRSyncStateFinished);
    if (m_preferences.checkServerStatusEnabled()) resetNewContentServerStatus();
    notifyDidSynch(error);
    LOG_INFO("Apps synchronization is finished");
}

void CRSynchronizeApplications::resetNewContentServerStatus() {
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    // With no stored status there is no count to clear. Otherwise only the app store count is
    // zeroed, and the remaining fields are written back as they were read.
    if (!status) return;
    status->newContentAppStore = 0;
    if (auto manager = m_statusManager.lock())
        manager->setLatestServerStatus(*status);
    else
        CRServerStatus::setLastServerStatus(m_preferences, *status);
}

} // namespace corvane
