/*
 * Builds one merged set of environment variables from a stored file, build and device facts and
 * temporary values, then answers lookups and JSON text from it. Lookups start at
 * environmentVarsDictionary(), which reads the stored file afresh and picks the layout by
 * isCorvane20(); the element, user, TLC, path and JSON methods narrow or convert that result.
 * Temporary values and the last good file contents live in one process-wide state behind a mutex,
 * so all CREnvironmentVars objects share them. JSON text must pass parseJson() before fromJson(),
 * because its depth limit is what bounds the recursion.
 */
#include "core/services/CREnvironmentVars.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/AsciiCase.h"
#include "base/Base64.h"
#include "base/Data.h"
#include "base/FileManager.h"
#include "base/JSON.h"
#include "base/PropertyList.h"
#include "base/TextEncoding.h"
#include "core/services/CRBundleInfo.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRPreferencesLog.h"
#include "core/services/JSONPath.h"

namespace corvane {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Guards both maps of EnvironmentState. It is not recursive and the helpers below lock it
// themselves, so never call them while holding it. File reading and parsing stay outside the lock.
std::mutex g_environmentMutex;
struct EnvironmentState {
    // Temporary values by key. They are never written to disk, so they end with the process or
    // with resetEnvironmentVars().
    base::ValueDictionary temp;
    // The last good content of each stored file, answered while the file is
    // malformed (a synchroniser half-way through writing it, a damaged download).
    std::map<std::string, base::ValueDictionary> lastGood;
};
// Never destroyed: synchronisers on pool threads, which the end of the
// process does not wait for, still read it while the statics go.
EnvironmentState& environmentState() {
    // The language makes this first initialisation thread-safe, so creating the state needs no
    // lock; using its members does.
    static auto* state = new EnvironmentState;
    return *state;
}

// Records the content as the fallback for this path and hands the same content back, so a reader
// can store and return in one step.
base::ValueDictionary remember(const std::string& path, base::ValueDictionary content) {
    std::lock_guard lock(g_environmentMutex);
    environmentState().lastGood[path] = content;
    return content;
}

// Answers a copy, so the caller can go on using it after the lock is released. A path that never
// had a good read answers an empty dictionary.
base::ValueDictionary lastGood(const std::string& path) {
    std::lock_guard lock(g_environmentMutex);
    auto it = environmentState().lastGood.find(path);
    return it == environmentState().lastGood.end() ? base::ValueDictionary{} : it->second;
}

// A missing file counts as really empty, unlike a malformed one. Dropping the entry means that a
// file which later comes back damaged answers empty, not the values from before it went missing.
base::ValueDictionary forget(const std::string& path) {
    std::lock_guard lock(g_environmentMutex);
    environmentState().lastGood.erase(path);
    return {};
}

// Environment variables nest a few levels; the stored file and page values
// come from outside, and converting them recurses, so deeper input is refused.
constexpr std::size_t kMaxJsonDepth = 256;
// The merged set wraps stored values in a few levels of its own.
constexpr std::size_t kMaxOutputDepth = kMaxJsonDepth + 16;

// The JSON value of outside text, or why it is refused.
base::Result<json> parseJson(std::string_view text) {
    base::JSONRefusal why;
    auto value = base::parseJSON(text, kMaxJsonDepth, &why);
    if (value) return std::move(*value);
    // Excess depth gets its own text, so the log tells a well-formed but too deeply nested
    // document from a syntax error.
    if (why.kind == base::JSONRefusal::Kind::TooDeep) {
        return base::Error("corvane.environmentvars", 1, "Invalid JSON",
                           "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
    }
    return base::Error("corvane.environmentvars", 1, "Invalid JSON",
                       why.message.empty() ? std::string("not valid JSON") : why.message);
}

// Text leaving for JSON: an invalid UTF-8 sequence that slipped in is
// replaced, never allowed to stop the app.
std::string dumpJson(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

// Callers work on a snapshot, so they can merge and read files without blocking writers.
base::ValueDictionary tempCopy() {
    std::lock_guard lock(g_environmentMutex);
    return environmentState().temp;
}

// Input reaches here through parseJson(), so the recursion is bounded.
base::Value fromJson(const json& j) {
    switch (j.type()) {
    case json::value_t::string: return base::Value(j.get<std::string>());
    case json::value_t::boolean: return base::Value(j.get<bool>());
    case json::value_t::number_integer: return base::Value(j.get<std::int64_t>());
    // The parser reports integers without a minus sign as unsigned, so an ordinary 5 comes through
    // here, not through the signed case.
    case json::value_t::number_unsigned: {
        auto u = j.get<std::uint64_t>();
        // Value holds signed 64-bit integers. 9223372036854775807 still fits and stays an integer;
        // 9223372036854775808 would turn negative in the cast, so it becomes a double, which may
        // round large numbers.
        return u > static_cast<std::uint64_t>(INT64_MAX) ? base::Value(static_cast<double>(u))
                                                         : base::Value(static_cast<std::int64_t>(u));
    }
    case json::value_t::number_float: return base::Value(j.get<double>());
    case json::value_t::array: {
        base::ValueArray out;
        for (const auto& e : j) {
            out.push_back(fromJson(e));
        }
        return base::Value(std::move(out));
    }
    case json::value_t::object: {
        base::ValueDictionary out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            out[it.key()] = fromJson(it.value());
        }
        return base::Value(std::move(out));
    }
    // JSON null ends here and becomes a null Value.
    default: return base::Value();
    }
}

// None when the value nests deeper than any set read from outside can.
std::optional<json> toJson(const base::Value& v, std::size_t depth = 1) {
    // The outermost value is depth 1 and each container adds one: in {"a":[1]} the object is 1,
    // the array 2 and the number 3. With the limit at 256 + 16 = 272, a value at depth 273 makes
    // the whole conversion answer none, not a truncated result.
    if (depth > kMaxOutputDepth) {
        return std::nullopt;
    }
    switch (v.type()) {
    // nullptr becomes a JSON null inside the optional. It is a valid result, distinct from
    // nullopt, which means the value was refused.
    case base::Value::Type::Null: return nullptr;
    case base::Value::Type::String: return *v.asString();
    case base::Value::Type::Integer: return *v.asInteger();
    case base::Value::Type::Real: return *v.asReal();
    case base::Value::Type::Boolean: return *v.asBool();
    // JSON has no date or binary type, so dates leave as seconds since 1970 and data as Base64
    // text. Reading the output back gives a number and a string, not the original types.
    case base::Value::Type::Date: return v.asDate()->timeIntervalSince1970();
    case base::Value::Type::Data: return base::Base64::encode(*v.asData());
    case base::Value::Type::Array: {
        json out = json::array();
        for (const auto& e : *v.asArray()) {
            auto item = toJson(e, depth + 1);
            if (!item) {
                return std::nullopt;
            }
            out.push_back(std::move(*item));
        }
        return out;
    }
    case base::Value::Type::Dictionary: {
        json out = json::object();
        for (const auto& [k, e] : *v.asDictionary()) {
            auto item = toJson(e, depth + 1);
            if (!item) {
                return std::nullopt;
            }
            out[k] = std::move(*item);
        }
        return out;
    }
    }
    return nullptr;
}

// The members of environmentVars.json; empty when missing, unreadable or no object.
base::ValueDictionary storedJsonMembers(const std::string& path) {
    // Missing and unreadable are handled differently: a missing file clears the fallback, while
    // one that exists but cannot be read or parsed answers it.
    if (!base::FileManager::fileExists(path)) {
        return forget(path);
    }
    auto text = base::FileManager::readFile(path);
    if (!text) {
        CR_LOG_ERROR("[EnvironmentVars] Cannot read %s: %s", path.c_str(), text.error().failureReason().c_str());
        return lastGood(path);
    }
    // A refused file stays until the synchroniser replaces it; each read
    // answers the previous values meanwhile.
    auto parsed = parseJson(base::textView(*text));
    if (!parsed) {
        CR_LOG_ERROR("[EnvironmentVars] %s is not valid JSON (%s); the previous values stay", path.c_str(),
                     parsed.error().failureReason().c_str());
        return lastGood(path);
    }
    // Well-formed JSON of another shape, such as [1], is accepted as new content with no members.
    // It replaces the fallback with an empty set instead of keeping the previous values.
    if (!parsed->is_object()) {
        return remember(path, {});
    }
    base::Value v = fromJson(*parsed);
    return remember(path, *v.asDictionary());
}

// The "EnvironmentVars" member of environmentVars.plist; empty when missing or unreadable.
base::ValueDictionary storedPlistVariables(const std::string& path) {
    if (!base::FileManager::fileExists(path)) {
        return forget(path);
    }
    auto dict = base::PropertyList::readDictionaryFile(path);
    if (!dict) {
        CR_LOG_ERROR("[EnvironmentVars] Cannot read %s (%s); the previous values stay", path.c_str(),
                     dict.error().failureReason().c_str());
        return lastGood(path);
    }
    auto it = dict->find("EnvironmentVars");
    // A readable list without a dictionary under this key is good content that happens to be
    // empty, so it also overwrites the fallback.
    if (it == dict->end() || !it->second.asDictionary()) {
        return remember(path, {});
    }
    return remember(path, *it->second.asDictionary());
}

// Keeps empty parts: "User/TLC" gives "User" and "TLC", "a//b" gives "a", "" and "b", and empty
// text gives one empty part. The result therefore has at least one element, which the path lookup
// relies on when it calls back().
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) {
            return parts;
        }
        start = pos + 1;
    }
}

} // namespace

