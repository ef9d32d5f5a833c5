#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ui/FileDownloads.h"

namespace ui::frontend {

// The files the app offered a page to save. Each offer gets a path of its
// own, "/download/<32 random hex digits>", which only the page that draws
// the window is told (over its socket). The page's origin serves it once,
// with the page's token, as an attachment under the offered name, and then
// forgets it; an offer not fetched within kLifetime goes too.
//
// offerDownload and setAnnouncer on the main thread; take on any (the
// server's network thread).
class PageDownloads : public FileDownloads {
public:
    static constexpr const char* kErrorDomain = "ui.frontend.downloads";
    enum Code { NoPage = 1, BadName = 2, Unreadable = 3, TooMany = 4 };
    static constexpr auto kLifetime = std::chrono::minutes(2);
    // Offers waiting at once; a further one is refused until one is fetched or expires.
    static constexpr std::size_t kMaxPending = 32;
    static constexpr std::string_view kPathPrefix = "/download/";

    // Sends `message` to the page that draws `window`; false when no page does.
    using Announcer = std::function<bool(const Window& window, const std::string& message)>;
    // The front end sets it while it runs (and clears it when it ends).
    void setAnnouncer(Announcer announcer);

    base::Result<void> offerDownload(const Window& window, const std::string& path,
                                     const std::string& fileName) override;

    struct Offer {
        std::string path;
        std::string fileName;
    };
    // The offer at `urlPath` ("/download/..."), forgotten now: a second fetch finds none.
    std::optional<Offer> take(std::string_view urlPath);
    std::size_t pending() const;

    // The Content-Disposition that saves a body as `fileName`: the name
    // itself in quotes (any character a quoted string cannot hold, or that
    // is not ASCII, as "_") and the exact name in UTF-8 beside it.
    static std::string contentDisposition(const std::string& fileName);

private:
    struct Pending {
        Offer offer;
        std::chrono::steady_clock::time_point expires;
    };
    void dropExpired(std::chrono::steady_clock::time_point now);

    Announcer m_announcer;
    mutable std::mutex m_mutex;
    std::map<std::string, Pending, std::less<>> m_offers;
};

} // namespace ui::frontend
