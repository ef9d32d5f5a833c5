#include "core/services/CRLogger.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>

#include "base/FileManager.h"
#include "base/TimeZone.h"
#include "base/XMLWriter.h"
#include "core/services/CRDeviceHelpers.h"
#include "core/services/CRPreferences.h"
#include "core/services/CoreDataQueries.h"
#include "log/Log.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

const char* const kTypeTexts[] = {
    "DocDownload",        "DocUpload",    "eRepUpload",      "eRepDefDownload",  "DocReset",
    "ApplicationInstall", "CRError",      "BriefingUpload",  "BriefingDownload", "BriefingDefinitionDownload",
    "BriefingState",      "BriefingSend", "BriefingReceive", "BriefingReset",    "BriefingDelete"};

std::optional<std::string> text(const store::ManagedObject& object, const std::string& key) {
    return object.get<std::string>(key);
}

std::string safePart(const std::optional<std::string>& part) {
    std::string s = part.value_or("");
    for (char& c : s) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
    }
    return s;
}

// Unity builds put other files' helpers beside these.
namespace redaction {

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

bool endsValue(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '&' || c == ',' || c == ';' || c == '"' || c == '\'' ||
           c == ')' || c == '<' || c == '>';
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Replaces with "***" every value that `valueAt` finds (the offset where it
// starts, or npos), up to the value's delimiter.
void maskValuesAfter(std::string& text, const std::function<std::size_t(const std::string&, std::size_t)>& valueAt) {
    const std::string lower = lowercase(text);
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < lower.size();) {
        const std::size_t value = valueAt(lower, i);
        if (value == std::string::npos) {
            ++i;
            continue;
        }
        std::size_t end = value;
        while (end < text.size() && !endsValue(text[end])) ++end;
        if (end == value) {
            i = value;
            continue;
        }
        out.append(text, copied, value - copied).append("***");
        copied = end;
        i = end;
    }
    if (copied == 0) return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

const char* const kSecretKeys[] = {"password", "passwd", "pwd", "token", "access_token", "refresh_token",
                                   "id_token", "client_secret", "secret", "authorization", "hashedcredentials",
                                   "credentials", "apikey", "api_key"};

} // namespace redaction

} // namespace

CRLogger::DeviceInfo CRLogger::deviceInfoFrom(const CRPreferences& prefs) {
    CRLogger::DeviceInfo info;
    info.userName = prefs.user();
    info.deviceId = prefs.deviceId();
    info.deviceName = prefs.deviceName();
    info.deviceToken = prefs.deviceToken();
    info.isTesting = prefs.stringForIsTesting();
    if (auto mac = CRDeviceHelpers::MACAddress()) {
        std::string m = *mac;
        m.erase(std::remove(m.begin(), m.end(), ':'), m.end());
        info.macAddress = m;
    }
    struct utsname u {};
    if (uname(&u) == 0) {
        info.osVersion = std::string(u.release);
    }
    for (const auto& secret : {prefs.password(), prefs.servicePassword()}) {
        if (secret && !secret->empty()) info.secrets.push_back(*secret);
    }
    return info;
}

std::string CRLogger::withoutCredentials(std::string text, const std::vector<std::string>& secrets) {
    // Whole secrets first, before the text is cut, so that no part of one stays.
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    if (text.size() > kMaxValueLength) {
        std::size_t cut = kMaxValueLength;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "...";
    }
    // The user part of a URL: scheme://user:password@host.
    for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
        std::size_t end = at + 3;
        std::size_t lastAt = std::string::npos;
        while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
               !std::isspace(static_cast<unsigned char>(text[end]))) {
            if (text[end] == '@') lastAt = end;
            ++end;
        }
        if (lastAt != std::string::npos) text.replace(at + 3, lastAt - (at + 3), "***");
    }
    // key=value, key: value and "key": "value" for the keys that name secrets.
    // A key may end a longer name ("UserPassword", "x-access-token").
    redaction::maskValuesAfter(text, [](const std::string& lower, std::size_t i) -> std::size_t {
        for (const char* key : redaction::kSecretKeys) {
            const std::size_t n = std::char_traits<char>::length(key);
            if (lower.compare(i, n, key) != 0) continue;
            std::size_t j = i + n;
            if (j < lower.size() && redaction::isWordChar(lower[j])) continue;
            if (j < lower.size() && (lower[j] == '"' || lower[j] == '\'')) ++j;
            while (j < lower.size() && lower[j] == ' ') ++j;
            if (j >= lower.size() || (lower[j] != '=' && lower[j] != ':')) continue;
            ++j;
            while (j < lower.size() && (lower[j] == ' ' || lower[j] == '"' || lower[j] == '\'')) ++j;
            // "Authorization: Bearer x" keeps the scheme's name.
            if (lower.compare(j, 7, "bearer ") == 0) return j + 7;
            if (lower.compare(j, 6, "basic ") == 0) return j + 6;
            return j;
        }
        return std::string::npos;
    });
    redaction::maskValuesAfter(text, [](const std::string& lower, std::size_t i) -> std::size_t {
        if (i > 0 && redaction::isWordChar(lower[i - 1])) return std::string::npos;
        return lower.compare(i, 7, "bearer ") == 0 ? i + 7 : std::string::npos;
    });
    return text;
}

