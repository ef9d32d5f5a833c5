/*
 * Answers a document service's REST requests from the "menu.xml" in a content folder. A request is
 * first matched to a route, then a scripted fault may answer it, and otherwise the parsed
 * catalogue supplies the reply. The catalogue is an immutable shared snapshot, parsed again when
 * the file's path, time or size differs. Served versions, received confirmations, the confirmation
 * reply and the cached snapshot share one mutex, which is held for short steps and not during
 * parsing.
 */
#include "DocumentService.h"

#include "ScriptedReplies.h"

#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/XMLDocument.h"

namespace corvane::sampleserver {

namespace fs = std::filesystem;

void DocumentService::setDownloadConfirmationReply(std::string body) {
    std::lock_guard lock(m_mutex);
    m_confirmationReply = std::move(body);
}

// Returns a copy, so the caller can go through the list while other requests append to it.
std::vector<std::string> DocumentService::servedVersions() const {
    std::lock_guard lock(m_mutex);
    return m_served;
}

std::vector<std::string> DocumentService::receivedDownloadConfirmations() const {
    std::lock_guard lock(m_mutex);
    return m_confirmations;
}

// Reads through the cached catalogue, so a changed "menu.xml" shows in the next answer. An
// unreadable catalogue and an unknown ID both give none; the error text is dropped.
std::optional<std::string> DocumentService::documentDisplayName(const fs::path& root, const std::string& id) {
    std::string error;
    auto all = catalogue(root, error);
    if (!all) return std::nullopt;
    auto it = all->documentIndex.find(id);
    if (it == all->documentIndex.end()) return std::nullopt;
    return all->documents[it->second].displayName;
}

// Returns the snapshot for the folder, or null with `error` set. Callers hold a shared pointer, so
// a snapshot in use stays valid after another thread puts a newer one in the cache.
std::shared_ptr<const DocumentService::Catalogue> DocumentService::catalogue(const fs::path& root,
                                                                              std::string& error) {
    const fs::path menu = root / "menu.xml";
    struct stat st {};
    if (::stat(menu.c_str(), &st) != 0) {
        error = "no catalogue";
        return nullptr;
    }
    // Whole nanoseconds in one number, so that times compare directly: 2 seconds and 5 nanoseconds
    // give 2000000005. The "changes/check" route compares "since" with this same unit.
    const std::int64_t stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard lock(m_mutex);
        // The path is part of the key because callers may pass different roots; one snapshot is
        // cached, so changing roots means parsing again.
        if (m_catalogue && m_cataloguePath == menu.string() && m_catalogueStamp == stamp &&
            m_catalogueSize == static_cast<std::uintmax_t>(st.st_size))
            return m_catalogue;
    }
    // Parsed without the mutex. Two requests may therefore both parse a changed file; each gets a
    // complete result, and the last to finish stays cached.
    auto doc = base::XMLDocument::parseFile(menu.string());
    if (!doc) {
        error = "unreadable catalogue";
        return nullptr;
    }
    auto result = std::make_shared<Catalogue>();
    result->modifiedNanoseconds = stamp;
    // Filled completely before any path is built, so a folder may stand in the file before its
    // parent.
    std::map<std::string, Folder> byId;
    if (auto folders = doc->nodesForXPath("//Folder")) {
        for (const auto& f : *folders) {
            Folder folder{f.attribute("ID").value_or(""), f.attribute("ParentFolderID").value_or(""),
                          f.attribute("Name").value_or("")};
            if (folder.id.empty()) continue;
            byId[folder.id] = folder;
            result->folders.push_back(folder);
        }
    }
    // The files lie under the folders' names, the root folder excluded.
    auto folderPath = [&](const std::string& id) {
        // Names are collected from the innermost folder outwards and joined in reverse. With "b"
        // named "Beta" under "a", and "a" named "Alpha" under "root", the names are Beta, Alpha
        // and the path is Alpha/Beta.
        std::vector<std::string> names;
        std::string at = id;
        // The limit of 64 steps ends the walk when parents form a loop. An unknown parent also
        // ends it, leaving the names found so far.
        for (int depth = 0; depth < 64 && at != "root"; ++depth) {
            auto it = byId.find(at);
            if (it == byId.end()) break;
            names.push_back(it->second.name);
            at = it->second.parent;
        }
        fs::path path;
        for (auto it = names.rbegin(); it != names.rend(); ++it) path /= *it;
        return path;
    };
    if (auto documents = doc->nodesForXPath("//Document")) {
        for (const auto& d : *documents) {
            Document document;
            document.id = d.attribute("ID").value_or("");
            if (document.id.empty()) continue;
            document.folderID = d.attribute("FolderID").value_or("");
            document.displayName = d.attribute("DisplayName").value_or("");
            document.fileName = d.attribute("Name").value_or("");
            document.appType = d.attribute("AppType").value_or("");
            // Exactly "true" counts; a missing attribute or another spelling such as "True" gives
            // false.
            document.confirm = d.attribute("ConfirmationRequired").value_or("") == "true";
            document.priority = std::atoll(d.attribute("Priority").value_or("0").c_str());
            document.fileSize = std::atoll(d.attribute("FileSize").value_or("0").c_str());
            document.relativePath = folderPath(document.folderID) / document.fileName;
            for (const auto& v : d.children()) {
                if (v.localName() != "Version") continue;
                Version version;
                version.version = v.attribute("Version").value_or("");
                // Document "42" with version "3" gets the ID "42-v3". Download requests must name
                // a version in this form, as it is compared whole with the path's fourth part.
                version.id = document.id + "-v" + version.version;
                version.revision = v.attribute("RevisionNumber").value_or("");
                version.hash = v.attribute("FileHash").value_or("");
                version.created = v.attribute("Created").value_or("");
                version.comment = v.stringValue();
                document.versions.push_back(std::move(version));
            }
            // The index is the position the document takes in the push_back that follows, so this
            // must come first. For a repeated ID the later document is the one found.
            result->documentIndex[document.id] = result->documents.size();
            result->documents.push_back(std::move(document));
        }
    }
    std::lock_guard lock(m_mutex);
    m_catalogue = result;
    m_cataloguePath = menu.string();
    m_catalogueStamp = stamp;
    m_catalogueSize = static_cast<std::uintmax_t>(st.st_size);
    return result;
}

