#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Date.h"
#include "base/Value.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREmailBugReport.h"
#include "core/services/CRPreferencesSettings.h"

namespace base {
class UserDefaults;
}
namespace sec {
class Keychain;
}

namespace corvane {

// The app's one settings store over the user defaults. Creating it runs the
// load sequence: settings defaults ("Root.plist"), the global plist, the
// assets package's "configuration.plist" (only without managed
// configuration) and the managed configuration, in that order.
//
// Reads are never cached and every write is flushed at once. Passwords,
// tokens and the peer-sync shared key are kept in the keychain instead of the
// user defaults, behind the same accessors and keys. The sign-in's tokens have
// no accessors here: sign-in keeps them through a store of its own.
class CRPreferences {
public:
    using Bool = bool;
    using Int = std::int64_t;
    using Double = double;
    using String = std::optional<std::string>;
    using Date = std::optional<base::Date>;
    using Number = std::optional<std::int64_t>;
    using Array = std::optional<base::ValueArray>;
    using Dict = std::optional<base::ValueDictionary>;

    static constexpr const char* kManagedConfigurationKey = "com.apple.configuration.managed";
    static constexpr const char* kModulesKey = "Modules";
    // Keychain service under which the secret settings are kept, one item per key.
    static constexpr const char* kSecretsService = "CorvanePreferences";

    // A store over the given user defaults (the standard ones when none);
    // runs the load sequence. `paths` tells where the bundle's defaults, the
    // managed configuration and the assets package's configuration are;
    // `keychain` keeps the secret settings (without one they are neither
    // read nor kept, and every write of one is logged as failed). The
    // start-up makes the app's one; tests make their own.
    CRPreferences(base::UserDefaults* defaults, CRContainerPaths paths, std::shared_ptr<sec::Keychain> keychain);
    ~CRPreferences();
    CRPreferences(const CRPreferences&) = delete;
    CRPreferences& operator=(const CRPreferences&) = delete;

    // Load sequence steps.
    void setupDefaultValuesInRootPlist();
    void setupDefaultsForPlist(const std::string& fileName);
    void importGlobalDefaults();
    std::optional<base::ValueDictionary> readGlobalConfig() const;
    void readAssetsZip();
    std::optional<base::ValueDictionary> mdmDictionary() const;
    void readMDMValues();
    // The managed configuration with the values of secret keys replaced by
    // "set" / "not set", for diagnostics and logs.
    static base::ValueDictionary redactedConfiguration(const base::ValueDictionary& configuration);
    // Reads the managed-configuration plist (the paths' managedConfigurationPath)
    // into the user defaults' managed domain. A malformed file is logged, and
    // the device is then treated as managed with nothing to import.
    void loadManagedConfigurationFile();

    // Configuration import of the managed configuration keys.
    void importConfigurationDictionary(const base::ValueDictionary& configuration);
    void updateModuleStatusWithEnabledStatus(const std::string& moduleKey, const std::string& status);
    // Copies the dictionary stored under `key` (an empty one when none), sets
    // one entry and stores the copy (the theme names, the help button).
    void setEntryInDictionaryForKey(const std::string& key, const std::string& entry, const base::Value& value);
    // The path of "configuration.plist" for the current server generation.
    std::string configurationPlistPath() const;

    // Typed storage operations.
    std::optional<base::Value> objectForKey(const std::string& key) const;
    String stringForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    void setObjectForKey(const std::optional<base::Value>& object, const std::string& key);
    void setStringForKey(const String& value, const std::string& key);
    void setBoolForKey(bool value, const std::string& key);
    void setIntegerForKey(std::int64_t value, const std::string& key);
    // Several values in one write of the settings file (all of them or none
    // on a crash), where each setter writes the file on its own. Secret keys
    // go to the keychain, one by one, as with setObjectForKey; a null value
    // removes its key.
    void setObjectsForKeys(const base::ValueDictionary& values);
    void resetValueForKey(const std::string& key);
    // Whether a key is kept in the keychain instead of the user defaults.
    static bool isSecretKey(const std::string& key);

    // Plain settings (see CRPreferencesSettings.h).
#define CORVANE_PREF_DECLARE_RW(T, getter, setter, key) \
    T getter() const;                                   \
    void setter(const T& value);
#define CORVANE_PREF_DECLARE_RO(T, getter, key) T getter() const;
    CORVANE_PREFERENCES_PLAIN_SETTINGS(CORVANE_PREF_DECLARE_RW, CORVANE_PREF_DECLARE_RO)
#undef CORVANE_PREF_DECLARE_RW
#undef CORVANE_PREF_DECLARE_RO

    // Secrets (keychain).
    String password() const;
    void setPassword(const String& value);
    String dittoSharedKey() const;

