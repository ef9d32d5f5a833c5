#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RouteLedger.h"
#include "SampleServer.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}

namespace corvane::sampleserver {

// The second-generation document service, read from the content folder's
// "menu.xml" (the same catalogue the classic services serve, so both
// generations see one library):
//  - GET "/changes/check" on the "identity" and "document" hosts: "true" when
//    the catalogue changed after the query item "since" (a UTC time
//    "yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'"), or when "since" is missing or not
//    such a time; else "false".
//  - GET "/folders" on the "document" host (query items "includeDocuments"
//    and "includeVersions"): {"folders":[{"id","parentFolderID","displayName",
//    "documents":[{"id","folderID","displayName","type","fileName",
//    "isConfirmable","isExportable","isIndexable","priority","versions":[{"id",
//    "version","revision","comment","fileHash","sourceFileName","fileSize",
//    "createdAt","isConfirmationRequired"}]}]}]}. Version ids are
//    "<document id>-v<version>".
//  - GET "/documents/<id>/versions/<id>/download": the file of the document's
//    current version (404 for any other version: only it has a file).
//  - POST "/documents/<id>/versions/<id>/download-confirmations": records the
//    version and answers "TRUE" (or the body set with
//    setDownloadConfirmationReply).
// Without a "menu.xml" the paths are left to the content folder's own files.
// Each route ("changes/check", "folders", "download",
// "download-confirmations") can be made to fail, wait, cut its reply or send
// other bytes with setFault.
class DocumentService : public RouteLedger {
public:
    void setDownloadConfirmationReply(std::string body);
    // Version ids in the order their files were served.
    std::vector<std::string> servedVersions() const;
    // Version ids of the download confirmations received, in order.
    std::vector<std::string> receivedDownloadConfirmations() const;

    // The display name of the catalogue's document with this id; none when
    // the content folder has no such document.
    std::optional<std::string> documentDisplayName(const std::filesystem::path& root, const std::string& id);

    // Answers when the request is one of the above; `file` then names a file
    // to serve as the reply body (a download).
    bool handle(const httplib::Request& request, const httplib::ContentReader* reader, const std::string& service,
                const std::filesystem::path& root, httplib::Response& response,
                std::optional<std::filesystem::path>& file);

private:
    struct Version {
        std::string id, version, revision, comment, hash, created;
    };
    struct Document {
        std::string id, folderID, displayName, fileName, appType;
        bool confirm = false;
        std::int64_t priority = 0;
        std::int64_t fileSize = 0;
        std::filesystem::path relativePath;
        std::vector<Version> versions;
    };
    struct Folder {
        std::string id, parent, name;
    };
    struct Catalogue {
        std::vector<Folder> folders;
        std::vector<Document> documents;
        std::map<std::string, std::size_t> documentIndex;
        std::int64_t modifiedNanoseconds = 0;
    };

    std::shared_ptr<const Catalogue> catalogue(const std::filesystem::path& root, std::string& error);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_served;
    std::vector<std::string> m_confirmations;
    std::string m_confirmationReply = "TRUE";
    std::shared_ptr<const Catalogue> m_catalogue;
    std::string m_cataloguePath;
    std::int64_t m_catalogueStamp = -1;
    std::uintmax_t m_catalogueSize = 0;
};

} // namespace corvane::sampleserver
