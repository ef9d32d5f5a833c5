/*
 * Brings the local definitions and briefings in line with the briefing service and confirms
 * finished downloads to it. A metadata run asks for a token, then the definitions, then the
 * briefings, because versions are linked to definitions already stored. A failed definitions
 * request or a refused definition is carried along and reported at the end, while a definitions
 * reply that cannot be imported ends the run. Each import works in a private context and saves
 * once, at its end. Counting new versions and confirming downloads are separate paths that share
 * the token, context and stop handling.
 */
#include "briefings/sync/CRBriefingSynchronizer.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/DateFormatter.h"
#include "base/FileUtils.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/model/BriefingQueries.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServerStatus.h"
#include "server/CRServiceRequests.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace corvane {

namespace {

using json = nlohmann::json;
using Queries = coredata::BriefingQueries;

// One formatter per pattern, made once and only read afterwards.
const base::DateFormatter& releaseIDFormatter() {
    // This pattern writes the release marker and also reads "created_at" when definition versions
    // are sorted, so a change to it affects both.
    static const base::DateFormatter formatter =
        CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSSSSSS'Z'");
    return formatter;
}

const base::DateFormatter& confirmationDateFormatter() {
    // Used for "confirmed_at" in download confirmations, with three digits of fraction where the
    // release marker has seven.
    static const base::DateFormatter formatter =
        CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
    return formatter;
}

base::Error briefingError(const std::string& text, const std::string& reason = {}) {
    // Without a reason the text serves as both description and reason, so the reason is not left
    // blank.
    return base::Error(CRPreferences::errorDomain(), -1, text, reason.empty() ? text : reason);
}

// A reply body as JSON within the limits; the refusal names why not.
base::Result<json> parseReply(const base::Data& data, const char* what) {
    std::string_view text = base::textView(data);
    // The size is checked before parsing, so an oversized reply costs no parsing time or memory.
    if (text.size() > CRBriefingSynchronizer::kMaxJsonBytes)
        return briefingError(base::localized("Read Metadata Error"), std::string("The ") + what + " reply is too large.");
    base::JSONRefusal why;
    auto parsed = base::parseJSON(text, CRBriefingSynchronizer::kMaxJsonDepth, &why);
    // Excessive depth gets its own reason; other parse failures share the general text below.
    if (!parsed && why.kind == base::JSONRefusal::Kind::TooDeep)
        return briefingError(base::localized("Read Metadata Error"),
                         std::string("The ") + what + " reply is nested too deeply.");
    if (!parsed) return briefingError(base::localized("Read Metadata Error"), base::localized("JSON file could not be parsed"));
    return std::move(*parsed);
}

// The text value of a member: strings as they are, numbers and booleans as
// text, empty for anything else.
std::string textValue(const json& object, const char* key) {
    // Ids are read through this function, so a guid sent as the number 42 is handled as the text
    // "42" in lookups and comparisons.
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_float()) return it->dump();
    return {};
}

// The member when it is a string, else empty text.
std::string stringOrEmpty(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isString(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

// A server date as "yyyy-MM-dd HH:mm:ss" UTC; none when it is no date.
std::optional<std::string> converted(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return CRDateFormatter::synchronizerDateFormatter(it->get<std::string>());
}

bool isHash(const std::string& text) { return base::FileUtils::isHexHash(text); }

// ---- definitions

json definitionDictionary(const json& record) {
    json d;
    d["guid"] = textValue(record, "guid");
    auto created = converted(record, "created_at");
    d["created_At"] = created ? json(*created) : json(nullptr);
    d["created_By"] = stringOrEmpty(record, "created_by");
    auto modified = converted(record, "modified_at");
    // A record without a readable change date takes over its creation date, which is null when
    // that does not read either. The name of the person who changed it falls back in the same way.
    d["modified_At"] = modified ? json(*modified) : d["created_At"];
    auto modifiedBy = stringOrEmpty(record, "modified_by");
    d["modified_By"] = modifiedBy.empty() ? d["created_By"] : json(modifiedBy);
    d["name"] = stringOrEmpty(record, "name");
    return d;
}

// Here "guid" is the id of the definition and "versionGuid" that of the version. The two dates are
// passed on as the server sent them, whereas definitionDictionary converts its dates.
json definitionVersionDictionary(const json& version) {
    json d;
    d["guid"] = textValue(version, "definition_guid");
    d["file_name"] = stringOrEmpty(version, "file_name");
    d["file_hash"] = stringOrEmpty(version, "file_hash");
    d["versionGuid"] = textValue(version, "guid");
    d["created_at"] = stringOrEmpty(version, "created_at");
    d["modified_at"] = stringOrEmpty(version, "modified_at");
    return d;
}

// Newest "created_at" first; stable; unreadable dates count as the most
// distant past; when the first one does not read, the server's order stays.
std::vector<json> sortVersionsNewestFirst(std::vector<json> versions) {
    if (versions.empty()) return versions;
    auto dateOf = [](const json& v) -> std::optional<base::Date> {
        auto it = v.find("created_at");
        if (it == v.end() || !it->is_string()) return std::nullopt;
        return releaseIDFormatter().dateFromString(it->get<std::string>());
    };
    // The first entry decides whether sorting happens at all.
    if (!dateOf(versions.front())) return versions;
    // With created dates 2 May, unreadable, 5 May the result is 5 May, 2 May, unreadable.
    std::stable_sort(versions.begin(), versions.end(), [&](const json& a, const json& b) {
        auto da = dateOf(a), db = dateOf(b);
        // Two unreadable dates compare as equal this way, which keeps the strict weak ordering
        // that std::stable_sort requires.
        if (!da) return false;
        if (!db) return true;
        return *db < *da;
    });
    return versions;
}

std::string logName(const std::string& text) { return text.empty() ? std::string("nil") : text; }

// ---- briefings

json briefingDescriptionDictionary(const json& record) {
    json d;
    d["guid"] = textValue(record, "guid");
    auto created = converted(record, "created_at");
    // An unreadable date becomes empty text here and not null, because the fallback for
    // "modified_At" below reads this member as a string, and get would throw on null.
    d["created_At"] = created.value_or("");
    d["created_By"] = stringOrEmpty(record, "created_by");
    auto modified = converted(record, "modified_at");
    d["modified_At"] = modified ? *modified : d["created_At"].get<std::string>();
    auto modifiedBy = stringOrEmpty(record, "modified_by");
    d["modified_By"] = modifiedBy.empty() ? d["created_By"] : json(modifiedBy);
    for (const char* key : {"activated_at", "activated_by", "finalized_at", "finalized_by"}) {
        std::string name = key;
        // Raises the letter after the underscore: "activated_at" becomes "activated_At" and
        // "finalized_by" becomes "finalized_By". The cast to unsigned char is needed because
        // std::toupper is undefined for negative values.
        name[name.find('_') + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[name.find('_') + 1])));
        d[name] = stringOrEmpty(record, key);
    }
    d["state"] = stringOrEmpty(record, "state");
    d["status"] = stringOrEmpty(record, "status");
    d["definition_guid"] = textValue(record, "definition_guid");
    d["activated_definition_version_guid"] = textValue(record, "activated_definition_version_guid");
    for (const char* key : {"finalized_definition_version_guid", "flight_number", "aircraft_registration",
                            "departure_airport_iata", "departure_airport_icao", "arrival_airport_iata",
                            "arrival_airport_icao", "scheduled_departure_at", "scheduled_arrival_at"})
        d[key] = stringOrEmpty(record, key);
    d["master_user_guid"] = textValue(record, "master_user_guid");
    std::string master;
    // The name stays empty when the record has no "master_user" object or the object has no usable
    // name.
    if (auto it = record.find("master_user"); it != record.end() && it->is_object()) master = textValue(*it, "name");
    d["masterUserName"] = master;
    return d;
}