// False means the request is left to others; true means it was dealt with. For a download the
// response is left untouched and `file` names what to send. `reader` may be null when there is no
// body to read.
bool DocumentService::handle(const httplib::Request& request, const httplib::ContentReader* reader,
                             const std::string& service, const fs::path& root, httplib::Response& response,
                             std::optional<fs::path>& file) {
    // Takes in a body that the answer does not need; returning true from the callback keeps the
    // reading going to the end.
    auto drain = [&] {
        if (reader) (*reader)([](const char*, std::size_t) { return true; });
    };
    auto parts = pathComponents(request.path);
    std::string route;
    if (request.method == "GET" && parts == std::vector<std::string>{"changes", "check"} &&
        (service == "identity" || service == "document"))
        route = "changes/check";
    else if (service != "document")
        return false;
    else if (request.method == "GET" && parts == std::vector<std::string>{"folders"})
        route = "folders";
    else if (parts.size() == 5 && parts[0] == "documents" && parts[2] == "versions" && parts[4] == "download" &&
             request.method == "GET")
        route = "download";
    else if (parts.size() == 5 && parts[0] == "documents" && parts[2] == "versions" &&
             parts[4] == "download-confirmations" && request.method == "POST")
        route = "download-confirmations";
    else
        return false;
    // Without a catalogue the content folder's own files answer these paths.
    std::error_code missing;
    // Checked before anything is recorded or read, so a request passed on still has its body. The
    // error_code overload reports a failure as false instead of throwing.
    if (!fs::is_regular_file(root / "menu.xml", missing)) return false;

    // Recorded before the fault is looked for, so requests answered by a fault are recorded too.
    recordQuery(route, request);
    if (auto fault = takeFault(route)) {
        drain();
        answerScripted(*fault, response);
        return true;
    }
    std::string error;
    auto cat = catalogue(root, error);
    // Still possible after the check above: the file may be malformed, or may have gone in the
    // meantime.
    if (!cat) {
        drain();
        response.status = 500;
        response.set_content("{\"error\":\"" + error + "\"}", "application/json");
        return true;
    }

    if (route == "changes/check") {
        auto since =
            request.has_param("since") ? releaseTimeNanoseconds(request.get_param_value("since")) : std::nullopt;
        // Without a "since" time the answer is true. A time equal to the catalogue's own gives
        // false, as only a later change counts.
        bool changed = !since || cat->modifiedNanoseconds > *since;
        response.set_content(changed ? "true" : "false", "application/json");
        return true;
    }
    if (route == "folders") {
        const bool withDocuments = request.get_param_value("includeDocuments") == "true";
        const bool withVersions = request.get_param_value("includeVersions") == "true";
        std::map<std::string, nlohmann::json> folders;
        nlohmann::json list = nlohmann::json::array();
        for (const auto& f : cat->folders) {
            nlohmann::json folder;
            folder["id"] = f.id;
            folder["parentFolderID"] = f.parent;
            folder["displayName"] = f.name;
            folder["documents"] = nlohmann::json::array();
            folders[f.id] = std::move(folder);
        }
        if (withDocuments) {
            for (const auto& d : cat->documents) {
                auto it = folders.find(d.folderID);
                // A document whose folder is not listed is left out here, though the download
                // route still finds it by its ID.
                if (it == folders.end()) continue;
                nlohmann::json document;
                document["id"] = d.id;
                document["folderID"] = d.folderID;
                document["displayName"] = d.displayName;
                document["type"] = d.appType;
                document["fileName"] = d.fileName;
                document["isConfirmable"] = d.confirm;
                document["isExportable"] = true;
                document["isIndexable"] = true;
                document["priority"] = d.priority;
                if (withVersions) {
                    nlohmann::json versions = nlohmann::json::array();
                    for (std::size_t i = 0; i < d.versions.size(); ++i) {
                        const auto& v = d.versions[i];
                        nlohmann::json version;
                        version["id"] = v.id;
                        version["version"] = v.version;
                        version["revision"] = v.revision;
                        version["comment"] = v.comment;
                        version["fileHash"] = v.hash;
                        version["sourceFileName"] = d.fileName;
                        // The catalogue gives one size per document, and it belongs to the last
                        // version: of three versions, only the one at index 2 carries "fileSize".
                        if (i + 1 == d.versions.size()) version["fileSize"] = d.fileSize;
                        version["createdAt"] = v.created;
                        version["isConfirmationRequired"] = d.confirm;
                        versions.push_back(std::move(version));
                    }
                    document["versions"] = std::move(versions);
                }
                it->second["documents"].push_back(std::move(document));
            }
        }
        // Goes by the catalogue's list and not by the map, which is sorted by ID, so the folders
        // keep the order of "menu.xml". It must follow the documents loop, since the entries are
        // moved out here.
        for (const auto& f : cat->folders) list.push_back(std::move(folders[f.id]));
        nlohmann::json body;
        body["folders"] = std::move(list);
        response.set_content(body.dump(), "application/json");
        return true;
    }

    auto it = cat->documentIndex.find(parts[1]);
    const Document* document = it == cat->documentIndex.end() ? nullptr : &cat->documents[it->second];
    // Only the last version listed can be downloaded, as a document has one file path for all its
    // versions. An older version's ID gets the same 404 as an unknown one.
    const bool current = document && !document->versions.empty() && document->versions.back().id == parts[3];
    if (route == "download") {
        if (!current) {
            response.status = 404;
            response.set_content("{\"error\":\"[404] No such version file\"}", "application/json");
            return true;
        }
        {
            std::lock_guard lock(m_mutex);
            // Noted when the file is chosen, before any of it is sent.
            m_served.push_back(parts[3]);
        }
        file = root / document->relativePath;
        return true;
    }
    // A download confirmation: the body is read and dropped.
    std::string body;
    if (reader)
        (*reader)([&](const char* data, std::size_t n) {
            // Keeps at most 4096 bytes: with 4000 held and 500 arriving, 96 are added. The
            // callback still returns true, so the rest is read as well.
            if (body.size() < 4096) body.append(data, std::min<std::size_t>(n, 4096 - body.size()));
            return true;
        });
    // Tested after the reading, so an unknown document's request is also read to its end before
    // the 404.
    if (!document) {
        response.status = 404;
        response.set_content("{\"error\":\"[404] No such document\"}", "application/json");
        return true;
    }
    // Held to the end, because the reply text can be replaced by setDownloadConfirmationReply at
    // the same time.
    std::lock_guard lock(m_mutex);
    m_confirmations.push_back(parts[3]);
    response.set_content(m_confirmationReply, "application/json");
    return true;
}

} // namespace corvane::sampleserver
