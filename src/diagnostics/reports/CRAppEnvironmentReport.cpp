/*
 * Assembles one diagnostic text from the settings store and a set of functions handed in by the
 * caller. `create` lets a report come into being only when `verify` finds each required function,
 * so `text` can call them without testing them first. `text` runs from top to bottom on the
 * calling thread, asks for each value as it reaches its row and keeps nothing between calls, so
 * two calls can differ. The small helpers above it format single figures, while `systemFileLines`
 * turns stored records into plain rows that a caller can hand back through the `systemFiles`
 * source.
 */
#include "diagnostics/reports/CRAppEnvironmentReport.h"

#include <sys/statvfs.h>

#include <ctime>

#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/PropertyList.h"
#include "base/RequiredMembers.h"
#include "base/Value.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"

namespace corvane {

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

std::string number(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : std::string(); }

// "yyyyMMddHHmmss" in UTC, as the mail's subject writes the time.
std::string timestamp(base::Date date) {
    // The cast drops fractions of a second, and `gmtime_r` fills the local struct rather than a
    // shared static one. Zero seconds since 1970 gives "19700101000000".
    std::time_t seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

// A file-system figure of the folder's volume, 0 when it cannot be read.
std::int64_t volumeBytes(const std::string& folder, bool available) {
    // Block counts are in units of `f_frsize`, and `f_bavail` counts the blocks an unprivileged
    // process may still use. Both factors are widened before the multiplication, so the product is
    // formed in 64 bits: 1000 blocks of 4096 bytes give 4096000.
    struct statvfs volume{};
    if (::statvfs(folder.c_str(), &volume) != 0) return 0;
    auto blocks = available ? volume.f_bavail : volume.f_blocks;
    return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(volume.f_frsize);
}

// The placeholder is looked for after the lookup of the localized text, so a translation may put
// the value anywhere. The first "%@" is replaced: "Size: %@" with "12 KB" gives "Size: 12 KB". A
// text without the placeholder comes back unchanged and the value is dropped.
std::string filled(const char* key, const std::string& value) {
    std::string format = base::localized(key);
    auto at = format.find("%@");
    if (at != std::string::npos) format.replace(at, 2, value);
    return format;
}

// The platform's nested "key = value;" description of a dictionary.
void describe(const base::Value& value, std::string& out, int depth) {
    // The caller has already placed the opening bracket on its line, so this indent is for the
    // closing one, and the items sit four spaces deeper. At depth 1 the items start at column 8
    // and the bracket closes at column 4.
    std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
    if (const auto* dictionary = value.asDictionary()) {
        out += "{\n";
        for (const auto& [key, item] : *dictionary) {
            out += indent + "    " + key + " = ";
            describe(item, out, depth + 1);
            out += ";\n";
        }
        out += indent + "}";
    } else if (const auto* array = value.asArray()) {
        out += "(\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += indent + "    ";
            describe((*array)[i], out, depth + 1);
            // The comma separates items and does not follow the last: two items give one comma.
            // Adding to `i` also avoids subtracting from an unsigned size.
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        out += indent + ")";
    } else {
        // A value without a text form adds nothing, which leaves "key = ;" in a dictionary.
        out += value.stringValue().value_or("");
    }
}

} // namespace

// What is checked is that the functions are set, not what they return: `peerSyncUsage` must be
// there even though it may answer none. The paths and the two build texts are plain values and are
// not checked, since an empty build text is allowed.
base::Result<void> CRAppEnvironmentReport::Sources::verify() const {
    return base::RequiredMembers("CRAppEnvironmentReport", "The environment report was made without")
        .require(serverName, "serverName")
        .require(systemVersion, "systemVersion")
        .require(vendorIdentifier, "vendorIdentifier")
        .require(connectionType, "connectionType")
        .require(crashedLastRun, "crashedLastRun")
        .require(storedCrashReports, "storedCrashReports")
        .require(firstGenerationUser, "firstGenerationUser")
        .require(firstGenerationPasswordSet, "firstGenerationPasswordSet")
        .require(tenant, "tenant")
        .require(lastSynchronizationError, "lastSynchronizationError")
        .require(accessTokenSet, "accessTokenSet")
        .require(refreshTokenSet, "refreshTokenSet")
        .require(peerSyncUsage, "peerSyncUsage")
        .require(systemFiles, "systemFiles")
        .require(briefingDiagnosticsText, "briefingDiagnosticsText")
        .result();
}

base::Result<CRAppEnvironmentReport> CRAppEnvironmentReport::create(CRPreferences& preferences, Sources sources) {
    // The check comes before the move, while `sources` still holds its functions.
    if (auto complete = sources.verify(); !complete) return complete.error();
    return CRAppEnvironmentReport(preferences, std::move(sources));
}

// The address of the preferences is kept, not a copy, so they must outlive the report and a later
// change to them shows in the next `text`.
CRAppEnvironmentReport::CRAppEnvironmentReport(CRPreferences& preferences, Sources sources)
    : m_preferences(&preferences), m_sources(std::move(sources)) {}

// Returns the whole text with the header added, so callers assign the result; appending it with +=
// would write everything before it twice. The leading line break leaves an empty line between a
// section and the one before.
std::string CRAppEnvironmentReport::appendSectionHeader(std::string text, const std::string& title) {
    const std::string rule(45, '=');
    return text + "\r\n" + rule + "\r\n" + title + "\r\n" + rule + "\r\n";
}

// A missing value still gives a row, the label followed by one space, so a reader can tell an
// unset setting from a row that was left out. The label brings its own colon where there is one.
std::string CRAppEnvironmentReport::reportLine(const std::string& label, const std::optional<std::string>& value) {
    return label + " " + value.value_or("") + "\r\n";
}

std::vector<CRAppEnvironmentReport::SystemFileLine> CRAppEnvironmentReport::systemFileLines(
    store::ManagedObjectContext& context) {
    std::vector<SystemFileLine> lines;
    // A query without a result gives the same empty list as a store without system files.
    auto files = coredata::DocumentQueries::allSystemFileInManagedObjectContext(context);
    if (!files) return lines;
    for (SystemFile* file : *files) {
        SystemFileLine line;
        line.name = file->name();
        line.downloadedAt = file->downloadedAt();
        // Without a last version the row keeps its defaults, no modification date and a size of 0.
        if (auto* version = file->lastVersion()) {
            line.modifiedAt = version->fileModifiedAt();
            line.size = version->fileSize().value_or(0);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string CRAppEnvironmentReport::text() const {
    const CRPreferences& p = *m_preferences;
    const Sources& s = m_sources;
    // The documents folder selects the volume for the two memory rows below, which are therefore
    // storage figures and not RAM. A volume that cannot be read is formatted as 0 bytes.
    const std::string documents = s.paths.applicationDocumentsFolderPath();
    std::string out = appendSectionHeader("", "System Information");
    out += reportLine("serverName", s.serverName());
    out += reportLine("deviceId", p.deviceId());
    out += reportLine("deviceToken", p.deviceToken());
    out += reportLine("deviceName", p.deviceName());
    out += reportLine("iOSVersion", s.systemVersion());
    out += reportLine("macAddress", s.vendorIdentifier());
    out += reportLine("connectionType", s.connectionType());
    out += reportLine("memoryCapacity", CRUtilities::humanReadableSize(volumeBytes(documents, false)));
    out += reportLine("memoryAvailable", CRUtilities::humanReadableSize(volumeBytes(documents, true)));
    out += reportLine("crashedLastRun", yesNo(s.crashedLastRun()));
    out += reportLine("storedCrashReports", std::to_string(s.storedCrashReports()));
    out += reportLine("buildNumber", s.buildNumber);
    out += reportLine("buildDate", s.buildDate);

    out = appendSectionHeader(out, "Synchronization");
    out += reportLine("Username:", s.firstGenerationUser());
    out += reportLine("Password:", s.firstGenerationPasswordSet() ? "set" : "not set");
    std::string tenant = s.tenant();
    out += reportLine("Tenant:", tenant.empty() ? "default" : tenant);
    // This row is left out altogether until a successful sync has been recorded, unlike the error
    // row below, which stays with an empty value.
    if (auto last = p.synchronizeLastSuccessfulSyncDate()) out += reportLine("Last succesful sync:", timestamp(*last));
    out += reportLine("Last synchronization error:", s.lastSynchronizationError());

    out = appendSectionHeader(out, "User Defaults");
    out += reportLine("markModifiedDays:", number(p.markModifiedDays()));
    out += reportLine("markDownloadedDays:", number(p.markDownloadedDays()));
    out += reportLine("versionCountToStore:", number(p.versionCountToStore()));
    out += reportLine("isTesting:", yesNo(p.isTesting()));
    out += reportLine("firstAppRun:", p.firstAppRun());

    out = appendSectionHeader(out, "Keycloak");
    out += reportLine("Is OAuth enabled:", yesNo(p.isOAuthEnabled()));
    out += reportLine("OAuth Client ID:", p.oAuthClientID());
    out += reportLine("Keycloak Base URL:", p.keycloakBaseURL());
    out += reportLine("OAuth Redirection URL", p.oAuthRedirectURL());
    // Whether the tokens are there, never the tokens: this text is mailed.
    out += reportLine("aToken:", s.accessTokenSet() ? "set" : "not set");
    out += reportLine("rToken:", s.refreshTokenSet() ? "set" : "not set");
    out += reportLine("oAuthPrompt:", p.oAuthPrompt());

    out = appendSectionHeader(out, "Enabled Connections");
    out += reportLine("Is TCP Mode enabled:", yesNo(p.tcpModeEnabled()));
    out += reportLine("Is Multipeer enabled:", yesNo(p.multiPeerModeEnabled()));
    out += reportLine("Is Ditto enabled:", yesNo(p.dittoEnabled()));

    out = appendSectionHeader(out, "Ditto Usage");
    // The usage text goes in as it comes, with no line end added. While there is none, the section
    // is its header alone.
    if (auto usage = s.peerSyncUsage()) out += *usage;

    out = appendSectionHeader(out, "Global Settings");
    out += reportLine("defaultTheme:", p.defaultTheme());
    out += reportLine("isForceConfirmation:", yesNo(p.isForceConfirmation()));
    out += reportLine("isConfirmImmediately:", yesNo(p.isConfirmImmediately()));

    out = appendSectionHeader(out, "Global Settings");
    if (auto file = base::FileManager::readFile(s.paths.corvaneEnvironmentVarsPlistFilePath())) {
        if (auto plist = base::PropertyList::read(*file); plist && plist->asDictionary() && !plist->asDictionary()->empty())
            describe(plist.value(), out, 0);
    }

    auto files = s.systemFiles();
    // Without system files their heading is left out too, so the briefing text follows directly.
    if (!files.empty()) {
        out += "========== SystemFiles ==============\r\n";
        auto time = CRDateFormatter::utcTimeFormatter();
        for (const auto& file : files) {
            out += file.name.value_or("");
            // The download date decides the form of the row: without it, the size and modification
            // date are not shown even if the last version has them.
            if (file.downloadedAt) {
                std::string size = CRUtilities::humanReadableSize(file.size);
                out += " , " + filled("Modified: %@", file.modifiedAt ? time.stringFromDate(*file.modifiedAt) : "nil");
                out += " , " + filled("Downloaded: %@", time.stringFromDate(*file.downloadedAt));
                // An empty size text is written as "0 KB" so that the row does not end in a bare
                // label.
                out += " , " + filled("Size: %@", size.empty() ? "0 KB" : size);
            } else {
                out += " , " + base::localized("Not Downloaded");
            }
            out += "\r\n";
        }
    }
    out += s.briefingDiagnosticsText();
    return out;
}

} // namespace corvane