json briefingVersionDictionary(const json& version) {
    json d;
    d["guid"] = textValue(version, "guid");
    auto created = converted(version, "created_at");
    // Null marks a date that is missing or does not read; "modified_At" below inherits it if it
    // has no date of its own.
    d["created_At"] = created ? json(*created) : json(nullptr);
    d["created_By"] = stringOrEmpty(version, "created_by");
    auto modified = converted(version, "modified_at");
    d["modified_At"] = modified ? json(*modified) : d["created_At"];
    auto modifiedBy = stringOrEmpty(version, "modified_by");
    d["modified_By"] = modifiedBy.empty() ? d["created_By"] : json(modifiedBy);
    d["briefing_guid"] = textValue(version, "briefing_guid");
    for (const char* key : {"package_type", "revision", "comment", "file_name", "file_hash"})
        d[key] = stringOrEmpty(version, key);
    // A size sent as anything but a number is none known.
    auto size = version.find("file_size");
    d["file_size"] = size != version.end() && size->is_number_integer() ? size->get<std::int64_t>() : 0;
    // The version record carries no status of its own: a stale one is cleared.
    d["status"] = nullptr;
    return d;
}

// Adds to a version what only its briefing record and the local definitions know. A member whose
// source is missing is left out, not set to empty text. The "crID" is the guid of the briefing, so
// the versions of one briefing share it.
void completeVersionDictionary(json& version, const json& record, store::ManagedObjectContext& context) {
    if (isString(record, "guid")) version["crID"] = record["guid"];
    // Both airports are needed: "FRA" and "JFK" give "FRA - JFK", and with one of them missing no
    // display name is set.
    if (isString(record, "departure_airport_iata") && isString(record, "arrival_airport_iata"))
        version["displayName"] = record["departure_airport_iata"].get<std::string>() + " - " +
                                 record["arrival_airport_iata"].get<std::string>();
    if (isString(record, "flight_number")) version["flightID"] = record["flight_number"];
    // The converted departure time is read back with the second formatter and entered only if that
    // succeeds, so text that one formatter accepts and the other does not is dropped.
    if (auto std = converted(record, "scheduled_departure_at"))
        if (CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(*std)) version["scheduledTimeOfDeparture"] = *std;
    // The version refers to its definition by the definition's server path, not its guid. The
    // lookup finds a definition only if it is already stored, which is why the definitions are
    // imported and saved before the briefings.
    const std::string definitionGuid = textValue(record, "definition_guid");
    if (!definitionGuid.empty())
        if (auto* definition = Queries::briefingDefinitionForCRIDInManagedObjectContext(definitionGuid, context))
            if (auto path = definition->serverPath()) version["briefingDefinitionId"] = *path;
}

// Looks for the local record in three steps: by the version's guid, then by briefing id and
// package hash, and failing both it inserts a new one. The second step reuses a record that holds
// the same package under another version id or none. A new record is not yet linked to a
// description; the caller links it, or deletes it if the data cannot be read.
Briefing* briefingForVersion(const json& version, store::ManagedObjectContext& context) {
    const std::string guid = version.value("guid", std::string());
    Briefing* briefing = guid.empty() ? nullptr : Queries::briefingForGUIDInManagedObjectContext(guid, context);
    // operator[] on a const json requires the key to exist, so the dictionary must come from
    // briefingVersionDictionary, which sets both members.
    if (!briefing && version["briefing_guid"].is_string() && version["file_hash"].is_string()) {
        auto same = Queries::briefingsWithCRIDPackageHashInManagedObjectContext(
            version["briefing_guid"].get<std::string>(), version["file_hash"].get<std::string>(), context);
        if (same && !same->empty()) briefing = same->front();
    }
    if (!briefing) briefing = Briefing::insertNewObjectInContext(context);
    return briefing;
}

void linkBriefingDefinition(BriefingDefinition& definition, BriefingDescription& description) {
    for (auto* version : description.briefings()) {
        auto merged = version->mergedFromBriefings();
        // A merged version takes the definition id of the first briefing it was merged from,
        // replacing whatever id it held.
        if (!merged.empty()) version->setBriefingDefinitionId(merged.front()->briefingDefinitionId());
        // A version without a definition id is left unlinked; assignAndLogBriefingDefinition
        // counts and logs those that end without a definition.
        if (!version->briefingDefinitionId()) continue;
        if (!version->briefingDefinition()) {
            version->setBriefingDefinition(&definition);
            continue;
        }
        // A version linked to a definition with another server path is not switched to this one.
        // It is resolved again from its own id, since older versions may rightly belong to a
        // different definition.
        if (version->briefingDefinition()->serverPath() != definition.serverPath()) version->assignBriefingDefinitionFromID();
    }
}

