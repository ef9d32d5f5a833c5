#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/DateFormatter.h"
#include "core/services/LogData.h"

namespace store {
class ManagedObject;
class ManagedObjectContext;
} // namespace store

namespace corvane {

class CRPreferences;

// The synchronisation log: while a run is open, the synchronisation and the
// modules report what they downloaded, uploaded, reset, installed or
// changed; after every record the whole run is written again as one XML file
// "iPad#<user>#<connection ID>#<device ID>.log" in the logs folder.
//
// An action that opens a run of its own while a run is open (a briefing
// state change, a reset) records into the open run; only the outermost
// logEnd closes it.
//
// The file is the user's only (0600), and bounded: a run keeps its first
// kMaxRecordsPerRun records and counts the rest (the file ends with one
// entry that says how many were left out), a value is cut after
// kMaxValueLength bytes, and the logs folder keeps the newest kMaxLogFiles
// files, since nothing takes them away while no upload runs. No credential
// goes into it: the secrets the device information names are replaced
// wherever they appear, as are passwords and tokens written as "key=value",
// after "Bearer" and in a URL's user part.
class CRLogger : public std::enable_shared_from_this<CRLogger> {
public:
    enum LogType {
        kDocDownload = 0,
        kDocUpload,
        kERepUpload,
        kERepDefDownload,
        kDocReset,
        kApplicationInstall,
        kCRError,
        kBriefingUpload,
        kBriefingDownload,
        kBriefingDefinitionDownload,
        kBriefingState,
        kBriefingSend,
        kBriefingReceive,
        kBriefingReset,
        kBriefingDelete
    };

    // What the file's "Synchronization" element tells about the device.
    struct DeviceInfo {
        std::optional<std::string> userName;
        std::optional<std::string> osVersion;
        std::optional<std::string> deviceId;
        std::optional<std::string> deviceToken;
        std::optional<std::string> deviceName;
        std::optional<std::string> macAddress; // without ":"
        std::string isTesting = "false";
        // Texts that never go into the file (the password, the server's form
        // of the credentials).
        std::vector<std::string> secrets;
    };
    static constexpr std::size_t kMaxRecordsPerRun = 1000;
    static constexpr std::size_t kMaxValueLength = 1024;
    static constexpr std::size_t kMaxLogFiles = 50;
    using DeviceInfoProvider = std::function<DeviceInfo()>;

    // The device information from the given settings: the signed-in user,
    // the device's names and token, and the password as a secret.
    static DeviceInfo deviceInfoFrom(const CRPreferences& preferences);
    // A log written into `logsFolder` (the container's logs folder; empty:
    // no file is written) whose device information comes from `provider`:
    // the start-up hands the settings' own, tests pass theirs; with none, the
    // file names no device.
    static std::shared_ptr<CRLogger> make(std::string logsFolder, DeviceInfoProvider provider);

    void start();
    void logStart();
    void setNetworkStatusString(std::optional<std::string> status);
    void logEnd();
    bool started() const;
    std::optional<std::string> connectionID() const;
    int logType() const;
    // The type text of the current logType; none above the last type.
    std::optional<std::string> stringLogType() const;
    static std::optional<std::string> stringForLogType(int type);
    std::vector<LogData> lines() const;

    void writeXMLFileFromLogData();
    void writeXMLFileFromLogDataWithPath(const std::string& folder);
    // The file name of the open run: the format's parts with "/", "\" and NUL
    // replaced, so that no part can lead outside the logs folder.
    static std::string logFileName(const std::optional<std::string>& userName,
                                   const std::optional<std::string>& connectionID,
                                   const std::optional<std::string>& deviceId);

