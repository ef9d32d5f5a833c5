/*
 * Brings the server's weblinks into the store, one numbered run at a time. synchronize starts a
 * run and picks one of two paths: a change check followed by a JSON import, or the classic XML
 * request, which has no change check. Both import into a child context, save that, then save the
 * main context on the main queue, and end in finish. Replies arrive later through blocks that hold
 * the object weakly and carry their run's number, so a reply that outlives its run or the object
 * is dropped. The release marker moves only on the JSON path, after the last save.
 */
#include "weblinks/sync/CRWeblinkSynchronizer.h"

#include <filesystem>
#include <map>
#include <set>

#include "base/AsciiCase.h"
#include "base/DateFormatter.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/URLCharacterSet.h"
#include "base/XMLDocument.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServerStatus.h"
#include "server/CRServiceRequests.h"
#include "store/ManagedObjectContext.h"
#include "weblinks/model/CRWeblinkImport.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {

namespace {

base::Error readError(std::string reason) {
    return base::Error(CRWeblinkSynchronizer::kErrorDomain, -1, base::localized("Read Metadata Error"),
                       std::move(reason));
}

// The release a run brings is its start: what changes on the server while
// it runs is seen by the next check.
std::string releaseIDNow() {
    // Built on the first call and kept, as a function-local static is; later runs reuse the same
    // formatter.
    static const base::DateFormatter formatter =
        CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSSSSSS'Z'");
    return formatter.stringFromDate(base::Date::now());
}

template <class T>
std::vector<T*> allOf(store::ManagedObjectContext& context, const char* entity) {
    // A failed fetch gives an empty list, the same answer as a store without such objects, and
    // objects of another class are skipped.
    std::vector<T*> out;
    auto found = context.fetchObjectsForEntityNameWithPredicate(entity);
    if (!found.ok()) return out;
    for (auto* o : *found)
        if (auto* t = dynamic_cast<T*>(o)) out.push_back(t);
    return out;
}

} // namespace

// ---- the object

base::Result<void> CRWeblinkSynchronizer::Services::verify() const {
    // Only what a run cannot do without is required. openAppURL, setTabTitle and
    // resetNewContentWebLinks may be empty and are tested before each call.
    return base::RequiredMembers(kClassName, "The weblink synchroniser was made without")
        .require(preferences, "preferences")
        .require(persistency, "persistency")
        .require(transfer.endpoint, "transfer.endpoint")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRWeblinkSynchronizer>> CRWeblinkSynchronizer::create(Services services) {
    // Checked before construction, because the constructor has no way to report an error. The
    // result is a shared pointer, which the run methods need for shared_from_this.
    if (auto complete = services.verify(); !complete) return complete.error();
    return adopt(new CRWeblinkSynchronizer(std::move(services)));
}

// The base class is initialised before m_services, so it reads preferences and transfer from the
// parameter before the move empties it. Reading them from m_services here would be too early.
CRWeblinkSynchronizer::CRWeblinkSynchronizer(Services services)
    : CRSynchronizer(services.preferences, services.transfer, {kServiceName, kReleaseIDKey}), m_services(std::move(services)) {}

CRWeblinkSynchronizer::~CRWeblinkSynchronizer() = default;

base::Error CRWeblinkSynchronizer::notAllowedError() {
    return base::Error(kErrorDomain, -1, "failed to synch weblinks");
}

void CRWeblinkSynchronizer::setOpenAppURL(std::function<void(const std::string& url)> open) {
    // Set on the object's own sequence, since openFirstSyncLink reads it there without a lock.
    m_sequence.check();
    m_services.openAppURL = std::move(open);
}

void CRWeblinkSynchronizer::setSetTabTitle(std::function<void(const std::string& title)> set) {
    m_sequence.check();
    m_services.setTabTitle = std::move(set);
}

// ---- requests

std::optional<net::URLRequest> CRWeblinkSynchronizer::metadataRequest(const std::string& token) const {
    const auto requests = this->requests(token);
    return requests.get(kServiceName, {"weblinks"}, {{"state", requests.contentState()}});
}

std::string CRWeblinkSynchronizer::metadataFileURL(const CRContainerPaths& paths) {
    // Despite the name this is a plain file system path, not a "file:" URL; fetchWithToken passes
    // it on as a path when it keeps the reply.
    return (std::filesystem::path(paths.corvanePrivateFolderPath()) / "weblink.json").string();
}

// ---- the change check

void CRWeblinkSynchronizer::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                           CRServerStatus& status) {
    applyCheckChangesReply(data, status.newContentWebLinks);
}