base::ValueDictionary CREnvironmentVars::corvaneAppEnvironmentDictionary() {
    base::ValueDictionary app;
    // Without the Info list, or without one of its keys, the build entries are simply absent; the
    // two device entries are set regardless.
    if (m_paths.pathForResource("Info", "plist")) {
        const auto dict = CRBundleInfo::infoDictionary(m_paths.bundleResourcesPath());
        for (auto [from, to] : {std::pair{"CFBuildNumber", "BuildNumber"}, std::pair{"CFBuildDate", "BuildDate"}}) {
            if (auto it = dict.find(from); it != dict.end()) {
                app[to] = it->second;
            }
        }
    }
    const CRPreferences& prefs = m_preferences;
    app["DeviceID"] = prefs.deviceId();
    app["DeviceName"] = prefs.deviceName();
    return {{"CorvaneAppEnvironment", base::Value(std::move(app))}};
}

base::ValueDictionary CREnvironmentVars::tempEnvironmentDictionary() {
    return {{"TempEnvironment", base::Value(tempCopy())}};
}

// The two back ends merge in opposite order. With the JSON file, temporary values overwrite stored
// members of the same name; with the property list, stored members are applied last and win, even
// over "TempEnvironment" and "CorvaneAppEnvironment".
base::ValueDictionary CREnvironmentVars::environmentVarsDictionary() {
    base::ValueDictionary temp = tempCopy();
    if (m_preferences.isCorvane20()) {
        base::ValueDictionary all = storedJsonMembers(m_paths.corvaneEnvironmentVarsJSONFilePath());
        // Temporary values appear twice: as top-level members and together under
        // "TempEnvironment". Stored {"A":1} with temporary {"A":2} gives
        // {"A":2,"TempEnvironment":{"A":2}}. With no temporary values the stored set is answered
        // unchanged.
        if (!temp.empty()) {
            for (const auto& [k, v] : temp) {
                all[k] = v;
            }
            all["TempEnvironment"] = base::Value(temp);
        }
        return all;
    }
    base::ValueDictionary element;
    for (const auto& [k, v] : corvaneAppEnvironmentDictionary()) {
        element[k] = v;
    }
    element["TempEnvironment"] = base::Value(temp);
    for (const auto& [k, v] : storedPlistVariables(m_paths.corvaneEnvironmentVarsPlistFilePath())) {
        element[k] = v;
    }
    return {{"EnvironmentVars", base::Value(std::move(element))}};
}

