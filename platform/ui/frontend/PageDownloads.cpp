/*
 * Keeps a map from one-time URL paths to files waiting to be saved. offerDownload checks the
 * request, stores the offer and announces its path; take removes the offer and hands it out.
 * m_mutex guards the map alone, while m_announcer relies on staying on the main thread. No timer
 * runs: expired offers go when the next offer is stored or the next take comes, so pending may
 * still count them.
 */
#include "ui/frontend/PageDownloads.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/Localization.h"
#include "ui/MainThread.h"
#include "ui/frontend/FrontEnd.h"

namespace ui::frontend {

namespace {

base::Error downloadError(int code, const std::string& why) {
    return base::Error(PageDownloads::kErrorDomain, code, base::localized(why));
}

bool oneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

void PageDownloads::setAnnouncer(Announcer announcer) {
    checkMainThread("PageDownloads::setAnnouncer");
    m_announcer = std::move(announcer);
}

base::Result<void> PageDownloads::offerDownload(const Window& window, const std::string& path,
                                                const std::string& fileName) {
    checkMainThread("PageDownloads::offerDownload");
    if (!oneComponent(fileName)) return downloadError(BadName, "The file cannot be saved under that name");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary))
        return downloadError(Unreadable, "The file cannot be read");
    if (!m_announcer) return downloadError(NoPage, "No page is open to save the file");
    const std::string token = makeToken();
    if (token.empty()) return downloadError(Unreadable, "No random name could be made for the download");
    const std::string urlPath = std::string(kPathPrefix) + token;
    {
        std::lock_guard lock(m_mutex);
        dropExpired(std::chrono::steady_clock::now());
        if (m_offers.size() >= kMaxPending) return downloadError(TooMany, "Too many files wait to be saved");
        // Stored before the page is told, so that a fetch arriving at once finds the offer. The
        // lock ends with this block, since the mutex is not recursive and must not be held while
        // the announcer runs.
        m_offers[urlPath] = {{path, fileName}, std::chrono::steady_clock::now() + kLifetime};
    }
    // With the replace handler, a name that is not valid UTF-8 does not make dump throw; the
    // stored offer keeps the original bytes.
    const std::string message = nlohmann::json{{"type", "download"}, {"path", urlPath}, {"name", fileName}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // An unannounced offer is withdrawn, or it would fill one of the kMaxPending places until it
    // expired.
    if (m_announcer(window, message)) return {};
    std::lock_guard lock(m_mutex);
    m_offers.erase(urlPath);
    return downloadError(NoPage, "No page is open to save the file");
}

std::optional<PageDownloads::Offer> PageDownloads::take(std::string_view urlPath) {
    std::lock_guard lock(m_mutex);
    dropExpired(std::chrono::steady_clock::now());
    auto it = m_offers.find(urlPath);
    if (it == m_offers.end()) return std::nullopt;
    Offer offer = std::move(it->second.offer);
    m_offers.erase(it);
    return offer;
}

std::size_t PageDownloads::pending() const {
    std::lock_guard lock(m_mutex);
    return m_offers.size();
}

// The caller must hold m_mutex.
void PageDownloads::dropExpired(std::chrono::steady_clock::time_point now) {
    std::erase_if(m_offers, [now](const auto& entry) { return entry.second.expires <= now; });
}

std::string PageDownloads::contentDisposition(const std::string& fileName) {
    std::string plain, encoded;
    // Works byte by byte: "é.txt" in UTF-8 gives "__.txt" as plain and "%C3%A9.txt" as encoded.
    // The unsigned type keeps high bytes positive, so each escape is three characters and fits hex
    // with its terminator.
    for (unsigned char c : fileName) {
        plain += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? char(c) : '_';
        const bool attrChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos;
        if (attrChar) {
            encoded += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

} // namespace ui::frontend
