#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Error.h"
#include "base/OnceCallback.h"
#include "base/Result.h"
#include "server/CRDataTransferManager.h"

namespace net {
class URLRequest;
}

namespace corvane {

class CRPreferences;
class CRResponse;

// Sends the log files to the second-generation server's system-file
// service, one after another: each file as a multipart "file-upload", then a
// "debug-files/linked-file" record of type "IOSDebugLog" that names it
// "<user>_<yyMMddHHmmss UTC>_<file name>". The completion comes once every
// file's upload and link have answered, with the last error (a failed
// request, an unreadable file, a reply without a text "guid"), none when all
// went up. Any thread; the completion on a transfer's thread.
class CRLogFileUploader : public std::enable_shared_from_this<CRLogFileUploader> {
public:
    static constexpr const char* kServiceName = "systemfile";
    static constexpr const char* kDebugLogType = "IOSDebugLog";

    struct Services {
        CRPreferences* preferences = nullptr;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;

        base::Result<void> verify() const;
    };
    using Completion = base::OnceCallback<void(std::optional<base::Error>)>;

    static base::Result<std::shared_ptr<CRLogFileUploader>> create(Services services);

    // Uploads `paths` in order (the rolling logger's files).
    void transferLogFiles(std::vector<std::string> paths, Completion completion);

    // The link record's name for a file uploaded at `now`.
    static std::string linkedFileName(const std::string& user, const std::string& filePath, base::Date now);

private:
    struct Run;
    explicit CRLogFileUploader(Services services);
    void next(std::shared_ptr<Run> run);
    void endFile(std::shared_ptr<Run> run, std::optional<base::Error> error);
    void link(std::shared_ptr<Run> run, std::string fileGuid);
    std::optional<net::URLRequest> linkRequest(const std::string& filePath, const std::string& fileGuid,
                                               const std::string& token) const;
    void keepManager(const std::shared_ptr<CRDataTransferManager>& manager);
    void releaseManager(const std::weak_ptr<CRDataTransferManager>& manager);

    Services m_services;
    std::mutex m_mutex;
    std::shared_ptr<CRDataTransferManager> m_dataTransferManager;
};

} // namespace corvane