void assignAndLogBriefingDefinition(const json& record, const json& dict, BriefingDescription& description) {
    // The flight is needed for the log lines alone. It falls back to the flight id of the current
    // version and then to the briefing's guid.
    std::string flight = dict["flight_number"].get<std::string>();
    if (flight.empty())
        if (auto* current = description.currentBriefing()) flight = current->flightID().value_or("");
    if (flight.empty()) flight = logName(dict["guid"].get<std::string>());
    const std::string guid = dict["definition_guid"].get<std::string>();
    if (guid.empty()) {
        auto raw = record.find("definition_guid");
        // Logging the raw member tells a missing one ("nil") from one sent as null or in an
        // unusable form.
        LOG_ERROR("[BriefingSync] no definition_guid in metadata for flight=%@ raw=%@", flight,
                  raw == record.end() ? std::string("nil") : raw->dump());
        return;
    }
    auto* context = description.managedObjectContext();
    auto* definition = Queries::briefingDefinitionForCRIDInManagedObjectContext(guid, *context);
    if (!definition) {
        LOG_ERROR("[BriefingSync] definition_guid=%@ in metadata for flight=%@ descriptionGuid=%@ but no matching "
                  "local BriefingDefinition",
                  guid, flight, logName(dict["guid"].get<std::string>()));
        return;
    }
    // The versions must already belong to the description, because the linking and the count below
    // walk its list of briefings.
    linkBriefingDefinition(*definition, description);
    // Counted after the linking: what is still without a definition had no definition id or one
    // that did not resolve.
    long missing = 0;
    for (auto* version : description.briefings())
        if (!version->briefingDefinition()) ++missing;
    if (missing > 0)
        LOG_ERROR("[BriefingSync] definition guid=%@ found locally (serverPath=%@) but %ld version(s) of flight=%@ still "
                  "have no relationship (briefingDefinitionId missing?)",
                  guid, definition->serverPath().value_or(""), missing, flight);
    else
        LOG_INFO("[BriefingSync] assigned definition guid=%@ serverPath=%@ to flight=%@", guid,
                 definition->serverPath().value_or(""), flight);
}

// Needs a current version. Without one the comparison is true for every version and the whole
// description would be archived; updateCurrentBriefing calls it after making sure there is one.
void archiveOtherBriefings(BriefingDescription& description) {
    auto* current = description.currentBriefing();
    for (auto* version : description.briefings())
        if (version != current) version->changeBriefingState(BriefingState::Archived);
}

void updateCurrentBriefing(BriefingDescription& description) {
    auto* current = description.currentBriefing();
    // A current version in a state other than Ready is already in use, so it stays current even if
    // a newer one has arrived, and the others are archived.
    if (current && current->state() != BriefingState::Ready) {
        archiveOtherBriefings(description);
        return;
    }
    auto sorted = description.sortedBriefings();
    Briefing* newest = nullptr;
    // The sorted list is read from its end, which holds the newest version. With full A, full B
    // and update C, and A current and Ready, C is passed over, B becomes current and Ready, and A
    // and C are archived.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        // A version without a package type counts as a full one.
        if ((*it)->isUUpdate().value_or(false)) continue;
        newest = *it;
        break;
    }
    // Only updates and no current version: nothing can be current yet.
    if (!newest) return;
    // The current version is set before archiveOtherBriefings runs, since that function spares
    // whichever version is current at that moment.
    if (newest != current) description.setCurrentBriefing(newest);
    newest->changeBriefingState(BriefingState::Ready);
    archiveOtherBriefings(description);
}

// Changes no record. It collects the non-archived briefings without a definition into a single log
// line, and logs nothing when there are none.
void logBriefingsMissingDefinition(store::ManagedObjectContext& context) {
    std::vector<std::string> items;
    for (auto* b : Queries::allBriefingsInManagedObjectContext(context)) {
        if (b->briefingDefinition() || b->state() == BriefingState::Archived) continue;
        items.push_back("flight=" + b->flightID().value_or("-") + " crID=" + b->crID().value_or("-") +
                        " briefingDefinitionId=" + b->briefingDefinitionId().value_or("nil"));
    }
    if (items.empty()) return;
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
    LOG_ERROR("[BriefingSync] %ld non-archived briefing(s) have no BriefingDefinition after metadata import: %@",
              static_cast<long>(items.size()), joined);
}

} // namespace

// ---- the object

base::Result<void> CRBriefingSynchronizer::Services::verify() const {
    return base::RequiredMembers(kClassName, "The briefing synchroniser was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .result();
}

base::Result<std::shared_ptr<CRBriefingSynchronizer>> CRBriefingSynchronizer::create(Services services) {
    // The services are checked before the object exists, because a constructor can return no
    // error.
    if (auto complete = services.verify(); !complete) return complete.error();
    return adopt(new CRBriefingSynchronizer(std::move(services)));
}

// Reading `services` for the base class and then moving it is in order: the base is initialised
// before the members, so the move into m_services comes last.
CRBriefingSynchronizer::CRBriefingSynchronizer(Services services)
    : CRSynchronizer(services.preferences, services.transfer, {kServiceName, kReleaseIDKey}), m_services(std::move(services)) {}

CRBriefingSynchronizer::~CRBriefingSynchronizer() = default;

// Each call makes a separate context attached straight to the store coordinator, so it sees saved
// data and its own changes, and a save goes to the store without passing through another context.
// Being a private queue context, it must be used inside performAndWait.
std::shared_ptr<store::ManagedObjectContext> CRBriefingSynchronizer::makeContext() const {
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    return context;
}

// Two things end a run: stop(), through m_stopping, and a cancelled synchronisation state. The
// response blocks and the import loops ask here between steps.
bool CRBriefingSynchronizer::cancelled() const { return m_stopping || syncState() == CRSyncStateCancelled; }

void CRBriefingSynchronizer::stop() {
    // The flag is set first, so that a response arriving during the cancel already sees it. The
    // manager is copied under the lock and cancelled outside it, because its completion handler
    // calls releaseConfirmationManager, which takes the same mutex.
    m_stopping = true;
    std::shared_ptr<CRDataTransferManager> manager;
    {
        std::lock_guard lock(m_mutex);
        manager = m_confirmationManager;
    }
    if (manager) manager->cancelAll();
}

// ---- requests

std::optional<std::string> CRBriefingSynchronizer::pathSegment(const std::string& id) {
    return CRServiceRequests::pathSegment(id);
}

std::optional<net::URLRequest> CRBriefingSynchronizer::definitionsRequest(const std::string& token) const {
    const auto requests = this->requests(token);
    return requests.get(kServiceName, {"definitions"},
                        {{"state", requests.contentState()}, {"includeVersions", "true"}});
}

std::optional<net::URLRequest> CRBriefingSynchronizer::briefingsRequest(const std::string& token) const {
    const auto requests = this->requests(token);
    // The request asks for created and activated briefings. A local briefing may therefore be
    // absent from the reply merely because its status has moved on, which the removal step in
    // importBriefings has to allow for.
    return requests.get(kServiceName, {"briefings"},
                        {{"state", requests.contentState()},
                         {"status", "created|activated"},
                         {"includeMasterUser", "true"},
                         {"includeVersions", "true"}});
}

std::optional<net::URLRequest> CRBriefingSynchronizer::downloadConfirmationRequest(const std::string& crID,
                                                                                   const std::string& guid,
                                                                                   base::Date downloaded,
                                                                                   const std::string& token) const {
    // A confirmation names a version, so the version id is required; the briefing id is optional
    // and is left out of the body when empty.
    if (guid.empty() || token.empty()) return std::nullopt;
    const auto requests = this->requests(token);
    auto url = requests.hostURL(kServiceName, {"Briefings", "confirmations"});
    if (!url) return std::nullopt;
    json body;
    body["type"] = "download";
    if (!crID.empty()) body["briefing_guid"] = crID;
    body["version_guid"] = guid;
    body["confirmed_at"] = confirmationDateFormatter().stringFromDate(downloaded);
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw. The text is written compactly.
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto request = requests.bearerRequest(*url);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    // The length is the number of bytes in the same text that becomes the body, so the text must
    // not change between the two lines.
    request.setValueForHTTPHeaderField(std::to_string(text.size()), "Content-Length");
    request.setHTTPBody(base::Data(text.begin(), text.end()));
    return request;
}

// ---- the change check

void CRBriefingSynchronizer::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                            CRServerStatus& status) {
    applyCheckChangesReply(data, status.newContentBriefing);
}

