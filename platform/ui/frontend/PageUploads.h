#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace ui::frontend {

// Files a page sends the app over HTTP, streamed into a folder of the app's
// rather than carried by the page's socket (which takes small messages only).
// The page posts the file's bytes to kPath with its token; the network
// thread writes them into a new private file of `folder` (begin, then
// finished or failed) and answers the upload's id, which the page then
// names in its "fileUploaded" event. The main thread takes the file (take),
// which is then the taker's to move or remove. A file not taken within
// kLifetime, and every file left when the registry goes, is removed.
//
// All of it may be called from any thread.
class PageUploads {
public:
    static constexpr const char* kErrorDomain = "ui.frontend.uploads";
    enum Code { NoFolder = 1, TooMany = 2, Unwritable = 3 };
    static constexpr std::string_view kPath = "/upload";
    static constexpr auto kLifetime = std::chrono::minutes(10);
    // Uploads being written or waiting to be taken at once.
    static constexpr std::size_t kMaxPending = 8;

    // `folder` is made (private) when missing; `maximumBytes` caps every upload.
    PageUploads(std::string folder, std::uint64_t maximumBytes);
    ~PageUploads();
    PageUploads(const PageUploads&) = delete;
    PageUploads& operator=(const PageUploads&) = delete;

    std::uint64_t maximumBytes() const { return m_maximumBytes; }

    struct Slot {
        std::string id;
        std::string path;
    };
    // A new empty file (0600) to write an upload into.
    base::Result<Slot> begin();
    // The upload is whole (`bytes` long) and may be taken.
    void finished(const std::string& id, std::uint64_t bytes);
    // The upload was cut short: its file goes.
    void failed(const std::string& id);

    struct Received {
        std::string path;
        std::uint64_t bytes = 0;
    };
    // The whole upload of that id, forgotten now; none for an unknown id or
    // one still being written.
    std::optional<Received> take(std::string_view id);
    std::size_t pending() const;

private:
    struct Entry {
        std::string path;
        std::uint64_t bytes = 0;
        bool whole = false;
        std::chrono::steady_clock::time_point expires;
    };
    void dropExpired(std::chrono::steady_clock::time_point now);

    const std::string m_folder;
    const std::uint64_t m_maximumBytes;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_entries;
};

} // namespace ui::frontend