std::shared_ptr<CRLogger> CRLogger::make(std::string logsFolder, DeviceInfoProvider provider) {
    return std::make_shared<CRLogger>(std::move(logsFolder), std::move(provider));
}

CRLogger::CRLogger(std::string logsFolder, DeviceInfoProvider provider)
    : m_logsFolder(std::move(logsFolder)), m_provider(std::move(provider)),
      m_dateFormatter(base::DateFormatter::withPattern("yyyy-MM-dd HH:mm:ss Z", base::TimeZone::utc())),
      m_dateFormatterConnectionID(base::DateFormatter::withPattern("yyyyMMddHHmmss", base::TimeZone::utc())) {
    m_lines.reserve(50);
}

std::string CRLogger::formatDate(base::Date date) const {
    std::lock_guard lock(m_mutex);
    return m_dateFormatter.stringFromDate(date);
}

std::optional<std::string> CRLogger::timeOf(std::optional<base::Date> date) const {
    if (!date) {
        return std::nullopt;
    }
    return formatDate(*date);
}

std::string CRLogger::timeOrNow(std::optional<base::Date> date) const {
    return formatDate(date.value_or(base::Date::now()));
}

void CRLogger::start() {
    std::lock_guard lock(m_mutex);
    if (m_started && m_depth > 0) {
        // A run is open: this action records into it rather than renaming it.
        ++m_depth;
        return;
    }
    logStart();
    m_depth = 1;
    base::Date now = base::Date::now();
    m_connectionID = m_dateFormatterConnectionID.stringFromDate(now);
    m_loggerStartTime = m_dateFormatter.stringFromDate(now);
    m_recordsLeftOut = 0;
    pruneLogsFolder(m_logsFolder);
}

void CRLogger::pruneLogsFolder(const std::string& folder) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("iPad#", 0) != 0 || it->path().extension() != ".log") continue;
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;
        files.emplace_back(it->last_write_time(statError), it->path());
    }
    if (files.size() < kMaxLogFiles) return;
    std::sort(files.begin(), files.end());
    const std::size_t excess = files.size() - (kMaxLogFiles - 1);
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code removeError;
        fs::remove(files[i].second, removeError);
        LOG_INFO("[SyncLog] Removed the old synchronisation log %@", files[i].second.filename().string());
    }
}

void CRLogger::logStart() {
    std::lock_guard lock(m_mutex);
    m_started = true;
}

void CRLogger::setNetworkStatusString(std::optional<std::string> status) {
    std::lock_guard lock(m_mutex);
    m_networkStatusString = std::move(status);
}

void CRLogger::logEnd() {
    std::lock_guard lock(m_mutex);
    if (m_depth > 1) {
        --m_depth;
        return;
    }
    writeLocked(m_logsFolder);
    m_lines.clear();
    m_recordsLeftOut = 0;
    m_started = false;
    m_depth = 0;
    m_connectionID.reset();
}

bool CRLogger::started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

std::optional<std::string> CRLogger::connectionID() const {
    std::lock_guard lock(m_mutex);
    return m_connectionID;
}

int CRLogger::logType() const {
    std::lock_guard lock(m_mutex);
    return m_logType;
}

std::optional<std::string> CRLogger::stringForLogType(int type) {
    if (type < 0 || type > kBriefingDelete) {
        return std::nullopt;
    }
    return std::string(kTypeTexts[type]);
}

std::optional<std::string> CRLogger::stringLogType() const { return stringForLogType(logType()); }

