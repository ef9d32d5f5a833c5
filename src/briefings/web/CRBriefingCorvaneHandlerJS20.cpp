/*
 * Answers the calls a briefing section page makes through the script bridge: notes and favourites,
 * activation and finalization, state, EFF entries and uploads. A message is sorted by its name and
 * goes to the base bridge, to uploadFile or to handle; the functions handled here answer with a
 * resolvePromise statement that carries the page's promise id. The section is kept as an object id
 * and looked up again whenever it is needed. Work that finishes later comes back through
 * mainPoster before it answers. prepareDocument makes the page itself from the section's document
 * and stylesheet and asks the host to load it.
 */
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/Date.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/SequenceChecker.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/web/BriefingCorvaneHandlerJS20Delegate.h"
#include "briefings/web/CRBriefingAttachmentUploader.h"
#include "briefings/actions/CRBriefingActionManagerProtocol.h"
#include "core/services/CRUtilities.h"
#include "eforms/bridge/CRBridgeFiles.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "viewers/formats/CRXSLT.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The page protocol's statements. The promise id and the texts spliced in
// arrive as JSON literals, so the fixed error texts keep their quotes.
constexpr const char* kR0 = "resolvePromise(%@,null, null);";
// The second placeholder is spliced in as script source, so it takes a number, null or an object
// literal; a text would first have to go through literal().
constexpr const char* kR1 = "resolvePromise(%@,%@, null);";
constexpr const char* kDone = "resolvePromise(%@, true, false, null);";
constexpr const char* kCancelled = "resolvePromise(%@, false, false, null);";
// A refused activation passes null as the second argument, while an activation that was tried and
// failed passes false.
constexpr const char* kCannotActivate = "resolvePromise(%@,null,false, 'Cannot activate briefing');";
constexpr const char* kMasterActivationFailed =
    "resolvePromise(%@,false ,false, 'Error occured on briefing activation');";
constexpr const char* kSecondaryActivationFailed =
    "resolvePromise(%@,false, false, 'Error occured on briefing activation');";
constexpr const char* kCannotFinalize = "resolvePromise(%@,false,false, 'Cannot finalize briefing');";
constexpr const char* kFinalizationFailed =
    "resolvePromise(%@,false, false, 'Error occured on briefing finalization');";
// Without the briefing list nothing can ask the user; the page hears so.
constexpr const char* kNoActionManager = "resolvePromise(%@,false,false, 'Briefing actions are not available');";
// A change the store did not keep is not success.
constexpr const char* kNotSaved = "resolvePromise(%@,null, null, 'Could not save briefing data');";
// A body without the keys a function needs gets an answer, never a hang.
constexpr const char* kWrongArguments = "resolvePromise(%@,null, null, 'Missing or invalid arguments');";

// The upload answers from here on. Those with a fixed text are sent before any byte leaves the
// device; the two with a second placeholder also report what the transfer said.
constexpr const char* kNoInternet = "resolvePromise(%@,false,false, 'No Internet connectivity');";
constexpr const char* kUploadTypeNotSet = "resolvePromise(%@,false,false, 'Upload type is not set');";
constexpr const char* kBriefingNotSet = "resolvePromise(%@,false,false, 'Briefing not set');";
constexpr const char* kNoDataForUpload = "resolvePromise(%@,false,false, 'No data for upload');";
constexpr const char* kFileNameNotValid = "resolvePromise(%@,false,false, 'File name is not valid');";
// The second placeholder stands without quotes, so the message must arrive as a finished string
// literal, quotes included.
constexpr const char* kUploadFileFailed = "resolvePromise(%@, false, false, %@);";
constexpr const char* kNoBriefingSet = "resolvePromise(%@,false,false, 'No briefing set');";
constexpr const char* kUploadTypeEmpty = "resolvePromise(%@,false,false, 'Upload type cannot be empty');";
constexpr const char* kCannotCompress = "resolvePromise(%@,false,false, 'Cannot compress briefing');";
constexpr const char* kCannotReadCompressed = "resolvePromise(%@,false,false, 'Cannot read compressed briefing');";
constexpr const char* kUploadBriefingFailed = "resolvePromise(%@,false,false, %@);";

// One checker shared by all bridges of this class, made when the first call asks for it.
const base::SequenceChecker& mainChecker() {
    static const base::SequenceChecker checker("CRBriefingCorvaneHandlerJS20");
    return checker;
}

