#pragma once

#include <optional>
#include <string>

#include "base/Date.h"
#include "base/Error.h"

namespace corvane {

// The record of one finished download, handed to its completion block.
class CRDownloadResult {
public:
    const std::optional<base::Error>& error() const { return m_error; }
    void setError(std::optional<base::Error> error) { m_error = std::move(error); }
    // Where the file was to be placed.
    const std::optional<std::string>& fileUrl() const { return m_fileUrl; }
    void setFileUrl(std::optional<std::string> url) { m_fileUrl = std::move(url); }
    const std::optional<base::Date>& startTime() const { return m_startTime; }
    void setStartTime(std::optional<base::Date> date) { m_startTime = date; }
    const std::optional<base::Date>& endTime() const { return m_endTime; }
    void setEndTime(std::optional<base::Date> date) { m_endTime = date; }
    // The MD5 of the file's bytes as they were written, in lower-case hex:
    // set for a download that succeeded and whose task was asked to hash.
    const std::optional<std::string>& fileMD5() const { return m_fileMD5; }
    void setFileMD5(std::optional<std::string> md5) { m_fileMD5 = std::move(md5); }

private:
    std::optional<base::Error> m_error;
    std::optional<std::string> m_fileUrl;
    std::optional<base::Date> m_startTime;
    std::optional<base::Date> m_endTime;
    std::optional<std::string> m_fileMD5;
};

} // namespace corvane
