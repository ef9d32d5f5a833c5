#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"

namespace corvane {

class Briefing;
class CRPreferences;

// Sends a briefing's zipped working folder to support as a debug file.
//
// Second generation: a multipart POST to "debug-files/new-file" on the
// "systemfile" host of the current server, with the bearer token, the
// fields "name" = "yyyyMMddHHmmss_<file name>" (UTC) and "type" =
// "IOSDebugLog", and the zip as the part "file" (MIME "application/zip").
// Field names and file names are escaped as RFC 7578 asks ('"', CR and LF
// percent-encoded), so no name from a briefing can end its header or start
// another part. Classic: a PUT of the zip to the PutData address with the
// file name in the "FileName" header.
//
// The zip is made next to the temporary folder and removed once read. Main
// thread; `done` exactly once on the main thread.
class CRBriefingDebugUpload : public std::enable_shared_from_this<CRBriefingDebugUpload> {
public:
    static constexpr const char* kServiceName = "systemfile";
    static constexpr const char* kDebugFileType = "IOSDebugLog";

    struct Services {
        // Required: the back end (isCorvane20), the upload name's settings.
        CRPreferences* preferences = nullptr;
        // Its endpoint is required; the token source for the second generation.
        CRTransferServices transfer;
        // Required: the container's folders, where the briefings' working folders are.
        CRContainerPaths paths;
        // Optional: the clock of the upload name (none: the system clock).
        std::function<base::Date()> now;
        // Optional: the environment's TLC, put in front of the upload name
        // when the setting isBriefingUploadWithTLC is on (empty: the user name).
        std::string tlc;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<CRBriefingDebugUpload>> create(Services services);

    // The form fields, in order: "name", then "type".
    static CRDataTransferManager::ParameterList formFields(const std::string& uploadFileName, base::Date date);
    // The address "https://systemfile.<host>/.../debug-files/new-file"; none without a server.
    std::optional<std::string> debugFileURL() const;
    // The second-generation request for the file's data.
    base::Result<net::URLRequest> uploadDebugFileRequest(const base::Data& fileData, const std::string& uploadFileName,
                                                         const std::string& accessToken) const;

    // Zips the working folder and uploads it. Errors, each titled "Error":
    // "Cannot compress briefing", "Error reading zip", "Error uploading zip"
    // (with the server's error beneath).
    void uploadBriefing(Briefing& briefing, std::function<void(base::Result<void>)> done);

private:
    explicit CRBriefingDebugUpload(Services services);
    void uploadSecondGeneration(base::Data data, std::string fileName, std::function<void(base::Result<void>)> done);
    void uploadClassic(base::Data data, std::string fileName, std::function<void(base::Result<void>)> done);
    void sendWithToken(base::Data data, const std::string& fileName, const std::optional<std::string>& token,
                       const std::optional<base::Error>& error, std::function<void(base::Result<void>)> done);

    Services m_services;
    std::shared_ptr<CRDataTransferManager> m_dataTransferManager;
    base::SequenceChecker m_sequence{"CRBriefingDebugUpload"};
};

} // namespace corvane