// Reads a text argument without converting: a missing key and a value of another type both give
// nothing. An empty string is a value, so callers that need content test for that themselves.
std::optional<std::string> stringOf(const base::ValueDictionary& body, std::string_view key) {
    auto it = body.find(key);
    if (it == body.end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
}

// Keeps false apart from missing, which setFavoriteOrNote needs in order to tell "unmark" from a
// malformed call.
std::optional<bool> boolOf(const base::ValueDictionary& body, std::string_view key) {
    auto it = body.find(key);
    if (it == body.end() || !it->second.isBool()) return std::nullopt;
    return it->second.asBool();
}

// Quotes and escapes a text for splicing into a statement; without it a quote in an error message
// would end the script string early.
std::string literal(std::string_view text) { return web::ScriptCall::stringLiteral(text); }

// One name the server files an upload under, or a file of the page's folder:
// a single path component.
bool isPlainName(const std::string& name) {
    // "plan.pdf" passes; "", "..", "a/b" and "a\b" do not. The zero byte is refused because file
    // calls that take C strings would cut the name off there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The error texts of failed uploads: description and reason, each reduced to
// letters and digits, with a blank between ("uploadFile") or joined.
std::string uploadMessage(const base::Error& error, bool withBlank) {
    std::string d = CRCorvaneBridgeHandlerJS::escapeSpecialCharactersForMessage(error.localizedDescription());
    std::string r =
        CRCorvaneBridgeHandlerJS::escapeSpecialCharactersForMessage(error.failureReason());
    return withBlank ? d + " " + r : d + r;
}

} // namespace

// Collects the names of all missing members instead of stopping at the first. notifications,
// makeAttachmentUploader, showLoader and hideLoader are called further down without a null check,
// so a bridge must not be used while this list names one of them. corvane20 is a plain switch and
// has nothing to verify.
std::vector<std::string> CRBriefingBridgeServices::verify() const {
    std::vector<std::string> missing;
    if (!mainContext) missing.push_back("mainContext");
    if (paths.empty()) missing.push_back("paths");
    if (!notifications) missing.push_back("notifications");
    if (!networkAvailable) missing.push_back("networkAvailable");
    if (!makeAttachmentUploader) missing.push_back("makeAttachmentUploader");
    if (!showLoader) missing.push_back("showLoader");
    if (!hideLoader) missing.push_back("hideLoader");
    return missing;
}

CRBriefingCorvaneHandlerJS20::CRBriefingCorvaneHandlerJS20(CRBridgeServices services,
                                                           CRBriefingBridgeServices briefingServices)
    : CRCorvaneBridgeHandlerJS(std::move(services)), m_briefingServices(std::move(briefingServices)) {}

CRBriefingCorvaneHandlerJS20::~CRBriefingCorvaneHandlerJS20() = default;

// Maps a briefing's state to the word getState hands out. The switch has no default, so a compiler
// that warns about unhandled enumerators can point here when a state is added.
std::optional<std::string> CRBriefingCorvaneHandlerJS20::stateWord(BriefingState state) {
    switch (state) {
    case BriefingState::Ready: return "new";
    case BriefingState::Active: return "activatedmaster";
    case BriefingState::ActiveCopy: return "activatedsecondary";
    case BriefingState::FailoverCopy: return "activatedcopy";
    case BriefingState::Finalized: return "finalizedmaster";
    case BriefingState::ClosedCopy: return "finalizedsecondary";
    case BriefingState::Archived: return "archived";
    // These two have no word, and getState then does not call its completion.
    case BriefingState::Informational:
    case BriefingState::Unknown: return std::nullopt;
    }
    // Reached only by a value outside the enumerators.
    return std::nullopt;
}

void CRBriefingCorvaneHandlerJS20::setBriefingSection(BriefingSection* section) {
    // Keeps the id and not the pointer, so a section that is deleted later cannot leave a dangling
    // pointer here. Null clears the section, and the lookups below then find nothing.
    m_sectionID = section ? section->objectID() : store::ObjectID();
}

// Resolves the stored id on each call. The result is null when no section is set, the object is
// gone or marked deleted, or it is of another type, so callers test it and must not hold it across
// turns of the main queue.
BriefingSection* CRBriefingCorvaneHandlerJS20::briefingSection() const {
    auto& context = m_briefingServices.mainContext;
    if (!context || m_sectionID.isNull()) return nullptr;
    // An object the context already has registered is used directly; existingObjectWithID is asked
    // only when there is none, and its failure counts as no section.
    auto* object = context->objectRegisteredForID(m_sectionID);
    if (!object) {
        auto fetched = context->existingObjectWithID(m_sectionID);
        object = fetched ? *fetched : nullptr;
    }
    auto* section = dynamic_cast<BriefingSection*>(object);
    return section && !section->isDeleted() ? section : nullptr;
}

// The briefing is reached through the section, so it is null whenever the section cannot be
// resolved.
Briefing* CRBriefingCorvaneHandlerJS20::briefing() const {
    auto* section = briefingSection();
    return section ? section->briefing() : nullptr;
}

// Adds this class's functions to the base's list. A new function needs its name here, in kOwn and
// in a branch of handle: a name in kOwn without a branch would leave the page's promise open.
std::vector<std::string> CRBriefingCorvaneHandlerJS20::exposedFunctionsNames() const {
    auto names = CRCorvaneBridgeHandlerJS::exposedFunctionsNames();
    for (const char* name :
         {kFuncNameSetBriefingNote, kFuncNameSetBriefingFavorite, kFuncNameSetBriefingAnchorFavorite,
          kFuncNameSetBriefingAnchorNote, kFuncNameActivateSection, kFuncNameStateForBriefing,
          kFuncNameGenerateEFFEntry, kFuncNameGetWebControlSize, kFuncNameActivateBriefing, kFuncNameFinalizeBriefing,
          kFuncNameUploadBriefing})
        names.push_back(name);
    return names;
}

void CRBriefingCorvaneHandlerJS20::getState(std::function<void(const std::string&)> completion) {
    auto* b = briefing();
    auto word = b ? stateWord(b->state()) : std::nullopt;
    // Without a briefing, or in a state that has no word, the completion is not called.
    if (word) completion(*word);
}

void CRBriefingCorvaneHandlerJS20::handleSubmitedFormDataWithCompletion(
    const std::map<std::string, std::string>&, std::function<void(base::Result<void>)> completion) {
    // The submitted values are not read; the caller gets an empty result at once.
    completion({});
}

void CRBriefingCorvaneHandlerJS20::userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message) {
    mainChecker().check();
    // The names handled here. The last three are not added by exposedFunctionsNames above, yet
    // they are taken over from the base at this point.
    static const std::vector<std::string> kOwn = {
        kFuncNameSetBriefingNote,       kFuncNameSetBriefingFavorite,     kFuncNameSetBriefingAnchorFavorite,
        kFuncNameSetBriefingAnchorNote, kFuncNameActivateSection,         kFuncNameStateForBriefing,
        kFuncNameGenerateEFFEntry,      kFuncNameGetWebControlSize,       kFuncNameActivateBriefing,
        kFuncNameFinalizeBriefing,      kFuncNameUploadBriefing,          kFuncNameUploadFile,
        kFuncNameWillChangeValuesInFile, kFuncNameWillSaveXmlNodeIntoFile};
    if (std::find(kOwn.begin(), kOwn.end(), message.name) == kOwn.end()) {
        // Names not listed go to the base before the sender and the promise id are looked at here.
        CRCorvaneBridgeHandlerJS::userContentControllerDidReceiveScriptMessage(message);
        return;
    }
    if (!isTrustedSender(message.frameInfo)) {
        LOG_WARN("[bridge] %@ from a document the app did not load refused", message.name);
        // A refused message gets no answer, only the log entry.
        return;
    }
    const base::ValueDictionary* body = message.body.asDictionary();
    if (!body) return; // no promise id to answer
    auto id = stringOf(*body, "promiseId");
    // Without an id no promise can be resolved, so the message is dropped before it changes
    // anything.
    if (!id || id->empty()) return;
    // uploadFile gets the whole message because the classic back end's path hands it on to the
    // base unchanged.
    if (message.name == kFuncNameUploadFile)
        uploadFile(message, *body, *id);
    else
        handle(message.name, *body, *id);
}