// ---- the metadata run

void CRBriefingSynchronizer::readBriefingMetaDataWithCompletionHandler(Completion completion) {
    // A state that is already cancelled ends the call without an error and before a token is
    // requested.
    if (syncState() == CRSyncStateCancelled) return completion(std::nullopt);
    // Clears the flag an earlier stop() left set; otherwise cancelled() would end this run at its
    // first check.
    m_stopping = false;
    // The release this run brings is its start: what changes on the server
    // while it runs is seen by the next check.
    std::string releaseID = releaseIDFormatter().stringFromDate(base::Date::now());
    // The callbacks of a metadata run hold the synchroniser strongly, so it lives until the run
    // has ended. The confirmations below hold it weakly.
    auto self = std::static_pointer_cast<CRBriefingSynchronizer>(shared_from_this());
    withAccessToken([self, releaseID, completion = std::move(completion)](base::Result<std::string> token) mutable {
        if (!token.ok()) return completion(token.error());
        self->requestDefinitions(releaseID, *token, std::move(completion));
    });
}

void CRBriefingSynchronizer::requestDefinitions(std::string releaseID, std::string token, Completion completion) {
    auto request = definitionsRequest(token);
    if (!request) return completion(briefingError(base::localized("Read Metadata Error"), "No server URL is set"));
    auto self = std::static_pointer_cast<CRBriefingSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [self, releaseID, token, completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        std::optional<base::Error> carried = response->validationError();
        const auto data = response->data();
        // An error, a missing body and an empty body are treated alike.
        if (carried || !data || data->empty()) {
            // The briefings still come; the error is reported at the end.
            LOG_ERROR("[BriefingSync] definitions request returned no JSON, continuing without definitions. error=%@",
                      carried ? carried->localizedDescription() : std::string("nil"));
            if (!carried) carried = briefingError(base::localized("Read Metadata Error"), "The definitions reply was empty.");
            return self->requestBriefings(releaseID, token, carried, completion);
        }
        // A cancelled run completes without an error, here and at the later checks. The release
        // marker does not move, so the next change check still compares against the old release.
        if (self->cancelled()) return completion(std::nullopt);
        auto context = self->makeContext();
        const bool testing = self->m_services.preferences->isTesting();
        // The result starts as an error, since Result needs a value before the block assigns the
        // real one. performAndWait returns after the block has run, so the captured references
        // stay valid.
        base::Result<DefinitionSummary> imported = briefingError("Invalid metadata");
        context->performAndWait(
            [&] { imported = importDefinitions(*data, *context, testing, [self] { return self->cancelled(); }); });
        // Unlike a failed request above, a reply that cannot be read or saved ends the run here,
        // and the briefings are not requested.
        if (!imported.ok()) {
            LOG_ERROR("[BriefingSync] definitions JSON has no 'definitions' array, error=%@",
                      imported.error().localizedDescription());
            return completion(imported.error());
        }
        if (!imported->refused.empty()) {
            for (const auto& refused : imported->refused) LOG_ERROR("[BriefingSync] definition refused: %@", refused);
            // The first refusal becomes the carried error; the others appear in the log.
            carried = briefingError(base::localized("Read Metadata Error"), imported->refused.front());
        }
        self->requestBriefings(releaseID, token, carried, completion);
    });
}

void CRBriefingSynchronizer::requestBriefings(std::string releaseID, const std::string& token,
                                              std::optional<base::Error> carried, Completion completion) {
    // The definitions may have taken some time, so the run checks again before sending the second
    // request.
    if (cancelled()) return completion(std::nullopt);
    auto request = briefingsRequest(token);
    if (!request) return completion(briefingError(base::localized("Read Metadata Error"), "No server URL is set"));
    auto self = std::static_pointer_cast<CRBriefingSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(
        *request, [self, releaseID, carried, completion = base::shareOnce(std::move(completion))](
                      std::shared_ptr<CRResponse> response) {
            if (auto error = response->validationError()) {
                LOG_ERROR("[BriefingSync] briefings request failed: %@", error->debugDescription());
                self->setError(error);
                return completion(error);
            }
            if (self->cancelled()) return completion(std::nullopt);
            auto context = self->makeContext();
            const std::string user = self->m_services.preferences->signedInUser().value_or("");
            base::Result<BriefingSummary> merged = briefingError("Invalid metadata");
            context->performAndWait([&] {
                // A missing body is passed on as empty data. That does not parse as JSON, so it
                // ends as an import error and not as an empty list, which would remove local
                // briefings.
                merged = importBriefings(response->data().value_or(base::Data{}), *context, user,
                                         [self] { return self->cancelled(); });
            });
            if (!merged.ok()) {
                LOG_ERROR("[BriefingSync] briefing metadata not imported: %@", merged.error().debugDescription());
                self->setError(merged.error());
                return completion(merged.error());
            }
            // A cancel that arrives after the import was saved leaves the merged records in place
            // but not the marker, so the next check can bring the same briefings again.
            if (self->cancelled()) return completion(std::nullopt);
            for (const auto& refused : merged->refused) LOG_ERROR("[BriefingSync] briefing record refused: %@", refused);
            // One error is reported, in this order: the one carried from the definitions, then the
            // one noted during the merge, then the first refused record. If the definitions
            // request failed and a version was refused as well, the caller hears of the
            // definitions.
            std::optional<base::Error> error = carried;
            if (!error && merged->error) error = merged->error;
            if (!error && !merged->refused.empty())
                error = briefingError(base::localized("Read Metadata Error"), merged->refused.front());
            LOG_INFO("[BriefingSync] merged %ld briefing(s) with %ld version(s), %ld removed",
                     static_cast<long>(merged->descriptions), static_cast<long>(merged->versions),
                     static_cast<long>(merged->deleted));
            // Records that were merged without trouble are already saved at this point; the error
            // holds back the marker, not the data.
            if (error) {
                self->setError(error);
                return completion(error);
            }
            // Only a complete, saved import moves the release marker on.
            self->m_services.preferences->setStringForKey(releaseID, kReleaseIDKey);
            // The listed versions have just been imported, so none counts as new until the next
            // check.
            self->m_services.preferences->setCheckServerStatusNewBriefingCount(std::int64_t(0));
            completion(std::nullopt);
        });
}

