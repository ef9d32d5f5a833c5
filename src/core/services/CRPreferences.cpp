/*
 * Keeps the app's settings behind typed getters and setters built on objectForKey and
 * setObjectForKey, which send secret keys to the keychain and the others to the user defaults. The
 * constructor layers the sources in order: bundle defaults fill gaps, the global plist overrides,
 * configuration.plist applies unless the device is managed, and managed values come last. The last
 * two both pass through importConfigurationDictionary. A few values live only in memory, guarded
 * by m_memoryMutex.
 */
#include "core/services/CRPreferences.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "base/DateFormatter.h"
#include "base/PropertyList.h"
#include "base/UUID.h"
#include "base/UserDefaults.h"
#include "core/services/CRConfigurationImport.h"
#include "core/services/CRPreferencesLog.h"
#include "sec/Keychain.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// Keys whose values are credentials: kept in the keychain, never in the
// user-defaults file, never logged.
constexpr const char* kSecretKeys[] = {"key_password", "accessToken", "refreshToken", "idToken", "dittoSharedKey"};
// Configuration keys whose values are credentials (masked in diagnostics).
constexpr const char* kSecretConfigurationKeys[] = {"UserPassword", "ServiceAccountPassword", "DittoSharedKey"};

// Turns the null value that stands for a missing key into an empty optional, so callers have one
// test for "not set".
std::optional<base::Value> udGet(base::UserDefaults& ud, const std::string& key) {
    base::Value v = ud.objectForKey(key);
    if (v.isNull()) {
        return std::nullopt;
    }
    return v;
}

void udSet(base::UserDefaults& ud, const std::string& key, const base::Value& value) { ud.setObjectForKey(value, key); }

void udRemove(base::UserDefaults& ud, const std::string& key) { ud.removeObjectForKey(key); }

void udSync(base::UserDefaults& ud) { ud.synchronize(); }

// Lets a missing keychain take the same error path as a keychain operation that failed, so the
// callers need one log statement for both.
base::Error noKeychainError() {
    return base::Error(sec::Keychain::kErrorDomain, sec::Keychain::kNotAvailable, "Keychain operation failed",
                       "The settings store was given no keychain.");
}

} // namespace

CRPreferences::CRPreferences(base::UserDefaults* defaults, CRContainerPaths paths,
                             std::shared_ptr<sec::Keychain> keychain)
    : m_defaults(defaults ? defaults : &base::UserDefaults::standard()), m_paths(std::move(paths)),
      m_keychain(std::move(keychain)) {
    // Has to come first: objectForKey looks for secrets in the keychain only. A password still in
    // the plain store would read as absent, and the bundle defaults in setupDefaultsForPlist could
    // take its place.
    moveStoredSecretsToKeychain();
    // Must run before readAssetsZip, which checks mdmDictionary and m_managedConfigurationBroken
    // to decide whether configuration.plist may be applied.
    loadManagedConfigurationFile();
    setupDefaultValuesInRootPlist();
    importGlobalDefaults();
    readAssetsZip();
    // Runs after the other sources so that a managed value wins where several of them carry the
    // same setting.
    readMDMValues();
    setDebugPreferencesEnabled(false);
}

CRPreferences::~CRPreferences() = default;

void CRPreferences::loadManagedConfigurationFile() {
    m_managedConfigurationBroken = false;
    const auto& path = m_paths.managedConfigurationPath();
    // No path means that there is no managed file, which is not an error: the broken flag stays
    // false and configuration.plist remains allowed.
    if (!path) {
        return;
    }
    auto loaded = m_defaults->loadManagedConfigurationFile(*path);
    if (!loaded) {
        // The device is managed, but nothing of it can be read: keep every
        // setting as it is rather than fall back to another source.
        m_managedConfigurationBroken = true;
        CR_LOG_ERROR("[MDM] Managed configuration not applied, file unreadable at %s (error %ld)", path->c_str(),
                     loaded.error().code());
    }
}

// ---- Typed storage ----------------------------------------------------------

bool CRPreferences::isSecretKey(const std::string& key) {
    return std::any_of(std::begin(kSecretKeys), std::end(kSecretKeys), [&](const char* k) { return key == k; });
}

std::optional<base::Value> CRPreferences::objectForKey(const std::string& key) const {
    if (isSecretKey(key)) {
        // Without a keychain a secret reads as not set. The plain store is not asked as a
        // fallback, even when moveStoredSecretsToKeychain had to leave a value there.
        auto secret = m_keychain ? m_keychain->secret(kSecretsService, key) : std::nullopt;
        if (!secret) {
            return std::nullopt;
        }
        return base::Value(*secret);
    }
    auto v = udGet(*m_defaults, key);
    if (!v || v->isNull()) {
        return std::nullopt;
    }
    return v;
}