// Runs one function by name and sees to its answer. Some branches answer at once, others once the
// action manager or the transfer calls back. The caller has already checked the sender and made
// sure that the id is not empty.
void CRBriefingCorvaneHandlerJS20::handle(const std::string& name, const base::ValueDictionary& body,
                                          const std::string& id) {
    if (name == kFuncNameSetBriefingNote || name == kFuncNameSetBriefingFavorite ||
        name == kFuncNameSetBriefingAnchorFavorite || name == kFuncNameSetBriefingAnchorNote) {
        setFavoriteOrNote(name, body, id);
    } else if (name == kFuncNameActivateSection) {
        auto section = stringOf(body, "sectionName");
        // Only the section's name is required; a missing anchorName is passed on as none.
        if (!section) return reply(kWrongArguments, id, {});
        if (auto delegate = m_delegate.lock())
            if (auto* contents = delegate->contentsListController())
                contents->activateSectionAnchorName(*section, stringOf(body, "anchorName"));
        // The page gets the same answer when there is no host or no contents list to steer.
        reply(kR0, id, {});
    } else if (name == kFuncNameStateForBriefing) {
        auto* b = briefing();
        auto state = b ? b->stateText() : std::nullopt;
        // The stored text is sent as it is when it is a digit, as a number; anything else as null.
        bool digit = state && state->size() == 1 && (*state)[0] >= '0' && (*state)[0] <= '9';
        // A stored "3" gives the number 3; "12", other text or a missing briefing gives null.
        reply(kR1, id, {digit ? *state : std::string("null")});
    } else if (name == kFuncNameGenerateEFFEntry) {
        auto file = stringOf(body, "fileName"), topic = stringOf(body, "topic"), title = stringOf(body, "title"),
             subfolder = stringOf(body, "subfolder");
        // All four keys must be there as strings, though each may be empty.
        if (!file || !topic || !title || !subfolder) return reply(kWrongArguments, id, {});
        // Sent before the work starts, so this answer means that the request was accepted, not
        // that the entry is saved.
        reply(kR0, id, {});
        // The EFF changes and is saved in later turns of the main queue.
        postToMain([file = *file, topic = *topic, title = *title, subfolder = *subfolder](CRCorvaneBridgeHandlerJS& base) {
            // The cast relies on the queued work being handed the bridge that posted it.
            auto& self = static_cast<CRBriefingCorvaneHandlerJS20&>(base);
            // Looked up anew, because the section may have been changed or deleted before this
            // turn runs.
            auto* b = self.briefing();
            if (!b || !b->generateEFFEntryWithFileTopicTitleSubfolder(self.m_briefingServices.paths, file, topic, title,
                                                                      subfolder))
                return;
            // The save waits for one more turn and happens only if the entry was generated.
            self.postToMain([](CRCorvaneBridgeHandlerJS& base) {
                auto& self = static_cast<CRBriefingCorvaneHandlerJS20&>(base);
                auto& context = self.m_briefingServices.mainContext;
                // The context is shared, so this save also writes other changes pending in it.
                if (context && context->hasChanges())
                    if (auto saved = context->save(); !saved)
                        LOG_ERROR("[Briefings] the EFF entry was not saved: %@", saved.error().debugDescription());
            });
        });
    } else if (name == kFuncNameGetWebControlSize) {
        // Stays at 0 by 0 when no host is set.
        BriefingCorvaneHandlerJS20Delegate::Size size;
        if (auto delegate = m_delegate.lock()) size = delegate->webControlSize();
        char text[128];
        // The page receives a script object: 320 by 480 points gives {width: 320.000000, height:
        // 480.000000}.
        std::snprintf(text, sizeof text, "{width: %f, height: %f}", size.width, size.height);
        reply(kR1, id, {text});
    } else if (name == kFuncNameActivateBriefing) {
        activateBriefing(id);
    } else if (name == kFuncNameFinalizeBriefing) {
        finalizeBriefing(id);
    } else if (name == kFuncNameWillChangeValuesInFile || name == kFuncNameWillSaveXmlNodeIntoFile) {
        willChangeValuesInFile(body);
        // Answered the same way whether or not a matching file was found and marked.
        reply(kR0, id, {});
    } else if (name == kFuncNameUploadBriefing) {
        uploadBriefing(body, id);
    }
}