// Works in three passes: pick a version for each definition id, create or replace the local
// definitions, then delete local ones that were not picked. The caller runs it on the queue of the
// context. A cancelled import returns its partial summary and leaves its changes unsaved, so the
// caller must drop the context, as requestDefinitions does.
base::Result<CRBriefingSynchronizer::DefinitionSummary> CRBriefingSynchronizer::importDefinitions(
    const base::Data& reply, store::ManagedObjectContext& context, bool isTesting,
    const std::function<bool()>& cancelled) {
    auto parsed = parseReply(reply, "definitions");
    if (!parsed.ok()) return parsed.error();
    const json& root = *parsed;
    if (!root.is_object() || !root.contains("definitions") || !root["definitions"].is_array())
        return briefingError(base::localized("Read Metadata Error"), "The definitions reply has no 'definitions' array.");
    const json& records = root["definitions"];
    LOG_INFO("[BriefingSync] received %ld briefing definition(s) from server", static_cast<long>(records.size()));

    DefinitionSummary summary;
    // Maps a definition id to the version to import. If the reply repeats an id, the later usable
    // record replaces the earlier choice.
    std::map<std::string, json> chosen;
    // Ids whose record was refused: their local definition stays as it was.
    std::set<std::string> untouched;
    for (const auto& record : records) {
        // The callback may be empty, so it is tested before it is called.
        if (cancelled && cancelled()) return summary;
        if (!record.is_object()) continue;
        const std::string guid = textValue(record, "guid");
        const std::string name = stringOrEmpty(record, "name");
        const std::string lead = "[BriefingSync] definition guid=" + guid + " name=" + name;
        auto versions = record.find("versions");
        if (versions == record.end() || !versions->is_array()) {
            LOG_ERROR("%@ has no versions array in metadata", lead);
            continue;
        }
        std::vector<json> candidates;
        for (const auto& v : *versions) {
            if (!v.is_object()) continue;
            // Outside the testing mode a version counts only when its state is exactly "prod"; in
            // testing the state is not looked at.
            if (!isTesting && !(v.contains("state") && v["state"] == "prod")) continue;
            candidates.push_back(v);
        }
        candidates = sortVersionsNewestFirst(std::move(candidates));
        if (candidates.empty()) {
            // Takes back a choice made from an earlier record with the same id, so that the last
            // record decides.
            chosen.erase(guid);
            if (isTesting)
                LOG_ERROR("%@ has empty versions array", lead);
            else
                LOG_ERROR("%@ has no prod version (versions=%ld)", lead, static_cast<long>(versions->size()));
            continue;
        }
        const std::string hash = stringOrEmpty(candidates.front(), "file_hash");
        if (guid.empty() || !isHash(hash)) {
            summary.refused.push_back("definition " + logName(guid) + " (" + name + "): the package hash '" + hash +
                                      "' is not 32 hex digits");
            // An empty id is entered as well, so the second pass skips such records instead of
            // looking them up.
            untouched.insert(guid);
            chosen.erase(guid);
            continue;
        }
        chosen[guid] = candidates.front();
    }

    for (const auto& record : records) {
        if (cancelled && cancelled()) return summary;
        if (!record.is_object()) continue;
        const std::string guid = textValue(record, "guid");
        // A refusal outweighs a choice: if one record of an id was refused and another was usable,
        // the local definition still stays as it was.
        if (untouched.count(guid)) continue;
        auto it = chosen.find(guid);
        if (it == chosen.end()) {
            LOG_ERROR("[BriefingSync] definition guid=%@ name=%@ has no usable version, not importing", logName(guid),
                      stringOrEmpty(record, "name"));
            // The server lists this definition but offers no version for it, for example when none
            // is in the "prod" state, so the local copy is deleted.
            if (auto* local = Queries::briefingDefinitionForCRIDInManagedObjectContext(guid, context)) {
                (void)context.deleteObject(local);
                ++summary.deleted;
            }
            continue;
        }
        const json definition = definitionDictionary(record);
        const json version = definitionVersionDictionary(it->second);
        auto locals = Queries::allBriefingDefinitionsForCRIDInManagedObjectContext(guid, context);
        // A definition is kept when there is exactly one local record and its package hash equals
        // the server's, letter case included. The other fields are not compared. Two local records
        // with one id are both replaced, even if their hashes match.
        if (locals.size() == 1 && locals.front()->packageHash() &&
            base::FileUtils::isHexHash(*locals.front()->packageHash()) &&
            *locals.front()->packageHash() == version["file_hash"].get<std::string>()) {
            ++summary.kept;
            continue;
        }
        // The briefings that use the old definitions are collected before the deletion, because
        // afterwards the relationship can no longer be followed.
        std::vector<Briefing*> users;
        for (auto* local : locals)
            for (auto* b : local->briefings()) users.push_back(b);
        for (auto* local : locals) (void)context.deleteObject(local);
        // Lets the deletions take effect before a new definition with the same id is inserted, so
        // the old and the new one do not stand side by side.
        context.processPendingChanges();
        auto* made = BriefingDefinition::insertNewObjectInContext(context);
        made->setCrID(guid);
        if (!made->updateBriefingDefinitionWithDictionary(definition.dump()) ||
            !made->updateBriefingDefinitionVersionWithDictionary(version.dump())) {
            (void)context.deleteObject(made);
            summary.refused.push_back("definition " + guid + ": its version could not be read");
            continue;
        }
        for (auto* b : users) b->resetSections();
        context.processPendingChanges();
        // At this point `locals` holds pointers to deleted objects; whether it is empty may still
        // be asked, but its elements must not be used.
        if (locals.empty())
            ++summary.created;
        else
            ++summary.replaced;
    }
    // What the server no longer lists, and local definitions without an id, go.
    for (auto* local : Queries::allBriefingDefinitionsInManagedObjectContext(context)) {
        // A definition stays if its id was chosen or refused above. An empty "definitions" array
        // leaves both collections empty, so every local definition is deleted.
        const std::string crID = local->crID().value_or("");
        if (!crID.empty() && (chosen.count(crID) || untouched.count(crID))) continue;
        LOG_INFO("[BriefingSync] deleting stale local definition guid=%@ serverPath=%@", logName(crID),
                 local->serverPath().value_or("nil"));
        (void)context.deleteObject(local);
        ++summary.deleted;
    }
    // The last check before the save: a cancel up to here leaves the store untouched.
    if (cancelled && cancelled()) return summary;
    if (context.hasChanges()) {
        if (auto saved = context.save(); !saved.ok()) {
            // A failed save is undone in the context too, so none of the import lingers there as a
            // pending change.
            context.rollback();
            return saved.error();
        }
    }
    LOG_INFO("[BriefingSync] local briefing definitions after import: %ld",
             static_cast<long>(Queries::allBriefingDefinitionsInManagedObjectContext(context).size()));
    return summary;
}

