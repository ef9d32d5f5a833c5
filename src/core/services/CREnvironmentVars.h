#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/Value.h"
#include "core/services/CRContainerPaths.h"

namespace corvane {

class CRPreferences;

// The tenant's environment variables: the stored set written by the
// environment synchronisers (a JSON file on the second-generation back end, a
// property list on the classic one) merged with temporary values handed over
// by app links and web pages while the app runs. Made over the settings store
// that tells the back end apart and the container that holds the stored set;
// the temporary values are the process's own.
// Safe from any thread.
class CREnvironmentVars {
public:
    CREnvironmentVars(const CRPreferences& preferences, CRContainerPaths paths)
        : m_preferences(preferences), m_paths(std::move(paths)) {}

    base::ValueDictionary environmentVarsDictionary();
    // The member "EnvironmentVars" of the whole set.
    std::optional<base::ValueDictionary> environmentVarsElementDictionary();
    std::optional<base::ValueDictionary> userDictionary();
    // The user's "TLC" when it is a non-empty text.
    std::optional<std::string> tlc();

    // One entry keyed by the path's last component ("User/TLC" -> {"TLC": ...});
    // the whole set for the empty path; none when the path leads nowhere.
    std::optional<base::ValueDictionary> environmentVarsForDictionaryPath(const std::string& path);
    std::optional<base::Value> environmentValueForDictionaryPath(const std::string& path);

    // {"CorvaneAppEnvironment": {BuildNumber, BuildDate, DeviceID, DeviceName}}.
    base::ValueDictionary corvaneAppEnvironmentDictionary();
    // {"TempEnvironment": temporary values}.
    base::ValueDictionary tempEnvironmentDictionary();
    // Sets (none removes) one temporary value.
    void saveTempEnvironmentDictionaryForKey(const std::optional<base::Value>& value, const std::string& key);
    // Stores the JSON text's value (scalars allowed) under the key; false and
    // nothing changed when the text is not JSON.
    bool saveEnvironmentValueForEnvironmentPath(const std::string& jsonText, const std::string& key);
    // An app link "environment/<key>?a=b": its query becomes the temporary
    // value <key>. Resources of another shape change nothing. Never fails.
    void openResourceWithQueryDictionary(const std::string& resource, const std::map<std::string, std::string>& query);

    // The whole set, or the part a JSONPath expression selects, as
    // pretty-printed JSON. A single plain value is answered as its JSON text.
    // An expression that cannot be compiled or evaluated is logged and
    // answers none.
    std::optional<std::string> jsonStringForEnvironmentVarsWithPath(const std::string& expression);

    // Before a user signs out: removes both stored files and the temporary
    // values, so the next user never sees the previous user's record.
    void resetEnvironmentVars();

private:
    const CRPreferences& m_preferences;
    CRContainerPaths m_paths;
};

} // namespace corvane