// ---- a run

void CRWeblinkSynchronizer::synchronize() {
    m_sequence.check();
    // A refused start tells the delegate and leaves the run number, state, error and progress as
    // they were, so a run already under way is not disturbed.
    if (!canSynchronize()) {
        if (auto delegate = this->delegate()) delegate->synchronizeDidSynchWithError(*this, notAllowedError());
        return;
    }
    // The new number is what makes older replies stale: if run 4 is stopped, the counter goes to
    // 5, the next start makes it 6, and a late reply carrying 4 no longer matches.
    const std::uint64_t run = ++m_runId;
    // The error of the previous run is cleared here because finish sets one only on failure and
    // then reports whatever is held.
    setError(std::nullopt);
    setSyncState(CRSyncStateRunning);
    setProgress(0.0);
    setReport(base::localized("sync weblinks"));
    // The classic path neither asks for changes nor writes the release marker, so it fetches and
    // imports the full list on each run.
    if (!m_services.preferences->isCorvane20()) return synchronizeClassic(run);

    // Weak, so that an outstanding request does not keep the synchroniser alive; each block locks
    // it anew and gives up if it is gone.
    std::weak_ptr<CRWeblinkSynchronizer> weak = std::static_pointer_cast<CRWeblinkSynchronizer>(shared_from_this());
    checkChanges([weak, run](bool changed) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // Without changes the run still has to end through finish, or the state would stay
        // running. The hop to the main queue is needed because finish checks its sequence, and
        // finish tests the run again since a stop may come in between.
        if (!changed) {
            LOG_INFO("[WeblinkSync] no changes since the last release");
            return base::DispatchQueue::main().async([weak, run] {
                if (auto s = weak.lock()) s->finish(run, std::nullopt);
            });
        }
        self->fetch(run, [weak, run](std::optional<base::Error> error) {
            base::DispatchQueue::main().async([weak, run, error] {
                if (auto s = weak.lock()) s->finish(run, error);
            });
        });
    });
}

void CRWeblinkSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler,
                                                                              CRSynchronizerCompletionHandler completion) {
    // Joins the current run number instead of starting a new one, and reports no progress: the
    // progress handler is ignored. State, error and notification are left to the caller, as finish
    // is not called from here.
    fetch(m_runId.load(), std::move(completion));
}

void CRWeblinkSynchronizer::fetch(std::uint64_t run, CRSynchronizerCompletionHandler completion) {
    std::weak_ptr<CRWeblinkSynchronizer> weak = std::static_pointer_cast<CRWeblinkSynchronizer>(shared_from_this());
    withAccessToken([weak, run, completion = std::move(completion)](base::Result<std::string> token) mutable {
        auto self = weak.lock();
        if (!self) return;
        // Without a token no request is made; the token's error becomes the result of the fetch.
        if (!token.ok()) return completion(token.error());
        self->fetchWithToken(run, *token, std::move(completion));
    });
}