    void
    logDocumentWithDisplayNameFileNameFileHashFileIDRevisionNumberVersionModifiedTimeStringWithStatusMessageStartTimeEndTime(
        const std::optional<std::string>& displayName, const std::optional<std::string>& fileName,
        const std::optional<std::string>& fileHash, const std::optional<std::string>& fileID,
        const std::optional<std::string>& revisionNumber, const std::optional<std::string>& version,
        const std::optional<std::string>& modifiedTimeString, const std::optional<std::string>& statusMessage,
        std::optional<base::Date> startTime, std::optional<base::Date> endTime);
    void logDocumentReset(const store::ManagedObject& document);
    void logEReportUploadForUploadFileNameLocalFilePathWithStatus(const store::ManagedObject& eReport,
                                                                  const std::optional<std::string>& uploadFileName,
                                                                  const std::optional<std::string>& localFilePath,
                                                                  const std::optional<std::string>& status);
    void logEReportDownLoadWithStatusMessageStartTimeEndTime(const store::ManagedObject& eReport,
                                                             const std::optional<std::string>& status,
                                                             std::optional<base::Date> startTime,
                                                             std::optional<base::Date> endTime);
    // Records every deployment item of the context, later, on the context's queue.
    void logApplication(const std::shared_ptr<store::ManagedObjectContext>& context);
    void logBriefingUploadWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                            const std::optional<std::string>& status,
                                                            std::optional<base::Date> start,
                                                            std::optional<base::Date> end);
    void logBriefingDownloadWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                              const std::optional<std::string>& status,
                                                              std::optional<base::Date> start,
                                                              std::optional<base::Date> end);
    void logBriefingDefinitionDownloadWithStatusMessageStartTimeEndTime(const store::ManagedObject& definition,
                                                                        const std::optional<std::string>& status,
                                                                        std::optional<base::Date> start,
                                                                        std::optional<base::Date> end);
    void logBriefingWithOldStateNewState(const store::ManagedObject& briefing,
                                         const std::optional<std::string>& oldState,
                                         const std::optional<std::string>& newState);
    void logBriefingSendWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                          const std::optional<std::string>& status,
                                                          std::optional<base::Date> start,
                                                          std::optional<base::Date> end);
    void logBriefingReceiveWithStatusMessageStartTimeEndTime(const store::ManagedObject& briefing,
                                                             const std::optional<std::string>& status,
                                                             std::optional<base::Date> start,
                                                             std::optional<base::Date> end);
    void logBriefingReset(const store::ManagedObject& briefing);
    void logBriefingDelete(const store::ManagedObject& briefing);
    // One "CRError" record per text (an entry a step skipped, and why), the
    // file written once for all of them.
    void logErrors(const std::vector<std::string>& statusMessages);
    // `text` as it may go into the file: the secrets and credential forms
    // replaced by "***", cut after kMaxValueLength bytes.
    static std::string withoutCredentials(std::string text, const std::vector<std::string>& secrets);

    CRLogger(std::string logsFolder, DeviceInfoProvider provider);

private:
    std::string formatDate(base::Date date) const;
    std::optional<std::string> timeOf(std::optional<base::Date> date) const;
    std::string timeOrNow(std::optional<base::Date> date) const;
    // A record of the given type for the open run; none while no run is open.
    std::optional<LogData> makeRecord(int type);
    // A record naming a briefing by its id, package hash and server path.
    std::optional<LogData> makeBriefingRecord(int type, const store::ManagedObject& briefing);
    void addRecord(LogData record);
    // Appends under the lock, counting what is past the run's bound.
    void appendLocked(LogData record);
    // Removes the oldest log files beyond kMaxLogFiles - 1, making room for a new run's.
    static void pruneLogsFolder(const std::string& folder);
    void briefingRecord(int type, const store::ManagedObject& object, const std::optional<std::string>& status,
                        std::optional<base::Date> start, std::optional<base::Date> end, bool withDevice);
    std::string renderLocked(const DeviceInfo& info) const;
    void writeLocked(const std::string& folder);

    const std::string m_logsFolder;
    DeviceInfoProvider m_provider;
    mutable std::recursive_mutex m_mutex;
    bool m_started = false;
    int m_depth = 0;
    std::size_t m_recordsLeftOut = 0;
    std::optional<std::string> m_connectionID;
    std::vector<LogData> m_lines;
    base::DateFormatter m_dateFormatter;
    base::DateFormatter m_dateFormatterConnectionID;
    std::optional<std::string> m_loggerStartTime;
    int m_logType = 0;
    std::optional<std::string> m_networkStatusString;
};

} // namespace corvane
