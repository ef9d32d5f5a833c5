#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SampleServer.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

namespace corvane::sampleserver {

// The operator's eForm definitions, one archive each in "<content>/eforms/"
// ("<Name>.zip"; the name is the definition's display name, the file name
// its server path, the archive's MD5 its hash, a GUID made from the name):
//  - classic SOAP GetDefinitionsAndReportsXML: "<Definitions><Definition>"
//    with GUID, Name, FileServerPath, FileHash;
//  - classic GET "/CorvaneDownload/GetReportDefinitions/<server path>";
//  - classic PUT "/CorvaneDownload/PutData" with PutType "EReport": stores
//    the body as "<uploads>/<FileName>" and answers its MD5;
//  - second generation, host "eform": GET "/eforms" ({"eforms":[{"id",
//    "displayName","fileHash","fileGuid","sourceFileName","fileSize",
//    "createdAt","lastVersionId"}]}), GET "/eforms/<id>/files/<fileGuid>/download",
//    POST "/eforms/<id>/submissions" (the archive as the body, its name in
//    "FileName"; stored as "<uploads>/eform/<FileName>"; answers {"fileHash":"<md5>"}).
// Every received form is printed as "eReport received: <name>".
class EFormService {
public:
    struct Definition {
        std::string guid, name, serverPath, fileHash, fileGuid;
        std::int64_t size = 0;
        std::filesystem::path file;
    };
    static std::vector<Definition> definitions(const std::filesystem::path& root);

    // The names of the forms received so far, in order.
    std::vector<std::string> received() const;

    bool handle(const httplib::Request& request, const httplib::ContentReader* reader, const std::string& soapBody,
                const std::string& restService, const SampleServerOptions& options,
                const std::filesystem::path& uploads, httplib::Response& response);

private:
    bool store(const httplib::Request& request, const httplib::ContentReader& reader, const std::string& name,
               const std::filesystem::path& uploads, httplib::Response& response, bool json);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
};

} // namespace corvane::sampleserver