// Activation needs this very object to be its description's current briefing, still in state
// Ready, and allowed by the query. A briefing without a description is refused; an unset isUUpdate
// counts as false.
bool CRBriefingCorvaneHandlerJS20::canActivate(Briefing& b) const {
    auto* description = b.briefingDescription();
    return description && description->currentBriefing() == &b && b.state() == BriefingState::Ready &&
           coredata::BriefingQueries::canActivateBriefing(b) && !b.isUUpdate().value_or(false);
}

// Looser than canActivate about the state: all but Archived pass here, and the query narrows it
// further.
bool CRBriefingCorvaneHandlerJS20::canFinalize(Briefing& b) const {
    auto* description = b.briefingDescription();
    return description && description->currentBriefing() == &b && b.state() != BriefingState::Archived &&
           coredata::BriefingQueries::canFinalizeBriefing(b) && !b.isUUpdate().value_or(false);
}

// Checks the briefing, then the action manager, and leaves the rest to the manager, whose two
// flags decide the answer. Nothing is sent to the page until the manager calls back.
void CRBriefingCorvaneHandlerJS20::activateBriefing(const std::string& id) {
    auto* b = briefing();
    if (!b || !canActivate(*b)) return reply(kCannotActivate, id, {});
    auto manager = m_briefingActionManager.lock();
    if (!manager) return reply(kNoActionManager, id, {});
    // Read now and carried along, so that the failure text fits the action started even if the
    // record changes meanwhile. The description is known to exist because canActivate required it;
    // an unset flag counts as secondary.
    bool master = b->briefingDescription()->isMaster().value_or(false);
    // Captures the poster and plain values instead of the bridge or the briefing, neither of which
    // need outlive the user's decision.
    auto answer = [post = mainPoster(), id, master](bool done, bool cancelled) {
        post([id, master, done, cancelled](CRCorvaneBridgeHandlerJS& self) {
            auto& bridge = static_cast<CRBriefingCorvaneHandlerJS20&>(self);
            // Cancelling is looked at first, so it wins even if done is set too.
            if (cancelled) return bridge.reply(kCancelled, id, {});
            if (done) return bridge.reply(kDone, id, {});
            bridge.reply(master ? kMasterActivationFailed : kSecondaryActivationFailed, id, {});
        });
    };
    if (master)
        manager->activateMasterBriefingWithCompletionHandler(*b, answer);
    else
        manager->activateSecondaryBriefingWithCompletionHandler(*b, answer);
}