CRPreferences::String CRPreferences::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // A value of another type reads as not set; numbers are not turned into text.
    if (!v || !v->asString()) {
        return std::nullopt;
    }
    return *v->asString();
}

// Accepts the forms in which a switch may have been stored: a real bool, a number (0 is false,
// anything else true), or exactly the text "YES" or "1". Any other text, a missing key and other
// types give false.
bool CRPreferences::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) {
        return false;
    }
    if (auto b = v->asBool()) {
        return *b;
    }
    if (v->isNumber()) {
        return v->doubleValue() != 0.0;
    }
    if (const std::string* s = v->asString()) {
        return *s == "YES" || *s == "1";
    }
    return false;
}

std::int64_t CRPreferences::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) {
        return 0;
    }
    // Dates, data, arrays and dictionaries give 0, the same as a missing key. A caller that must
    // tell 0 from "not set" has to ask objectForKey first, as cdnSyncModeUserSetting does.
    if (v->isBool() || v->isNumber() || v->isString()) {
        return v->integerValue();
    }
    return 0;
}

double CRPreferences::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) {
        return 0.0;
    }
    return v->doubleValue();
}

void CRPreferences::setObjectForKey(const std::optional<base::Value>& object, const std::string& key) {
    // Storing nothing means removing the key. The optional setters rely on this: an empty String,
    // Date or Number passed to them ends in resetValueForKey.
    if (!object || object->isNull()) {
        resetValueForKey(key);
        return;
    }
    if (isSecretKey(key)) {
        // Only text is a credential; anything else is not stored at all.
        std::optional<std::string> text;
        // A value that is not text leaves the optional empty, and setSecret then gets the same
        // argument that resetValueForKey uses to remove a secret.
        if (const std::string* s = object->asString()) {
            text = *s;
        }
        auto r = m_keychain ? m_keychain->setSecret(kSecretsService, key, text) : noKeychainError();
        if (!r) {
            CR_LOG_ERROR("[Preferences] Could not keep the value of %s in the keychain: %s", key.c_str(),
                         r.error().failureReason().c_str());
        }
        return;
    }
    udSet(*m_defaults, key, *object);
    udSync(*m_defaults);
}

// Splits the values by destination: each secret goes to the keychain through setObjectForKey,
// while the others are collected and reach the user defaults in one write. With only secrets
// given, the user defaults are not written here at all.
void CRPreferences::setObjectsForKeys(const base::ValueDictionary& values) {
    base::ValueDictionary plain;
    for (const auto& [key, value] : values) {
        if (isSecretKey(key)) {
            setObjectForKey(value, key);
        } else {
            plain.emplace(key, value);
        }
    }
    if (plain.empty()) {
        return;
    }
    m_defaults->setObjectsForKeys(plain);
    udSync(*m_defaults);
}

void CRPreferences::setStringForKey(const String& value, const std::string& key) {
    setObjectForKey(value ? std::optional<base::Value>(base::Value(*value)) : std::nullopt, key);
}

void CRPreferences::setBoolForKey(bool value, const std::string& key) { setObjectForKey(base::Value(value), key); }

void CRPreferences::setIntegerForKey(std::int64_t value, const std::string& key) {
    setObjectForKey(base::Value(value), key);
}

void CRPreferences::resetValueForKey(const std::string& key) {
    if (isSecretKey(key)) {
        // An empty optional as the secret asks the keychain to remove it. A failure is logged, and
        // the plain copy below is removed all the same.
        auto r = m_keychain ? m_keychain->setSecret(kSecretsService, key, std::nullopt) : noKeychainError();
        if (!r) {
            CR_LOG_ERROR("[Preferences] Could not remove the value of %s from the keychain: %s", key.c_str(),
                         r.error().failureReason().c_str());
        }
        // A copy left in the plain store by an older version goes too.
        udRemove(*m_defaults, key);
        udSync(*m_defaults);
        return;
    }
    udRemove(*m_defaults, key);
    udSync(*m_defaults);
}

void CRPreferences::moveStoredSecretsToKeychain() {
    for (const char* key : kSecretKeys) {
        auto v = udGet(*m_defaults, key);
        if (!v) {
            continue;
        }
        // Only non-empty text is worth moving. An empty text or a value of another type skips the
        // keychain and is simply removed from the plain store below.
        if (const std::string* s = v->asString(); s && !s->empty()) {
            if (!m_keychain || !m_keychain->setSecret(kSecretsService, key, *s)) {
                continue; // keep it where it is rather than lose it
            }
        }
        // Reached only after the keychain has accepted the value or there was nothing to keep, so
        // a credential is not deleted before it is stored elsewhere.
        udRemove(*m_defaults, key);
        udSync(*m_defaults);
    }
}

CRPreferences::Date CRPreferences::readDate(const char* key) const {
    auto v = objectForKey(key);
    return v ? v->asDate() : std::nullopt;
}

