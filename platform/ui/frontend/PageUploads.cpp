/*
 * Keeps a locked table of uploads, each backed by one file whose name carries the upload's id. An
 * entry starts in begin as an empty file, becomes whole in finished, and leaves through take,
 * which keeps the file, or failed, which deletes it. The bytes are written by the caller outside
 * the lock, from the path begin returned. No timer runs here: begin and take sweep out expired
 * entries before they look at the table.
 */
#include "ui/frontend/PageUploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "ui/frontend/FrontEnd.h"

namespace ui::frontend {

namespace fs = std::filesystem;

namespace {

base::Error uploadError(int code, const std::string& why) { return base::Error(PageUploads::kErrorDomain, code, why); }

} // namespace

PageUploads::PageUploads(std::string folder, std::uint64_t maximumBytes)
    : m_folder(std::move(folder)), m_maximumBytes(maximumBytes) {
    // What an app that was killed while a page sent a file left behind.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code removed;
        // The prefix must match the one begin gives its files. A taken file still under that name
        // goes too at the next start, so a taker has to move what it wants to keep.
        if (name.starts_with(".upload-") && entry.is_regular_file(removed)) fs::remove(entry.path(), removed);
    }
}

PageUploads::~PageUploads() {
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    // Taken uploads have left the table, so their files stay.
    for (auto& [id, entry] : m_entries) fs::remove(entry.path, ec);
}

base::Result<PageUploads::Slot> PageUploads::begin() {
    if (m_folder.empty()) return uploadError(NoFolder, "The app takes no uploads");
    std::error_code ec;
    if (!fs::is_directory(m_folder, ec)) {
        fs::create_directories(m_folder, ec);
        fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        // The folder's presence decides, since each call above overwrites ec.
        if (!fs::is_directory(m_folder, ec)) return uploadError(NoFolder, "The uploads' folder cannot be made");
    }
    const std::string id = makeToken();
    if (id.empty()) return uploadError(Unwritable, "No random name could be made for the upload");
    const std::string path = (fs::path(m_folder) / (".upload-" + id)).string();
    {
        std::lock_guard lock(m_mutex);
        // Sweeping first lets whole uploads that nobody took give up their places before the
        // count.
        dropExpired(std::chrono::steady_clock::now());
        if (m_entries.size() >= kMaxPending) return uploadError(TooMany, "Too many files are being sent at once");
        // Made here, private and new, so that the writer only ever opens a file of ours.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return uploadError(Unwritable, "The upload's file cannot be made");
        ::close(fd);
        m_entries[id] = {path, 0, false, std::chrono::steady_clock::now() + kLifetime};
    }
    return Slot{id, path};
}

void PageUploads::finished(const std::string& id, std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    it->second.whole = true;
    it->second.bytes = bytes;
    // The lifetime starts again here, so a file that took 12 minutes to arrive still has its full
    // 10 to be taken.
    it->second.expires = std::chrono::steady_clock::now() + kLifetime;
}

void PageUploads::failed(const std::string& id) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    std::error_code ec;
    fs::remove(it->second.path, ec);
    m_entries.erase(it);
}

std::optional<PageUploads::Received> PageUploads::take(std::string_view id) {
    std::lock_guard lock(m_mutex);
    dropExpired(std::chrono::steady_clock::now());
    auto it = m_entries.find(id);
    if (it == m_entries.end() || !it->second.whole) return std::nullopt;
    Received received{it->second.path, it->second.bytes};
    // Only the entry goes, not the file, and a second take of the same id finds nothing.
    m_entries.erase(it);
    return received;
}

std::size_t PageUploads::pending() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// The caller must hold m_mutex, which cannot be locked twice by one thread.
void PageUploads::dropExpired(std::chrono::steady_clock::time_point now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // One still being written ends by itself (finished or failed).
        if (it->second.whole && it->second.expires <= now) {
            std::error_code ec;
            fs::remove(it->second.path, ec);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace ui::frontend
