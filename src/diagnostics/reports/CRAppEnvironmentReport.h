#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPreferences;

// "appEnvironment.txt" of the bug report: what the device is, how it is
// configured and what it stores, in sections of "label value" lines ending
// in CR LF, booleans as "YES" / "NO". Secrets never appear: the first
// generation's password and the access and refresh tokens are written as
// "set" or "not set". Main thread (the system files are read on the main
// context).
class CRAppEnvironmentReport {
public:
    // One stored system file as its line shows it.
    struct SystemFileLine {
        std::optional<std::string> name;
        std::optional<base::Date> downloadedAt;
        std::optional<base::Date> modifiedAt;
        std::int64_t size = 0;
    };

    // What the report reads outside the settings store; all required
    // (`verify` names those missing).
    struct Sources {
        std::function<std::optional<std::string>()> serverName;
        std::function<std::string()> systemVersion;
        // The app's identifier on this device (the "macAddress" row, which is
        // no network address); empty when there is none.
        std::function<std::string()> vendorIdentifier;
        std::function<std::string()> connectionType;
        std::function<bool()> crashedLastRun;
        std::function<std::size_t()> storedCrashReports;
        // The first generation's user name and whether a password is stored.
        std::function<std::string()> firstGenerationUser;
        std::function<bool()> firstGenerationPasswordSet;
        std::function<std::string()> tenant;
        // The last synchronisation's error, none when it went well.
        std::function<std::optional<std::string>()> lastSynchronizationError;
        std::function<bool()> accessTokenSet;
        std::function<bool()> refreshTokenSet;
        // The peer store's usage text; none while the peer store is off.
        std::function<std::optional<std::string>()> peerSyncUsage;
        std::function<std::vector<SystemFileLine>()> systemFiles;
        // The briefing section that ends the text.
        std::function<std::string()> briefingDiagnosticsText;
        // The container: the documents folder's file system and the
        // environment variables' file.
        CRContainerPaths paths;
        // The app's build entries ("CFBuildNumber", "CFBuildDate"); empty when
        // the bundle has none.
        std::string buildNumber;
        std::string buildDate;

        base::Result<void> verify() const;
    };

    static base::Result<CRAppEnvironmentReport> create(CRPreferences& preferences, Sources sources);

    std::string text() const;

    static std::string appendSectionHeader(std::string text, const std::string& title);
    static std::string reportLine(const std::string& label, const std::optional<std::string>& value);
    // The system files of a store, in the order of its query.
    static std::vector<SystemFileLine> systemFileLines(store::ManagedObjectContext& context);

private:
    CRAppEnvironmentReport(CRPreferences& preferences, Sources sources);
    CRPreferences* m_preferences;
    Sources m_sources;
};

} // namespace corvane
