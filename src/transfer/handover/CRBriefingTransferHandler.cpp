/*
 * Holds the parts of a briefing hand-over that do not depend on the transport: packing a briefing
 * for sending, checking and storing a received package, and driving the workflow. A received file
 * passes a hash comparison, moves into the briefings folder, and is unpacked and judged in a child
 * context, which is saved only when the briefing is accepted. Subclasses supply the sending and
 * learn the outcome of an import through one of two hooks, called before the import returns. Their
 * answers to a few yes-or-no questions decide which packages are accepted and which state the
 * stored briefing gets.
 */
#include "transfer/handover/CRBriefingTransferHandler.h"

#include <system_error>

#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/XMLDocument.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingImporter.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/model/XMLTreeElement.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "transfer/handover/CRBriefingCustomProperties.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// ActiveCopy counts as active as well, so a device that holds such a copy is under the same
// one-active-briefing rule as one that holds the original.
bool isActive(BriefingState state) { return state == BriefingState::Active || state == BriefingState::ActiveCopy; }

// A package is refused when the current record of its briefing is in one of these states, so a
// late arrival cannot reopen a briefing that is over.
bool isClosed(BriefingState state) {
    return state == BriefingState::Finalized || state == BriefingState::ClosedCopy || state == BriefingState::Archived;
}

// Moves the file into place, copying across file systems; never leaves half a file.
base::Result<void> moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The outcome is overwritten by the rename below; a folder that could not be made turns up
    // there, and again in the copy, as a failure.
    fs::create_directories(to.parent_path(), ec);
    // The quick way, which works within one file system and replaces an existing target file.
    // Across file systems rename fails and the copy below takes over.
    fs::rename(from, to, ec);
    if (!ec) return {};
    // The copy is built beside the target, so the last rename stays within one file system and the
    // final name appears only with complete content. For "x.zip" the bytes first go to
    // "x.zip.partial".
    const fs::path partial = to.string() + ".partial";
    if (!fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(partial, ec);
        return base::posixError(EIO, "copy " + from.string());
    }
    fs::rename(partial, to, ec);
    if (ec) {
        fs::remove(partial, ec);
        return base::posixError(ec.value(), "rename " + partial.string());
    }
    // The target is complete by now, so a source that cannot be deleted is not treated as a
    // failure.
    fs::remove(from, ec);
    return {};
}

} // namespace

CRBriefingTransferHandler::CRBriefingTransferHandler(Services services) : m_services(std::move(services)) {}

CRBriefingTransferHandler::~CRBriefingTransferHandler() = default;

// Names the missing services in one error, such as "lacks: context deviceName". It has to pass
// before construction, because later code dereferences the context and calls deviceName without a
// test. The log and signedInUser may be absent and are tested where they are used.
base::Result<void> CRBriefingTransferHandler::verify(const Services& services) {
    std::string missing;
    if (!services.context) missing += " context";
    if (services.paths.corvaneBriefingsFolderPath().empty()) missing += " paths";
    if (!services.deviceName) missing += " deviceName";
    if (!missing.empty()) return base::Error("CRBriefingTransferHandlerErrorDomain", 1, "The briefing hand-over lacks:" + missing);
    return {};
}

// The failure reason comes first because the description can be no more than a title: the import's
// "already activated" error carries "Error" and the full sentence as separate texts.
std::string CRBriefingTransferHandler::reasonOf(const base::Error& error) {
    return error.failureReason().empty() ? error.localizedDescription() : error.failureReason();
}

base::Error CRBriefingTransferHandler::refusal(const std::string& message) {
    const std::string text = base::localized(message);
    // The reason travels to the handing device in the answer's "Error".
    return base::Error("", kRefusedCode, text, text);
}

// MARK: Workflow

