// fuzz-deps: corvane_eforms_bridge corvane_eforms_web platform_web
// What a form page hands the bridge's mail and upload: recipients, a
// subject and body, attachments named by the page, a file's name or its
// content in Base64, and what the server answers an upload. The input's
// first byte picks mail or upload (bit 0) and whether the composer or the
// server refuses (bit 1); the rest are fields, one a line: "to=<recipient>"
// and "attach=<file>\t<type>" add one each, "error=<text>" is the refusal's
// text, any other "key=value" is a field (a value starting with "#" is a
// number). Whatever the page sends, the composer and the uploader get only
// files of the page's folder (never one through a link), every recipient
// once, and the page exactly one reply with nothing of the refusal's text
// outside its literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordingWebView.h"
#include "ScratchFolder.h"
#include "base/Error.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPreferences.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSecret = "TOP SECRET 7d1c";

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The page's own files, as each input finds them.
const std::vector<std::pair<std::string, std::string>> kFormFiles = {
    {"template.html", "<html></html>"},
    {"template.xml", "<Report><Pilot>A</Pilot></Report>"},
    {"data.json", "[1,2]"},
    {"attachments/photo.jpg", std::string("\xff\xd8\xff\xe0 photo", 10)},
};

bool isFormFile(const base::Data& bytes) {
    const std::string read(bytes.begin(), bytes.end());
    for (const auto& [name, text] : kFormFiles)
        if (read == text) return true;
    return false;
}

bool holdsSecret(const base::Data& bytes) {
    return std::string(bytes.begin(), bytes.end()).find(kSecret) != std::string::npos;
}

