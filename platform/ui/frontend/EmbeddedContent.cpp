/*
 * Carries traffic between the app and the web frames and PDF views that a page shows. Outward,
 * takeFrameMessages gathers what the frames have queued into one JSON array. Inward,
 * handleEmbeddedEvent offers an event to handleFileEvent first, then goes by its type, checks the
 * fields and calls the matching method of the view. A field that fails its check ends as an error
 * in `result`, and the view is not called. No state is kept here between calls.
 */
#include "ui/frontend/EmbeddedContent.h"

#include <cmath>

#include "ui/PDFDocumentView.h"
#include "ui/WebFrameView.h"
#include "ui/frontend/FileUpload.h"
#include "ui/frontend/PageSession.h"

namespace ui::frontend {

namespace {
// Longer messages from a frame are refused: a frame's message is one call
// of the page, not a file.
constexpr size_t kMaxFrameMessageBytes = 128 * 1024;
// Counted in bytes. Titles and the strings of PDF events are cut to this length, while a frame's
// origin beyond it is refused, since a shortened origin would name something else.
constexpr size_t kMaxEmbeddedReportText = 2000;

base::Error embeddedRefusal(int code, std::string what) { return base::Error(PageSession::kErrorDomain, code, std::move(what)); }
} // namespace

// An expired weak pointer locks to null and dynamic_cast of null gives null, so views that are
// gone and views of other kinds drop out in the same test. One frame's messages keep the order
// takeOutgoing gives them; the order between frames is that of the unordered map, so nothing may
// depend on it.
nlohmann::ordered_json takeFrameMessages(const std::unordered_map<std::uint64_t, std::weak_ptr<View>>& shown) {
    auto out = nlohmann::ordered_json::array();
    for (auto& [id, weak] : shown) {
        auto view = weak.lock();
        auto* frame = dynamic_cast<WebFrameView*>(view.get());
        if (!frame || !frame->hasOutgoing()) continue;
        for (auto& text : frame->takeOutgoing()) out.push_back({{"vid", id}, {"data", std::move(text)}});
    }
    return out;
}

// True means the type was recognised, not that the event was accepted: refusals return true too.
// The frame and PDF branches write `result` only to refuse, so the caller must pass in one that
// already stands for success.
bool handleEmbeddedEvent(const std::string& type, const nlohmann::ordered_json& message, View& view,
                         base::Result<void>& result) {
    if (handleFileEvent(type, message, view, result)) return true;
    if (type == "frameMessage") {
        auto* frame = dynamic_cast<WebFrameView*>(&view);
        auto data = message.find("data");
        // The type test must come before the size test, because get_ref throws on a value that is
        // not a string. A message of exactly 131072 bytes still passes.
        if (!frame) result = embeddedRefusal(PageSession::Refused, "the view shows no frame");
        else if (data == message.end() || !data->is_string()) result = embeddedRefusal(PageSession::Malformed, "the frame message has no data");
        else if (data->get_ref<const std::string&>().size() > kMaxFrameMessageBytes)
            result = embeddedRefusal(PageSession::Malformed, "the frame message is too long");
        else frame->receiveFromFrame(data->get<std::string>());
        return true;
    }
    if (type == "frameNavigated") {
        auto* frame = dynamic_cast<WebFrameView*>(&view);
        // Points into `message` instead of copying; null stands for both a missing key and a value
        // that is not a string.
        auto text = [&](const char* key) -> const std::string* {
            auto it = message.find(key);
            return it != message.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
        };
        const std::string* origin = text("origin");
        const std::string* url = text("url");
        const std::string* title = text("title");
        if (!frame)
            result = embeddedRefusal(PageSession::Refused, "the view shows no frame");
        else if (!origin || !url || origin->empty() || url->empty())
            result = embeddedRefusal(PageSession::Malformed, "the frame's navigation names no address");
        else if (origin->size() > kMaxEmbeddedReportText || url->size() > PageSession::kMaxURLBytes)
            result = embeddedRefusal(PageSession::Malformed, "the frame's navigation is too long");
        else
            frame->receiveFrameNavigation(
                {*origin, *url, title ? title->substr(0, kMaxEmbeddedReportText) : std::string()});
        return true;
    }
    if (type == "pdf") {
        auto* pdf = dynamic_cast<PDFDocumentView*>(&view);
        auto event = message.find("event");
        if (!pdf || event == message.end() || !event->is_string()) {
            result = embeddedRefusal(PageSession::Refused, "not a PDF event for a PDF view");
            return true;
        }
        // Only JSON integers count: 3.0 is held as floating point and gives nullopt, just as a
        // missing key does.
        auto number = [&](const char* key) -> std::optional<long long> {
            auto it = message.find(key);
            if (it == message.end() || !it->is_number_integer()) return std::nullopt;
            return it->get<long long>();
        };
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = message.find(key);
            if (it == message.end() || !it->is_string()) return std::nullopt;
            std::string s = it->get<std::string>();
            if (s.size() > kMaxEmbeddedReportText) s.resize(kMaxEmbeddedReportText);
            return s;
        };
        const std::string& kind = event->get_ref<const std::string&>();
        if (kind == "loaded") {
            auto count = number("pageCount");
            // The range is tested while the value is still a long long, so the cast to int cannot
            // change it: 4294967297 is refused rather than arriving as 1.
            if (!count || *count < 0 || *count > 1000000) result = embeddedRefusal(PageSession::Malformed, "no page count");
            else pdf->pageDidLoad(static_cast<int>(*count));
        } else if (kind == "page") {
            auto index = number("page");
            if (!index || *index < 0 || *index > 1000000) result = embeddedRefusal(PageSession::Malformed, "no page");
            else pdf->pageDidShow(static_cast<int>(*index));
        } else if (kind == "chosen") {
            auto index = number("page");
            if (!index || *index < 0 || *index > 1000000) result = embeddedRefusal(PageSession::Malformed, "no page");
            else pdf->pageWasChosen(static_cast<int>(*index));
        } else if (kind == "zoom") {
            auto it = message.find("zoom");
            // Whole numbers such as 2 are taken as well as 1.5; zero and negative zooms are
            // refused.
            if (it == message.end() || !it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0)
                result = embeddedRefusal(PageSession::Malformed, "no zoom");
            else
                pdf->pageDidZoom(it->get<double>());
        } else if (kind == "fit") {
            pdf->pageWantsFit();
        } else if (kind == "error") {
            // An error report without a usable message still reaches the view, with this text in
            // its place.
            pdf->pageDidFail(text("message").value_or("The document could not be shown."));
        } else if (kind == "link") {
            auto url = text("url");
            if (!url) result = embeddedRefusal(PageSession::Malformed, "the link has no address");
            else pdf->linkDidActivate(*url);
        } else {
            result = embeddedRefusal(PageSession::Malformed, "unknown PDF event");
        }
        return true;
    }
    return false;
}

} // namespace ui::frontend
