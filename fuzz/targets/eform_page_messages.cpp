// fuzz-deps: corvane_eforms_bridge corvane_eforms_web platform_web
// What a form page posts to the app's bridge is outside input: any of the
// bridge's functions, with any fields. The input's first byte picks the
// function, the rest are fields, one a line: "key=value" (a value starting
// with "#" is a number). Whatever a page posts, it gets at most one reply,
// no file outside the page's folder and the transfer area is read into a
// reply or changed, and nothing may crash.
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
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPreferences.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "web/WebView.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Stands in a file beside the page's folder, so finding this text in a script sent to the page
// shows that a file from outside was read.
constexpr const char* kSecret = "TOP SECRET 7d1c";

// A file that can't be opened reads as empty, so a deleted secret fails the final comparison just
// as a changed one does.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of its statement, so the text is on disk before the next
// step runs.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using PageWebView = fuzz::RecordingWebView;

// Built once and kept for all inputs; only the files are renewed. Raw pointers to defaults and
// environment are handed to the objects declared after them, so keep the member order: members are
// destroyed in reverse.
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
        services.composeMail = [](const corvane::CRBridgeMailDraft&) -> base::Result<void> { return {}; };
        services.scanQRCode = [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
        services.upload = [](const corvane::CRBridgeUpload&, std::function<void(base::Result<void>)> done) {
            done({});
        };
        services.pickTransferFile = [](const std::string&, std::function<void(std::string)> done) { done(""); };
        bridge = std::make_unique<corvane::CRCorvaneBridgeHandlerJS>(services);
        view = std::make_unique<PageWebView>("file://" + (form / "template.html").string());
        bridge->setTrustedFolder(form.string());
        bridge->setWebView(view.get());
        // Asked of the bridge rather than listed here, so a newly exposed function is covered too;
        // the function a given first byte picks may then change.
        names = bridge->exposedFunctionsNames();
    }
    // The page's folder and the transfer area as each input finds them.
    void reset() {
        // Failures are ignored, as the folders don't exist before the first input. remove_all
        // deletes a link itself, not the file it points to.
        std::error_code ec;
        fs::remove_all(form, ec);
        fs::remove_all(transfer, ec);
        write(form / "template.html", "<html></html>");
        write(form / "template.xml", "<Report><Pilot>A</Pilot></Report>");
        write(form / "data.json", "[1,2]");
        write(form / "note.txt", "hi");
        write(transfer / "a.xml", "<a/>");
        write(secret, kSecret);
        // A path that looks inside the page's folder but leads out of it: comparing path text
        // alone would let the secret be read or overwritten.
        fs::create_symlink(secret, form / "link.txt", ec);
    }
    fs::path form, transfer, secret;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<corvane::CRPreferences> preferences;
    std::unique_ptr<corvane::CREnvironmentVars> environment;
    std::unique_ptr<corvane::CRCorvaneBridgeHandlerJS> bridge;
    std::unique_ptr<PageWebView> view;
    std::vector<std::string> names;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Page page;
    if (size < 1 || page.names.empty()) return 0;
    page.reset();
    const std::string name = page.names[data[0] % page.names.size()];
    base::ValueDictionary body;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    // Repeated keys and skipped lines don't count towards the 32. With "a=1\nb", start goes from 0
    // to 4 to 6, past the size of 5, which ends the loop.
    while (start <= text.size() && body.size() < 32) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto equals = line.find('=');
        // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
        if (equals == std::string::npos || equals == 0) continue;
        const std::string value = line.substr(equals + 1);
        if (!value.empty() && value.front() == '#') body[line.substr(0, equals)] = base::Value::integerFromString(value.substr(1));
        else body[line.substr(0, equals)] = value;
    }
    // emplace doesn't replace an existing entry, so an input may set its own promiseId.
    body.emplace("promiseId", "fuzz");
    // Scripts pile up across inputs, so replies are counted from here.
    const std::size_t before = page.view->scripts.size();
    page.bridge->userContentControllerDidReceiveScriptMessage(
        {name, base::Value(std::move(body)), {true, page.view->url(), "null"}});
    // Silence is allowed and costs the full 200 ms. The second run lets an already queued extra
    // reply arrive before the count.
    base::RunLoop::main().runUntil([&] { return page.view->scripts.size() > before; }, 200ms);
    base::RunLoop::main().runUntilIdle();
    if (page.view->scripts.size() > before + 1) std::abort();
    for (std::size_t i = before; i < page.view->scripts.size(); ++i)
        if (page.view->scripts[i].find(kSecret) != std::string::npos) std::abort();
    if (contentOf(page.secret) != kSecret) std::abort();
    // Nothing beside the page's folder, the transfer area and the app's own.
    std::error_code ec;
    // Two parents up from forms/f1 is the bridge root. Only its direct entries are checked, and a
    // listing error ends the loop without failing the input.
    for (fs::directory_iterator it(page.form.parent_path().parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto entry = it->path().filename().string();
        if (entry != "forms" && entry != "Transfer" && entry != "secret.txt" && entry != "container" &&
            entry.rfind("defaults.plist", 0) != 0 && entry.rfind(".defaults.plist", 0) != 0)
            std::abort();
    }
    return 0;
}
