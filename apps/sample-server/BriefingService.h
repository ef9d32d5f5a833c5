#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// The second-generation briefing service on the "briefing" host, read from
// the content folder's "briefings" folder:
//  - "definitions.json" ({"definitions":[...]}) and "briefings.json"
//    ({"briefings":[...]}), the records as the service sends them;
//  - "definitions/<version guid>.zip" and "packages/<version guid>.zip", the
//    packages of the versions.
// Routes (the names of setFault and callCount in quotes):
//  - GET "/definitions" ("definitions"): the definitions; "state" = "prod"
//    keeps only the versions in state "prod".
//  - GET "/definitions/<id>/versions/<id>/download" ("definition-download").
//  - GET "/briefings" ("briefings"): the briefings whose "state" is one of
//    the query item "state" and whose "status" one of "status" (both "|"
//    lists; a missing item keeps all), with the versions linked here added.
//  - GET "/briefings/<id>/versions/<id>/download" ("briefing-download"): the
//    header "isArchived" of every request is recorded.
//  - POST "/Briefings/confirmations" ("confirmations"): records the JSON body
//    and answers {"confirmed":true}.
//  - POST "/file-upload" ("file-upload"): stores the multipart part "file"
//    and answers {"guid": <new file guid>}.
//  - POST "/briefings/<id>/versions/linked-file" ("linked-file"): a JSON body
//    with "file_guid" of an uploaded file makes a new server version of the
//    briefing and answers {"guid": <its guid>}.
//  - PUT "/briefings/<id>/finalize?definitionversionguid&briefingversionguid"
//    ("finalize"): finalises a version linked here; prints
//    "briefing finalized: <crID>".
//  - PUT "/briefings/<id>/activate?..." ("activate"): the briefing id and
//    the version's guid are recorded (activations).
//  - POST "/debug-files/new-file" on the "systemfile" host ("debug-file"):
//    a multipart troubleshooting upload with the fields "name" and "type"
//    and the part "file", stored and recorded (debugFiles).
//  - POST "/briefings/<id>/attachments/new-file" ("attachment"): a bearer,
//    multipart attachment of a briefing page with the fields "name", "type"
//    and "comment", then the part "file"; stored, recorded (attachments) and
//    printed as "briefing attachment received: <name>".
// The change check of the "identity" host asks changedSince.
// The classic back end's forms of the same content:
//  - SOAP "GetBriefings" ("classic-list"): `//BriefingDefinitions/
//    BriefingDefinition` (the "prod" version of each definition) and
//    `//Briefings/Briefing` (one per version; IsMaster when the master user
//    is the SOAP user);
//  - SOAP "FinalizeBriefing" ("classic-finalize"): records its arguments
//    but the password (classicFinalizations) and prints
//    "briefing finalized: <crID>";
//  - GET "/CorvaneDownload/GetBriefing/<server path as one segment>"
//    ("classic-download"): the package of that server path.
class BriefingService : public RouteLedger {
public:
    // The bodies of the download confirmations received, in order.
    std::vector<std::string> receivedConfirmations() const;
    // "<version guid>=<isArchived header or -none->" per briefing download.
    std::vector<std::string> briefingDownloads() const;
    // The server versions made by linked-file uploads for a briefing.
    std::vector<std::string> linkedVersions(const std::string& crID) const;
    // The briefing ids finalised, in order.
    std::vector<std::string> finalizedBriefings() const;
    // Forgets the linked versions and finalisations (the content stays).
    void resetUploads();