CRPreferences::Number CRPreferences::readNumber(const char* key) const {
    auto v = objectForKey(key);
    // Stricter than integerForKey: the text "5" gives no number here, whereas integerForKey would
    // convert it. A bool is accepted.
    if (!v || !(v->isNumber() || v->isBool())) {
        return std::nullopt;
    }
    return v->integerValue();
}

CRPreferences::Array CRPreferences::readArray(const char* key) const {
    auto v = objectForKey(key);
    if (!v || !v->asArray()) {
        return std::nullopt;
    }
    return *v->asArray();
}

CRPreferences::Dict CRPreferences::readDict(const char* key) const {
    auto v = objectForKey(key);
    if (!v || !v->asDictionary()) {
        return std::nullopt;
    }
    return *v->asDictionary();
}

// Double is not an optional type, so unlike the writers below this one cannot remove its key.
void CRPreferences::writeDouble(const char* key, Double v) { setObjectForKey(base::Value(v), key); }

void CRPreferences::writeDate(const char* key, const Date& v) {
    setObjectForKey(v ? std::optional<base::Value>(base::Value(*v)) : std::nullopt, key);
}

void CRPreferences::writeNumber(const char* key, const Number& v) {
    setObjectForKey(v ? std::optional<base::Value>(base::Value(*v)) : std::nullopt, key);
}

void CRPreferences::writeArray(const char* key, const Array& v) {
    setObjectForKey(v ? std::optional<base::Value>(base::Value(*v)) : std::nullopt, key);
}

void CRPreferences::writeDict(const char* key, const Dict& v) {
    setObjectForKey(v ? std::optional<base::Value>(base::Value(*v)) : std::nullopt, key);
}

// ---- Plain settings -----------------------------------------------------------