// Merges the records of the reply into the local descriptions and versions, then removes local
// descriptions the server no longer lists, and saves once at the end. A cancel rolls everything
// back but still returns a summary and no error, so the caller has to ask for the cancel itself.
// The caller runs it on the queue of the context.
base::Result<CRBriefingSynchronizer::BriefingSummary> CRBriefingSynchronizer::importBriefings(
    const base::Data& reply, store::ManagedObjectContext& context, const std::string& signedInUser,
    const std::function<bool()>& cancelled) {
    auto parsed = parseReply(reply, "briefings");
    if (!parsed.ok()) return parsed.error();
    const json& root = *parsed;
    if (!root.is_object() || !root.contains("briefings") || !root["briefings"].is_array())
        return briefingError(base::localized("Read Metadata Error"), "The briefings reply has no 'briefings' array.");
    const json& records = root["briefings"];
    BriefingSummary summary;

    // The local descriptions before the merge (hidden ones are left alone).
    auto before = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, context);
    // Ids are kept instead of pointers because a description may be gone by the time of the
    // removal. They are collected before the merge, so descriptions inserted below are not
    // candidates for removal.
    std::vector<store::ObjectID> beforeIDs;
    for (auto* d : before) beforeIDs.push_back(d->objectID());
    // Holds the briefing ids found in the reply, including those refused for lack of a version
    // list; the removal step spares them.
    std::set<std::string> merged;
    // The pointers lead into the parsed reply, which must stay alive and unchanged until the loop
    // below is done. If a briefing id is repeated, the last record with a version list supplies
    // the versions for both.
    std::map<std::string, const json*> versionsOf;
    for (const auto& record : records)
        if (record.is_object())
            if (auto v = record.find("versions"); v != record.end() && v->is_array())
                versionsOf[textValue(record, "guid")] = &*v;

    for (const auto& record : records) {
        if (cancelled && cancelled()) {
            // Undoes the records merged so far, so a cancelled import leaves no half-updated list
            // of briefings.
            context.rollback();
            return summary;
        }
        if (!record.is_object()) continue;
        const json dict = briefingDescriptionDictionary(record);
        const std::string guid = dict["guid"].get<std::string>();
        // Without an id the record could not be matched to a local description, and each run would
        // add another one.
        if (guid.empty()) {
            summary.refused.push_back("a briefing without a guid");
            continue;
        }
        auto versions = versionsOf.find(guid);
        // A record without a version list is left out: the request asks for versions.
        if (versions == versionsOf.end()) {
            // The id is noted although the record is left out. Otherwise the removal step would
            // take the briefing for one the server has dropped and could delete the local copy.
            merged.insert(guid);
            summary.refused.push_back("briefing " + guid + " has no versions array");
            continue;
        }
        // Versions whose package hash cannot name a file are refused one by one.
        std::vector<json> usable;
        for (const auto& v : *versions->second) {
            if (!v.is_object()) continue;
            const std::string hash = stringOrEmpty(v, "file_hash");
            // A version also needs its own id, by which later runs find its local record again.
            if (!isHash(hash) || textValue(v, "guid").empty()) {
                summary.refused.push_back("version " + logName(textValue(v, "guid")) + " of briefing " + guid +
                                          ": the package hash '" + hash + "' is not 32 hex digits");
                continue;
            }
            usable.push_back(v);
        }
        merged.insert(guid);
        auto* description = Queries::briefingDescriptionForCRIDInManagedObjectContext(guid, context);
        if (!description) description = context.insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        description->updateBriefingDescriptionWithDictionary(dict.dump());
        const auto master = description->masterUser();
        // The signed-in user is the master when the names match exactly, and a briefing without a
        // master name is not theirs. The flag decides below between an active briefing and an
        // active copy.
        description->setIsMaster(master && !master->empty() && *master == signedInUser);
        ++summary.descriptions;
        // The list as sent is tested here, not the usable versions. If the server sent two
        // versions and both were refused, the merge goes on and the refusals are reported; an
        // empty list sets this error and leaves the local versions as they are.
        if (versions->second->empty()) {
            summary.error = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                        base::localized("No briefing versions"));
            continue;
        }
        for (const auto& v : usable) {
            json version = briefingVersionDictionary(v);
            // The briefing's details have to be in the dictionary before it is handed to the
            // record further down, as the version itself does not carry them.
            completeVersionDictionary(version, record, context);
            auto* briefing = briefingForVersion(version, context);
            if (!briefing->updateBriefingWithDictionary(version.dump())) {
                summary.refused.push_back("version " + version["guid"].get<std::string>() + " could not be read");
                // A record inserted for this version is removed again, while one that was already
                // stored is not deleted because of an unreadable update.
                if (briefing->isInserted()) (void)context.deleteObject(briefing);
                continue;
            }
            briefing->setServerStatus(std::nullopt);
            briefing->setOrigin_(std::string(Briefing::kOriginService));
            // The link is skipped when the description already holds this record or another one
            // with the same version guid, so a version does not appear twice in its list.
            bool held = false;
            for (auto* b : description->briefings())
                if (b == briefing || b->guid() == briefing->guid()) held = true;
            if (!held) briefing->setBriefingDescription(description);
            ++summary.versions;
        }
        // The order matters: the versions have to be linked to the description first, because both
        // this call and the choice of the current version go through its list.
        assignAndLogBriefingDefinition(record, dict, *description);
        updateCurrentBriefing(*description);
        if (auto* current = description->currentBriefing()) {
            // The master role can change hands between runs. A user who has become master turns an
            // ActiveCopy into Active, and one who has lost the role turns Active into ActiveCopy;
            // other states are left alone.
            const bool isMaster = description->isMaster().value_or(false);
            if (isMaster && current->state() == BriefingState::ActiveCopy)
                current->changeBriefingState(BriefingState::Active);
            else if (!isMaster && current->state() == BriefingState::Active)
                current->changeBriefingState(BriefingState::ActiveCopy);
            // The list groups by the description's sort order: a version made
            // current before it belonged to the description set none.
            description->setSortOrder(CRBriefingStates::sortOrderForState(current->state()));
        }
    }
    // A cancel during the last record is caught here, before the removal begins.
    if (cancelled && cancelled()) {
        context.rollback();
        return summary;
    }
    logBriefingsMissingDefinition(context);
    // Removal: what the server no longer lists goes, unless its current
    // version is active, finalised or archived (and not a training one).
    for (const auto& id : beforeIDs) {
        // The id is looked up again because the object may no longer exist; such an entry is
        // passed over.
        auto object = context.existingObjectWithID(id);
        auto* description = object.ok() ? dynamic_cast<BriefingDescription*>(*object) : nullptr;
        if (!description) continue;
        auto* current = description->currentBriefing();
        // Without a current version there is nothing to judge by: it stays.
        if (!current) continue;
        // The id of the current version is compared, with the description's own id as the
        // fallback. If both are missing, the text is empty and matches nothing, since records
        // without an id were refused above.
        if (merged.count(current->crID().value_or(description->crID().value_or("")))) continue;
        const auto state = current->state();
        if ((state == BriefingState::Active || state == BriefingState::ActiveCopy ||
             state == BriefingState::Finalized || state == BriefingState::Archived) &&
            !current->isTraining().value_or(false)) {
            // The merge loop did not visit this description, so its versions get their chance here
            // to be linked to definitions that have arrived since.
            for (auto* b : description->briefings())
                if (!b->briefingDefinition()) b->assignBriefingDefinitionFromID();
            continue;
        }
        deleteDescriptionWithVersions(*description, context);
        ++summary.deleted;
    }
    if (context.hasChanges()) {
        // The merge and the removal are saved together: if the save fails, both are undone and the
        // store keeps its former briefings.
        if (auto saved = context.save(); !saved.ok()) {
            context.rollback();
            return saved.error();
        }
    }
    return summary;
}

