#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The fields of one synchronisation-log record, in the order in which they
// become the children of a "LogEntry" element.
#define CORVANE_LOG_DATA_FIELDS(X)                                                                                   \
    X(connectionID, setConnectionID)                                                                                 \
    X(fileName, setFileName) X(filePath, setFilePath) X(userName, setUserName) X(modified, setModified)              \
        X(startTime, setStartTime) X(endTime, setEndTime) X(docVersion, setDocVersion) X(fileItemID, setFileItemID)  \
            X(fileHash, setFileHash) X(status, setStatus) X(logTypeString, setLogTypeString)                         \
                X(documentRevision, setDocumentRevision) X(documentDisplayName, setDocumentDisplayName)              \
                    X(appLink, setAppLink) X(bundleVersion, setBundleVersion) X(iconFile, setIconFile)               \
                        X(installDate, setInstallDate) X(installed, setInstalled) X(iPadAppID, setIPadAppID)         \
                            X(iPadAppTitle, setIPadAppTitle) X(iPadAppType, setIPadAppType)                          \
                                X(revisionNo, setRevisionNo) X(section, setSection) X(updateName, setUpdateName)     \
                                    X(updateRuntime, setUpdateRuntime) X(appEntryID, setAppEntryID) X(crID, setCrID) \
                                        X(file, setFile) X(device, setDevice) X(stateOld, setStateOld)               \
                                            X(stateNew, setStateNew) X(timeStamp, setTimeStamp)

// One record of the synchronisation log; every field is optional text.
class LogData {
public:
    using Text = std::optional<std::string>;

#define CORVANE_LOG_DATA_ACCESSORS(name, setter)  \
    const Text& name() const { return m_##name; } \
    void setter(Text value) { m_##name = std::move(value); }
    CORVANE_LOG_DATA_FIELDS(CORVANE_LOG_DATA_ACCESSORS)
#undef CORVANE_LOG_DATA_ACCESSORS

    // The field names in declaration order.
    static const std::vector<std::string>& propertyNames();
    // The value of the field of that name; none for an unknown name.
    Text valueForKey(const std::string& name) const;

private:
#define CORVANE_LOG_DATA_MEMBER(name, setter) Text m_##name;
    CORVANE_LOG_DATA_FIELDS(CORVANE_LOG_DATA_MEMBER)
#undef CORVANE_LOG_DATA_MEMBER
};

} // namespace corvane
