/*
 * Keeps what a front end serves by path: documents held in memory, folders read from disk on
 * request, and handlers found by host label or path prefix. Publishing fills the maps and finding
 * reads them under one mutex. findShared looks for an exact document first, then falls back to a
 * folder and reads the file after the lock is released. Handlers are held weakly, so their owners
 * decide how long they live. ByteRange::requested stands apart and turns a range header into the
 * part of a body to send.
 */
#include "ui/frontend/DocumentRegistry.h"

#include <filesystem>
#include <fstream>

#include "base/AsciiCase.h"
#include "ui/frontend/FrontEnd.h"

namespace ui::frontend {

namespace {

// Bounds the memory one request can take, since a folder's file is read whole.
constexpr size_t kMaxFolderFileBytes = 64u * 1024 * 1024;

// Goes by the last dot and ignores case: "A.PNG" gives image/png, an unlisted or absent extension
// the general binary type.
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
        const std::string ext = base::asciiLowercase(path.substr(dot));
        if (auto it = types.find(ext); it != types.end()) return it->second;
    }
    return "application/octet-stream";
}

// Decodes in one pass, so "%2541" becomes "%41" and no further. A percent sign without two hex
// digits after it stays as it is.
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

// The closing slash keeps prefix matches exact: removing "/doc/ab/" leaves "/doc/abc/" alone.
std::string DocumentRegistry::newPrefix(Scope scope) {
    return std::string(scope == Scope::Frame ? "/frame/" : "/doc/") + makeToken() + "/";
}

void DocumentRegistry::publish(Scope scope, const std::string& path, Document document) {
    // An oversized document is dropped silently and whatever stood at the path stays.
    // publishToPage tests the size itself first, so that it can tell its caller.
    if (document.body.size() > kMaxDocumentBytes) return;
    std::lock_guard lock(m_mutex);
    // Puts a new object in place of the old one, so a reader still holding the old from findShared
    // is not disturbed.
    m_documents[Key{scope, path}] = std::make_shared<const Document>(std::move(document));
}

std::optional<std::string> DocumentRegistry::publishToPage(std::string body, const std::string& mimeType,
                                                          const std::string& fileName, const std::string& replacing) {
    if (body.size() > kMaxDocumentBytes) return std::nullopt;
    // Replacing keeps the given path, so the content changes under an address already handed out.
    std::string path = replacing.empty() ? newPrefix(Scope::Page) + fileName : replacing;
    publish(Scope::Page, path, {std::move(body), mimeType});
    return path;
}

void DocumentRegistry::withdrawFromPage(const std::string& path) { removeAll(Scope::Page, path); }

void DocumentRegistry::publishFolder(Scope scope, const std::string& prefix, const std::string& folder,
                                     const std::string& contentSecurityPolicy, Rewrite rewrite) {
    std::lock_guard lock(m_mutex);
    m_folders[Key{scope, prefix}] = Folder{folder, contentSecurityPolicy, std::move(rewrite)};
}

void DocumentRegistry::removeAll(Scope scope, const std::string& prefix) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_documents, [&](const auto& e) { return e.first.scope == scope && e.first.path.starts_with(prefix); });
    std::erase_if(m_folders, [&](const auto& e) { return e.first.scope == scope && e.first.path.starts_with(prefix); });
    // Handlers carry no scope of their own and belong to the frame side, so clearing page paths
    // leaves them.
    if (scope == Scope::Frame)
        std::erase_if(m_handlers, [&](const auto& e) { return e.first.starts_with(prefix); });
}

void DocumentRegistry::publishHost(const std::string& label, std::weak_ptr<FrameRequestHandler> handler) {
    std::lock_guard lock(m_mutex);
    m_hosts[label] = std::move(handler);
}

void DocumentRegistry::removeHost(const std::string& label) {
    std::lock_guard lock(m_mutex);
    m_hosts.erase(label);
}

void DocumentRegistry::publishHandler(const std::string& prefix, std::weak_ptr<FrameRequestHandler> handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[prefix] = std::move(handler);
}

std::shared_ptr<FrameRequestHandler> DocumentRegistry::findHost(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_hosts.find(label);
    // An unknown label and a handler that has since died both give null.
    return it == m_hosts.end() ? nullptr : it->second.lock();
}

std::shared_ptr<FrameRequestHandler> DocumentRegistry::findHandler(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    // One handler per web view: few enough to look through.
    std::shared_ptr<FrameRequestHandler> found;
    // The longest live prefix wins: for "/frame/a/b/x", "/frame/a/b/" beats "/frame/a/". An
    // expired handler is passed over, so a shorter live one can still answer.
    size_t longest = 0;
    for (const auto& [prefix, handler] : m_handlers) {
        if (prefix.size() <= longest || !path.starts_with(prefix)) continue;
        if (auto live = handler.lock()) {
            found = std::move(live);
            longest = prefix.size();
        }
    }
    return found;
}