// Follows the pattern of activateBriefing, but with one manager call and one failure text for
// master and secondary alike.
void CRBriefingCorvaneHandlerJS20::finalizeBriefing(const std::string& id) {
    auto* b = briefing();
    if (!b || !canFinalize(*b)) return reply(kCannotFinalize, id, {});
    auto manager = m_briefingActionManager.lock();
    if (!manager) return reply(kNoActionManager, id, {});
    manager->finalizeBriefingWithCompletionHandler(*b, [post = mainPoster(), id](bool done, bool cancelled) {
        post([id, done, cancelled](CRCorvaneBridgeHandlerJS& self) {
            auto& bridge = static_cast<CRBriefingCorvaneHandlerJS20&>(self);
            // Cancelled is tested first, then done; neither of them means failure.
            bridge.reply(cancelled ? kCancelled : done ? kDone : kFinalizationFailed, id, {});
        });
    });
}

// Serves the four note and favourite functions: checks the arguments, changes the document's or
// the anchor's record, saves, rewrites the section file and answers last.
void CRBriefingCorvaneHandlerJS20::setFavoriteOrNote(const std::string& name, const base::ValueDictionary& body,
                                                     const std::string& id) {
    auto docID = stringOf(body, "id");
    // The two flags tell the four names apart: setting an anchor's note, for example, gives anchor
    // true and favorite false.
    const bool anchor = name == kFuncNameSetBriefingAnchorFavorite || name == kFuncNameSetBriefingAnchorNote;
    const bool favorite = name == kFuncNameSetBriefingFavorite || name == kFuncNameSetBriefingAnchorFavorite;
    // "value" is a text for notes and a boolean for favourites, so it is read both ways and the
    // check below requires the one that fits.
    auto text = stringOf(body, "value");
    auto flag = boolOf(body, "value");
    auto anchorName = stringOf(body, "anchorName"), displayName = stringOf(body, "displayName");
    // Past this check the matching value is present and, for anchors, both names are too, which is
    // why they are dereferenced freely below. An empty note text passes, so a note can be cleared.
    if (!docID || (favorite ? !flag : !text) || (anchor && (!anchorName || !displayName)))
        return reply(kWrongArguments, id, {});
    auto& context = m_briefingServices.mainContext;
    BriefingDocument* document = BriefingDocument::briefingDocumentWithCrUIIDInContext(*docID, *context);
    // An anchor note for an unknown document ends here. The other three functions skip the changes
    // but still go through the save and the rewriting of the section file.
    if (!document && name == kFuncNameSetBriefingAnchorNote) return reply(kR0, id, {});

    // The anchor's record, made when asked for and missing.
    auto anchorRecord = [&](bool create) -> BriefingDocumentFavorite* {
        // Must be called only with a document at hand. A new record has no name yet, so a caller
        // that creates one has to set it, or the next search by name will not find it.
        auto* record = document->favoriteByName(*anchorName);
        if (record || !create) return record;
        // Inserted into the document's own context, since the two are linked on the next line.
        record = BriefingDocumentFavorite::insertNewObjectInContext(*document->managedObjectContext());
        record->setBriefingDocument(document);
        return record;
    };
    if (document) {
        if (name == kFuncNameSetBriefingNote) {
            if (auto* own = document->documentFavorite()) own->setNote(*text);
            // Touching the crIDs marks the briefing and its description as changed for their observers.
            if (auto* section = document->section())
                if (auto* b = section->briefing()) {
                    b->setCrID(b->crID());
                    if (auto* description = b->briefingDescription()) description->setCrID(description->crID());
                }
        } else if (name == kFuncNameSetBriefingFavorite) {
            if (auto* own = document->documentFavorite()) own->setIsFavorite(*flag);
        } else if (name == kFuncNameSetBriefingAnchorFavorite) {
            if (*flag) {
                auto* record = anchorRecord(true);
                record->setDisplayName(*displayName);
                record->setName(*anchorName);
                // Marking creates the record when needed; unmarking below passes false, so that no
                // record is made only to be cleared.
                record->setIsFavorite(true);
            } else if (auto* record = anchorRecord(false)) {
                // A record with a note, or the document's own, stays unmarked; any other goes.
                if (!record->note().value_or("").empty() || record->isDocumentFavorite()) {
                    record->setDisplayName(*displayName);
                    record->setName(*anchorName);
                    record->setIsFavorite(false);
                } else {
                    // With neither a note nor the document's own mark the record holds nothing
                    // more, so it is deleted instead of kept unmarked.
                    if (auto removed = context->deleteObject(record); !removed)
                        LOG_ERROR("[Briefings] an anchor favourite was not removed: %@",
                                  removed.error().debugDescription());
                }
            }
        } else {
            // Writing a note creates the record even for an empty text. The favourite mark is not
            // touched, so a note can exist without one.
            auto* record = anchorRecord(true);
            record->setDisplayName(*displayName);
            record->setNote(*text);
            record->setName(*anchorName);
        }
    }
    // With nothing to save the call counts as a success.
    bool saved = true;
    if (context->hasChanges()) {
        if (auto result = context->save(); !result) {
            // The change stays pending for the next save (other screens' changes
            // share the context, so nothing is rolled back); the page hears of it.
            LOG_ERROR("[Briefings] %@ was not saved: %@", name, result.error().debugDescription());
            saved = false;
        }
    }
    // The section file carries the notes and favourites into the page.
    if (auto* section = briefingSection())
        if (auto* b = section->briefing())
            if (auto folder = b->temporaryFolderPath(m_briefingServices.paths))
                section->createFileInWorkingFolder(m_briefingServices.paths, *folder);
    // The save alone decides the answer; the rewriting of the section file before it does not
    // change it.
    reply(saved ? kR0 : kNotSaved, id, {});
}