// The classic layout always has this member. On the JSON back end it exists only if the file or a
// temporary value supplies it as a dictionary; otherwise the answer is none.
std::optional<base::ValueDictionary> CREnvironmentVars::environmentVarsElementDictionary() {
    base::ValueDictionary all = environmentVarsDictionary();
    auto it = all.find("EnvironmentVars");
    if (it == all.end() || !it->second.asDictionary()) {
        return std::nullopt;
    }
    return *it->second.asDictionary();
}

std::optional<base::ValueDictionary> CREnvironmentVars::userDictionary() {
    auto element = environmentVarsElementDictionary();
    if (!element) {
        return std::nullopt;
    }
    auto it = element->find("User");
    if (it == element->end() || !it->second.asDictionary()) {
        return std::nullopt;
    }
    return *it->second.asDictionary();
}

std::optional<std::string> CREnvironmentVars::tlc() {
    auto user = userDictionary();
    if (!user) {
        return std::nullopt;
    }
    auto it = user->find("TLC");
    // A missing, non-text or empty value all answer none, so a caller that gets a string can rely
    // on it having content.
    if (it == user->end() || !it->second.asString() || it->second.asString()->empty()) {
        return std::nullopt;
    }
    return *it->second.asString();
}

std::optional<base::ValueDictionary> CREnvironmentVars::environmentVarsForDictionaryPath(const std::string& path) {
    if (path.empty()) {
        return environmentVarsDictionary();
    }
    std::vector<std::string> parts = split(path, '/');
    // The leading name is optional, so "EnvironmentVars/User/TLC" and "User/TLC" reach the same
    // value. "EnvironmentVars" alone leaves no parts and answers the whole element.
    if (!parts.empty() && parts.front() == "EnvironmentVars") {
        parts.erase(parts.begin());
    }
    auto element = environmentVarsElementDictionary();
    // A missing element is searched as an empty dictionary, so any remaining part fails in the
    // loop below.
    base::Value current(element.value_or(base::ValueDictionary{}));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const base::ValueDictionary* dict = current.asDictionary();
        if (!dict) {
            return std::nullopt; // the path continues after a plain value
        }
        auto it = dict->find(parts[i]);
        if (it == dict->end()) {
            return std::nullopt;
        }
        // The found value lives inside current. Copying it out first keeps it alive while the
        // assignment destroys the dictionary that holds it.
        base::Value next = it->second;
        current = std::move(next);
    }
    std::string last = split(path, '/').back();
    return base::ValueDictionary{{last, std::move(current)}};
}

