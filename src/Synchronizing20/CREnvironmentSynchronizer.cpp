/*
 * Fetches the adapter list, the signed-in user's record and then the adapters' data, and merges
 * the last two into one JSON file of variables. A shared Run carries the token, results, warnings
 * and completion through the chained callbacks until one of them calls finish. A failed token,
 * list or user request ends the run with an error, while a failed adapter request only adds a
 * warning and falls back on the copy stored earlier. Folders of adapters no longer listed are
 * removed before new data is requested. Run has no lock, so the callbacks that fill it must not
 * overlap.
 */
#include "Synchronizing20/CREnvironmentSynchronizer.h"

#include <filesystem>
#include <set>

#include "base/Base64.h"
#include "base/Data.h"
#include "base/FileManager.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRResponse.h"
#include "server/CRServerStatus.h"

namespace corvane {

namespace {

using envjson = nlohmann::ordered_json;

// Adapter data is small configuration; anything beyond these bounds is
// refused before it is parsed.
constexpr std::size_t kEnvMaxJsonDepth = 128;
// 32 * 1024 * 1024 is 33,554,432 bytes. The test is "greater than", so a text of exactly that
// length is still parsed.
constexpr std::size_t kEnvMaxJsonBytes = 32u * 1024u * 1024u;

// The JSON value of a reply or a stored file, or why it is refused.
base::Result<envjson> envParseJson(std::string_view text) {
    // The size is tested first, so an oversized text costs no parsing. Replies and stored files
    // both pass through here and are held to the same bounds.
    if (text.size() > kEnvMaxJsonBytes)
        return base::Error(CRPreferences::errorDomain(), -1, "Invalid JSON", "the data is too large");
    base::JSONRefusal why;
    auto value = base::parseOrderedJSON(text, kEnvMaxJsonDepth, &why);
    if (value) return std::move(*value);
    // `why` is read only once the parser has given no value. Excessive depth gets its own reason,
    // and other refusals share the general one.
    if (why.kind == base::JSONRefusal::Kind::TooDeep)
        return base::Error(CRPreferences::errorDomain(), -1, "Invalid JSON", "nested too deeply");
    return base::Error(CRPreferences::errorDomain(), -1, "Invalid JSON", "not valid JSON");
}

base::Result<void> envWriteJson(const std::string& path, const envjson& value) {
    // Invalid UTF-8 inside a string is written as the replacement character. With the default
    // strict handler dump would throw instead, and callers here expect failures as a Result. The
    // `false` leaves non-ASCII text unescaped.
    std::string text = value.dump(2, ' ', false, envjson::error_handler_t::replace);
    return base::FileManager::writeAtomically(path, text);
}

// The text is passed twice so that the error also has a failure reason, which is what envReason
// looks for first.
base::Error envErrorWithText(const std::string& text) {
    return base::Error(CRPreferences::errorDomain(), -1, text, text);
}

std::string envReason(const base::Error& error) {
    return error.failureReason().empty() ? error.debugDescription() : error.failureReason();
}

// Path components appended to a URL, each percent-encoded as a path segment.
std::optional<std::string> envURLWithPath(const std::optional<std::string>& base,
                                          const std::vector<std::string>& components) {
    // A missing base passes straight through as none, so callers can hand in the answer of
    // serviceHostURL unchecked and test only the final URL.
    if (!base) return std::nullopt;
    auto url = base::URLComponents::fromString(*base);
    if (!url) return std::nullopt;
    std::string path = url->path();
    for (const auto& c : components) {
        // A slash is added only where the path does not end in one: "/x" and "/x/" with {"users",
        // "me"} both become "/x/users/me", and an empty path becomes "/users/me".
        if (path.empty() || path.back() != '/') path += "/";
        path += c;
    }
    url->setPath(path);
    return url->string();
}

} // namespace

// The state of one run, held by shared_ptr in its callbacks, so it lives as long as the last of
// them. A new one is made per run, and nothing of an earlier run's results or warnings carries
// over.
struct CREnvironmentSynchronizer::Run {
    AdapterDictionary adapters;
    envjson user = envjson::object();
    // Keyed by adapter name, whereas `adapters` is keyed by GUID. Two adapters with the same name
    // therefore share one entry, and the reply handled last decides it.
    envjson results = envjson::object();
    Warnings warnings;
    Completion completion;
    // The bearer of the run's requests, handed out as it starts.
    std::string token;