// Notes that the page is changing a file. The file is matched by name among the briefing's ARINC
// documents; then either a notification carries the values on or the documents' dates are updated.
// The values themselves are not written to the file here.
void CRBriefingCorvaneHandlerJS20::willChangeValuesInFile(const base::ValueDictionary& body) {
    std::string fileName = stringOf(body, "fileName").value_or("");
    std::string templateFileName = stringOf(body, "templateFileName").value_or("");
    base::ValueDictionary formData;
    if (auto it = body.find("formDataArray"); it != body.end() && it->second.isDictionary())
        formData = *it->second.asDictionary();
    // A missing, empty or wrongly typed formDataArray means that there is nothing to record.
    if (formData.empty()) return;
    auto* b = briefing();
    // A briefing marked dittoOutOfSync is left alone; an unset mark counts as false.
    if (!b || b->dittoOutOfSync().value_or(false)) return;
    auto& context = m_briefingServices.mainContext;
    ArincDocument* document = nullptr;
    // The first document with exactly this file name is taken.
    for (auto* candidate : coredata::BriefingDocumentQueries::arincDocumentsForBriefingInManagedObjectContext(*b, *context))
        if (candidate->file() == fileName) {
            document = candidate;
            break;
        }
    if (!document) return;
    auto briefingDocuments = document->briefingDocuments();
    // Both conditions count: an XML document that no briefing document refers to gets a date
    // further down instead of a notification.
    if (!briefingDocuments.empty() && document->type() == "text/xml") {
        // The peer-sync mirror carries the values to the other crew devices.
        std::string topic = document->topic() ? document->topic()->name().value_or("") : std::string();
        CRDittoArincDocumentUpdate update;
        // The parts are joined without separators: id "A1", server path "/b7", topic "WX" and file
        // "x.xml" give "A1/b7WXx.xml". Missing parts count as empty, and the order is part of the
        // key.
        update.dittoID = document->id().value_or("") + b->serverPath().value_or("") + topic +
                         document->file().value_or("");
        update.briefingDittoID = b->dittoID().value_or("");
        update.fileName = document->file().value_or("");
        update.templateFileName = templateFileName;
        update.formDataArray = formData;
        m_briefingServices.notifications->post(kDittoUpdatedArincDocument, nullptr, std::move(update));
        // No dates are set and nothing is saved on this path.
        return;
    }
    // Taken once, so that all documents of this change carry the same time.
    const base::Date now = base::Date::now();
    if (!briefingDocuments.empty()) {
        for (auto* d : briefingDocuments) {
            // The test must come before lastOpenDate is set. On its first change a document gets
            // only the open date; from the second on it gets the modified date as well.
            if (d->lastOpenDate()) d->setModifiedDate(now);
            d->setLastOpenDate(now);
        }
    } else {
        // No briefing document can carry the date, so the ARINC document keeps it itself.
        document->setSyncModificationDate(now);
    }
    if (context->hasChanges())
        if (auto saved = context->save(); !saved)
            LOG_ERROR("[Briefings] the file change was not saved: %@", saved.error().debugDescription());
}