#define CORVANE_PREF_DEFINE_RW(T, getter, setter, key)                      \
    CRPreferences::T CRPreferences::getter() const { return read##T(key); } \
    void CRPreferences::setter(const T& value) { write##T(key, value); }
// The type name is pasted into the call, so a setting declared with Date reads through readDate
// and writes through writeDate. The helper names must therefore match the type aliases exactly.
#define CORVANE_PREF_DEFINE_RO(T, getter, key) \
    CRPreferences::T CRPreferences::getter() const { return read##T(key); }
// Expands the settings list into one getter, and for read-write entries also a setter, per entry.
// A new plain setting is added in that list, not here.
CORVANE_PREFERENCES_PLAIN_SETTINGS(CORVANE_PREF_DEFINE_RW, CORVANE_PREF_DEFINE_RO)
#undef CORVANE_PREF_DEFINE_RW
#undef CORVANE_PREF_DEFINE_RO

// ---- Secrets ---------------------------------------------------------------------

CRPreferences::String CRPreferences::password() const { return stringForKey("key_password"); }
void CRPreferences::setPassword(const String& value) { setStringForKey(value, "key_password"); }
CRPreferences::String CRPreferences::dittoSharedKey() const { return stringForKey("dittoSharedKey"); }

// ---- Settings with defaults of their own -------------------------------------------

bool CRPreferences::boolWithWrittenDefault(const char* key, bool fallback) {
    // The first read stores the fallback, so the setting keeps that value from then on, even if
    // the fallback in the code is changed later. boolWithDefault leaves the store untouched and
    // follows the code.
    if (!objectForKey(key)) {
        setBoolForKey(fallback, key);
        return fallback;
    }
    return boolForKey(key);
}

bool CRPreferences::boolWithDefault(const char* key, bool fallback) const {
    return objectForKey(key) ? boolForKey(key) : fallback;
}

bool CRPreferences::isTesting() const {
    // The getter is const for its callers but writes the default on the first read, hence the
    // cast. tcpModeEnabled and transferringDataViaProtocolMessageEnabled follow the same pattern.
    if (!objectForKey("testing_productive_preference")) {
        const_cast<CRPreferences*>(this)->setBoolForKey(false, "testing_productive_preference");
        return false;
    }
    return integerForKey("testing_productive_preference") != 0;
}
void CRPreferences::setIsTesting(bool value) { setBoolForKey(value, "testing_productive_preference"); }

bool CRPreferences::tcpModeEnabled() const {
    if (!objectForKey("tcpModeEnabled")) {
        const_cast<CRPreferences*>(this)->setBoolForKey(false, "tcpModeEnabled");
        return false;
    }
    return integerForKey("tcpModeEnabled") != 0;
}
void CRPreferences::setTcpModeEnabled(bool value) { setBoolForKey(value, "tcpModeEnabled"); }

bool CRPreferences::transferringDataViaProtocolMessageEnabled() const {
    const char* key = "transferringDataViaProtocolMessageEnabled";
    if (!objectForKey(key)) {
        const_cast<CRPreferences*>(this)->setBoolForKey(false, key);
        return false;
    }
    return integerForKey(key) != 0;
}
void CRPreferences::setTransferringDataViaProtocolMessageEnabled(bool value) {
    setBoolForKey(value, "transferringDataViaProtocolMessageEnabled");
}

bool CRPreferences::dittoEnabled() const {
    return const_cast<CRPreferences*>(this)->boolWithWrittenDefault("dittoEnabled", false);
}
void CRPreferences::setDittoEnabled(bool value) { setBoolForKey(value, "dittoEnabled"); }

bool CRPreferences::multiPeerModeEnabled() const {
    // A stored choice wins over everything else. Without one, the answer depends on dittoEnabled.
    if (objectForKey("multiPeerModeEnabled")) {
        return boolForKey("multiPeerModeEnabled");
    }
    // Nothing is stored in this case, so the default stays open: if dittoEnabled is later switched
    // off, the next read takes the path below and stores true.
    if (dittoEnabled()) {
        return false;
    }
    const_cast<CRPreferences*>(this)->setBoolForKey(true, "multiPeerModeEnabled");
    return true;
}
void CRPreferences::setMultiPeerModeEnabled(bool value) { setBoolForKey(value, "multiPeerModeEnabled"); }

bool CRPreferences::ftsEnabled() const {
    return const_cast<CRPreferences*>(this)->boolWithWrittenDefault("ftsEnabled", false);
}
void CRPreferences::setFtsEnabled(bool value) { setBoolForKey(value, "ftsEnabled"); }

bool CRPreferences::keepBookmarks() const {
    return const_cast<CRPreferences*>(this)->boolWithWrittenDefault("keepBookmarks", false);
}
void CRPreferences::setKeepBookmarks(bool value) { setBoolForKey(value, "keepBookmarks"); }

bool CRPreferences::appGoesIdleDuringCharging() const { return boolWithDefault("appGoesIdleDuringCharging", true); }
void CRPreferences::setAppGoesIdleDuringCharging(bool value) { setBoolForKey(value, "appGoesIdleDuringCharging"); }
bool CRPreferences::sleepMode() const { return boolWithDefault("sleepMode", true); }
void CRPreferences::setSleepMode(bool value) { setBoolForKey(value, "sleepMode"); }

CRPreferences::Number CRPreferences::versionCountToStore() const {
    auto n = readNumber("versionCountToStore");
    // The default of 1 covers a missing or non-numeric value. A stored 0 is returned as 0.
    return n ? n : Number(1);
}
void CRPreferences::setVersionCountToStore(const Number& value) { writeNumber("versionCountToStore", value); }

CRPreferences::Int CRPreferences::cdnSyncModeUserSetting() const {
    // -1 marks "the user has not chosen", because 0 is a valid mode; syncMode tests for exactly
    // this.
    return objectForKey("cdnSyncModeUserSetting") ? integerForKey("cdnSyncModeUserSetting") : -1;
}

bool CRPreferences::isPasscodeEnabled() const {
    // When this key is present it decides alone, even if it holds false; the other key is read
    // only in its absence.
    if (objectForKey("isPasscodeEnabledU")) {
        return boolForKey("isPasscodeEnabledU");
    }
    return boolForKey("isPasscodeEnabled");
}
void CRPreferences::setIsPasscodeEnabled(bool value) { setBoolForKey(value, "isPasscodeEnabled"); }

// Reads a date that may be stored as a date value or as text in the pattern below. Text that does
// not fit, and any other type, should be treated by callers like a date that was never set.
CRPreferences::Date CRPreferences::dateOrUtcText(const char* key) const {
    auto v = objectForKey(key);
    if (!v) {
        return std::nullopt;
    }
    if (auto d = v->asDate()) {
        return d;
    }
    if (const std::string* s = v->asString()) {
        auto formatter = base::DateFormatter::withPattern("yyyy'-'MM'-'dd' 'HH':'mm'");
        // The POSIX locale keeps the fixed pattern independent of the region, calendar and clock
        // settings of the device.
        formatter.setLocale(base::Locale::posix());
        return formatter.dateFromString(*s);
    }
    return std::nullopt;
}

CRPreferences::Date CRPreferences::synchronizeLastSuccessfulSyncDate() const {
    return dateOrUtcText("SynchronizeLastSuccessfulSyncDate");
}
void CRPreferences::setSynchronizeLastSuccessfulSyncDate(const Date& value) {
    writeDate("SynchronizeLastSuccessfulSyncDate", value);
}
CRPreferences::Date CRPreferences::synchronizeLastSyncFinishDate() const {
    return dateOrUtcText("CRSynchronize_lastSyncDate");
}
void CRPreferences::setSynchronizeLastSyncFinishDate(const Date& value) {
    writeDate("CRSynchronize_lastSyncDate", value);
}

std::optional<CREmailBugReport> CRPreferences::bugReport(const char* key) const {
    auto dict = readDict(key);
    // An empty dictionary counts as no report, so callers do not get a report object without
    // content.
    if (!dict || dict->empty()) {
        return std::nullopt;
    }
    return CREmailBugReport(*dict);
}

void CRPreferences::setBugReport(const char* key, const std::optional<CREmailBugReport>& value) {
    if (!value) {
        resetValueForKey(key);
        return;
    }
    setObjectForKey(base::Value(value->dictionaryFromEmailBugReport()), key);
}

std::optional<CREmailBugReport> CRPreferences::eMailBugReport() const { return bugReport("eMailBugReport"); }
void CRPreferences::setEMailBugReport(const std::optional<CREmailBugReport>& value) {
    setBugReport("eMailBugReport", value);
}
std::optional<CREmailBugReport> CRPreferences::eMailDocumentBugReport() const {
    return bugReport("eMailDocumentBugReport");
}
void CRPreferences::setEMailDocumentBugReport(const std::optional<CREmailBugReport>& value) {
    setBugReport("eMailDocumentBugReport", value);
}

// ---- Derived values -------------------------------------------------------------------

bool CRPreferences::isCorvane20() const { return isOAuthEnabled(); }
void CRPreferences::setIsCorvane20(bool value) { setBoolForKey(value, "isCorvane20"); }

// Both switches must be on. ftsEnabled is asked first, so its default is stored on the first read
// even when the other switch is off.
bool CRPreferences::isFTSEnabled() const { return ftsEnabled() && fullTextSearchEnabled(); }

CRPreferences::Int CRPreferences::syncMode() const {
    Int user = cdnSyncModeUserSetting();
    // Any user value from 0 upwards overrides the configured mode. With a user value of -1 and a
    // configured mode of 2 the result is 2; with a user value of 0 it is 0.
    return user >= 0 ? user : cdnSyncMode();
}

bool CRPreferences::isOneDriveEnabled() const {
    // The configured switch is the upper limit: when it is off, the user's own choice is not read.
    // When it is on, the feature counts as enabled until the user turns it off.
    if (!trasferOneDriveEnabled()) {
        return false;
    }
    return boolWithDefault("trasferOneDriveEnabledUserDefaults", true);
}

std::string CRPreferences::stringForIsTesting() const { return isTesting() ? "true" : "false"; }

// The stored value is multiplied by 60, so 5 gives 300; a missing setting gives 0.
CRPreferences::Int CRPreferences::confirmInterval() const { return integerForKey("confirmInterval") * 60; }

namespace {
// Accepts "scheme://host..." with a letter-first scheme and a non-empty host.
bool looksLikeAbsoluteURL(const std::string& text) {
    auto colon = text.find("://");
    // The scheme must exist and begin with a letter. colon == 0 catches text that starts with
    // "://" and so has no scheme.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        // The cast to unsigned char is needed because the character functions are undefined for
        // negative values, which a plain char can hold for non-ASCII bytes.
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    // The host begins after the three characters of "://": with the scheme "https" the separator
    // is found at 5 and the host starts at 8. A slash at that place would mean an empty host.
    std::size_t hostStart = colon + 3;
    return hostStart < text.size() && text[hostStart] != '/' && text.find_first_of(" \t\r\n") == std::string::npos;
}
} // namespace

CRPreferences::String CRPreferences::derivedKeycloakURL(const char* component) const {
    String base = keycloakBaseURL();
    // Without a usable base address there is no derived one; callers get an empty optional instead
    // of a fragment such as "/token".
    if (!base || !looksLikeAbsoluteURL(*base)) {
        return std::nullopt;
    }
    std::string text = *base;
    // Adds the slash only when it is missing, so a base ending in "/realm" and one ending in
    // "/realm/" both give "/realm/token". back() needs non-empty text, which the check above
    // guarantees.
    if (text.back() != '/') {
        text += '/';
    }
    return text + component;
}

CRPreferences::String CRPreferences::oAuthAuthorizationURL() const { return derivedKeycloakURL("auth"); }
void CRPreferences::setOAuthAuthorizationURL(const String& value) { setStringForKey(value, "oAuthAuthorizationURL"); }
CRPreferences::String CRPreferences::oAuthLogoutURL() const { return derivedKeycloakURL("logout"); }
void CRPreferences::setOAuthLogoutURL(const String& value) { setStringForKey(value, "oAuthLogoutURL"); }
CRPreferences::String CRPreferences::oAuthTokenURL() const { return derivedKeycloakURL("token"); }
void CRPreferences::setOAuthTokenURL(const String& value) { setStringForKey(value, "oAuthTokenURL"); }

// Makes the identifier on the first call and stores it, so later calls and later starts return the
// same one until the setting is removed or emptied.
std::string CRPreferences::deviceId() const {
    String stored = stringForKey("deviceID");
    if (stored && !stored->empty()) {
        return *stored;
    }
    std::string id = base::UUID::random().uuidString();
    const_cast<CRPreferences*>(this)->setStringForKey(id, "deviceID");
    return id;
}

std::string CRPreferences::deviceName() const {
    char name[256] = {};
    // The buffer is zeroed and its last byte is not offered to gethostname, so the name is
    // terminated even when it was cut short. An error or an empty name falls back to a fixed text.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "Linux";
    }
    return name;
}

// ---- Server status ---------------------------------------------------------------------------

std::optional<base::Data> CRPreferences::lastServerStatusArchive() const {
    auto v = objectForKey("lastServerStatus");
    if (!v || !v->asData()) {
        return std::nullopt;
    }
    return *v->asData();
}

void CRPreferences::setLastServerStatusArchive(const std::optional<base::Data>& archive,
                                               const NewContentCounts& counts) {
    // Clearing the archive returns before the shared counters; they are written only together with
    // a new archive.
    if (!archive) {
        resetValueForKey("lastServerStatus");
        return;
    }
    setObjectForKey(base::Value(*archive), "lastServerStatus");
    String group = appGroupName();
    // The counters go into the suite of the app group, not into m_defaults, where other members of
    // the group can read them. Without a group there is nobody to share with and the step is left
    // out.
    if (group && !group->empty()) {
        base::UserDefaults& shared = base::UserDefaults::suite(*group);
        shared.setIntegerForKey(counts.news, "NCNewsKey");
        shared.setIntegerForKey(counts.briefings, "NCBriefingKey");
        shared.setIntegerForKey(counts.documentation, "NCDocumentationKey");
        shared.setIntegerForKey(counts.eForms, "NCEFormKey");
        shared.setIntegerForKey(counts.weblinks, "NCWeblinkKey");
        shared.synchronize();
    }
}

// ---- Fixed values ------------------------------------------------------------------------------

std::string CRPreferences::iPadManagementServicePath() {
    return "/CorvaneService/Services/CorvaneService-CorvaneServiceDomainService.svc/soap";
}
std::string CRPreferences::iPadManagementBriefingServicePath() {
    return "/CorvaneService/Services/CorvaneService-BriefingServiceDomainService.svc/soap";
}
std::string CRPreferences::iPadManagementServicePathNew() {
    return "/CorvaneService/CorvaneService-CorvaneServiceDomainService.svc/soap";
}
std::string CRPreferences::iPadManagementContextPath() {
    return "http://corvane.example.com/CorvaneServiceDomainServicesoap/";
}
std::string CRPreferences::iPadManagementBriefingContextPath() {
    return "http://corvane.example.com/BriefingServiceDomainServicesoap/";
}
std::string CRPreferences::eReportingServicePath() {
    return "/eReportingService/Services/eReportingService-DomainServiceReports.svc/soap";
}
std::string CRPreferences::eReportingContextPath() { return "http://corvane.example.com/DomainServiceReportssoap/"; }
std::string CRPreferences::putDataRelativeUrl() { return "/CorvaneDownload/PutData"; }
std::string CRPreferences::errorDomain() { return "com.example.corvane"; }

std::vector<std::string> CRPreferences::trustedHosts() const {
    std::vector<std::string> hosts;
    // A missing setting or one that is not an array gives an empty list. Entries that are not text
    // or are empty are skipped, so the result holds no empty host.
    if (auto list = readArray("trustedHosts")) {
        for (const auto& v : *list) {
            if (const std::string* s = v.asString(); s && !s->empty()) {
                hosts.push_back(*s);
            }
        }
    }
    return hosts;
}

std::string CRPreferences::boeingOPTFile() { return "output.txt"; }
std::string CRPreferences::boeingOPTFolderInTransfer() { return "com.boeing.std.bca.fdcc.opt"; }
std::string CRPreferences::ePerfTxtFile() { return "output.txt"; }
std::string CRPreferences::ePerfJSONFile() { return "output.json"; }
std::string CRPreferences::ePerfFolderInTransfer() { return "com.ePerf"; }

// ---- In-memory values ------------------------------------------------------------------------------

#define CORVANE_PREF_MEMORY(T, getter, setter, member) \
    CRPreferences::T CRPreferences::getter() const {   \
        std::lock_guard lock(m_memoryMutex);           \
        return member;                                 \
    }                                                  \
    void CRPreferences::setter(const T& value) {       \
        std::lock_guard lock(m_memoryMutex);           \
        member = value;                                \
    }
// Held in memory only, so these values are gone when the object is destroyed. The getters return
// copies made under the lock, which stay valid while another thread sets a new value.
CORVANE_PREF_MEMORY(String, serviceUser, setServiceUser, m_serviceUser)
CORVANE_PREF_MEMORY(String, servicePassword, setServicePassword, m_servicePassword)
CORVANE_PREF_MEMORY(String, boxssid, setBoxssid, m_boxssid)
CORVANE_PREF_MEMORY(String, deviceToken, setDeviceToken, m_deviceToken)
#undef CORVANE_PREF_MEMORY

bool CRPreferences::debugPreferencesEnabled() const {
    std::lock_guard lock(m_memoryMutex);
    return m_debugPreferencesEnabled;
}
void CRPreferences::setDebugPreferencesEnabled(bool value) {
    std::lock_guard lock(m_memoryMutex);
    m_debugPreferencesEnabled = value;
}

// ---- Load sequence -------------------------------------------------------------------------------------

void CRPreferences::setupDefaultValuesInRootPlist() {
    setupDefaultsForPlist("Root.plist");
    udSync(*m_defaults);
}

void CRPreferences::setupDefaultsForPlist(const std::string& fileName) {
    // Only a bare file name is accepted: a slash, "." or ".." could lead out of the settings
    // bundle.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        return;
    }
    if (m_paths.bundleResourcesPath().empty()) {
        return; // no bundle: nothing to read, and no path relative to the working folder
    }
    fs::path path = fs::path(m_paths.bundleResourcesPath()) / "Settings.bundle" / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return;
    }
    auto root = base::PropertyList::readDictionaryFile(path);
    if (!root) {
        CR_LOG_ERROR("[Preferences] Settings defaults unreadable at %s: %s", path.c_str(),
                     root.error().failureReason().c_str());
        return;
    }
    auto it = root->find("PreferenceSpecifiers");
    // Without a list of specifiers there are no defaults to take, and the stored settings stay as
    // they are.
    if (it == root->end() || !it->second.asArray()) {
        return;
    }
    // The defaults a first start writes go to the file in one write, not one
    // a key; a secret goes to the keychain as before.
    base::ValueDictionary defaults;
    for (const auto& entry : *it->second.asArray()) {
        const base::Value* key = entry.find("Key");
        // Entries without a text key carry no setting of their own, so they have no default to
        // store.
        if (!key || !key->asString()) {
            continue;
        }
        const base::Value* def = entry.find("DefaultValue");
        // Defaults only fill gaps: a stored value stays, even when it equals false or 0. The
        // lookup in the batch makes the first entry win when a key occurs twice, since the batch
        // is not yet visible to objectForKey.
        if (!def || defaults.count(*key->asString()) || objectForKey(*key->asString())) {
            continue;
        }
        // These must not enter the batch, which goes straight to the user defaults: a secret
        // belongs in the keychain, and a null value means removal.
        if (def->isNull() || isSecretKey(*key->asString())) {
            setObjectForKey(*def, *key->asString());
        } else {
            defaults.emplace(*key->asString(), *def);
        }
    }
    if (!defaults.empty()) {
        m_defaults->setObjectsForKeys(defaults);
        udSync(*m_defaults);
    }
}