void CRBriefingSynchronizer::deleteDescriptionWithVersions(BriefingDescription& description,
                                                           store::ManagedObjectContext& context) {
    // The versions are deleted while the description still lists them; once it is gone they could
    // no longer be reached through it.
    for (auto* version : description.briefings()) (void)context.deleteObject(version);
    (void)context.deleteObject(&description);
}

// Counts the versions in the reply whose guid is not stored locally, without changing a record. A
// reply that parses but has no "briefings" array counts as 0, where importBriefings would report
// an error.
base::Result<std::int64_t> CRBriefingSynchronizer::countNewBriefingVersions(const base::Data& reply,
                                                                           store::ManagedObjectContext& context) {
    auto parsed = parseReply(reply, "briefings");
    if (!parsed.ok()) return parsed.error();
    if (!parsed->is_object() || !parsed->contains("briefings") || !(*parsed)["briefings"].is_array())
        return std::int64_t(0);
    std::set<std::string> local;
    bool any = false;
    for (auto* b : Queries::allBriefingsInManagedObjectContext(context)) {
        any = true;
        if (auto guid = b->guid()) local.insert(*guid);
    }
    std::int64_t count = 0;
    for (const auto& record : (*parsed)["briefings"]) {
        if (!record.is_object()) continue;
        auto versions = record.find("versions");
        if (versions == record.end() || !versions->is_array()) continue;
        // With no local briefing at all there is nothing to compare with, so the whole length of
        // each list is added.
        if (!any) {
            count += static_cast<std::int64_t>(versions->size());
            continue;
        }
        // With a and b stored locally and a, c and d in the reply, the count rises by 2.
        for (const auto& v : *versions)
            if (v.is_object() && !local.count(textValue(v, "guid"))) ++count;
    }
    return count;
}

void CRBriefingSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(
    CRSynchronizerProgressHandler progress, CRSynchronizerCompletionHandler completion) {
    // A stop() from an earlier run would otherwise make the response block end without a count.
    m_stopping = false;
    // The member function is passed along as the step that needs the token; it sends the request
    // and ends the fetch through the completion.
    fetchWithToken(std::static_pointer_cast<CRBriefingSynchronizer>(shared_from_this()),
                   &CRBriefingSynchronizer::countNewBriefings, std::move(progress), std::move(completion));
}

void CRBriefingSynchronizer::countNewBriefings(const std::string& token, CRSynchronizerProgressHandler progress,
                                               CRSynchronizerCompletionHandler completion) {
    auto request = briefingsRequest(token);
    if (!request) return completion(briefingError(base::localized("Read Metadata Error"), "No server URL is set"));
    // Reported after the request could be built, so a missing server URL ends with the error alone
    // and no progress text.
    if (progress) progress(base::localized("downloading metadata.."));
    auto self = std::static_pointer_cast<CRBriefingSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [self, completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        if (auto error = response->validationError()) return completion(error);
        if (self->cancelled()) return completion(std::nullopt);
        // The context serves for reading here; it is not saved and goes with the block.
        auto context = self->makeContext();
        base::Result<std::int64_t> counted = std::int64_t(0);
        context->performAndWait(
            [&] { counted = countNewBriefingVersions(response->data().value_or(base::Data{}), *context); });
        if (!counted.ok()) {
            // The stored count stays as it was.
            self->setError(counted.error());
            return completion(counted.error());
        }
        // The count is set on this object and in the preferences, and the two have to stay equal.
        self->setCheckServerStatusNewBriefingCount(*counted);
        self->m_services.preferences->setCheckServerStatusNewBriefingCount(*counted);
        completion(std::nullopt);
    });
}