std::vector<LogData> CRLogger::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::string CRLogger::logFileName(const std::optional<std::string>& userName,
                                  const std::optional<std::string>& connectionID,
                                  const std::optional<std::string>& deviceId) {
    return "iPad#" + safePart(userName) + "#" + safePart(connectionID) + "#" + safePart(deviceId) + ".log";
}

std::string CRLogger::renderLocked(const DeviceInfo& info) const {
    auto clean = [&info](const std::optional<std::string>& value) {
        return withoutCredentials(value.value_or(""), info.secrets);
    };
    base::XMLWriter xml;
    xml.writeDeclaration("1.0", "UTF-8");
    xml.startElement("Corvane");
    xml.startElement("Synchronization");
    xml.writeAttribute("userName", clean(info.userName));
    xml.writeAttribute("connectionID", clean(m_connectionID));
    xml.writeAttribute("deviceName", clean(info.deviceName));
    xml.writeAttribute("deviceUDID", clean(info.deviceId));
    xml.writeAttribute("osVersion", clean(info.osVersion));
    xml.writeAttribute("deviceToken", clean(info.deviceToken));
    xml.writeAttribute("macAddress", clean(info.macAddress));
    xml.writeAttribute("connectionType", clean(m_networkStatusString));
    xml.writeAttribute("isTesting", info.isTesting);
    xml.writeAttribute("startTime", m_loggerStartTime.value_or(""));
    xml.writeAttribute("endTime", m_dateFormatter.stringFromDate(base::Date::now()));
    auto entry = [&](const LogData& record) {
        xml.startElement("LogEntry");
        xml.writeAttribute("type", record.logTypeString().value_or(""));
        for (const auto& name : LogData::propertyNames()) {
            auto value = record.valueForKey(name);
            if (value && !value->empty()) {
                xml.writeElement(name, clean(value));
            }
        }
        xml.endElement();
    };
    for (const auto& record : m_lines) entry(record);
    if (m_recordsLeftOut > 0) {
        LogData leftOut;
        leftOut.setLogTypeString(stringForLogType(kCRError));
        leftOut.setConnectionID(m_connectionID);
        leftOut.setStatus(std::to_string(m_recordsLeftOut) + " further records were left out of this log");
        entry(leftOut);
    }
    return xml.finish();
}

void CRLogger::writeLocked(const std::string& folder) {
    if (folder.empty()) {
        // No folder was handed down: nothing is written next to the working folder.
        LOG_WARN("[SyncLog] No logs folder: the synchronisation log is not written");
        return;
    }
    DeviceInfo info = m_provider ? m_provider() : DeviceInfo{};
    std::string content = renderLocked(info);
    fs::path path = fs::path(folder) / logFileName(info.userName, m_connectionID, info.deviceId);
    // A missing folder or a failed write leaves no file; the records stay until logEnd.
    auto written = base::FileManager::writeAtomicallyPrivate(path, content);
    if (!written) {
        LOG_WARN("[SyncLog] Cannot write %@: %@", path.string(), written.error().localizedDescription());
    }
}

void CRLogger::writeXMLFileFromLogDataWithPath(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    writeLocked(folder);
}

void CRLogger::writeXMLFileFromLogData() { writeXMLFileFromLogDataWithPath(m_logsFolder); }

std::optional<LogData> CRLogger::makeRecord(int type) {
    std::lock_guard lock(m_mutex);
    m_logType = type;
    if (!m_started) {
        return std::nullopt;
    }
    LogData record;
    record.setLogTypeString(stringForLogType(type));
    record.setConnectionID(m_connectionID);
    return record;
}

void CRLogger::appendLocked(LogData record) {
    if (m_lines.size() >= kMaxRecordsPerRun) {
        ++m_recordsLeftOut;
        return;
    }
    m_lines.push_back(std::move(record));
}

void CRLogger::addRecord(LogData record) {
    std::lock_guard lock(m_mutex);
    if (!m_started) {
        return;
    }
    const std::size_t leftOut = m_recordsLeftOut;
    appendLocked(std::move(record));
    // Past the bound the file would only repeat itself; logEnd writes the count.
    if (m_recordsLeftOut == leftOut) writeLocked(m_logsFolder);
}