    // Settings with defaults of their own.
    bool isTesting() const;
    void setIsTesting(bool value);
    bool tcpModeEnabled() const;
    void setTcpModeEnabled(bool value);
    bool transferringDataViaProtocolMessageEnabled() const;
    void setTransferringDataViaProtocolMessageEnabled(bool value);
    bool dittoEnabled() const;
    void setDittoEnabled(bool value);
    bool multiPeerModeEnabled() const;
    void setMultiPeerModeEnabled(bool value);
    bool ftsEnabled() const;
    void setFtsEnabled(bool value);
    bool keepBookmarks() const;
    void setKeepBookmarks(bool value);
    bool appGoesIdleDuringCharging() const;
    void setAppGoesIdleDuringCharging(bool value);
    bool sleepMode() const;
    void setSleepMode(bool value);
    Number versionCountToStore() const;
    void setVersionCountToStore(const Number& value);
    Int cdnSyncModeUserSetting() const;
    bool isPasscodeEnabled() const;
    void setIsPasscodeEnabled(bool value);
    Date synchronizeLastSuccessfulSyncDate() const;
    void setSynchronizeLastSuccessfulSyncDate(const Date& value);
    Date synchronizeLastSyncFinishDate() const;
    void setSynchronizeLastSyncFinishDate(const Date& value);
    std::optional<CREmailBugReport> eMailBugReport() const;
    void setEMailBugReport(const std::optional<CREmailBugReport>& value);
    std::optional<CREmailBugReport> eMailDocumentBugReport() const;
    void setEMailDocumentBugReport(const std::optional<CREmailBugReport>& value);

    // Derived values.
    bool isCorvane20() const;
    void setIsCorvane20(bool value);
    bool isFTSEnabled() const;
    Int syncMode() const;
    bool isOneDriveEnabled() const;
    std::string stringForIsTesting() const;
    Int confirmInterval() const;
    String oAuthAuthorizationURL() const;
    void setOAuthAuthorizationURL(const String& value);
    String oAuthLogoutURL() const;
    void setOAuthLogoutURL(const String& value);
    String oAuthTokenURL() const;
    void setOAuthTokenURL(const String& value);
    std::string deviceId() const;
    std::string deviceName() const;

    // The stored server status as its archive (the server-status record
    // archives and unarchives itself). Storing one also writes the five
    // new-content counters into the app group's user defaults.
    struct NewContentCounts {
        std::int64_t news = 0;
        std::int64_t briefings = 0;
        std::int64_t documentation = 0;
        std::int64_t eForms = 0;
        std::int64_t weblinks = 0;
    };
    std::optional<base::Data> lastServerStatusArchive() const;
    void setLastServerStatusArchive(const std::optional<base::Data>& archive, const NewContentCounts& counts);

    // Fixed values.
    static std::string iPadManagementServicePath();
    static std::string iPadManagementBriefingServicePath();
    static std::string iPadManagementServicePathNew();
    static std::string iPadManagementContextPath();
    static std::string iPadManagementBriefingContextPath();
    static std::string eReportingServicePath();
    static std::string eReportingContextPath();
    static std::string putDataRelativeUrl();
    static std::string errorDomain();
    // Hosts whose certificates are accepted without evaluation: the setting
    // "trustedHosts" (an array of texts), empty unless an operator sets it.
    std::vector<std::string> trustedHosts() const;
    static std::string boeingOPTFile();
    static std::string boeingOPTFolderInTransfer();
    static std::string ePerfTxtFile();
    static std::string ePerfJSONFile();
    static std::string ePerfFolderInTransfer();

    // In-memory values (empty at every start).
    String serviceUser() const;
    void setServiceUser(const String& value);
    String servicePassword() const;
    void setServicePassword(const String& value);
    String boxssid() const;
    void setBoxssid(const String& value);
    String deviceToken() const;
    void setDeviceToken(const String& value);
    bool debugPreferencesEnabled() const;
    void setDebugPreferencesEnabled(bool value);

    base::UserDefaults& userDefaults() const { return *m_defaults; }

private:
    Bool readBool(const char* key) const { return boolForKey(key); }
    Int readInt(const char* key) const { return integerForKey(key); }
    Double readDouble(const char* key) const { return doubleForKey(key); }
    String readString(const char* key) const { return stringForKey(key); }
    Date readDate(const char* key) const;
    Number readNumber(const char* key) const;
    Array readArray(const char* key) const;
    Dict readDict(const char* key) const;
    void writeBool(const char* key, bool v) { setBoolForKey(v, key); }
    void writeInt(const char* key, Int v) { setIntegerForKey(v, key); }
    void writeDouble(const char* key, Double v);
    void writeString(const char* key, const String& v) { setStringForKey(v, key); }
    void writeDate(const char* key, const Date& v);
    void writeNumber(const char* key, const Number& v);
    void writeArray(const char* key, const Array& v);
    void writeDict(const char* key, const Dict& v);
    bool boolWithWrittenDefault(const char* key, bool fallback);
    bool boolWithDefault(const char* key, bool fallback) const;
    Date dateOrUtcText(const char* key) const;
    std::optional<CREmailBugReport> bugReport(const char* key) const;
    void setBugReport(const char* key, const std::optional<CREmailBugReport>& value);
    String derivedKeycloakURL(const char* component) const;
    void moveStoredSecretsToKeychain();

    base::UserDefaults* m_defaults;
    const CRContainerPaths m_paths;
    // Shared with the first-generation sign-in, which keeps its items there too.
    const std::shared_ptr<sec::Keychain> m_keychain;
    mutable std::mutex m_memoryMutex;
    String m_serviceUser;
    String m_servicePassword;
    String m_boxssid;
    String m_deviceToken;
    bool m_debugPreferencesEnabled = false;
    bool m_managedConfigurationBroken = false;
};

} // namespace corvane
