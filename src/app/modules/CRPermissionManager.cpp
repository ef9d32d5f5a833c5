/*
 * Turns the server's list of granted permissions into the enabled flags of the stored module list.
 * A check runs from token to request to reply, and the reply is tested for error, emptiness, size,
 * nesting and shape before its permissions are applied. Leaving at one of these steps logs the
 * reason and keeps the stored list as it was. The new flags are worked out on a copy, which is
 * stored and announced when it differs from the stored list. The callbacks hold a shared pointer
 * to the manager, so it must be owned by one before a check starts.
 */
#include "app/modules/CRPermissionManager.h"

#include <cstdint>
#include <set>

#include "app/modules/CRModuleNotifications.h"
#include "base/Data.h"
#include "base/DispatchQueue.h"
#include "base/JSON.h"
#include "base/URL.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRResponse.h"

namespace corvane {

namespace {

// Ties a module key, compared exactly and with case, to the middle word of its permission name.
struct PermissionWord {
    const char* moduleKey;
    const char* word;
};

// Notices, crew memo and applications are never switched by the server; the
// confirmations follow the documentation (handled on its own below).
constexpr PermissionWord kPermissionWords[] = {
    {"moduleHome", "homepage"},    {"moduleBriefing", "briefing"},    {"moduleDocumentation", "document"},
    {"moduleEReporting", "eform"}, {"moduleWebInterface", "weblink"}, {"moduleTransfer", "transfer"},
};

// Looked up directly in the set of granted names, which holds lowercased text, so this must stay
// lowercase.
constexpr const char* kDocumentPermission = "modules.document.show";
constexpr const char* kConfirmationModule = "moduleConfirmation";

// Changes the letters A to Z and leaves other bytes alone, so the result does not depend on the
// locale and UTF-8 text stays intact.
std::string lowercasePermission(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Copies parsed JSON recursively into the app's value type. The depth of the recursion is bounded
// because the parser was given a nesting limit first. Null and the remaining kinds become an empty
// value.
base::Value toValue(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::boolean: return base::Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return base::Value(json.get<std::int64_t>());
    // The JSON library stores non-negative integers as unsigned, so ordinary positive numbers
    // arrive here. Up to 9223372036854775807 they stay integers; 9223372036854775808 no longer
    // fits and becomes a double, which may lose its last digits.
    case nlohmann::json::value_t::number_unsigned: {
        auto n = json.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return base::Value(static_cast<double>(n));
        return base::Value(static_cast<std::int64_t>(n));
    }
    case nlohmann::json::value_t::number_float: return base::Value(json.get<double>());
    case nlohmann::json::value_t::string: return base::Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        base::ValueArray array;
        array.reserve(json.size());
        for (const auto& item : json) array.push_back(toValue(item));
        return base::Value(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        base::ValueDictionary dictionary;
        for (const auto& [key, item] : json.items()) dictionary.emplace(key, toValue(item));
        return base::Value(std::move(dictionary));
    }
    default: return base::Value();
    }
}

// The first non-empty text of "value", "name" and "permission".
std::optional<std::string> permissionText(const base::ValueDictionary& entry) {
    // An empty or non-text value falls through to the next key: {"value": "", "name":
    // "modules.document.show"} yields the name.
    for (const char* key : {"value", "name", "permission"}) {
        auto it = entry.find(key);
        if (it != entry.end() && it->second.asString() && !it->second.asString()->empty())
            return *it->second.asString();
    }
    return std::nullopt;
}

// Null when the key is absent. The pointer refers into the record, so use it before changing that
// record.
const base::Value* member(const base::ValueDictionary& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &it->second;
}

// A missing flag counts as disabled, which matters when the old and new lists are compared.
bool enabledOf(const base::ValueDictionary& record) {
    const auto* value = member(record, "enabled");
    return value && value->boolValue();
}

std::optional<std::string> nameOf(const base::ValueDictionary& record) {
    const auto* value = member(record, "name");
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

const char* stateWord(bool enabled) { return enabled ? "enabled" : "disabled"; }

} // namespace

// The constructor is private, so std::make_shared cannot reach it. Handing out a shared pointer is
// what lets shared_from_this work later.
std::shared_ptr<CRPermissionManager> CRPermissionManager::create(CRPreferences& preferences,
                                                                 CRDataTransferManager::Services transferServices,
                                                                 base::NotificationCenter& center) {
    return std::shared_ptr<CRPermissionManager>(
        new CRPermissionManager(preferences, std::move(transferServices), center));
}

// Preferences and notification center are held by reference and must outlive a running request,
// since that request keeps the manager alive.
CRPermissionManager::CRPermissionManager(CRPreferences& preferences, CRDataTransferManager::Services transferServices,
                                         base::NotificationCenter& center)
    : m_preferences(preferences), m_transferServices(std::move(transferServices)), m_center(center) {}

// Also none for "moduleConfirmation", so the general pass over the modules skips it and leaves it
// to its own step.
std::optional<std::string> CRPermissionManager::permissionWordForModule(const std::string& moduleKey) {
    for (const auto& row : kPermissionWords)
        if (moduleKey == row.moduleKey) return std::string(row.word);
    return std::nullopt;
}

void CRPermissionManager::switchModulesOnOrOffViaPermissions() {
    // The token source answers a valid token at once and refreshes an
    // expired one; without a source or a token nothing is asked.
    auto self = shared_from_this();
    // A failed token result becomes an empty optional, so failure and an empty token leave through
    // the same check.
    CRAccessTokenSource::tokenForRequest(m_transferServices.tokenSource, [self](base::Result<std::string> token) {
        self->askWithToken(token.ok() ? std::optional<std::string>(*token) : std::nullopt);
    });
}

void CRPermissionManager::askWithToken(const std::optional<std::string>& token) {
    if (!token || token->empty()) {
        LOG_INFO("No valid token available for permission check.");
        return;
    }
    auto request = createSwitchModulesOnOrOffViaPermissionsRequest(*token);
    if (!request) {
        LOG_INFO("Could not create permission request.");
        return;
    }
    auto transfer = CRDataTransferManager::create(nullptr, m_transferServices);
    // The answer keeps this manager alive until it has been handled.
    auto self = shared_from_this();
    transfer->addWithRequestCompletionBlock(*request, [self](std::shared_ptr<CRResponse> response) {
        // A missing response is turned into an error so that it takes the same logged exit as a
        // failed validation.
        if (!response) {
            self->handlePermissionsResponse(base::Error("CRPermissionManager", -1, "No response"), std::nullopt);
            return;
        }
        auto error = response->validationError();
        self->handlePermissionsResponse(error, response->data());
    });
}

std::optional<net::URLRequest> CRPermissionManager::createSwitchModulesOnOrOffViaPermissionsRequest(
    const std::string& accessToken) const {
    auto request = CRRequestBuilder::getBaseRequestWithToken(accessToken);
    // Base URL and tenant are read from one endpoint value, so both describe the same server.
    auto endpoint = m_transferServices.currentEndpoint();
    auto base = base::serverURLFromString(endpoint.baseURL);
    if (!base) {
        LOG_ERROR("Base URL is invalid.");
        return std::nullopt;
    }
    auto permissions = base->appendingPathComponent("permissions");
    auto url =
        CRRequestBuilder::prependServiceNameToURLWithTenant("identity", permissions.absoluteString(), endpoint.tenant);
    if (!url) {
        LOG_ERROR("Base URL is invalid.");
        return std::nullopt;
    }
    request.setURL(*url);
    LOG_INFO("Permission request URL: %@", *url);
    return request;
}

void CRPermissionManager::handlePermissionsResponse(const std::optional<base::Error>& validationError,
                                                    const std::optional<base::Data>& data) {
    if (validationError) {
        LOG_INFO("Failed authorisation request for switching on/off modules: %@",
                 validationError->localizedDescription());
        return;
    }
    if (!data || data->empty()) {
        LOG_INFO("No data received in permission response.");
        return;
    }
    // Checked before parsing, so an oversized body costs no parsing work: 1048576 bytes still
    // pass, 1048577 do not.
    if (data->size() > kMaximumResponseSize) {
        LOG_INFO("Parsing error for switching on/off modules: the answer of %@ bytes is too large",
                 std::to_string(data->size()));
        return;
    }
    base::JSONRefusal why;
    auto parsed = base::parseJSON(base::textView(*data), kMaximumNesting, &why);
    if (!parsed && why.kind == base::JSONRefusal::Kind::TooDeep) {
        LOG_INFO("Parsing error for switching on/off modules: nested too deeply");
        return;
    }
    if (!parsed) {
        LOG_INFO("Parsing error for switching on/off modules: %@", std::string("the answer is not JSON"));
        return;
    }
    const nlohmann::json& json = *parsed;
    // Past this check the converted value is a dictionary, which the dereference below relies on.
    if (!json.is_object()) {
        LOG_INFO("Permission response is not a valid dictionary.");
        return;
    }
    auto value = toValue(json);
    processPermissionsResponse(*value.asDictionary());
}

void CRPermissionManager::processPermissionsResponse(const base::ValueDictionary& response) {
    const auto* permissionsValue = member(response, "permissions");
    const auto* permissions = permissionsValue ? permissionsValue->asArray() : nullptr;
    // Starts false when the list is absent, so passing the check below also proves the pointer is
    // not null. One entry that is not an object rejects the whole answer.
    bool allObjects = permissions != nullptr;
    if (permissions)
        for (const auto& entry : *permissions) allObjects = allObjects && entry.isDictionary();
    if (response.empty() || !allObjects) {
        LOG_INFO("Permissions array missing or invalid in response.");
        return;
    }
    // An empty list would otherwise switch off the modules in the table.
    if (permissions->empty()) {
        LOG_INFO("Permission response is empty. Keeping current module configuration.");
        return;
    }
    // Duplicates and differences in case collapse in the set; entries without usable text add
    // nothing.
    std::set<std::string> granted;
    for (const auto& entry : *permissions)
        if (auto text = permissionText(*entry.asDictionary())) granted.insert(lowercasePermission(*text));

    auto stored = m_preferences.availableModules();
    // The loops below dereference each record as a dictionary, so one record of another type stops
    // the update.
    bool readable = stored.has_value();
    if (stored)
        for (const auto& record : *stored) readable = readable && record.isDictionary();
    if (!readable) {
        LOG_INFO("Could not retrieve current module configuration.");
        return;
    }

    // Edits go into this copy; the stored list stays untouched for the comparison at the end.
    base::ValueArray updated = *stored;
    for (auto& value : updated) {
        auto& record = *value.asDictionary();
        auto key = nameOf(record);
        if (!key) continue;
        auto word = permissionWordForModule(*key);
        if (!word) continue;
        // For "moduleDocumentation" the word is "document", so the name sought is
        // "modules.document.show"; absence from the set means disabled.
        bool allowed = granted.count(lowercasePermission("modules." + *word + ".show")) != 0;
        const auto* current = member(record, "enabled");
        // A record without a flag does not stop here and gets one written, even when the result is
        // disabled.
        if (current && current->boolValue() == allowed) continue;
        record["enabled"] = base::Value(allowed);
        LOG_INFO("Module '%@' enabled state set to %@ based on permissions.", *key, std::string(stateWord(allowed)));
    }
    bool documentsAllowed = granted.count(kDocumentPermission) != 0;
    for (auto& value : updated) {
        auto& record = *value.asDictionary();
        if (nameOf(record) != kConfirmationModule) continue;
        const auto* current = member(record, "enabled");
        if (!current || current->boolValue() != documentsAllowed) {
            record["enabled"] = base::Value(documentsAllowed);
            LOG_INFO("Module 'moduleConfirmation' enabled state set to %@ based on Documents module permission "
                     "(modules.document.show).",
                     std::string(stateWord(documentsAllowed)));
        }
        // The first confirmation record ends the search, whether or not its flag had to change.
        break;
    }

    // Compares names and effective flags by position. A record that lacked a flag and was given
    // "disabled" counts as unchanged, so it alone causes neither a store nor a notification.
    bool changed = updated.size() != stored->size();
    for (std::size_t i = 0; !changed && i < updated.size(); ++i) {
        const auto& before = *(*stored)[i].asDictionary();
        const auto& after = *updated[i].asDictionary();
        changed = nameOf(before) != nameOf(after) || enabledOf(before) != enabledOf(after);
    }
    if (!changed) {
        LOG_INFO("Module configuration remains unchanged based on permissions.");
        return;
    }
    LOG_INFO("Module configuration changed based on permissions. Updating preferences.");
    // Stored before the notification is queued, so a listener that reloads on it finds the new
    // list.
    m_preferences.setAvailableModules(updated);
    // The block captures the center and not the manager, which may be gone by the time the main
    // queue runs it; the center must still exist then.
    auto* center = &m_center;
    base::DispatchQueue::main().async([center] {
        center->post(kAvailableModulesDidChangeNotification);
        LOG_INFO("Posted CRAvailableModulesDidChange notification.");
    });
}

} // namespace corvane