// Sends one file of the page's folder, or text the page supplies, as an attachment. The network is
// checked for both back ends; the remaining checks apply to the newer one only and run before
// anything is read.
void CRBriefingCorvaneHandlerJS20::uploadFile(const web::ScriptMessage& message, const base::ValueDictionary& body,
                                              const std::string& id) {
    if (!m_briefingServices.networkAvailable || !m_briefingServices.networkAvailable())
        return reply(kNoInternet, id, {});
    if (!m_briefingServices.corvane20) {
        // The classic back end's upload is the base bridge's.
        CRCorvaneBridgeHandlerJS::userContentControllerDidReceiveScriptMessage(message);
        return;
    }
    auto fileName = stringOf(body, "fileName"), content = stringOf(body, "content"),
         uploadFileName = stringOf(body, "uploadFileName"), type = stringOf(body, "type");
    // The type must be present but may be empty here, unlike in uploadBriefing; the uploader then
    // sends an empty field.
    if (!type) return reply(kUploadTypeNotSet, id, {});
    auto* b = briefing();
    if (!b) return reply(kBriefingNotSet, id, {});
    // Names from the page name one file of its own folder, and one name on the server.
    if ((fileName && !fileName->empty() && !isPlainName(*fileName)) ||
        (uploadFileName && !uploadFileName->empty() && !isPlainName(*uploadFileName)))
        return reply(kFileNameNotValid, id, {});
    std::optional<base::Data> data;
    // A file name wins over content when both are given. The text is sent byte for byte as the
    // string holds it.
    if (fileName && !fileName->empty())
        data = CRBridgeFiles::readData(workingPath(), *fileName);
    else if (content && !content->empty())
        data = base::Data(content->begin(), content->end());
    if (!data) return reply(kNoDataForUpload, id, {});
    // Content posted with neither name goes up as "Unknown".
    std::string uploadName = uploadFileName ? *uploadFileName : fileName ? *fileName : std::string("Unknown");
    // A briefing without crID passes an empty id, for which CRBriefingAttachmentUploader makes no
    // URL, so the page gets the failure answer.
    startAttachmentUpload(std::move(*data), type, uploadName, b->crID().value_or(""), id, false);
}

// Packs the briefing's working folder and sends the package, through the service's upload function
// on the classic back end and as an attachment otherwise. The checks come first because packing is
// the costly step.
void CRBriefingCorvaneHandlerJS20::uploadBriefing(const base::ValueDictionary& body, const std::string& id) {
    if (!m_briefingServices.networkAvailable || !m_briefingServices.networkAvailable())
        return reply(kNoInternet, id, {});
    auto* b = briefing();
    if (!b) return reply(kNoBriefingSet, id, {});
    auto type = stringOf(body, "type");
    if (!type || type->empty()) return reply(kUploadTypeEmpty, id, {});
    auto uploadFileName = stringOf(body, "uploadFileName");
    if (uploadFileName && !uploadFileName->empty() && !isPlainName(*uploadFileName))
        return reply(kFileNameNotValid, id, {});
    // A name from the page wins; an empty or missing one falls back to the server path with the
    // current time, which may itself be missing.
    std::optional<std::string> uploadName =
        uploadFileName && !uploadFileName->empty() ? uploadFileName : b->serverPathWithNowTimestamp();
    auto folder = b->temporaryFolderPath(m_briefingServices.paths);
    if (!folder || !uploadName) return reply(kCannotCompress, id, {});
    // A package left by an earlier packing must never go up in place of this one.
    fs::path package = fs::path(*folder) / kWorkingDirZip;
    // Takes the error, so that a package which does not exist yet raises no exception.
    std::error_code ec;
    fs::remove(package, ec);
    if (auto packed = b->compressWorkingFolderAtPath(m_briefingServices.paths, package.string()); !packed) {
        LOG_ERROR("[Briefings] the briefing could not be packed: %@", packed.error().debugDescription());
        // Clears away what a failed packing may have left behind.
        fs::remove(package, ec);
        return reply(kCannotCompress, id, {});
    }
    auto bytes = base::FileManager::readFile(package);
    if (!bytes) return reply(kCannotReadCompressed, id, {});
    if (!m_briefingServices.corvane20) {
        if (!services().upload) return reply(kCannotCompress, id, {});
        // The fields go in as bytes, type and name; the checks above made sure that type and name
        // are set.
        CRBridgeUpload upload{std::move(*bytes), *type, *uploadName};
        services().upload(upload, [post = mainPoster(), id](base::Result<void> sent) {
            // The result is copied into the posted work, because the answer may be sent after the
            // callback has returned.
            post([id, sent](CRCorvaneBridgeHandlerJS& base) {
                auto& self = static_cast<CRBriefingCorvaneHandlerJS20&>(base);
                if (sent)
                    self.reply(kDone, id, {});
                else
                    self.reply(kUploadBriefingFailed, id, {literal(uploadMessage(sent.error(), false))});
            });
        });
        return;
    }
    startAttachmentUpload(std::move(*bytes), type, *uploadName, b->crID().value_or(""), id, true);
}