std::optional<DocumentRegistry::Document> DocumentRegistry::find(Scope scope, const std::string& path) const {
    auto found = findShared(scope, path);
    if (!found) return std::nullopt;
    return *found;
}

std::shared_ptr<const DocumentRegistry::Document> DocumentRegistry::findShared(Scope scope,
                                                                               const std::string& path) const {
    std::string folder, rest, policy;
    Rewrite rewrite;
    {
        std::lock_guard lock(m_mutex);
        // A published document hides a folder's file of the same path.
        if (auto it = m_documents.find(Key{scope, path}); it != m_documents.end()) return it->second;
        for (auto& [key, dir] : m_folders) {
            // The path must go on past the prefix, so the bare prefix finds nothing. The first
            // match ends the search, and its fields are copied for use after the lock is gone.
            if (key.scope == scope && path.size() > key.path.size() && path.starts_with(key.path)) {
                folder = dir.path;
                policy = dir.contentSecurityPolicy;
                rewrite = dir.rewrite;
                rest = path.substr(key.path.size());
                break;
            }
        }
    }
    if (folder.empty()) return nullptr;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Decoding comes before the path is resolved, so an encoded ".." is already worked out when
    // the parts are compared below.
    fs::path file = fs::weakly_canonical(fs::path(folder) / percentDecode(rest), ec);
    if (ec) return nullptr;
    // Every part of the folder must lead the file's path: no "..", no link out.
    const fs::path base(folder);
    // The folder must have been published as an absolute, canonical path without a closing slash,
    // or no file matches. Comparing whole parts keeps "/data/docs2/a" from passing as inside
    // "/data/docs".
    auto f = file.begin();
    for (auto d = base.begin(); d != base.end(); ++d, ++f)
        if (f == file.end() || *f != *d) return nullptr;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxFolderFileBytes || ec) return nullptr;
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    // The file is read anew on each request, so changes on disk show at once; the folder's policy
    // goes with it.
    Document read{std::string(std::istreambuf_iterator<char>(in), {}), mimeFor(file.string()), std::move(policy)};
    // Outside the lock: a rewrite may take as long as the file is large.
    return std::make_shared<const Document>(rewrite ? rewrite(std::move(read)) : std::move(read));
}

// For a size of 1000, "bytes=0-499" gives first 0 and length 500, "bytes=900-" gives 900 and 100,
// and "bytes=-200" gives 800 and 200. Another unit, several ranges or malformed numbers give the
// default value, as if no range was asked for.
ByteRange ByteRange::requested(std::string_view header, std::size_t size) {
    ByteRange whole;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return whole;
    auto spec = trim(header.substr(kUnit.size()));
    if (spec.find(',') != std::string_view::npos) return whole;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    // Digits only, and no more of them than a size can hold.
    auto number = [](std::string_view digits, std::size_t& out) {
        // Eighteen digits stay below 2^63, so the sum cannot overflow a 64-bit size.
        if (digits.empty() || digits.size() > 18) return false;
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + std::size_t(c - '0');
        }
        return true;
    };
    auto from = trim(spec.substr(0, dash)), to = trim(spec.substr(dash + 1));
    ByteRange part;
    part.answer = Answer::Part;
    std::size_t a = 0, b = 0;
    if (from.empty()) {
        // The last b bytes.
        if (!number(to, b)) return whole;
        if (b == 0 || size == 0) return {Answer::Unsatisfiable, 0, 0};
        // Asking for more than there is gives the whole body, still answered as a part.
        part.length = b < size ? b : size;
        part.first = size - part.length;
        return part;
    }
    if (!number(from, a)) return whole;
    // An open end means the last byte; the test on size keeps an empty body from wrapping below
    // zero, and the start check then refuses it.
    if (to.empty()) b = size ? size - 1 : 0;
    else if (!number(to, b) || b < a) return whole;
    if (a >= size) return {Answer::Unsatisfiable, 0, 0};
    // An end past the body is cut to the last byte: 900-2000 of 1000 bytes gives length 100.
    if (b >= size) b = size - 1;
    part.first = a;
    part.length = b - a + 1;
    return part;
}

// Counts published bodies only; files served from folders are never kept here.
size_t DocumentRegistry::bytesHeld() const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (auto& [key, doc] : m_documents) n += doc->body.size();
    return n;
}

} // namespace ui::frontend