void CRWeblinkSynchronizer::fetchWithToken(std::uint64_t run, const std::string& token,
                                           CRSynchronizerCompletionHandler completion) {
    auto request = metadataRequest(token);
    if (!request) return completion(readError("Cannot create request"));
    // Taken before the request goes out and carried through the blocks to the last save. For a run
    // from 10:00:00 to 10:00:10 the marker says 10:00:00, so a link edited at 10:00:05 is later
    // than the marker.
    const std::string releaseID = releaseIDNow();
    std::weak_ptr<CRWeblinkSynchronizer> weak = std::static_pointer_cast<CRWeblinkSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [weak, run, releaseID, completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        auto self = weak.lock();
        if (!self) return;
        // A reply of an outdated run is neither kept nor imported. The completion still runs,
        // without an error, so that its caller is not left waiting.
        if (!self->isCurrent(run)) return completion(std::nullopt);
        if (auto error = response->validationError()) {
            LOG_ERROR("[WeblinkSync] the weblinks request failed: %@", error->debugDescription());
            return completion(error);
        }
        const base::Data data = response->data().value_or(base::Data{});
        // The last reply is kept for whoever looks into a run afterwards; a
        // failure to keep it does not stop the import.
        if (auto kept = base::FileManager::writeAtomicallyPrivate(std::filesystem::path(metadataFileURL(self->m_services.paths)), base::ByteView(data));
            !kept)
            LOG_WARN("[WeblinkSync] the reply could not be kept: %@", kept.error().localizedDescription());
        // The import works in a child context so that a failure halfway can be rolled back without
        // half the links showing up in the main context.
        auto context = self->m_services.persistency->createChildManagedObjectContext();
        if (!context) return completion(readError("The store is not open"));
        std::optional<base::Error> failed;
        // Waits for the block to end, which is what allows it to write to the local "failed" by
        // reference.
        context->performAndWait([&] {
            auto imported = CRWeblinkImport::handleJSONData(base::textView(data), *context);
            if (!imported) {
                failed = imported.error();
                context->rollback();
                return;
            }
            for (const auto& why : imported->refused) LOG_WARN("[WeblinkSync] entry left out: %@", why);
            LOG_INFO("[WeblinkSync] %ld weblink(s), %ld removed", long(imported->links), long(imported->deleted));
            // Saving the child hands the changes up to its parent; the save to the store file is
            // the separate step below.
            if (auto saved = self->m_services.persistency->saveChildContext(context); !saved) failed = saved.error();
        });
        if (failed) {
            LOG_ERROR("[WeblinkSync] the weblinks were not imported: %@", failed->debugDescription());
            return completion(failed);
        }
        // The main context reaches the store file on the main queue; only
        // then does the release marker move on.
        base::DispatchQueue::main().async([weak, run, releaseID, completion] {
            auto s = weak.lock();
            if (!s) return;
            s->m_services.persistency->saveContext([weak, run, releaseID, completion](base::Result<void> saved) {
                auto s2 = weak.lock();
                if (!s2) return;
                // On a failed save the marker keeps its old value, so the import does not count as
                // done.
                if (!saved) return completion(saved.error());
                // A run stopped during the save leaves the marker alone as well, although its
                // links may already be stored.
                if (s2->isCurrent(run) && s2->syncState() != CRSyncStateCancelled)
                    s2->m_services.preferences->setStringForKey(releaseID, kReleaseIDKey);
                completion(std::nullopt);
            });
        });
    });
}