// The shared last step of uploadFile and uploadBriefing: shows the loader, starts the transfer and
// answers when it ends. packageUpload selects the failure statement and whether its message has a
// blank between description and reason.
void CRBriefingCorvaneHandlerJS20::startAttachmentUpload(base::Data content, std::optional<std::string> type,
                                                         std::string uploadName, std::string briefingID,
                                                         const std::string& id, bool packageUpload) {
    // replyStatement serves as a plain formatter here, and the result goes to the loader instead
    // of the page.
    m_briefingServices.showLoader(replyStatement(base::localized("Uploading %@.."), {uploadName}));
    // The member keeps the uploader of the latest upload alive.
    m_attachmentUploader = m_briefingServices.makeAttachmentUploader();
    if (!m_attachmentUploader) {
        // The loader is already showing, so this early way out has to hide it too.
        m_briefingServices.hideLoader();
        base::Error error("CRBriefingCorvaneHandlerJS20", 1, base::localized("Error"));
        error.setFailureReason(base::localized("Cannot create request"));
        return reply(packageUpload ? kUploadBriefingFailed : kUploadFileFailed, id,
                     {literal(uploadMessage(error, !packageUpload))});
    }
    using Clock = std::chrono::steady_clock;
    // Shared with the progress block and moved forward on each step. It starts before the token is
    // fetched, so the first speed shown includes that wait.
    auto previous = std::make_shared<Clock::time_point>(Clock::now());
    auto post = mainPoster();
    auto progress = [post, previous](std::int64_t bytesSent, std::int64_t totalSent, std::int64_t expected) {
        auto now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - *previous).count();
        *previous = now;
        // The speed of this step alone: 65536 bytes in half a second give 131072 per second. Two
        // calls at the same instant give 0 instead of a division by zero.
        std::int64_t speed = elapsed > 0 ? static_cast<std::int64_t>(static_cast<double>(bytesSent) / elapsed) : 0;
        std::string text = replyStatement(
            base::localized("Uploading %@ from %@. Upload speed: %@/sec"),
            {CRUtilities::humanReadableSize(totalSent), CRUtilities::humanReadableSize(expected),
             CRUtilities::humanReadableSize(speed)});
        // Progress arrives on the transfer's thread, and the loader belongs to the main queue.
        post([text](CRCorvaneBridgeHandlerJS& self) {
            static_cast<CRBriefingCorvaneHandlerJS20&>(self).m_briefingServices.showLoader(text);
        });
    };
    // The order must follow the fields of CRBriefingAttachment, since they are filled by position.
    CRBriefingAttachment attachment{std::move(content), std::move(type), std::move(uploadName), std::move(briefingID)};
    m_attachmentUploader->uploadWithContent(
        std::move(attachment), progress, [post, id, packageUpload](std::optional<base::Error> error) {
            post([id, packageUpload, error](CRCorvaneBridgeHandlerJS& self) {
                auto& bridge = static_cast<CRBriefingCorvaneHandlerJS20&>(self);
                if (!error)
                    bridge.reply(kDone, id, {});
                else
                    bridge.reply(packageUpload ? kUploadBriefingFailed : kUploadFileFailed, id,
                                 {literal(uploadMessage(*error, !packageUpload))});
                // Hidden on success and failure alike, after the answer has gone out.
                bridge.m_briefingServices.hideLoader();
            });
        });
}

// Transforms the section's document into an HTML page and tells the host to load it. The host has
// to be set before the call, or nobody is told.
base::Result<void> CRBriefingCorvaneHandlerJS20::prepareDocument() {
    auto* section = briefingSection();
    auto document = section ? section->documentFilePath(m_briefingServices.paths) : std::nullopt;
    auto sheet = section ? section->documentXslFilePath(m_briefingServices.paths) : std::nullopt;
    // Leaves the earlier URL as it is and does not ask the host to reload.
    if (!document || !sheet) return base::Error("CRBriefingCorvaneHandlerJS20", 2, "The section has no page");
    // The page lies beside its document: "s1.xml" becomes "s1.html" in the same folder.
    m_url = fs::path(*document).replace_extension("html").string();
    std::error_code ec;
    // A failed transformation must not show the previous page as this one.
    fs::remove(*m_url, ec);
    CRXSLT transformation(*document, *sheet, *m_url);
    auto transformed = transformation.transform();
    if (!transformed)
        LOG_ERROR("[Briefings] the section page could not be made: %@", transformed.error().debugDescription());
    // The host is told even after a failed transformation, so that it leaves the earlier page; the
    // caller learns of the failure from the result.
    if (auto delegate = m_delegate.lock()) delegate->reloadFromHandlerURL();
    return transformed;
}

} // namespace corvane