void CRLogger::logErrors(const std::vector<std::string>& statusMessages) {
    std::lock_guard lock(m_mutex);
    if (statusMessages.empty()) return;
    for (const auto& message : statusMessages) {
        auto r = makeRecord(kCRError);
        if (!r) return;
        r->setStatus(message);
        r->setTimeStamp(timeOrNow(std::nullopt));
        appendLocked(std::move(*r));
    }
    writeLocked(m_logsFolder);
}

void CRLogger::
    logDocumentWithDisplayNameFileNameFileHashFileIDRevisionNumberVersionModifiedTimeStringWithStatusMessageStartTimeEndTime(
        const std::optional<std::string>& displayName, const std::optional<std::string>& fileName,
        const std::optional<std::string>& fileHash, const std::optional<std::string>& fileID,
        const std::optional<std::string>& revisionNumber, const std::optional<std::string>& version,
        const std::optional<std::string>& modifiedTimeString, const std::optional<std::string>& statusMessage,
        std::optional<base::Date> startTime, std::optional<base::Date> endTime) {
    auto r = makeRecord(kDocDownload);
    if (!r) return;
    r->setFileName(fileName);
    r->setFileHash(fileHash);
    r->setDocVersion(version);
    r->setFileItemID(fileID);
    r->setStatus(statusMessage);
    r->setDocumentRevision(revisionNumber);
    r->setModified(modifiedTimeString);
    r->setDocumentDisplayName(displayName);
    r->setStartTime(timeOrNow(startTime));
    r->setEndTime(timeOrNow(endTime));
    addRecord(std::move(*r));
}

void CRLogger::logDocumentReset(const store::ManagedObject& document) {
    auto r = makeRecord(kDocReset);
    if (!r) return;
    if (auto* version = document.toOne("lastVersion")) {
        const store::ManagedObject* owner = version->toOne("document");
        r->setFileName(owner ? text(*owner, "fileName") : std::nullopt);
        r->setFileHash(text(*version, "fileHash"));
        r->setDocVersion(text(*version, "version"));
        r->setDocumentRevision(text(*version, "revisionNumber"));
        r->setModified(text(*version, "modified"));
    }
    r->setFileItemID(text(document, "fileID"));
    r->setDocumentDisplayName(text(document, "displayName"));
    r->setTimeStamp(timeOrNow(std::nullopt));
    addRecord(std::move(*r));
}

void CRLogger::logEReportUploadForUploadFileNameLocalFilePathWithStatus(
    const store::ManagedObject& eReport, const std::optional<std::string>& uploadFileName,
    const std::optional<std::string>& localFilePath, const std::optional<std::string>& status) {
    auto r = makeRecord(kERepUpload);
    if (!r) return;
    r->setFileHash(text(eReport, "fileHash"));
    r->setFileName(uploadFileName);
    r->setStatus(status);
    r->setStartTime(timeOf(eReport.get<base::Date>("submittedDate")));
    r->setFilePath(localFilePath);
    addRecord(std::move(*r));
}

void CRLogger::logEReportDownLoadWithStatusMessageStartTimeEndTime(const store::ManagedObject& eReport,
                                                                   const std::optional<std::string>& status,
                                                                   std::optional<base::Date> startTime,
                                                                   std::optional<base::Date> endTime) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            // This record always opens a run; the next logEnd closes it.
            start();
            m_depth = 0;
        }
    }
    auto r = makeRecord(kERepDefDownload);
    if (!r) return;
    r->setFileItemID(text(eReport, "guid"));
    r->setFileHash(text(eReport, "fileHash"));
    r->setFileName(text(eReport, "displayName"));
    r->setStatus(status);
    r->setStartTime(timeOrNow(startTime));
    r->setEndTime(timeOrNow(endTime));
    r->setFilePath(text(eReport, "serverPath"));
    addRecord(std::move(*r));
}