// Follows the same steps as the JSON path, from reply over child context to main context, but
// tests the run itself before it goes on and ends through finishOnMain. Progress jumps from 0.2 to
// 1.0, as there are no steps in between to report.
void CRWeblinkSynchronizer::synchronizeClassic(std::uint64_t run) {
    setProgress(0.2);
    auto request = CRRequestBuilder(*m_services.preferences, m_services.transfer.currentEndpoint())
                       .setClassicCredentials(m_services.transfer.classicCredentials)
                       .getWebLinksRequest();
    std::weak_ptr<CRWeblinkSynchronizer> weak = std::static_pointer_cast<CRWeblinkSynchronizer>(shared_from_this());
    // The single way out of a classic run. It moves to the main queue, drops outdated runs, and
    // opens the sync link before finish, while the state is still running.
    auto finishOnMain = [weak, run](std::optional<base::Error> error, bool openSyncLink) {
        base::DispatchQueue::main().async([weak, run, error, openSyncLink] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(run)) return;
            if (openSyncLink && self->syncState() != CRSyncStateCancelled) self->openFirstSyncLink();
            self->finish(run, error);
        });
    };
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(request, [weak, run, finishOnMain](std::shared_ptr<CRResponse> response) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // A failed request or a fault is no statement that there are no links.
        if (auto error = response->validationError()) {
            LOG_ERROR("[WeblinkSync] GetWebLinks failed: %@", error->debugDescription());
            return finishOnMain(error, false);
        }
        auto reply = parseClassicReply(response->data().value_or(base::Data{}));
        if (!reply) {
            LOG_ERROR("[WeblinkSync] GetWebLinks reply refused: %@", reply.error().debugDescription());
            return finishOnMain(reply.error(), false);
        }
        // Importing an empty list here would delete every stored link that has an id, as none of
        // them would be named. A reply without a list therefore ends the run without error and
        // without import.
        if (!reply->hasList) {
            LOG_WARN("[WeblinkSync] GetWebLinks answered without a list; the stored links stay");
            return finishOnMain(std::nullopt, false);
        }
        // Sent before the import, so the tab gets its title even when storing the links fails. No
        // title means that no entry had a HomeTab element, and the tab keeps what it shows.
        if (reply->tabTitle)
            base::DispatchQueue::main().async([weak, title = *reply->tabTitle] {
                auto s = weak.lock();
                if (s && s->m_services.setTabTitle) s->m_services.setTabTitle(title);
            });
        auto context = self->m_services.persistency->createChildManagedObjectContext();
        if (!context) return finishOnMain(readError("The store is not open"), false);
        std::optional<base::Error> failed;
        context->performAndWait([&] {
            auto imported = importClassicLinks(reply->links, *context);
            if (!imported) {
                failed = imported.error();
                context->rollback();
                return;
            }
            LOG_INFO("[WeblinkSync] %ld classic weblink(s), %ld removed", long(imported->links),
                     long(imported->deleted));
            if (auto saved = self->m_services.persistency->saveChildContext(context); !saved) failed = saved.error();
        });
        if (failed) return finishOnMain(failed, false);
        base::DispatchQueue::main().async([weak, finishOnMain] {
            auto s = weak.lock();
            if (!s) return;
            s->m_services.persistency->saveContext([finishOnMain](base::Result<void> saved) {
                // The sync link is opened only after a successful save, because openFirstSyncLink
                // looks it up in the main context.
                finishOnMain(saved ? std::nullopt : std::optional<base::Error>(saved.error()), bool(saved));
            });
        });
    });
}

void CRWeblinkSynchronizer::openFirstSyncLink() {
    if (!m_services.openAppURL) return;
    auto main = m_services.persistency->managedObjectContext();
    if (!main) return;
    std::optional<std::string> id;
    main->performAndWait([&] {
        // No sort order is requested, so "first" means the first one the fetch returns.
        auto found = main->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "state == %@",
                                                                  {store::Value(std::string(LinkListItem::kStateSyncLinks))});
        if (!found.ok()) return;
        for (auto* o : *found)
            if (auto* link = dynamic_cast<LinkListItem*>(o)) {
                // The optional says whether a link was found, not whether it has an id: a found
                // link without one gives an empty string, and the test below still passes.
                id = link->linkEntryID().value_or("");
                break;
            }
    });
    if (id) m_services.openAppURL(syncLinkURL(*id));
}

void CRWeblinkSynchronizer::finish(std::uint64_t run, std::optional<base::Error> error) {
    m_sequence.check();
    // Lets a run end once. A second call finds the state no longer running, and a call for a
    // stopped run fails the number test.
    if (!isCurrent(run) || syncState() != CRSyncStateRunning) return;
    if (error) setError(error);
    setProgress(1.0);
    setReport(base::format(base::localized("module %@ has been synchronized").c_str(),
                           base::localized("CRSynchronizeWebLinks")));
    // Error, progress and report are set before the state, so an observer of the state sees the
    // final values; the delegate is told last.
    setSyncState(CRSyncStateFinished);
    if (m_services.preferences->checkServerStatusEnabled() && m_services.resetNewContentWebLinks)
        m_services.resetNewContentWebLinks();
    notifyDidSynch(this->error());
}