std::optional<base::Value> CREnvironmentVars::environmentValueForDictionaryPath(const std::string& path) {
    auto found = environmentVarsForDictionaryPath(path);
    // A non-empty path yields exactly one entry when found. The empty path yields the whole set,
    // so it gives a value only if that set has a single top-level member, as the classic layout
    // does.
    if (!found || found->size() != 1) {
        return std::nullopt;
    }
    return found->begin()->second;
}

void CREnvironmentVars::saveTempEnvironmentDictionaryForKey(const std::optional<base::Value>& value,
                                                            const std::string& key) {
    std::lock_guard lock(g_environmentMutex);
    // A null value removes the key just as none does, so a null is never stored at the top level
    // of the temporary values.
    if (!value || value->isNull()) {
        environmentState().temp.erase(key);
    } else {
        environmentState().temp[key] = *value;
    }
}

bool CREnvironmentVars::saveEnvironmentValueForEnvironmentPath(const std::string& jsonText, const std::string& key) {
    auto parsed = parseJson(jsonText);
    if (!parsed) {
        CR_LOG_ERROR("[EnvironmentVars] Value for %s refused: %s", key.c_str(), parsed.error().failureReason().c_str());
        return false;
    }
    // The text "null" parses successfully, so it removes the key and still answers true.
    saveTempEnvironmentDictionaryForKey(fromJson(*parsed), key);
    return true;
}

void CREnvironmentVars::openResourceWithQueryDictionary(const std::string& resource,
                                                        const std::map<std::string, std::string>& query) {
    // The whole resource is lowercased before it is split, so "Environment/Foo" stores under
    // "foo". Query names and values keep their case.
    const std::string lower = base::asciiLowercase(resource);
    if (lower.rfind("environment", 0) != 0) {
        return;
    }
    std::vector<std::string> parts = split(lower, '/');
    // Exactly one slash is accepted: "environment" gives one part and "environment/a/b" three, and
    // both are ignored.
    if (parts.size() != 2) {
        return;
    }
    // A link's text is anyone's: invalid UTF-8 is replaced as in property lists.
    auto text = [](const std::string& t) {
        return base::TextEncoding::isValidUtf8(t) ? t : base::TextEncoding::lossyUtf8(t);
    };
    base::ValueDictionary value;
    // Query values are stored as text, so "a=1" holds the string "1", not a number. The new
    // dictionary replaces the key's earlier value as a whole; nothing is merged.
    for (const auto& [k, v] : query) {
        value[text(k)] = text(v);
    }
    saveTempEnvironmentDictionaryForKey(base::Value(std::move(value)), text(parts[1]));
}

std::optional<std::string> CREnvironmentVars::jsonStringForEnvironmentVarsWithPath(const std::string& expression) {
    // The full set is converted before the expression is applied, so a value nested too deeply
    // anywhere makes the call answer none, even when the expression selects another part.
    auto converted = toJson(base::Value(environmentVarsDictionary()));
    if (!converted) {
        CR_LOG_ERROR("[EnvironmentVars] The values nest more than %zu levels deep", kMaxOutputDepth);
        return std::nullopt;
    }
    const json& all = *converted;
    if (expression.empty()) {
        return dumpJson(all);
    }
    auto path = JSONPath::compile(expression);
    if (!path) {
        CR_LOG_ERROR("[EnvironmentVars] %s", path.error().failureReason().c_str());
        return std::nullopt;
    }
    auto result = path->read(all);
    if (!result) {
        CR_LOG_ERROR("[EnvironmentVars] %s", result.error().failureReason().c_str());
        return std::nullopt;
    }
    return dumpJson(*result);
}

void CREnvironmentVars::resetEnvironmentVars() {
    // Both files are removed whichever back end is active. A failed removal is logged and the loop
    // goes on, so the other file and the temporary values are still cleared.
    for (const std::string& path :
         {m_paths.corvaneEnvironmentVarsPlistFilePath(), m_paths.corvaneEnvironmentVarsJSONFilePath()}) {
        if (base::FileManager::fileExists(path)) {
            if (auto r = base::FileManager::removeItem(path); !r) {
                CR_LOG_ERROR("[EnvironmentVars] Cannot remove %s: %s", path.c_str(), r.error().failureReason().c_str());
            }
        }
    }
    std::lock_guard lock(g_environmentMutex);
    environmentState().temp.clear();
}

} // namespace corvane
