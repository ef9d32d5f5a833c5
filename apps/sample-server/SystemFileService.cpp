/*
 * Serves the operator's system files to both back ends from one folder listing, which is rebuilt
 * from disk for each request that gets past the route and fault checks. Guids are derived from MD5
 * sums rather than stored, so they survive a restart and follow a changed file without
 * bookkeeping. Both handlers answer false for a request they leave to the caller. On true, either
 * the response is complete or `file` names the file for the caller to send. The list of served
 * names is the state kept here, guarded by m_mutex.
 */
#include "SystemFileService.h"

#include "ScriptedReplies.h"

#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "sec/Digest.h"

namespace corvane::sampleserver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemFilesFolder = "systemfiles";

// 32 hex digits as "8-4-4-4-12".
std::string systemFileGuidOf(const std::string& hex) {
    // Needs all 32 digits: substr throws when its start lies beyond the end of a shorter text.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

struct SystemFileEntry {
    std::string type, name, typeID, versionID, hash, created;
    std::uintmax_t size = 0;
    fs::path path;
};

// Walks two levels, type folders and then their files, and hashes every regular file in full. A
// missing root folder gives an empty list, and a file that cannot be hashed is left out.
std::vector<SystemFileEntry> systemFileListing(const fs::path& root) {
    std::vector<SystemFileEntry> entries;
    std::error_code ec;
    const fs::path folder = root / kSystemFilesFolder;
    // increment resets `ec` when it succeeds, so a type folder that cannot be opened is passed
    // over and the walk goes on with the next one.
    for (fs::directory_iterator types(folder, ec), end; !ec && types != end; types.increment(ec)) {
        if (!types->is_directory(ec)) continue;
        for (fs::directory_iterator files(types->path(), ec), none; !ec && files != none; files.increment(ec)) {
            if (!files->is_regular_file(ec)) continue;
            SystemFileEntry e;
            e.type = types->path().filename().string();
            e.name = files->path().filename().string();
            e.path = files->path();
            auto md5 = sec::md5HexOfFile(e.path);
            if (!md5.ok()) continue;
            e.hash = *md5;
            e.typeID = SystemFileService::typeIDOf(e.type, e.name);
            // Mixing in the type guid gives two files with equal bytes different version guids.
            // Restoring a file's earlier content restores its earlier version guid.
            e.versionID = systemFileGuidOf(sec::md5Hex(e.typeID + "/" + e.hash));
            e.size = fs::file_size(e.path, ec);
            struct stat st {};
            // When stat fails the time is 0, which is written as "1970-01-01T00:00:00.000Z".
            std::time_t t = ::stat(e.path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
            std::tm tm{};
            gmtime_r(&t, &tm);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
            e.created = text;
            entries.push_back(std::move(e));
        }
    }
    // Directory order is unspecified. Sorting by "type/name" keeps the list reply stable and
    // settles which "assets.zip" handleClassicAssets finds first.
    std::sort(entries.begin(), entries.end(), [](const SystemFileEntry& a, const SystemFileEntry& b) {
        return a.type + "/" + a.name < b.type + "/" + b.name;
    });
    return entries;
}

} // namespace

std::string SystemFileService::typeIDOf(const std::string& type, const std::string& name) {
    // The content plays no part here, so an edited file keeps this guid, while renaming it or
    // moving it to another type gives a new one.
    return systemFileGuidOf(sec::md5Hex("systemfile:" + type + "/" + name));
}

std::vector<std::string> SystemFileService::servedFiles() const {
    // Returns a copy made under the lock, since requests may append to the list meanwhile.
    std::lock_guard lock(m_mutex);
    return m_served;
}

bool SystemFileService::handle(const httplib::Request& request, const std::string& service, const fs::path& root,
                               httplib::Response& response, std::optional<fs::path>& file) {
    if (service != "systemfile" || request.method != "GET") return false;
    auto parts = pathComponents(request.path);
    std::string route;
    if (parts == std::vector<std::string>{"system-files"})
        route = "list";
    else if (parts.size() == 5 && parts[0] == "system-files" && parts[2] == "versions" && parts[4] == "download")
        route = "download";
    else
        return false;
    // Recorded before the fault is taken, so requests answered by a scripted fault are recorded
    // too. The fault comes before the folder is read and replaces the whole reply.
    recordQuery(route, request);
    if (auto fault = takeFault(route)) {
        answerScripted(*fault, response);
        return true;
    }
    const auto entries = systemFileListing(root);
    if (route == "list") {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& e : entries) {
            nlohmann::json version;
            version["guid"] = e.versionID;
            version["system_file_guid"] = e.typeID;
            version["file_hash"] = e.hash;
            version["state"] = "prod";
            version["file_name"] = e.name;
            version["created_at"] = e.created;
            version["file_size"] = e.size;
            nlohmann::json entry;
            entry["guid"] = e.typeID;
            entry["type"] = e.type;
            entry["name"] = e.name;
            entry["versions"] = nlohmann::json::array({version});
            files.push_back(std::move(entry));
        }
        response.set_content(nlohmann::json{{"files", files}}.dump(), "application/json");
        return true;
    }
    for (const auto& e : entries) {
        if (e.typeID != parts[1]) continue;
        // Type guids differ per type and name, so no later entry can match and the search ends in
        // the 404 below. A version guid listed before the file changed ends here as well.
        if (e.versionID != parts[3]) break;
        {
            std::lock_guard lock(m_mutex);
            // The name is noted when the file is chosen, before the caller sends any of it.
            m_served.push_back(e.name);
        }
        file = e.path;
        return true;
    }
    response.status = 404;
    response.set_content("{\"error\":\"[404] No such system file version\"}", "application/json");
    return true;
}

bool SystemFileService::handleClassicAssets(const httplib::Request& request, const fs::path& root,
                                            httplib::Response& response, std::optional<fs::path>& file) {
    if (request.method != "GET" || request.path != "/CorvaneDownload/GetFile/assets.zip") return false;
    if (auto fault = takeFault("classic-assets")) {
        answerScripted(*fault, response);
        return true;
    }
    // Takes the first "assets.zip" in any type folder; with copies under "Assets" and "Style", the
    // one under "Assets" wins.
    for (const auto& e : systemFileListing(root)) {
        if (e.name != "assets.zip") continue;
        const std::string tag = "\"" + e.hash + "\"";
        // The quotes belong to the tag, so a missing header, read as empty text, never matches.
        // Only this exact value gives a 304, which returns before the name is noted as served.
        if (request.get_header_value("If-None-Match") == tag) {
            response.status = 304;
            return true;
        }
        response.set_header("ETag", tag);
        {
            std::lock_guard lock(m_mutex);
            m_served.push_back(e.name);
        }
        file = e.path;
        return true;
    }
    // Without an "assets.zip" the request goes back to the caller, unlike an unknown download,
    // which is answered with 404 here.
    return false;
}

} // namespace corvane::sampleserver