std::optional<base::ValueDictionary> CRPreferences::readGlobalConfig() const {
    auto path = m_paths.pathForResource("CorvaneGlobal", "plist");
    if (!path) {
        return std::nullopt;
    }
    auto dict = base::PropertyList::readDictionaryFile(*path);
    if (!dict) {
        CR_LOG_ERROR("[Preferences] Global plist unreadable at %s: %s", path->c_str(),
                     dict.error().failureReason().c_str());
        return std::nullopt;
    }
    return *dict;
}

// Unlike the bundle defaults, the global plist overwrites stored values, and it does so each time
// a CRPreferences is made. A change to one of its keys during a session therefore lasts only until
// the next construction, the module list excepted.
void CRPreferences::importGlobalDefaults() {
    auto global = readGlobalConfig();
    if (!global) {
        return;
    }
    // One write for all of them, not one a key.
    base::ValueDictionary values;
    for (const auto& [key, value] : *global) {
        // A stored module list is kept because updateModuleStatusWithEnabledStatus saves its
        // changes in it; importing the shipped list again would undo them.
        if (key == kModulesKey && udGet(*m_defaults, kModulesKey)) {
            continue;
        }
        if (isSecretKey(key)) {
            setObjectForKey(value, key);
        } else {
            values.insert_or_assign(key, value);
        }
    }
    m_defaults->setObjectsForKeys(values);
    udSync(*m_defaults);
}