    // "<crID>=<briefingversionguid>" per activation, in order.
    std::vector<std::string> activations() const;
    // The arguments of each classic FinalizeBriefing, in order, without "password".
    std::vector<std::map<std::string, std::string>> classicFinalizations() const;
    // A troubleshooting upload as the server received it.
    struct DebugFile {
        std::string name;     // the form field "name"
        std::string type;     // the form field "type"
        std::string fileName; // the file part's file name, as sent
        std::int64_t size = 0;
        std::string md5;
        std::filesystem::path storedAt;
    };
    std::vector<DebugFile> debugFiles() const;
    // A log file sent to the system-file host and linked as a debug log.
    struct LinkedDebugFile {
        std::string name;     // the link's "name"
        std::string type;     // the link's "type"
        std::string fileGuid; // the uploaded file's guid
        std::string fileName; // the file part's file name, as sent
        std::int64_t size = 0;
    };
    std::vector<LinkedDebugFile> linkedDebugFiles() const;
    // The files uploaded to the system-file host, linked or not, in order.
    std::vector<std::string> systemFileUploads() const;

    struct Attachment {
        std::string briefingID;
        std::string name, type, comment; // the form fields
        std::string fileName;            // the file part's file name, as sent
        std::int64_t size = 0;
        std::string md5;
        std::filesystem::path storedAt;
    };
    std::vector<Attachment> attachments() const;

    // Whether the briefings or definitions changed after `since` (nanoseconds
    // since 1970); none when the content folder has no briefings.
    std::optional<bool> changedSince(const std::filesystem::path& root, std::optional<std::int64_t> since) const;

    // Answers when the SOAP body calls GetBriefings or FinalizeBriefing.
    bool handleClassicSOAP(const httplib::Request& request, const std::string& body,
                           const SampleServerOptions& options, httplib::Response& response);
    // Answers a GetBriefing download; `file` then names the package.
    bool handleClassicDownload(const httplib::Request& request, const std::filesystem::path& root,
                               httplib::Response& response, std::optional<std::filesystem::path>& file);

    bool handle(const httplib::Request& request, const httplib::ContentReader* reader, const std::string& service,
                const std::filesystem::path& root, const std::filesystem::path& uploads, httplib::Response& response,
                std::optional<std::filesystem::path>& file);

private:
    struct Linked {
        std::string guid, fileGuid, packageType, revision, comment, md5;
        std::int64_t size = 0;
        bool finalized = false;
    };
    // Answers a scripted fault or the refusal of a body that is no multipart
    // form (the body read to its end); false when the upload is to be read.
    bool answeredBeforeUpload(const std::string& route, const httplib::Request& request,
                              const httplib::ContentReader* reader, httplib::Response& response);
    // `prefix` and the next number of the uploads received ("debug-000001").
    std::string uploadName(const std::string& prefix);
    bool handleDebugFile(const httplib::Request& request, const httplib::ContentReader* reader,
                         const std::filesystem::path& uploads, httplib::Response& response);
    bool handleSystemFileUpload(const httplib::Request& request, const httplib::ContentReader* reader,
                                const std::filesystem::path& uploads, httplib::Response& response);
    bool handleLinkedDebugFile(const httplib::ContentReader* reader, httplib::Response& response);
    bool handleAttachment(const httplib::Request& request, const httplib::ContentReader* reader,
                          const std::string& briefingID, const std::filesystem::path& uploads,
                          httplib::Response& response);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_confirmations;
    std::vector<std::string> m_downloads;
    // File guid -> stored size and MD5.
    std::map<std::string, std::pair<std::int64_t, std::string>> m_files;
    std::map<std::string, std::vector<Linked>> m_linked;
    std::vector<std::string> m_finalized;
    std::vector<std::string> m_activations;
    std::vector<std::map<std::string, std::string>> m_classicFinalizations;
    std::vector<DebugFile> m_debugFiles;
    // The system-file host's uploads by guid: the file name and size.
    std::map<std::string, std::pair<std::string, std::int64_t>> m_systemFiles;
    std::vector<std::string> m_systemFileOrder;
    std::vector<LinkedDebugFile> m_linkedDebugFiles;
    std::vector<Attachment> m_attachments;
    std::int64_t m_changedAt = 0;
    std::uint64_t m_counter = 0;
};

} // namespace corvane::sampleserver