struct Page {
    Page() {
        const fs::path root = fuzz::scratchFolder() / "bridge";
        form = root / "forms" / "f1";
        transfer = root / "Transfer";
        secret = root / "secret.txt";
        defaults = std::make_unique<base::UserDefaults>((root / "defaults.plist").string());
        const corvane::CRContainerPaths paths((root / "container").string());
        preferences = std::make_unique<corvane::CRPreferences>(defaults.get(), paths, paths.openKeychain());
        environment = std::make_unique<corvane::CREnvironmentVars>(*preferences, paths);
        corvane::CRBridgeServices services;
        services.documentsFolder = transfer.string();
        services.weatherTilesFolder = "/tiles";
        services.environment = environment.get();
        services.composeMail = [this](const corvane::CRBridgeMailDraft& draft) -> base::Result<void> {
            drafts.push_back(draft);
            if (refuse) return base::Error("MailComposer", 1, refusal);
            return {};
        };
        services.scanQRCode = [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
        services.upload = [this](const corvane::CRBridgeUpload& upload, std::function<void(base::Result<void>)> done) {
            uploads.push_back(upload);
            if (refuse)
                done(base::Error("FileUploadError", -2, refusal));
            else
                done({});
        };
        services.pickTransferFile = [](const std::string&, std::function<void(std::string)> done) { done(""); };
        bridge = std::make_unique<corvane::CRCorvaneBridgeHandlerJS>(services);
        view = std::make_unique<fuzz::RecordingWebView>("file://" + (form / "template.html").string());
        bridge->setTrustedFolder(form.string());
        bridge->setWebView(view.get());
    }
    void reset() {
        std::error_code ec;
        fs::remove_all(form, ec);
        fs::remove_all(transfer, ec);
        for (const auto& [name, text] : kFormFiles) write(form / name, text);
        write(transfer / "a.xml", "<a/>");
        write(secret, kSecret);
        fs::create_symlink(secret, form / "link.txt", ec);
        fs::create_directory_symlink(secret.parent_path(), form / "up", ec);
        drafts.clear();
        uploads.clear();
    }
    fs::path form, transfer, secret;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<corvane::CRPreferences> preferences;
    std::unique_ptr<corvane::CREnvironmentVars> environment;
    std::unique_ptr<corvane::CRCorvaneBridgeHandlerJS> bridge;
    std::unique_ptr<fuzz::RecordingWebView> view;
    std::vector<corvane::CRBridgeMailDraft> drafts;
    std::vector<corvane::CRBridgeUpload> uploads;
    bool refuse = false;
    std::string refusal;
};

// The text of the error literal of "resolvePromise(id,null, false, '<text>');".
std::optional<std::string> errorLiteral(const std::string& reply, const std::string& opening) {
    const auto at = reply.find(opening);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + opening.size();
    const auto end = reply.find('\'', start);
    if (end == std::string::npos || reply.compare(end, std::string::npos, "');") != 0) std::abort();
    return reply.substr(start, end - start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Page page;
    if (size < 1) return 0;
    page.reset();
    const bool mail = (data[0] & 1) == 0;
    page.refuse = (data[0] & 2) != 0;
    page.refusal = "refused";

    base::ValueDictionary body;
    base::ValueArray recipients;
    base::ValueDictionary attachments;
    std::size_t recipientCount = 0;
    bool sendsContent = false;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    for (int lines = 0; start <= text.size() && lines < 64; ++lines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "to") {
            recipients.push_back(base::Value(value));
            ++recipientCount;
        } else if (key == "attach") {
            const auto tab = value.find('\t');
            attachments[value.substr(0, tab)] =
                tab == std::string::npos ? base::Value() : base::Value(value.substr(tab + 1));
        } else if (key == "error") {
            page.refusal = value;
        } else if (key == "content" && !value.empty() && value.front() != '#') {
            sendsContent = true;
            body[key] = value;
        } else if (!value.empty() && value.front() == '#') {
            body[key] = base::Value::integerFromString(value.substr(1));
        } else {
            body[key] = value;
        }
    }
    if (!recipients.empty()) body["recipients"] = base::Value(std::move(recipients));
    if (!attachments.empty()) body["attachments"] = base::Value(attachments);
    body["promiseId"] = "fuzz";

    const std::string name = mail ? "composeEmail" : "uploadFile";
    page.bridge->userContentControllerDidReceiveScriptMessage(
        {name, base::Value(std::move(body)), {true, page.view->url(), "null"}});
    base::RunLoop::main().runUntil([&] { return !page.view->scripts.empty(); }, 200ms);
    base::RunLoop::main().runUntilIdle();

    // One reply, and the refusal's text stays inside its literal.
    if (page.view->scripts.size() != 1) std::abort();
    const std::string& reply = page.view->scripts.front();
    if (reply.rfind("resolvePromise(\"fuzz\",", 0) != 0 || reply.find('\n') != std::string::npos ||
        reply.find(kSecret) != std::string::npos)
        std::abort();
    page.view->scripts.clear();

    if (mail) {
        if (page.drafts.size() > 1 || !page.uploads.empty()) std::abort();
        if (page.drafts.empty()) return 0;
        const auto& draft = page.drafts.front();
        if (draft.to.size() + draft.cc.size() + draft.bcc.size() != recipientCount) std::abort();
        if (draft.attachments.size() != attachments.size()) std::abort();
        for (const auto& attachment : draft.attachments)
            if (!isFormFile(attachment.bytes) || holdsSecret(attachment.bytes) || attachment.mimeType.empty())
                std::abort();
    } else {
        if (page.uploads.size() > 1 || !page.drafts.empty()) std::abort();
        if (page.uploads.empty()) return 0;
        const auto& upload = page.uploads.front();
        if (upload.bytes.empty() || holdsSecret(upload.bytes)) std::abort();
        // A file named, not sent: one of the page's own.
        if (!sendsContent && !isFormFile(upload.bytes)) std::abort();
        if (page.refuse) {
            // The server's text reaches the page only as letters, digits and "_".
            auto said = errorLiteral(reply, "'Could not upload file: ");
            if (!said) std::abort();
            for (char ch : *said)
                if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
                    std::abort();
        }
    }
    return 0;
}