std::string CRPreferences::configurationPlistPath() const {
    // The location depends on isCorvane20 at the time of the call, so the path is worked out anew
    // on each request and not stored.
    return m_paths.configurationPlistFilePath(isCorvane20());
}

void CRPreferences::readAssetsZip() {
    // With no container there is no meaningful location to build a path from.
    if (m_paths.empty()) {
        CR_LOG_INFO("[AssetsZip] No container: configuration.plist not read");
        return;
    }
    const std::string path = configurationPlistPath();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        CR_LOG_INFO("[AssetsZip] configuration.plist not found at path: %s", path.c_str());
        return;
    }
    auto dict = base::PropertyList::readDictionaryFile(path);
    if (!dict || dict->empty()) {
        CR_LOG_INFO("[AssetsZip] configuration.plist is empty or unreadable at path: %s", path.c_str());
        return;
    }
    // A managed device takes its configuration from management alone. A managed file that exists
    // but could not be read blocks this source too, so a read error does not switch the device to
    // other settings. A managed dictionary without entries still counts as present.
    if (mdmDictionary() || m_managedConfigurationBroken) {
        CR_LOG_INFO(
            "[AssetsZip] configuration.plist found (%lu keys) at %s but skipped because MDM configuration is present",
            static_cast<unsigned long>(dict->size()), path.c_str());
        return;
    }
    CR_LOG_INFO("[AssetsZip] Applying configuration from assets.zip (%lu keys) at path: %s",
                static_cast<unsigned long>(dict->size()), path.c_str());
    importConfigurationDictionary(*dict);
    CR_LOG_INFO("[AssetsZip] Configuration from assets.zip applied");
}

