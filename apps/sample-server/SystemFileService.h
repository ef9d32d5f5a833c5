#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RouteLedger.h"
#include "SampleServer.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace corvane::sampleserver {

// The operator's system files, read from "<content>/systemfiles/<type>/<name>"
// (one folder per server type, such as "Assets", "WeatherTileSet", "Style"):
//  - GET "/system-files" on the "systemfile" host (query items "state" and
//    "includeVersions"): {"files":[{"guid","type","name","versions":[{"guid",
//    "system_file_guid","file_hash","state","file_name","created_at",
//    "file_size"}]}]}, one version per file: its current content. A file's
//    guid follows from its type and name, a version's from its content, so
//    a changed file is a new version of the same system file.
//  - GET "/system-files/<guid>/versions/<guid>/download": the file of that
//    version (404 for any other version).
//  - GET "/CorvaneDownload/GetFile/assets.zip" (classic, credentials checked
//    by the caller): the "assets.zip" of the folder, with its MD5 as ETag;
//    304 without a body when "If-None-Match" names that ETag.
// Each route ("list", "download", "classic-assets") can be made to fail,
// wait, cut its reply or send other bytes with setFault, and is counted.
class SystemFileService : public RouteLedger {
public:
    // Names of the files served, in order (both back ends; 304s not counted).
    std::vector<std::string> servedFiles() const;

    // The guid the list gives the file `name` of type `type`.
    static std::string typeIDOf(const std::string& type, const std::string& name);

    bool handle(const httplib::Request& request, const std::string& service, const std::filesystem::path& root,
                httplib::Response& response, std::optional<std::filesystem::path>& file);
    bool handleClassicAssets(const httplib::Request& request, const std::filesystem::path& root,
                             httplib::Response& response, std::optional<std::filesystem::path>& file);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_served;
};

} // namespace corvane::sampleserver