// Does not abort the request itself; the reply is dropped when it arrives. Outside a running state
// it does nothing, so calling it twice notifies once. A cancelled run is reported without an
// error.
void CRWeblinkSynchronizer::stop() {
    m_sequence.check();
    if (syncState() != CRSyncStateRunning) return;
    // A late reply of the stopped run changes nothing: it carries an old id.
    ++m_runId;
    setReport(base::format(base::localized("module %@ was cancelled").c_str(),
                           base::localized("CRSynchronizeWebLinks")));
    setSyncState(CRSyncStateCancelled);
    setProgress(1.0);
    notifyDidSynch(std::nullopt);
}

// ---- the classic reply

base::Result<CRWeblinkSynchronizer::ClassicReply> CRWeblinkSynchronizer::parseClassicReply(const base::Data& data) {
    // Tested before parsing, so an oversized reply never costs the memory of a document tree.
    if (data.size() > kMaxClassicReplyBytes) return readError("The weblinks reply is too large.");
    auto document = base::XMLDocument::parse(base::ByteView(data));
    if (!document) return readError("The weblinks reply is not XML.");
    // local-name() ignores namespace prefixes, so the list is found whatever prefix the server
    // uses. XPath compares case, unlike the element names below, which are lowercased first.
    auto lists = document->nodesForXPath("//*[local-name()='Weblinks']");
    ClassicReply reply;
    if (!lists || lists->empty()) {
        // Without a list there are two outcomes. A fault, or no result element at all, is an
        // error; a result element without a fault is a valid answer that has no list, and the
        // caller then leaves the stored links alone.
        auto faults = document->nodesForXPath("//*[local-name()='Fault']");
        auto results = document->nodesForXPath("//*[local-name()='GetWebLinksResult' or local-name()='GetWebLinks_TenantResult']");
        if ((faults && !faults->empty()) || !results || results->empty())
            return readError("The weblinks reply holds no \"Weblinks\" list.");
        reply.hasList = false;
        return reply;
    }
    const std::string webInterface = base::localized("Web-Interface");
    for (const auto& list : *lists) {
        for (const auto& entry : list.children()) {
            // Counted over all lists together and tested before adding: exactly kMaxClassicLinks
            // entries pass, one more refuses the whole reply instead of cutting it short, since
            // links cut off would be deleted as no longer named.
            if (reply.links.size() >= kMaxClassicLinks) return readError("The weblinks reply holds too many links.");
            XMLWebLinkItem item;
            if (base::asciiLowercase(entry.localName()) == "weblink") item.tdisplayName = entry.attribute("Title");
            bool hasHomeTab = false;
            for (const auto& child : entry.children()) {
                const auto name = base::asciiLowercase(child.localName());
                auto value = child.stringValue();
                if (name == "linkurl")
                    item.tlinkEntry = value;
                else if (name == "linkcategory")
                    item.tlinkCategory = value;
                else if (name == "linkentryid")
                    item.tlinkEntryID = value;
                else if (name == "linkcomment")
                    item.tlinkComment = value;
                else if (name == "openin")
                    item.topenIn = value;
                else if (name == "hometab") {
                    // Remembers that the element was there at all, because "False" and a missing
                    // element differ: the first resets the tab title, the second leaves it
                    // untouched.
                    hasHomeTab = true;
                    // The flags compare the exact text, so "true" or "1" counts as false although
                    // element names match in any case.
                    item.tHomeTab = value == "True";
                } else if (name == "autosignon")
                    item.tAutoLogon = value == "True";
                else if (name == "autosynch")
                    item.tAutoSynch = value == "True";
            }
            // Read after the whole element, so the order of LinkURL and
            // HomeTab does not matter.
            if (item.tHomeTab) item.tHomeTabURL = item.tlinkEntry;
            // The last entry with a HomeTab element decides. If "News" has True and a later entry
            // has False, the title ends as the localised "Web-Interface".
            if (hasHomeTab) reply.tabTitle = item.tHomeTab ? item.tdisplayName.value_or("") : webInterface;
            reply.links.push_back(std::move(item));
        }
    }
    return reply;
}