std::optional<base::ValueDictionary> CRPreferences::mdmDictionary() const {
    auto v = udGet(*m_defaults, kManagedConfigurationKey);
    if (!v || !v->asDictionary()) {
        return std::nullopt;
    }
    return *v->asDictionary();
}

void CRPreferences::readMDMValues() {
    auto mdm = mdmDictionary();
    // An empty managed dictionary is not imported. This matters because
    // importConfigurationDictionary resets the app icon name when the configuration does not carry
    // one.
    if (mdm && !mdm->empty()) {
        importConfigurationDictionary(*mdm);
    }
}

base::ValueDictionary CRPreferences::redactedConfiguration(const base::ValueDictionary& configuration) {
    base::ValueDictionary out = configuration;
    for (const char* key : kSecretConfigurationKeys) {
        auto it = out.find(key);
        if (it != out.end()) {
            const std::string* s = it->second.asString();
            // The result tells whether a credential was given without showing it. Empty text or a
            // value of another type reads as "not set"; the caller's dictionary is unchanged,
            // since the masking works on a copy.
            it->second = (s && !s->empty()) ? "set" : "not set";
        }
    }
    return out;
}

// ---- Configuration import ----------------------------------------------------------------------------------

void CRPreferences::importConfigurationDictionary(const base::ValueDictionary& configuration) {
    // Walks the known rules and not the dictionary, so keys without a rule are ignored and
    // settings are applied in the order of the rules, whatever the order in the configuration.
    for (const auto& rule : configurationKeys()) {
        auto it = configuration.find(rule.key);
        if (it == configuration.end()) {
            continue;
        }
        const std::string* text = it->second.asString();
        // Only text values are applied. Empty text leaves the stored setting alone unless the rule
        // allows it, in which case a configuration can use it to clear the setting.
        if (!text || (text->empty() && !rule.acceptsEmpty)) {
            continue;
        }
        rule.apply(*this, *text);
    }
    auto icon = configuration.find("AlternateAppIconName");
    // The icon differs from the other settings: leaving it out of a configuration, or giving it
    // empty, removes the stored name, whereas another missing key leaves its setting as it was.
    if (icon == configuration.end() || !icon->second.asString() || icon->second.asString()->empty()) {
        resetValueForKey("alternateAppIconName");
    }
}