void CRBriefingTransferHandler::startWorkflow(BriefingWorkflowType type) {
    m_sequence.check();
    // At most one workflow is kept. The earlier one is cancelled before its successor takes the
    // member, since replacing the pointer alone would not tell it to stop.
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->cancel();
    m_activeBriefingWorkflow = CRBriefingWorkflow::make(type, m_services.overlays);
    // The delegate is a weak pointer to this handler, and it is empty unless a shared_ptr already
    // owns the handler. A workflow started from a constructor would therefore report to nobody.
    m_activeBriefingWorkflow->setDelegate(weak_from_this());
    m_activeBriefingWorkflow->startTransferring();
}

// Differs from startWorkflow in calling startReceiving and in moving on to the next activity by
// itself, a step that the callers of startWorkflow take on their own.
void CRBriefingTransferHandler::startReceivingBriefing() {
    m_sequence.check();
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->cancel();
    m_activeBriefingWorkflow =
        CRBriefingWorkflow::make(BriefingWorkflowType::BriefingWorkflowTypeSocketReceive, m_services.overlays);
    m_activeBriefingWorkflow->setDelegate(weak_from_this());
    m_activeBriefingWorkflow->startReceiving();
    m_activeBriefingWorkflow->nextActivity();
}

void CRBriefingTransferHandler::finishWorkflowWithMessage(const std::string& message) {
    m_sequence.check();
    // The message needs a running workflow to carry it. If the last one has ended, or there was
    // none, a receive workflow is opened just for this, whichever direction the transfer had.
    if (!m_activeBriefingWorkflow || !m_activeBriefingWorkflow->isRunning()) {
        startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeSocketReceive);
    }
    m_activeBriefingWorkflow->finishWithDelayConfirmButtonEnabed(message, kFinishDelaySeconds, true);
}

// The error itself is not used: the workflow is cancelled whether or not one is given.
void CRBriefingTransferHandler::didFinishWithError(const std::optional<base::Error>&) {
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->cancel();
}

void CRBriefingTransferHandler::sendActiveBriefing() {
    m_sequence.check();
    auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.context);
    if (!active) return;
    startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeSocketSend);
    // A local copy, because sendBriefing may fail within the call, and the member may then point
    // to another workflow.
    const auto workflow = m_activeBriefingWorkflow;
    workflow->nextActivity();
    sendBriefing(*active);
    // The second activity's 30 seconds measure the wait for the answer;
    // a send that failed has ended the workflow already.
    if (workflow == m_activeBriefingWorkflow && workflow->isRunning()) workflow->nextActivity();
}

// Writes an archive of the working folder under the briefing's server path and returns its
// location inside that folder. The file belongs to the briefing, so a sender that needs another
// name or deletes the file after sending works on a copy, as stagePackage does.
base::Result<fs::path> CRBriefingTransferHandler::prepareBriefingForTransfer(Briefing& briefing) {
    const auto serverPath = briefing.serverPath();
    // The name is appended to the working folder below, so one with a path in it could put the
    // archive somewhere else. A briefing without a server path is refused as well.
    if (!serverPath || !CRBriefingCustomProperties::isPlainSourceFileName(*serverPath)) {
        return refusal("The briefing has no package name to send it under.");
    }
    const auto workingFolder = briefing.workingFolderPath(m_services.paths);
    if (!workingFolder) return refusal("The briefing has no package to send.");
    briefing.createCorvaneTopic(m_services.paths);
    auto& context = *m_services.context;
    // Changes pending in the context, including what createCorvaneTopic may have made, are saved
    // before the packing. If that fails, nothing is packed.
    if (context.hasChanges()) {
        if (auto saved = context.save(); !saved) return saved.error();
    }
    const fs::path target = fs::path(*workingFolder) / *serverPath;
    if (auto packed = briefing.compressWorkingFolderAtPath(m_services.paths, target.string()); !packed) {
        return packed.error();
    }
    // The archive is already written here, so a failed save of changes made during the packing
    // does not stop the transfer.
    if (context.hasChanges()) (void)context.save();
    return target;
}

// MARK: Receiving

