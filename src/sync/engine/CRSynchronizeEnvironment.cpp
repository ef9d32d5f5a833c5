/*
 * Keeps a dictionary of environment variables in memory and in a property list, and brings it up
 * to date by one of two routes chosen by the back end in the preferences. On the second-generation
 * back end a separate synchroniser does the work and reports through a completion. On the classic
 * one, a server response is first merged and staged in a temporary property list, which the next
 * run installs; with nothing staged, the run merges the variables found in the stored catalogue.
 * The in-memory dictionary is shared under one mutex and the synchroniser under another, and runs
 * that get past the already-running check end in the same finalising step, which posts the
 * delegate call to the main queue.
 */
#include "sync/engine/CRSynchronizeEnvironment.h"

#include <algorithm>
#include <cctype>

#include "Synchronizing20/CREnvironmentSynchronizer.h"
#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/PropertyList.h"
#include "base/XMLDocument.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"

namespace corvane {

namespace {

// Deeper elements are kept as their text: the conversion recurses.
constexpr int kEnvironmentMaxDepth = 64;

// Compares without regard to ASCII case by lowering the attribute only, so the entries of `names`
// must be lower case themselves. An element without a type attribute matches nothing.
bool envTypeIs(const base::XMLElement& element, std::initializer_list<const char*> names) {
    auto type = element.attribute("type");
    if (!type) return false;
    const std::string lower = base::asciiLowercase(*type);
    for (const char* n : names)
        if (lower == n) return true;
    return false;
}

// In an array the key is dropped and the order of arrival kept; in a dictionary a repeated key
// keeps its last value. A target that is neither takes nothing.
void envPutInto(base::Value& target, const std::string& key, base::Value value) {
    if (auto* array = target.asArray())
        array->push_back(std::move(value));
    else if (auto* dict = target.asDictionary())
        (*dict)[key] = std::move(value);
}

// Adds the element itself to `target`, under its own name, not just its children. For example, a
// "b" of type "array" holding two "c" elements with the texts 1 and 2 becomes b = ["1", "2"]:
// leaves are stored as strings, with no conversion to numbers. The depth starts at 0, so
// containers are opened at depths 0 to 63 and an element at depth 64 is a leaf.
void envConvertElement(const base::XMLElement& element, base::Value& target, int depth) {
    if (depth < kEnvironmentMaxDepth && CRSynchronizeEnvironment::isDictionary(element)) {
        base::Value child{base::ValueDictionary{}};
        for (const auto& node : element.childNodes()) envConvertElement(node, child, depth + 1);
        envPutInto(target, element.name(), std::move(child));
    } else if (depth < kEnvironmentMaxDepth && CRSynchronizeEnvironment::isArray(element)) {
        base::Value child{base::ValueArray{}};
        for (const auto& node : element.childNodes()) envConvertElement(node, child, depth + 1);
        envPutInto(target, element.name(), std::move(child));
    } else {
        envPutInto(target, element.name(), base::Value(element.stringValue()));
    }
}

// Serialises first, so a dictionary that can't be written as XML returns its error before the file
// at `path` is touched.
base::Result<void> envWritePlistAtomically(const base::ValueDictionary& vars, const std::string& path) {
    auto data = base::PropertyList::write(base::Value(vars), base::PropertyListFormat::Xml);
    if (!data) return data.error();
    return base::FileManager::writeAtomically(path, *data);
}

// The first "EnvironmentVars" element of the document, in any namespace.
base::XMLElement envVarsElement(const base::XMLDocument& document, const char* path) {
    // A failed query and one without matches both give an empty element, which callers test as
    // false.
    auto found = document.nodesForXPath(path);
    if (!found || found->empty()) return {};
    return found->front();
}

} // namespace

std::shared_ptr<CRSynchronizeEnvironment> CRSynchronizeEnvironment::create(
    CRPreferences& preferences, CRContainerPaths paths, CRTransferServices services,
    std::weak_ptr<CRServerStatusManager> statusManager) {
    auto module = std::shared_ptr<CRSynchronizeEnvironment>(
        new CRSynchronizeEnvironment(preferences, std::move(paths), std::move(services), std::move(statusManager)));
    module->setPreferences(&preferences);
    return module;
}

CRSynchronizeEnvironment::CRSynchronizeEnvironment(CRPreferences& preferences, CRContainerPaths paths,
                                                   CRTransferServices services,
                                                   std::weak_ptr<CRServerStatusManager> statusManager)
    : m_preferences(preferences), m_paths(std::move(paths)), m_services(std::move(services)),
      m_statusManager(std::move(statusManager)) {
    // The last saved variables are available as soon as the object exists, before any run. Nothing
    // here may call `self()`: no shared pointer owns the object yet, and `shared_from_this` would
    // throw.
    readFromPlistFile();
}

std::shared_ptr<CRSynchronizeEnvironment> CRSynchronizeEnvironment::self() {
    return std::static_pointer_cast<CRSynchronizeEnvironment>(shared_from_this());
}

// The type alone isn't enough: a "dict" element without children is converted as a leaf and stored
// as its text.
bool CRSynchronizeEnvironment::isDictionary(const base::XMLElement& element) {
    return element.childCount() > 0 && envTypeIs(element, {"dict", "dictionary"});
}

bool CRSynchronizeEnvironment::isArray(const base::XMLElement& element) {
    return !isDictionary(element) && element.childCount() > 0 && envTypeIs(element, {"array"});
}

void CRSynchronizeEnvironment::parseElementToObject(const base::XMLElement& element, base::Value& target) {
    envConvertElement(element, target, 0);
}

// Returns a copy made under the lock, so callers can read or extend it while another thread
// replaces the member.
base::ValueDictionary CRSynchronizeEnvironment::environmentVars() const {
    std::lock_guard lock(m_varsMutex);
    return m_environmentVars;
}

// Replaces the whole dictionary: when the file can't be read, the variables in memory become
// empty. The file is read before the lock is taken, so other readers don't wait for the disk.
void CRSynchronizeEnvironment::readFromPlistFile() {
    auto read = base::PropertyList::readDictionaryFile(m_paths.corvaneEnvironmentVarsPlistFilePath());
    std::lock_guard lock(m_varsMutex);
    m_environmentVars = read ? std::move(*read) : base::ValueDictionary{};
}

base::Result<void> CRSynchronizeEnvironment::writeToPlistFile() {
    return envWritePlistAtomically(environmentVars(), m_paths.corvaneEnvironmentVarsPlistFilePath());
}

// ---- runs

void CRSynchronizeEnvironment::synchronize() {
    if (syncState() == CRSyncStateRunning) {
        // The run under way makes the one delegate call of this run.
        LOG_INFO("Environment synchronization is already running");
        return;
    }
    // A run that may not start still finalises, without an error, so it ends as finished and its
    // delegate call is made.
    if (!canSynchronize()) return finalizeSynchronization(std::nullopt);
    LOG_INFO("Start Environment synchronization..");
    if (m_preferences.isCorvane20())
        synchronizeCorvane20();
    else
        synchronizeOldBackend();
}

void CRSynchronizeEnvironment::synchronizeCorvane20() {
    setSyncState(CRSyncStateRunning);
    setReport(base::localized("sync environment"));
    auto made = CREnvironmentSynchronizer::create(m_preferences, m_paths, m_services);
    if (!made) {
        LOG_ERROR("Environment: %@", made.error().localizedDescription());
        return finalizeSynchronization(made.error());
    }
    auto synchronizer = *made;
    {
        // Published under the mutex because the check for changes uses the same object, and may
        // have created one earlier that this replaces.
        std::lock_guard lock(m_synchronizerMutex);
        m_environmentSynchronizer = synchronizer;
    }
    // The completion holds only a weak pointer, so a pending synchronisation doesn't keep the
    // module alive; if the module is gone, the result is dropped.
    std::weak_ptr<CRSynchronizeEnvironment> weak = self();
    synchronizer->synchronizeWithCompletion(
        [weak](std::vector<base::Error> warnings, std::optional<base::Error> error) {
            auto module = weak.lock();
            if (!module) return;
            // Only the last warning is kept, and only when the run had no error.
            if (!error && !warnings.empty()) module->setWarning(warnings.back());
            base::DispatchQueue::main().async([weak, error] {
                if (auto m = weak.lock()) m->finalizeSynchronization(error);
            });
        });
}

void CRSynchronizeEnvironment::synchronizeOldBackend() {
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    setReport(base::localized("sync environment, from old backend"));

    const std::string staging = m_paths.corvaneTempEnvironmentVarsPlistFilePath();
    const std::string vars = m_paths.corvaneEnvironmentVarsPlistFilePath();
    // A staged file takes precedence: the catalogue isn't read in this run. Moving the file also
    // consumes it, so the next run falls through to the catalogue unless a new response was staged
    // meanwhile.
    if (base::FileManager::fileExists(staging)) {
        auto moved = base::FileManager::moveItem(staging, vars);
        // Covers a move that fails because the destination already exists: the old file is removed
        // and the move tried once more. Only a second failure ends the run with an error.
        if (!moved.ok()) {
            (void)base::FileManager::removeItem(vars);
            moved = base::FileManager::moveItem(staging, vars);
        }
        if (!moved.ok()) {
            LOG_ERROR("Environment: the staged variables could not be installed: %@", moved.error().debugDescription());
            return finalizeSynchronization(moved.error());
        }
        // Later writes start from what was installed, not from an older copy.
        readFromPlistFile();
        return finalizeSynchronization(std::nullopt);
    }

    setProgress(0.3);
    // A catalogue that is absent, unreadable or without the element doesn't fail the run; the
    // variables already held are then written out as they are.
    if (auto data = base::FileManager::readFile(m_paths.corvaneMenuXMLFilePath())) {
        if (auto document = base::XMLDocument::parse(base::ByteView(*data))) {
            auto element =
                envVarsElement(*document, "//*[local-name()='CorvaneContent']/*[local-name()='EnvironmentVars']");
            if (element) {
                // Starts from a copy of the current variables, so top-level keys other than the
                // element's name survive. The value under that name is replaced whole, not merged
                // key by key.
                base::Value target{environmentVars()};
                parseElementToObject(element, target);
                // Held only to the end of this block: `writeToPlistFile` below takes the same
                // mutex again through `environmentVars`.
                std::lock_guard lock(m_varsMutex);
                m_environmentVars = std::move(*target.asDictionary());
            }
        } else {
            LOG_ERROR("Environment: the catalogue could not be read: %@", document.error().debugDescription());
        }
    }
    auto written = writeToPlistFile();
    if (!written.ok()) {
        LOG_ERROR("Environment: the variables could not be saved: %@", written.error().debugDescription());
        return finalizeSynchronization(written.error());
    }
    finalizeSynchronization(std::nullopt);
}

// Sets report, progress, error and state before the delegate call is queued, so the delegate finds
// the outcome in place. The call is always posted, even from the main queue, and is dropped if the
// module is gone by then.
void CRSynchronizeEnvironment::finalizeSynchronization(std::optional<base::Error> error) {
    setReport(base::format(base::localized("module %@ has been synchronized").c_str(),
                           base::localized("CRSynchronizeEnvironment")));
    setProgress(1.0);
    setError(error);
    setSyncState(error ? CRSyncStateFailed : CRSyncStateFinished);
    if (m_preferences.checkServerStatusEnabled()) resetNewContentServerStatus();
    std::weak_ptr<CRSynchronizeEnvironment> weak = self();
    base::DispatchQueue::main().async([weak, error] {
        if (auto module = weak.lock()) module->notifyDidSynch(error);
    });
    LOG_INFO("Environment synchronization is finished");
}

// Clears only the environment count and stores the rest of the last status as it was read. The
// status goes through the manager while one is alive, otherwise straight to the preferences; with
// no stored status nothing is written.
void CRSynchronizeEnvironment::resetNewContentServerStatus() {
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    if (!status) return;
    status->newContentEnvironment = 0;
    if (auto manager = m_statusManager.lock())
        manager->setLatestServerStatus(*status);
    else
        CRServerStatus::setLastServerStatus(m_preferences, *status);
}

// ---- the classic request

base::Result<bool> CRSynchronizeEnvironment::handleEnvironmentResponseData(const base::Data& data) {
    // Three outcomes: false when the data isn't XML or has no such element, an error when staging
    // fails, true when the variables were taken over.
    auto document = base::XMLDocument::parse(base::ByteView(data));
    if (!document) return false;
    auto element = envVarsElement(*document, "//*[local-name()='EnvironmentVars']");
    if (!element) return false;
    base::Value target{environmentVars()};
    parseElementToObject(element, target);
    base::ValueDictionary staged = std::move(*target.asDictionary());
    // The file is written before memory changes, so a failed write leaves the variables as they
    // were. The permanent property list isn't touched here; `synchronizeOldBackend` installs the
    // staged one.
    auto written = envWritePlistAtomically(staged, m_paths.corvaneTempEnvironmentVarsPlistFilePath());
    if (!written.ok()) return written.error();
    std::lock_guard lock(m_varsMutex);
    m_environmentVars = std::move(staged);
    return true;
}

void CRSynchronizeEnvironment::requestEnvironmentVarsWithCompletionHandler(
    base::OnceCallback<void(std::optional<base::Error>)> completion) {
    auto request = CRRequestBuilder(m_preferences, m_services.currentEndpoint())
                       .setClassicCredentials(m_services.classicCredentials)
                       .getEnvironmentVars();
    std::weak_ptr<CRSynchronizeEnvironment> weak = self();
    // A caller that wants no answer may give none.
    if (!completion) completion = [](std::optional<base::Error>) {};
    // The completion can be called once but must be copied into the queued block, hence the shared
    // wrapper. Every outcome goes through here, so the caller is answered on the main queue.
    auto deliver = [completion = base::shareOnce(std::move(completion))](std::optional<base::Error> error) {
        base::DispatchQueue::main().async([completion, error] { completion(error); });
    };
    auto manager = CRRequestManager::create(nullptr, m_services);
    manager->addWithRequestCompletionBlock(request, [weak, deliver](std::shared_ptr<CRResponse> response) {
        if (auto error = response->validationError()) return deliver(error);
        auto module = weak.lock();
        if (!module) return deliver(base::Error(CRPreferences::errorDomain(), -1, "Environment request ended"));
        auto handled = module->handleEnvironmentResponseData(response->data().value_or(base::Data{}));
        if (!handled) return deliver(handled.error());
        // False is not a failure of the call itself, so it is turned into an error here; otherwise
        // the caller would take a response without variables for a success.
        if (!*handled) {
            std::string text = base::localized("Environment response is empty");
            LOG_ERROR("%@", text);
            return deliver(base::Error(CRPreferences::errorDomain(), -1, text, text));
        }
        deliver(std::nullopt);
    });
}

// ---- the check for changes

std::optional<net::URLRequest> CRSynchronizeEnvironment::createCheckChangesRequest(const std::string& token) {
    std::shared_ptr<CREnvironmentSynchronizer> synchronizer;
    {
        // Creation stays under the lock, so two simultaneous checks can't each make a
        // synchroniser. The lock is released before the request is built.
        std::lock_guard lock(m_synchronizerMutex);
        if (!m_environmentSynchronizer) {
            auto made = CREnvironmentSynchronizer::create(m_preferences, m_paths, m_services);
            if (!made) {
                LOG_ERROR("Environment: %@", made.error().localizedDescription());
                return std::nullopt;
            }
            m_environmentSynchronizer = *made;
        }
        synchronizer = m_environmentSynchronizer;
    }
    return synchronizer->createCheckChangesRequest(token);
}

void CRSynchronizeEnvironment::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                              CRServerStatus& status) {
    std::shared_ptr<CREnvironmentSynchronizer> synchronizer;
    {
        std::lock_guard lock(m_synchronizerMutex);
        synchronizer = m_environmentSynchronizer;
    }
    // Without a synchroniser, from a run or from building the request, the response is ignored and
    // `status` stays unchanged.
    if (synchronizer) synchronizer->handleCheckChangesResponseDataWithServerStatus(data, status);
}

} // namespace corvane