void CRLogger::logApplication(const std::shared_ptr<store::ManagedObjectContext>& context) {
    if (!context) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_logType = kApplicationInstall;
    }
    std::weak_ptr<CRLogger> weakSelf = weak_from_this();
    std::weak_ptr<store::ManagedObjectContext> weakContext = context;
    context->perform([weakSelf, weakContext] {
        auto self = weakSelf.lock();
        auto ctx = weakContext.lock();
        if (!self || !ctx) {
            return;
        }
        auto items = coredata::CoreDataQueries::searchObjectsForEntityWithPredicateSortDescriptorsContext(
            "DeploymentItem", std::nullopt, {}, *ctx);
        for (auto* item : items.value_or(coredata::CoreDataQueries::Objects{})) {
            auto r = self->makeRecord(kApplicationInstall);
            if (!r) return;
            r->setInstallDate(self->timeOf(item->get<base::Date>("installDate")));
            if (auto installed = item->get<std::int64_t>("installed")) {
                r->setInstalled(std::to_string(*installed));
            }
            r->setBundleVersion(text(*item, "bundleVersion"));
            r->setIconFile(text(*item, "iconFile"));
            r->setUpdateName(text(*item, "updateName"));
            r->setIPadAppID(text(*item, "iPadAppID"));
            r->setIPadAppTitle(text(*item, "iPadAppTitle"));
            r->setIPadAppType(text(*item, "iPadAppType"));
            r->setRevisionNo(text(*item, "revisionNo"));
            r->setSection(text(*item, "section"));
            r->setUpdateRuntime(text(*item, "updateRuntime"));
            r->setAppEntryID(text(*item, "appEntryID"));
            r->setStatus(text(*item, "state"));
            self->addRecord(std::move(*r));
        }
    });
}

std::optional<LogData> CRLogger::makeBriefingRecord(int type, const store::ManagedObject& briefing) {
    auto r = makeRecord(type);
    if (r) {
        r->setCrID(text(briefing, "crID"));
        r->setFileHash(text(briefing, "packageHash"));
        r->setFilePath(text(briefing, "serverPath"));
    }
    return r;
}

void CRLogger::briefingRecord(int type, const store::ManagedObject& object, const std::optional<std::string>& status,
                              std::optional<base::Date> start, std::optional<base::Date> end, bool withDevice) {
    auto r = makeBriefingRecord(type, object);
    if (!r) return;
    r->setStatus(status);
    if (withDevice) {
        r->setDevice(text(object, "origin_"));
    }
    r->setStartTime(timeOf(start));
    r->setEndTime(timeOf(end));
    addRecord(std::move(*r));
}

void CRLogger::logBriefingUploadWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                                  const std::optional<std::string>& status,
                                                                  std::optional<base::Date> start,
                                                                  std::optional<base::Date> end) {
    briefingRecord(kBriefingUpload, briefing, status, start, end, false);
}

void CRLogger::logBriefingDownloadWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                                    const std::optional<std::string>& status,
                                                                    std::optional<base::Date> start,
                                                                    std::optional<base::Date> end) {
    briefingRecord(kBriefingDownload, briefing, status, start, end, false);
}

void CRLogger::logBriefingDefinitionDownloadWithStatusMessageStartTimeEndTime(const store::ManagedObject& definition,
                                                                              const std::optional<std::string>& status,
                                                                              std::optional<base::Date> start,
                                                                              std::optional<base::Date> end) {
    briefingRecord(kBriefingDefinitionDownload, definition, status, start, end, false);
}

void CRLogger::logBriefingSendWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                                const std::optional<std::string>& status,
                                                                std::optional<base::Date> start,
                                                                std::optional<base::Date> end) {
    briefingRecord(kBriefingSend, briefing, status, start, end, true);
}

void CRLogger::logBriefingReceiveWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                                   const std::optional<std::string>& status,
                                                                   std::optional<base::Date> start,
                                                                   std::optional<base::Date> end) {
    briefingRecord(kBriefingReceive, briefing, status, start, end, true);
}

void CRLogger::logBriefingWithOldStateNewState(const store::ManagedObject& briefing,
                                               const std::optional<std::string>& oldState,
                                               const std::optional<std::string>& newState) {
    auto r = makeBriefingRecord(kBriefingState, briefing);
    if (!r) return;
    r->setStateOld(oldState);
    r->setStateNew(newState);
    r->setTimeStamp(timeOrNow(std::nullopt));
    addRecord(std::move(*r));
}

void CRLogger::logBriefingReset(const store::ManagedObject& briefing) {
    auto r = makeBriefingRecord(kBriefingReset, briefing);
    if (!r) return;
    r->setTimeStamp(timeOrNow(std::nullopt));
    addRecord(std::move(*r));
}

void CRLogger::logBriefingDelete(const store::ManagedObject& briefing) {
    auto r = makeBriefingRecord(kBriefingDelete, briefing);
    if (!r) return;
    r->setTimeStamp(timeOrNow(std::nullopt));
    addRecord(std::move(*r));
}

} // namespace corvane