void CRPreferences::updateModuleStatusWithEnabledStatus(const std::string& moduleKey, const std::string& status) {
    auto stored = readArray(kModulesKey);
    if (!stored) {
        // Storing an empty list here would hide the shipped list at the next start.
        return;
    }
    // The changes are made on a copy of the stored list, so nothing takes effect until the whole
    // list is written back at the end.
    base::ValueArray modules = std::move(*stored);
    for (auto& entry : modules) {
        base::ValueDictionary* dict = entry.asDictionary();
        if (!dict) {
            continue;
        }
        auto name = dict->find("name");
        // Only the first entry with this name is changed. If no entry matches, the list is written
        // back with the same content.
        if (name != dict->end() && name->second.asString() && *name->second.asString() == moduleKey) {
            (*dict)["enabled"] = base::Value::boolFromString(status);
            break;
        }
    }
    setObjectForKey(base::Value(std::move(modules)), kModulesKey);
}

void CRPreferences::setEntryInDictionaryForKey(const std::string& key, const std::string& entry,
                                               const base::Value& value) {
    // Reads the whole dictionary, changes one entry and writes it back, which keeps the other
    // entries. A missing value, or one that is not a dictionary, is replaced by a dictionary
    // holding just this entry.
    base::ValueDictionary dict;
    if (auto v = objectForKey(key); v && v->asDictionary()) {
        dict = *v->asDictionary();
    }
    dict[entry] = value;
    setObjectForKey(base::Value(std::move(dict)), key);
}

} // namespace corvane