    // The completion is moved out before it is called, so the Run no longer holds it while it
    // executes. The warnings are moved too, so they must all be collected before this call.
    void finish(std::optional<base::Error> error) {
        auto done = std::move(completion);
        if (done) done(std::move(warnings), std::move(error));
    }
};

base::Result<std::shared_ptr<CREnvironmentSynchronizer>> CREnvironmentSynchronizer::create(
    CRPreferences& preferences, const CRContainerPaths& paths, CRTransferServices services) {
    // Checked before anything is constructed, because the constructor already creates a folder on
    // disk. The caller gets the error and no object.
    if (auto complete =
            base::RequiredMembers("CREnvironmentSynchronizer", "The environment synchroniser was made without")
                .require(services.endpoint, "the server (endpoint)")
                .requireThat(!paths.empty(), "the container's folders (paths)")
                .result();
        !complete)
        return complete.error();
    return adopt(new CREnvironmentSynchronizer(preferences, paths, std::move(services)));
}

CREnvironmentSynchronizer::CREnvironmentSynchronizer(CRPreferences& preferences, const CRContainerPaths& paths,
                                                     CRTransferServices services)
    : CRSynchronizer(&preferences, services), m_preferences(preferences), m_services(std::move(services)),
      m_environmentVarsJSONFilePath(paths.corvaneEnvironmentVarsJSONFilePath()),
      m_adapterDataPath((std::filesystem::path(paths.corvanePrivateFolderPath()) / kAdapterDataFolderName).string()) {
    // A folder that cannot be made does not stop construction. The failure is logged here and
    // shows up again during a run, when an adapter's data cannot be kept.
    if (!base::FileManager::isDirectory(m_adapterDataPath)) {
        auto created = base::FileManager::createDirectory(m_adapterDataPath, true);
        if (!created.ok())
            LOG_DEBUG("There was an error: %@, creating path or the path is already exists!",
                      created.error().localizedDescription());
    }
}

std::shared_ptr<CRRequestManager> CREnvironmentSynchronizer::adapterDataRequestManager() const {
    // A run replaces this pointer under the same lock. The caller gets its own shared_ptr, so the
    // manager stays alive even if a later run puts another in its place.
    std::lock_guard lock(m_mutex);
    return m_adapterDataRequestManager;
}

bool CREnvironmentSynchronizer::isPlainPathComponent(const std::string& name) {
    // Refuses what would leave the adapter's folder or split into several components: "Sales" and
    // "..x" pass, while "", "..", "a/b" and "a\b" do not. It must hold for GUID and name before
    // either is used in a file path.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// ---- requests

net::URLRequest CREnvironmentSynchronizer::bearerRequest(const std::string& url, const std::string& token) const {
    auto request = authorizedRequest(token);
    request.setURL(url);
    return request;
}

std::optional<std::string> CREnvironmentSynchronizer::serviceHostURL(const std::string& service) const {
    auto endpoint = m_services.currentEndpoint();
    // The endpoint is asked for at each request and not cached here. An empty one gives none,
    // which the request builders pass on and the run reports as a missing server URL.
    if (endpoint.isEmpty()) return std::nullopt;
    return CRRequestBuilder::prependServiceNameToURLWithTenant(service, endpoint.baseURL, endpoint.tenant);
}

std::optional<net::URLRequest> CREnvironmentSynchronizer::adapterListRequest(const std::string& token) const {
    auto url = envURLWithPath(serviceHostURL("environment"), {"adapters"});
    if (!url) return std::nullopt;
    // With the test switch on, test adapters are asked for beside the productive ones.
    // adapterDataRequest must send the same state, so that the list and the data speak of the same
    // set.
    auto withQuery = urlWithQueryItems(*url, {{"state", m_preferences.isTesting() ? "test|prod" : "prod"}});
    if (!withQuery) return std::nullopt;
    return bearerRequest(*withQuery, token);
}

std::optional<net::URLRequest> CREnvironmentSynchronizer::userRecordRequest(const std::string& token) const {
    auto url = envURLWithPath(serviceHostURL("identity"), {"users", "me"});
    if (!url) return std::nullopt;
    return bearerRequest(*url, token);
}

std::optional<net::URLRequest> CREnvironmentSynchronizer::adapterDataRequest(const std::string& adapterId,
                                                                             const std::string& name,
                                                                             const std::string& token) const {
    auto url = envURLWithPath(serviceHostURL("environment"), {"adapters", adapterId, "data"});
    if (!url) return std::nullopt;
    // The groups adapter reads the caller's groups from the token itself; the
    // server expects it there. These URLs are never logged.
    std::string config;
    // Other adapters, and an empty token, leave `config` empty; the query item is sent in either
    // case.
    if (name == kEnvironmentGroupsAdapterName && !token.empty()) config = base::Base64::encode(base::byteView(token));
    auto withQuery = urlWithQueryItems(
        *url, {{"config", config}, {"state", m_preferences.isTesting() ? "test|prod" : "prod"}});
    if (!withQuery) return std::nullopt;
    return bearerRequest(*withQuery, token);
}

void CREnvironmentSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(
    CRSynchronizerProgressHandler progress, CRSynchronizerCompletionHandler completion) {
    if (progress) progress(base::localized("sync environment"));
    synchronizeWithCompletion([completion = std::move(completion)](Warnings warnings,
                                                                   std::optional<base::Error> error) mutable {
        // Callers of this path hear only the run's error. A run in which single adapters failed
        // therefore completes without one, and its warnings are found in the log alone.
        for (const auto& warning : warnings) LOG_WARN("Environment: %@", warning.debugDescription());
        if (completion) completion(std::move(error));
    });
}

void CREnvironmentSynchronizer::handleCheckChangesResponseDataWithServerStatus(
    const std::optional<base::Data>& data, CRServerStatus& status) {
    // The base reads the reply; this class only chooses which member of the status it concerns.
    applyCheckChangesReply(data, status.newContentEnvironment);
}

CREnvironmentSynchronizer::AdapterDictionary CREnvironmentSynchronizer::parseAdapterList(const base::Data& data) {
    AdapterDictionary adapters;
    auto parsed = envParseJson(base::textView(data));
    // A reply that is not JSON, not an object or without an "adapters" array gives an empty
    // dictionary, the same answer as an empty list.
    if (!parsed.ok() || !parsed->is_object()) return adapters;
    auto it = parsed->find("adapters");
    if (it == parsed->end() || !it->is_array()) return adapters;
    for (const auto& element : *it) {
        if (!element.is_object()) continue;
        auto guid = element.find("guid");
        auto name = element.find("name");
        // One bad entry does not spoil the rest: of {"guid": "g1", "name": "Sales"} and {"guid":
        // 7, "name": "X"} only g1 is kept. The type tests must precede get, which throws on a
        // value that is not a string.
        if (guid == element.end() || name == element.end() || !guid->is_string() || !name->is_string()) continue;
        // Assignment lets the last entry win when a GUID appears twice. The map also sorts by
        // GUID, so adapters are later requested in that order and not in the server's.
        adapters[guid->get<std::string>()] = name->get<std::string>();
    }
    return adapters;
}

// ---- the run

void CREnvironmentSynchronizer::fetchAdapterIdsAndNames(
    const std::string& token,
    base::OnceCallback<void(std::optional<AdapterDictionary>, std::optional<base::Error>)> completion) {
    auto request = adapterListRequest(token);
    if (!request) return completion(std::nullopt, envErrorWithText(base::localized("No server URL is set")));
    auto manager = CRRequestManager::create(nullptr, m_services);
    manager->addWithRequestCompletionBlock(*request, [completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        // Validation comes before the body is looked at, so an error reply is never read as a
        // list. A valid reply without a body counts as an empty list.
        if (auto error = response->validationError()) return completion(std::nullopt, error);
        completion(response->data() ? parseAdapterList(*response->data()) : AdapterDictionary{}, std::nullopt);
    });
}

void CREnvironmentSynchronizer::fetchSignedInUser(
    const std::string& token,
    base::OnceCallback<void(std::optional<std::string>, std::optional<base::Error>)> completion) {
    auto guid = m_preferences.signedInUserGUID();
    // The GUID only has to be present. It is not sent: the request asks for "users/me", which
    // leaves it to the bearer token to say who is meant.
    if (!guid || guid->empty()) return completion(std::nullopt, envErrorWithText(base::localized("User GUID is not set")));
    auto request = userRecordRequest(token);
    if (!request) return completion(std::nullopt, envErrorWithText(base::localized("No server URL is set")));
    auto manager = CRRequestManager::create(nullptr, m_services);
    manager->addWithRequestCompletionBlock(*request, [completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        if (auto error = response->validationError()) return completion(std::nullopt, error);
        const auto& data = response->data();
        // The text is handed on unparsed, and a missing body as an empty string.
        // envExtractUserDict decides later whether it is usable.
        completion(data ? std::string(base::textView(*data)) : std::string(), std::nullopt);
    });
}

namespace {

// { "User": record } when the reply is a JSON object, else empty.
envjson envExtractUserDict(const std::string& text) {
    // An unusable record does not end the run; the variables are then written without it. For
    // example {"id": 1} becomes {"User": {"id": 1}}, while [1] becomes {}.
    auto parsed = envParseJson(text);
    if (!parsed.ok()) {
        LOG_ERROR("Environment: the user record is not JSON: %@", parsed.error().debugDescription());
        return envjson::object();
    }
    if (!parsed->is_object()) return envjson::object();
    envjson user = envjson::object();
    user["User"] = std::move(*parsed);
    return user;
}

void envRemoveObsoleteAdapterFolders(const std::set<std::string>& keeping, const std::string& path) {
    auto listing = base::FileManager::contentsOfDirectory(path);
    if (!listing.ok()) {
        LOG_DEBUG("There was an error %@, reading contents of directory", listing.error().localizedDescription());
        return;
    }
    for (const auto& entry : *listing) {
        // Whatever is not in `keeping` goes, stray files included. With "g1" kept and "g1" and
        // "g2" on disk, "g2" is removed. Only names at this level are compared; the contents of a
        // kept folder are left alone.
        if (keeping.count(entry)) continue;
        auto removed = base::FileManager::removeItem(std::filesystem::path(path) / entry);
        if (!removed.ok())
            LOG_DEBUG("There was an error: %@, deleting old folder!", removed.error().localizedDescription());
    }
}

// The adapter's last stored data; none when nothing usable is stored.
std::optional<envjson> envLocalStoredData(const std::string& adapterId, const std::string& name,
                                          const std::string& path) {
    // Must build the same path as envSaveOrOverrideLocally, for example "<path>/g1/Sales.json", or
    // the fallback finds nothing.
    auto file = std::filesystem::path(path) / adapterId / (name + ".json");
    // No file is the normal case for an adapter that has never answered, so it is not logged as
    // the read and parse failures below are.
    if (!base::FileManager::fileExists(file)) return std::nullopt;
    auto text = base::FileManager::readText(file);
    if (!text.ok()) {
        LOG_ERROR("There was an error: %@ reading and converting file data to json.", text.error().debugDescription());
        return std::nullopt;
    }
    auto parsed = envParseJson(*text);
    if (!parsed.ok()) {
        LOG_ERROR("Error: %@, converting data to Json", parsed.error().debugDescription());
        return std::nullopt;
    }
    return std::move(*parsed);
}

// Keeps a copy of the adapter's data and answers its value; none when the
// data is not JSON (the stored copy stays) or the folder cannot be made.
// `saveError` receives a failed write, whose value is still answered.
std::optional<envjson> envSaveOrOverrideLocally(const base::Data& data, const std::string& adapterId,
                                                const std::string& name, const std::string& path,
                                                std::optional<base::Error>& saveError) {
    auto folder = std::filesystem::path(path) / adapterId;
    if (!base::FileManager::isDirectory(folder)) {
        auto created = base::FileManager::createDirectory(folder, false);
        if (!created.ok()) {
            LOG_ERROR("There was an error: %@, creating new adapter folder.", created.error().debugDescription());
            // Here an error comes with no value, so the caller both warns and leaves the adapter
            // out of the results.
            saveError = created.error();
            return std::nullopt;
        }
    }
    // Parsing before writing is what protects the stored copy: a bad reply returns before the file
    // is touched.
    auto parsed = envParseJson(base::textView(data));
    if (!parsed.ok()) {
        LOG_DEBUG("There was an error: %@, converting Server data to JSON for given Adapter",
                  parsed.error().localizedDescription());
        return std::nullopt;
    }
    auto written = envWriteJson((folder / (name + ".json")).string(), *parsed);
    if (!written.ok()) saveError = written.error();
    return std::move(*parsed);
}

} // namespace

void CREnvironmentSynchronizer::synchronizeWithCompletion(Completion completion) {
    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    // The callbacks hold `self`, so the synchroniser outlives a caller that drops it in mid-run.
    // shared_from_this needs an object already owned by a shared_ptr, which create provides.
    auto self = std::static_pointer_cast<CREnvironmentSynchronizer>(shared_from_this());
    withAccessToken([self, run](base::Result<std::string> token) {
        if (!token.ok()) return run->finish(token.error());
        // One token serves the whole run; the list, user and adapter requests all take it from
        // here.
        run->token = *token;
        self->synchronizeRun(run);
    });
}

void CREnvironmentSynchronizer::synchronizeRun(std::shared_ptr<Run> run) {
    auto self = std::static_pointer_cast<CREnvironmentSynchronizer>(shared_from_this());
    fetchAdapterIdsAndNames(run->token, [self, run](std::optional<AdapterDictionary> adapters, std::optional<base::Error> error) {
        if (error) {
            LOG_ERROR("Environment: cloud not fetch adapter ids %@", error->debugDescription());
            return run->finish(error);
        }
        // Without adapters the run ends early: the variables file becomes {}, the user record is
        // not requested and stored adapter folders are not touched.
        if (adapters->empty()) {
            auto saved = envWriteJson(self->m_environmentVarsJSONFilePath, envjson::object());
            if (!saved.ok()) return run->finish(saved.error());
            return run->finish(std::nullopt);
        }
        run->adapters = std::move(*adapters);
        self->fetchSignedInUser(run->token, [self, run](std::optional<std::string> userJSON, std::optional<base::Error> error) {
            if (error) return run->finish(error);
            run->user = envExtractUserDict(*userJSON);
            // An adapter whose GUID or name cannot name its own folder and file
            // takes no part: it is reported, and never fetched or stored.
            std::set<std::string> keeping;
            // The iterator is advanced only in the branch that keeps the entry. erase invalidates
            // the erased position and returns the next one, so a ++it in the loop header would
            // skip an adapter.
            for (auto it = run->adapters.begin(); it != run->adapters.end();) {
                if (isPlainPathComponent(it->first) && isPlainPathComponent(it->second)) {
                    keeping.insert(it->first);
                    ++it;
                    continue;
                }
                std::string text = "Environment: adapter skipped, its id or name cannot name a file: " + it->second;
                LOG_ERROR("%@", text);
                run->warnings.push_back(envErrorWithText(text));
                it = run->adapters.erase(it);
            }
            // Runs after the filter, so a skipped adapter loses any folder it had, and before the
            // requests, so no folder made by a reply can be caught by it.
            envRemoveObsoleteAdapterFolders(keeping, self->m_adapterDataPath);
            // The adapters' manager is kept (for stop) with this block: it must
            // not hold the synchroniser.
            self->fetchRemoteEnvironmentVars(run, [run, file = self->m_environmentVarsJSONFilePath] {
                // The user record always stands under "User"; adapters fill the rest.
                envjson merged = run->user;
                for (auto& [key, value] : run->results.items())
                    if (!merged.contains(key)) merged[key] = value;
                auto saved = envWriteJson(file, merged);
                if (!saved.ok()) {
                    LOG_ERROR("Environment: the variables file could not be saved: %@", saved.error().debugDescription());
                    return run->finish(saved.error());
                }
                run->finish(std::nullopt);
            });
        });
    });
}

void CREnvironmentSynchronizer::fetchRemoteEnvironmentVars(std::shared_ptr<Run> run, base::OnceCallback<void()> step) {
    // The step ends with the batch, or at once when no request could be
    // formed; the kept manager also reports a cancel, even one before its
    // batch started, so only the first of these counts.
    auto done = base::firstCallOnly(std::move(step));
    auto manager = CRRequestManager::create([done](std::optional<base::Error>) { done(); }, m_services);
    {
        // The lock covers only the exchange of the pointer and is released before any request is
        // added.
        std::lock_guard lock(m_mutex);
        m_adapterDataRequestManager = manager;
    }
    // Copied so that the reply handlers need not capture `this`: the manager kept in the member
    // must not hold its owner.
    std::string folder = m_adapterDataPath;
    // Lives until the function returns, past the loop, so that the batch does not start with only
    // some of its requests added.
    auto hold = manager->holdStarts();
    bool any = false;
    for (const auto& [guid, name] : run->adapters) {
        auto request = adapterDataRequest(guid, name, run->token);
        if (!request) {
            run->warnings.push_back(envErrorWithText("Environment: no request could be formed for adapter " + name));
            continue;
        }
        any = true;
        manager->addWithRequestCompletionBlock(
            *request, [run, guid = guid, name = name, folder](std::shared_ptr<CRResponse> response) {
                // The failure becomes a warning and the run goes on. The stored copy, if it can be
                // read, stands in for the reply; otherwise the adapter's name is missing from the
                // variables.
                if (auto error = response->validationError()) {
                    std::string text = "Environment: requesting environment data failed for adapterId: " + guid +
                                       " name:" + name + " with error " + envReason(*error);
                    auto warning = envErrorWithText(text);
                    warning.setUnderlyingError(*error);
                    run->warnings.push_back(warning);
                    LOG_ERROR("%@", text);
                    if (auto stored = envLocalStoredData(guid, name, folder)) run->results[name] = std::move(*stored);
                    return;
                }
                std::optional<base::Error> saveError;
                // A reply without a body is passed as empty data, which fails to parse and gives
                // no value.
                auto value = envSaveOrOverrideLocally(response->data().value_or(base::Data{}), guid, name, folder,
                                                      saveError);
                // Tested apart from `value`, since both can be set: when only the write failed,
                // the fresh value still enters the results beside the warning.
                if (saveError) {
                    auto warning = envErrorWithText("Environment: the data of adapter " + name +
                                                    " could not be kept on the device");
                    warning.setUnderlyingError(*saveError);
                    run->warnings.push_back(warning);
                }
                if (value)
                    run->results[name] = std::move(*value);
                else
                    run->results.erase(name);
            });
    }
    // With no request added there is no batch to end the step, for instance when the filter
    // removed every adapter. Calling it here still writes the file, with just the user record, and
    // finishes the run.
    if (!any) done();
}

} // namespace corvane
