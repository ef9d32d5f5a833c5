/*
 * Hands files that the user chose on the page to a FileInputView, by two routes. handleFileEvent
 * decodes a file carried as Base64 inside the event itself, while handleUploadedFileEvent looks up
 * a file that PageUploads already received and passes on its path. Both check the view and the
 * fields before touching the contents, and report a refusal as an error.
 */
#include "ui/frontend/FileUpload.h"

#include <filesystem>

#include "base/Base64.h"
#include "ui/FileInputView.h"
#include "ui/frontend/PageSession.h"
#include "ui/frontend/PageUploads.h"

namespace ui::frontend {

namespace {
// Measured in bytes, not characters: 128 letters "é" in UTF-8 make 256 and are refused.
constexpr size_t kMaxFileNameBytes = 255;

base::Error fileRefusal(int code, std::string what) { return base::Error(PageSession::kErrorDomain, code, std::move(what)); }
} // namespace

bool handleFileEvent(const std::string& type, const nlohmann::ordered_json& message, View& view,
                     base::Result<void>& result) {
    // `result` stays untouched here, so the caller can go on to try its other events with it.
    if (type != "file") return false;
    auto* input = dynamic_cast<FileInputView*>(&view);
    auto name = message.find("name");
    auto data = message.find("data");
    if (!input) {
        result = fileRefusal(PageSession::Refused, "the view takes no file");
    } else if (name == message.end() || !name->is_string() || data == message.end() || !data->is_string()) {
        result = fileRefusal(PageSession::Malformed, "the file event has no name or data");
    } else if (name->get_ref<const std::string&>().size() > kMaxFileNameBytes) {
        // `bytes`, declared in the next condition, stays in scope for the branches after it, so
        // the decoded data outlives the view handed to receiveFile.
        result = fileRefusal(PageSession::Malformed, "the file's name is too long");
    } else if (auto bytes = base::Base64::decode(data->get_ref<const std::string&>()); !bytes) {
        result = fileRefusal(PageSession::Malformed, "the file's data is not Base64");
    } else if (!input->receiveFile(name->get<std::string>(), base::ByteView(bytes->data(), bytes->size()))) {
        result = fileRefusal(PageSession::Refused, "the file input refused the file (disabled, or too large)");
    } else {
        result = {};
    }
    return true;
}

base::Result<void> handleUploadedFileEvent(const nlohmann::ordered_json& message, View& view, PageUploads* uploads) {
    auto* input = dynamic_cast<FileInputView*>(&view);
    auto name = message.find("name");
    auto id = message.find("upload");
    if (!input) return fileRefusal(PageSession::Refused, "the view takes no file");
    if (name == message.end() || !name->is_string() || id == message.end() || !id->is_string())
        return fileRefusal(PageSession::Malformed, "the upload event has no name or upload");
    if (name->get_ref<const std::string&>().size() > kMaxFileNameBytes)
        return fileRefusal(PageSession::Malformed, "the file's name is too long");
    // Taken only after the checks above, so a malformed event does not use up the upload. Without
    // a PageUploads, each id counts as unknown.
    auto received = uploads ? uploads->take(id->get_ref<const std::string&>()) : std::nullopt;
    if (!received) return fileRefusal(PageSession::Refused, "no such upload");
    if (!input->receiveUpload(name->get<std::string>(), received->path, received->bytes)) {
        // The error_code overload keeps a failed removal from throwing; the refusal is reported
        // either way.
        std::error_code ec;
        std::filesystem::remove(received->path, ec);
        return fileRefusal(PageSession::Refused, "the file input refused the file (disabled, or too large)");
    }
    return {};
}

} // namespace ui::frontend