base::Result<base::ValueDictionary> CRBriefingTransferHandler::stateFileProperties(Briefing& briefing) const {
    const auto folder = briefing.effWorkingFolderPath(m_services.paths);
    if (!folder) return refusal("Could not find BriefingState.xml");
    const fs::path file = fs::path(*folder) / Briefing::kStateFileName;
    std::error_code ec;
    // The size is taken before the file is read, so an oversized one is refused without being
    // loaded into memory. A missing file shows up here through ec.
    const auto size = fs::file_size(file, ec);
    if (ec) return refusal("Could not find BriefingState.xml");
    if (size > kMaxStateFileBytes) return refusal("Could not read data from BriefingState.xml");
    auto bytes = base::FileManager::readFile(file);
    if (!bytes) return refusal("Could not read data from BriefingState.xml");
    return propertiesOfStateFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

base::Result<base::ValueDictionary> CRBriefingTransferHandler::propertiesOfStateFile(std::string_view xml) {
    // Checked here too, since this method takes any text and not just the file measured in
    // stateFileProperties. A text of exactly kMaxStateFileBytes still passes.
    if (xml.size() > kMaxStateFileBytes) return refusal("Could not read data from BriefingState.xml");
    auto document = base::XMLDocument::parse(xml);
    if (!document) return refusal("Could not parse BriefingState.xml");
    // Only what decides where the briefing goes; its names and paths come
    // from the package itself and the hash it was checked against.
    XMLTreeElement root(document->rootElement());
    base::ValueDictionary properties;
    // The status is entered even when the element is missing, then as empty text. The other
    // entries are left out when empty, so that a lookup finds nothing and the fallback applies:
    // without a CR_ID the import uses the briefing's own crID.
    properties["BriefingStatus"] = base::Value(root.stringElementOrNilForName("State").value_or(""));
    if (auto crID = root.stringElementOrNilForName("CR_ID"); crID && !crID->empty()) {
        properties["BriefingServerGuid"] = base::Value(*crID);
    }
    if (auto master = root.stringElementOrNilForName("MasterUser"); master && !master->empty()) {
        properties["MasterUserName"] = base::Value(*master);
    }
    if (auto comment = root.stringElementOrNilForName("Comment"); comment && !comment->empty()) {
        properties["BriefingVersionComment"] = base::Value(*comment);
    }
    return properties;
}

BriefingDescription* CRBriefingTransferHandler::briefingDescriptionForBriefing(
    store::ManagedObjectContext& context, Briefing& briefing, const std::optional<std::string>& masterUser) {
    const auto signedIn = m_services.signedInUser ? m_services.signedInUser() : std::nullopt;
    // Compared without regard to case: "CREW1" in the package and "crew1" signed in are the same
    // user. If either name is absent, the result is false.
    const bool master = masterUser && signedIn && CRBriefingCustomProperties::lowercased(*masterUser) == CRBriefingCustomProperties::lowercased(*signedIn);
    // The lookup goes by the briefing's crID, so that has to be set before this method is called.
    if (auto* description = coredata::BriefingQueries::briefingDescriptionForCRIDInManagedObjectContext(
            briefing.crID().value_or(""), context)) {
        briefing.setBriefingDescription(description);
        if (masterUser) {
            description->setMasterUser(*masterUser);
            if (master) description->setIsMaster(true);
        }
        return description;
    }
    // The first briefing with this crID on the device gets a new description. It is created in the
    // context passed in, so it goes away with that context if the import is not saved.
    auto* description = context.insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    description->setCrID(briefing.crID().value_or(""));
    briefing.setBriefingDescription(description);
    description->setSortOrder(CRBriefingStates::sortOrderForState(briefing.state()));
    if (masterUser) description->setMasterUser(*masterUser);
    description->setIsMaster(master);
    return description;
}

// Removes the two traces an unpacked package leaves on disk, the working folder and the stored
// archive.
void CRBriefingTransferHandler::discard(Briefing* briefing, const fs::path& stored) {
    // The records stay in the import's own context, which is dropped.
    if (briefing) briefing->removeWorkingFolder(m_services.paths);
    std::error_code ignored;
    fs::remove(stored, ignored);
}

base::Result<Briefing*> CRBriefingTransferHandler::importBriefingPackage(const fs::path& file,
                                                                         const base::ValueDictionary& properties,
                                                                         const std::string& announcedHash,
                                                                         const std::string& receivedFrom,
                                                                         const std::optional<std::string>& fileDigest) {
    m_sequence.check();
    // Used as long as the package still lies at its arrival path. It deletes that file and calls
    // the failure hook, so the caller of the import must neither reuse the file nor report the
    // failure a second time.
    auto refuse = [&](const base::Error& error) -> base::Result<Briefing*> {
        LOG_WARN("[Handover] Refused a briefing from %@: %@", receivedFrom, error.debugDescription());
        std::error_code ignored;
        fs::remove(file, ignored);
        didFailReceivingBriefing(properties, error);
        return error;
    };

    // A digest the caller already has saves reading the file again. It is taken as given, so it
    // must have been made from these very bytes.
    auto digest = fileDigest ? base::Result<std::string>(*fileDigest) : sec::md5HexOfFile(file);
    if (!digest) return refuse(refusal("Briefing data not found"));
    const std::string hash = CRBriefingCustomProperties::lowercased(*digest);
    // A missing announcement is refused like a wrong one. Both sides are compared in lower case,
    // so "AB12" and "ab12" count as equal.
    if (announcedHash.empty() || CRBriefingCustomProperties::lowercased(announcedHash) != hash) {
        return refuse(refusal("The briefing package does not match the hash it was sent with"));
    }
    auto existing = coredata::BriefingQueries::briefingsForHashInManagedObjectContext(hash, *m_services.context);
    // This also protects the archive on disk: its name is derived from the hash, so a second
    // import of the same bytes would write over the first one's file and, if refused later, delete
    // it.
    if (existing && !existing->empty()) return refuse(refusal("Briefing is already on target device"));
    if (auto name = CRBriefingCustomProperties::text(properties, "SourceFileName");
        name && !CRBriefingCustomProperties::isPlainSourceFileName(*name)) {
        return refuse(refusal("The briefing's file name is not a plain file name"));
    }

    // Filed under its hash where every package lies, never under a name the
    // peer chose.
    const fs::path stored = fs::path(m_services.paths.corvaneBriefingsFolderPath()) / (hash + ".zip");
    // After the move nothing is left at the arrival path. The refusals further down therefore
    // clean up the stored archive and no longer go through refuse.
    if (auto moved = moveFile(file, stored); !moved) {
        return refuse(refusal("Cannot open briefing on target device").setUnderlyingError(moved.error()));
    }
    // Everything the import makes goes into a context of its own, pushed into
    // the main one only when the briefing is taken: a refusal leaves nothing.
    auto importing = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    importing->setParentContext(m_services.context);
    auto checked = checkBriefingOnTargetDevice(*importing, stored, hash, properties, receivedFrom);
    // checkBriefingOnTargetDevice has already removed its files when it fails, so what remains is
    // to log and to tell the subclass. The import's context is dropped unsaved, and its records
    // with it.
    if (!checked) {
        LOG_WARN("[Handover] Refused a briefing from %@: %@", receivedFrom, checked.error().debugDescription());
        didFailReceivingBriefing(properties, checked.error());
        return checked.error();
    }
    // Saving the child hands its changes to the main context, and the second save writes them to
    // the store. The second runs only if the first went well.
    auto saved = importing->save();
    if (saved) saved = m_services.context->save();
    Briefing* briefing = nullptr;
    if (saved) {
        // The checked briefing belongs to the import's context, which ends with this method. The
        // hook and the caller therefore get the main context's record with the same ID.
        auto found = m_services.context->existingObjectWithID((*checked)->objectID());
        briefing = found ? dynamic_cast<Briefing*>(*found) : nullptr;
    }
    if (!briefing) {
        const base::Error error = saved ? refusal("Cannot open briefing on target device") : saved.error();
        // The changes may already have reached the main context, so dropping the child is not
        // enough and the main one is rolled back too. The working folder and the archive then go,
        // as they do after a refusal.
        m_services.context->rollback();
        (*checked)->removeWorkingFolder(m_services.paths);
        std::error_code ignored;
        fs::remove(stored, ignored);
        didFailReceivingBriefing(properties, error);
        return error;
    }
    // Called last, once the briefing is saved and has been found again. A subclass may confirm the
    // hand-over from here, upon which the other device gives up its active state; if this came
    // earlier, a failed save could leave neither device with the active briefing.
    didReceiveBriefing(properties, *briefing);
    return briefing;
}

// Decides whether a package may enter and in which state. The checks that can refuse come first,
// and changes to the description and to earlier records follow only after them. The returned
// briefing still lives in the context passed in and is not saved yet.
base::Result<Briefing*> CRBriefingTransferHandler::checkBriefingOnTargetDevice(store::ManagedObjectContext& context,
                                                                               const fs::path& stored,
                                                                               const std::string& hash,
                                                                               const base::ValueDictionary& given,
                                                                               const std::string& receivedFrom) {
    // Unpacks and verifies the package against its hash list; a package that
    // fails leaves no record and no folder.
    auto created = CRBriefingImporter::createBriefingObjectFromFileWithContext(m_services.paths, stored.string(), context);
    if (!created) {
        std::error_code ignored;
        fs::remove(stored, ignored);
        return refusal("Cannot open briefing on target device").setUnderlyingError(created.error());
    }
    Briefing* briefing = *created;
    briefing->readAttributesFromEFF();
    // Its state is decided below, after the checks.
    briefing->setStateText(std::nullopt);
    // From here on a working folder exists, so refusals leave through fail, which removes it along
    // with the archive.
    const auto fail = [&](const base::Error& error) -> base::Result<Briefing*> {
        discard(briefing, stored);
        return error;
    };

    // A package that came without the briefing's properties (a nearby-peer
    // resource) speaks for itself through its state file.
    base::ValueDictionary properties = given;
    // Given properties that already name a status are used as they are. The nearby-peer class
    // passes none, so there the state file supplies them.
    if (takesInactiveBriefings() && !CRBriefingCustomProperties::text(given, "BriefingStatus")) {
        auto fromStateFile = stateFileProperties(*briefing);
        if (!fromStateFile) return fail(fromStateFile.error());
        // Where both have an entry, the state file wins over what was given.
        for (auto& [key, value] : *fromStateFile) properties[key] = value;
    }
    const auto crID = CRBriefingCustomProperties::text(properties, "BriefingServerGuid").value_or(briefing->crID().value_or(""));
    const auto newState = briefingStateFromText(CRBriefingCustomProperties::text(properties, "BriefingStatus"));
    // An unknown state is refused for every subclass. Other states that are not active pass only
    // where takesInactiveBriefings returns true: a Ready briefing is accepted by the nearby-peer
    // class, which does so, and refused by a class that returns false.
    if (newState == BriefingState::Unknown || (!isActive(newState) && !takesInactiveBriefings())) {
        return fail(refusal("Only activated briefing can be handled on target device"));
    }
    if (isActive(newState)) {
        // Both kinds of active record are looked at. One with the same crID passes this loop,
        // because it may be the earlier record of this very briefing; the checks on previous below
        // decide about it.
        for (auto* other : {coredata::BriefingQueries::activeBriefingInContext(context),
                            coredata::BriefingQueries::activeBriefingCopyInContext(context)}) {
            if (other && other != briefing && other->crID().value_or("") != crID) {
                return fail(refusal("There is another active briefing on target device"));
            }
        }
    }
    auto* description = coredata::BriefingQueries::briefingDescriptionForCRIDInManagedObjectContext(crID, context);
    // The earlier briefing and its state are read now because assignCurrentBriefing below changes
    // which one is current, and the clean-up at the end still needs the earlier one.
    Briefing* previous = description ? description->currentBriefing() : nullptr;
    const BriefingState previousState = previous ? previous->state() : BriefingState::Unknown;
    // A subclass can allow a package to replace the active briefing of the same crID. Without that
    // consent the import is refused below with code 4001, even when the arriving briefing is not
    // active itself.
    const bool takesOver = previous && isActive(previousState) && takesOverSameActiveBriefing();
    if (previous && isActive(previousState) && !takesOver) {
        return fail(base::Error(CRPreferences::errorDomain(), 4001, base::localized("Error"),
                                base::localized("The briefing cannot be received, because it is already activated on "
                                                "the current device! There should always be only 1 active briefing, "
                                                "and only one person should edit a particular briefing at a time.")));
    }
    if (previous && isClosed(previousState)) {
        return fail(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                base::localized("The briefing cannot be received, because it is already finalized or "
                                                "archived.")));
    }

    // Taken: the catalogue data, then the description, then the state.
    CRBriefingCustomProperties::assignCustomPropertiesDictionaryValuesWithDictionary(
        properties, *briefing, m_services.signedInUser ? m_services.signedInUser() : std::nullopt);
    // Set after the custom properties, so that the crID the checks were made with is the one
    // stored. The description is looked up by it a few steps later.
    briefing->setCrID(crID);
    briefing->setPackageHash(hash);
    // Without a server path the briefing could not be sent on, since prepareBriefingForTransfer
    // refuses such a one. The fallback is the 32 hex digits of the hash followed by ".eff".
    if (!briefing->serverPath()) briefing->setServerPath(hash + ".eff");
    briefing->setReceivedFrom_(receivedFrom);
    // Marks the briefing as received from a device; the clean-up at the end deletes a failover
    // copy only if it bears this mark.
    briefing->setOrigin_(std::string("device"));
    std::error_code ec;
    const auto size = fs::file_size(stored, ec);
    // If the size cannot be read, 0 is stored and the import goes on.
    briefing->setPackageSize(static_cast<std::int64_t>(ec ? 0 : size));
    briefing->setUpdateDate_(base::Date::now());

    description = briefingDescriptionForBriefing(context, *briefing, CRBriefingCustomProperties::text(properties, "MasterUserName"));
    description->assignCurrentBriefing(briefing);
    // The briefing list shows the descriptions whose mark says "not
    // removed": one made here has no mark yet, and a removed one comes back.
    description->setIsHidden(false);
    const std::optional<std::string> oldState = briefing->stateText();
    // An active briefing this device asked for becomes its own; one it did
    // not ask for is kept as the hand-over copy. A finalised one is kept
    // closed; any other keeps its state.
    BriefingState state = newState;
    if (isActive(newState)) {
        // For an active package: asked for, with the description marked as master, gives Active;
        // asked for without that mark gives ActiveCopy; not asked for gives FailoverCopy, whoever
        // the master is. The description has to be filled in by now, since the mark is read from
        // it.
        state = !expectsActiveBriefing()                  ? BriefingState::FailoverCopy
                : description->isMaster().value_or(false) ? BriefingState::Active
                                                          : BriefingState::ActiveCopy;
    } else if (newState == BriefingState::Finalized) {
        // ClosedCopy is one of the closed states, so a later package for the same crID is refused
        // while this record is the current one.
        state = BriefingState::ClosedCopy;
    }
    briefing->changeBriefingState(state);
    briefing->setStateChangedByUser(m_services.deviceName());
    if (m_services.log) {
        CRBriefingUtilities::logBriefingWithOldStateNewState(*m_services.log, *briefing, oldState, briefing->stateText());
    }
    // The copy this device kept when it handed the briefing away goes now
    // that the briefing is back.
    if (previous && previous != briefing && previousState == BriefingState::FailoverCopy &&
        description->briefings().size() > 1 && previous->origin_().value_or("") == "device") {
        // A failover copy with an origin other than "device" stays. The count above one makes sure
        // that the description does not lose its last briefing.
        description->deleteBriefing(previous);
    }
    // Two records of one server version would share their mirror document.
    if (takesOver && previous != briefing && description->briefings().size() > 1 &&
        previous->serverPath().value_or("") == briefing->serverPath().value_or("")) {
        // Cannot follow the deletion above for the same record: a takeover needs an active
        // previous state, the other case a failover copy, so previous is deleted at most once. An
        // earlier record under a different server path is kept.
        description->deleteBriefing(previous);
    }
    return briefing;
}

} // namespace corvane