// Makes the stored links match the reply by id. With stored ids 7, 8 and 8 and a reply naming 7
// and 9, link 7 is updated, 9 is inserted and both copies of 8 are deleted, giving links = 2 and
// deleted = 2. Nothing is saved here; the caller saves, or rolls back on an error.
base::Result<CRWeblinkSynchronizer::Summary> CRWeblinkSynchronizer::importClassicLinks(
    const std::vector<XMLWebLinkItem>& links, store::ManagedObjectContext& context) {
    // Stored links by id, the oldest first for an id held twice.
    std::map<std::string, std::vector<LinkListItem*>> byID;
    for (auto* link : allOf<LinkListItem>(context, LinkListItem::kEntityName))
        byID[link->linkEntryID().value_or("")].push_back(link);
    Summary summary;
    std::set<std::string> listed;
    for (const auto& item : links) {
        const std::string id = item.tlinkEntryID.value_or("");
        // Creates an empty entry for an unknown id. The object made below goes into it, so a
        // second entry with the same id updates that object instead of inserting another.
        auto& stored = byID[id];
        if (stored.empty()) {
            auto* made = context.insertNewObject<LinkListItem>(LinkListItem::kEntityName);
            if (!made) return readError("The store has no weblinks.");
            stored.push_back(made);
        }
        LinkListItem* link = stored.front();
        // A changed title or comment is indexed again.
        if (link->displayName() != item.tdisplayName || link->linkComment() != item.tlinkComment)
            link->setIsIndexed(false);
        // The setters must stay behind the comparison above; once the new title and comment are
        // set, no change could be detected.
        link->setDisplayName(item.tdisplayName);
        link->setLinkEntry(item.tlinkEntry);
        link->setState(item.tlinkCategory);
        link->setLinkEntryID(item.tlinkEntryID);
        link->setLinkComment(item.tlinkComment);
        link->setOpenIn(item.topenIn);
        // Written even when the entry is no home tab, which clears an address left from an earlier
        // run.
        link->setHomeTabURL(item.tHomeTab ? item.tHomeTabURL : std::nullopt);
        link->setAutoLogon(item.tAutoLogon);
        link->setAutoSynch(item.tAutoSynch);
        if (item.tlinkEntryID) listed.insert(id);
        ++summary.links;
    }
    // Links with an id the reply no longer names go, every copy of it; links
    // without an id are never named and stay.
    for (auto& [id, stored] : byID) {
        if (id.empty() || listed.count(id)) continue;
        for (auto* link : stored) {
            LOG_INFO("weblinks to delete:%@", id);
            (void)context.deleteObject(link);
            ++summary.deleted;
        }
    }
    return summary;
}

std::string CRWeblinkSynchronizer::syncLinkURL(const std::string& linkEntryID) {
    return "corvane://weblinks/viewer?linkEntryID=" +
           base::percentEncode(linkEntryID, base::URLCharacterSet::queryItemAllowed()) + "&openModule=false";
}

// Removes the objects from the given context only; saving it is up to the caller, and the release
// marker is not touched. The result counts weblinks and deployment items together.
base::Result<std::size_t> CRWeblinkSynchronizer::deleteAllWeblinksAndApps(store::ManagedObjectContext& context) {
    std::size_t deleted = 0;
    for (auto* link : allOf<LinkListItem>(context, LinkListItem::kEntityName)) {
        (void)context.deleteObject(link);
        ++deleted;
    }
    for (auto* item : allOf<DeploymentItem>(context, DeploymentItem::kEntityName)) {
        (void)context.deleteObject(item);
        ++deleted;
    }
    return deleted;
}

} // namespace corvane