// ---- download confirmations

void CRBriefingSynchronizer::confirmDownloadsWithCompletionHandler(Completion completion) {
    // Copies the downloaded but unconfirmed briefings out of the store, obtains a token, builds a
    // request for each and sends them as one batch. The context is handed through to the end,
    // because the response blocks record the confirmations in it.
    auto context = makeContext();
    std::vector<PendingConfirmation> pending;
    context->performAndWait([&] {
        auto found = Queries::briefingsAreDownloadedNotConfirmed(*context);
        if (!found) return;
        for (auto* b : *found) {
            // The update date is sent as the time of the download. A briefing without one cannot
            // be confirmed and is left out.
            if (!b->updateDate_()) continue;
            // The values are copied so that the steps outside the context's queue do not touch the
            // record. The last member, the request, stays empty until there is a token; "XXX"
            // stands in for a missing name in the messages.
            pending.push_back({b->objectID(), b->crID().value_or(""), b->guid().value_or(""),
                               b->displayName().value_or("XXX"), *b->updateDate_(), std::nullopt});
        }
    });
    // Nothing to confirm is a success, and no token is requested for it.
    if (pending.empty()) return completion(std::nullopt);
    std::weak_ptr<CRBriefingSynchronizer> weak = std::static_pointer_cast<CRBriefingSynchronizer>(shared_from_this());
    withAccessToken([weak, pending = std::move(pending), context,
                     completion = std::move(completion)](base::Result<std::string> token) mutable {
        auto self = weak.lock();
        // The caller still gets its completion when the synchroniser is gone before the token
        // arrives.
        if (!self) return completion(briefingError(base::localized("Briefing Download Error"), "The synchroniser was ended."));
        std::vector<PendingConfirmation> asked;
        for (auto item : pending) {
            // Without a token no item gets a request, so `asked` stays empty and sendConfirmations
            // reports that. An item without a version id drops out in the same way while the
            // others are sent.
            if (token.ok()) item.request = self->downloadConfirmationRequest(item.crID, item.guid, item.downloaded, *token);
            if (item.request) asked.push_back(std::move(item));
        }
        self->sendConfirmations(std::move(asked), context, std::move(completion));
    });
}

void CRBriefingSynchronizer::sendConfirmations(std::vector<PendingConfirmation> asked,
                                               std::shared_ptr<store::ManagedObjectContext> context,
                                               Completion completion) {
    if (asked.empty()) {
        // Versions wait for confirmation but none could be asked for: the
        // run still ends, and says why.
        auto error = briefingError(base::localized("Briefing Download Error"),
                                   "No download confirmation could be sent (no access token or version id).");
        setError(error);
        return completion(error);
    }
    // The manager is kept (for stop) while its batch runs, and keeps its
    // blocks until it goes: they hold the synchroniser weakly, and the manager
    // is let go once its batch has ended, so the synchroniser's owner alone
    // decides how long it lives.
    std::weak_ptr<CRBriefingSynchronizer> weak = std::static_pointer_cast<CRBriefingSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    std::weak_ptr<CRDataTransferManager> weakManager = manager;
    // A manager reports each batch it ends, and a cancel before its batch
    // started is a report of its own: the first report ends the confirmations.
    manager->setCompletionHandler(base::firstCallOnly(
        Completion([weak, weakManager, completion = std::move(completion)](std::optional<base::Error> error) mutable {
            if (auto self = weak.lock()) {
                // The error of the batch as a whole is stored as a warning; a single refused
                // confirmation sets the error in its own response block.
                self->setWarning(error);
                self->releaseConfirmationManager(weakManager);
            }
            // Called outside the check above, so the caller hears the end even when the
            // synchroniser no longer exists.
            completion(error);
        })));
    {
        // The manager is stored before the first request is added, so a stop() from here on finds
        // it and can cancel the batch.
        std::lock_guard lock(m_mutex);
        m_confirmationManager = manager;
    }
    // The hold lasts to the end of this function. Without it a quick first reply could end the
    // batch while requests are still being added, and the first report would complete the run too
    // early.
    auto hold = manager->holdStarts();
    for (const auto& item : asked) {
        // The item is copied into the block and the context is shared with it, as both are needed
        // after this function has returned.
        manager->addWithRequestCompletionBlock(*item.request, [weak, item, context](std::shared_ptr<CRResponse> response) {
            // Captures `weak` by reference, which is valid because the helper does not outlive the
            // run of the block it is defined in.
            auto refuse = [&weak](const std::string& text) {
                LOG_ERROR("%@", text);
                if (auto self = weak.lock()) self->setError(briefingError(base::localized("Briefing Download Error"), text));
            };
            if (auto error = response->validationError())
                return refuse("Download of briefing " + item.name +
                              " could not be confirmed. Error: " + error->localizedDescription());
            const auto data = response->data();
            if (!data || data->empty())
                return refuse("Download of briefing " + item.name + " could not be confirmed. Did not find TRUE in body");
            // Any JSON body counts as accepted; the content is not examined.
            if (!base::parseJSON(base::textView(*data), kMaxJsonDepth)) return;
            context->performAndWait([&] {
                // The record is looked up by its id because it may have been deleted while the
                // request was under way; then there is nothing to record.
                auto object = context->existingObjectWithID(item.id);
                auto* briefing = object.ok() ? dynamic_cast<Briefing*>(*object) : nullptr;
                if (!briefing) return;
                briefing->setDownloadConfirmed(base::Date::now());
                // Each confirmation is saved as it arrives, so those already accepted remain
                // stored when a later one fails or the batch is stopped.
                if (auto saved = context->save(); !saved.ok())
                    LOG_ERROR("[BriefingSync] saving a download confirmation failed: %@",
                              saved.error().debugDescription());
            });
        });
    }
}

void CRBriefingSynchronizer::releaseConfirmationManager(const std::weak_ptr<CRDataTransferManager>& manager) {
    // Locals are destroyed in reverse order, so the lock declared after this pointer is released
    // first. Swapping the two lines would destroy the manager, and the blocks it holds, with the
    // mutex still locked.
    std::shared_ptr<CRDataTransferManager> released; // let go outside the lock
    std::lock_guard lock(m_mutex);
    // A later run's manager stays.
    if (m_confirmationManager == manager.lock()) released = std::move(m_confirmationManager);
}

} // namespace corvane
