#include "ui/frontend/DocumentRegistry.h"

#include <filesystem>
#include <fstream>

#include "ui/frontend/FrontEnd.h"

namespace ui::frontend {

namespace {

constexpr size_t kMaxFolderFileBytes = 64u * 1024 * 1024;

std::string mimeFor(const std::string& path) {
    static const std::map<std::string, std::string> types{
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".xhtml", "application/xhtml+xml"},   {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
        {".png", "image/png"},                 {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
        {".json", "application/json"},         {".pdf", "application/pdf"},
        {".txt", "text/plain; charset=utf-8"}, {".woff", "font/woff"},
        {".woff2", "font/woff2"},              {".ttf", "font/ttf"}};
    auto dot = path.find_last_of('.');
    if (dot != std::string::npos) {
        std::string ext = path.substr(dot);
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto it = types.find(ext); it != types.end()) return it->second;
    }
    return "application/octet-stream";
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::string DocumentRegistry::newPrefix(Scope scope) {
    return std::string(scope == Scope::Frame ? "/frame/" : "/doc/") + makeToken() + "/";
}

void DocumentRegistry::publish(Scope scope, const std::string& path, Document document) {
    if (document.body.size() > kMaxDocumentBytes) return;
    std::lock_guard lock(m_mutex);
    m_documents[Key{scope, path}] = std::make_shared<const Document>(std::move(document));
}

void DocumentRegistry::publishFolder(Scope scope, const std::string& prefix, const std::string& folder) {
    std::lock_guard lock(m_mutex);
    m_folders[Key{scope, prefix}] = folder;
}

void DocumentRegistry::removeAll(Scope scope, const std::string& prefix) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_documents, [&](const auto& e) { return e.first.scope == scope && e.first.path.starts_with(prefix); });
    std::erase_if(m_folders, [&](const auto& e) { return e.first.scope == scope && e.first.path.starts_with(prefix); });
}

std::optional<DocumentRegistry::Document> DocumentRegistry::find(Scope scope, const std::string& path) const {
    std::string folder, rest;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_documents.find(Key{scope, path}); it != m_documents.end()) return *it->second;
        for (auto& [key, dir] : m_folders) {
            if (key.scope == scope && path.size() > key.path.size() && path.starts_with(key.path)) {
                folder = dir;
                rest = path.substr(key.path.size());
                break;
            }
        }
    }
    if (folder.empty()) return std::nullopt;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path file = fs::weakly_canonical(fs::path(folder) / percentDecode(rest), ec);
    if (ec) return std::nullopt;
    // Every part of the folder must lead the file's path: no "..", no link out.
    const fs::path base(folder);
    auto f = file.begin();
    for (auto d = base.begin(); d != base.end(); ++d, ++f)
        if (f == file.end() || *f != *d) return std::nullopt;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxFolderFileBytes || ec) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    Document d{std::string(std::istreambuf_iterator<char>(in), {}), mimeFor(file.string())};
    return d;
}

size_t DocumentRegistry::bytesHeld() const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (auto& [key, doc] : m_documents) n += doc->body.size();
    return n;
}

} // namespace ui::frontend
