// The environment variables intake: the stored environmentVars.json (second
// generation) and environmentVars.plist (classic) as synchronisers write them,
// values that pages hand over as JSON text, and app links' queries, each
// written out again as JSON and through a JSONPath expression. The first byte
// picks the way in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CRPreferences.h"
#include "ScratchFolder.h"

using corvane::CRContainerPaths;
using corvane::CREnvironmentVars;
using corvane::CRPathUtilities;
using corvane::CRPreferences;

namespace {

// The preferences are built on raw pointers to the defaults, so the defaults are declared first:
// members are destroyed in reverse order, and the preferences go before what they point to.
// Holding the defaults by unique_ptr also keeps their addresses unchanged when the struct is
// moved.
struct Setup {
    CRContainerPaths paths;
    std::unique_ptr<base::UserDefaults> classicDefaults;
    std::unique_ptr<base::UserDefaults> secondDefaults;
    std::unique_ptr<CRPreferences> classic;
    std::unique_ptr<CRPreferences> second;
};

// Built on the first input and then shared by all later ones in the process, so the files and
// preferences outlive a single run.
Setup& setup() {
    static Setup s = [] {
        Setup made;
        const std::string folder = fuzz::scratchFolder().string();
        const std::filesystem::path root(folder);
        std::filesystem::create_directories(root / "bundle");
        made.classicDefaults = std::make_unique<base::UserDefaults>(root / "classic.plist");
        made.secondDefaults = std::make_unique<base::UserDefaults>(root / "second.plist");
        made.paths = CRContainerPaths((root / "container").string(), (root / "bundle").string());
        const auto keychain = made.paths.openKeychain();
        made.classic = std::make_unique<CRPreferences>(made.classicDefaults.get(), made.paths, keychain);
        made.second = std::make_unique<CRPreferences>(made.secondDefaults.get(), made.paths, keychain);
        // Apart from their separate plist files, this switch is the one difference between the two
        // preferences; mode 0 works with this one, modes 1 to 3 with the classic one.
        made.second->setIsOAuthEnabled(true);
        return made;
    }();
    return s;
}

// Truncates, so a shorter input leaves no tail of the previous one behind.
void writeFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "a=b&c=d" into a query dictionary.
std::map<std::string, std::string> queryOf(std::string_view text) {
    std::map<std::string, std::string> query;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        auto eq = pair.find('=');
        // Splits at the first '=' only: "a=b=c&d" gives a -> "b=c" and d -> "". A repeated key
        // keeps its last value, and nothing is percent-decoded.
        query[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) {
            break;
        }
        // A trailing '&' leaves the text empty here and ends the loop, while a leading or doubled
        // '&' stores an empty key.
        text.remove_prefix(amp + 1);
    }
    return query;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Setup& s = setup();
    const uint8_t mode = data[0] % 4;
    // A one-byte input gives an empty view, so each mode also runs with no content.
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    CREnvironmentVars vars(mode == 0 ? *s.second : *s.classic, s.paths);
    switch (mode) {
    case 0: writeFile(s.paths.corvaneEnvironmentVarsJSONFilePath(), input); break;
    case 1: writeFile(s.paths.corvaneEnvironmentVarsPlistFilePath(), input); break;
    case 2: (void)vars.saveEnvironmentValueForEnvironmentPath(std::string(input), "page"); break;
    default: {
        // Mode 3 splits at the first '?': "a/b?x=1&y" passes the path "a/b" with x -> "1" and y ->
        // "". Without a '?', substr takes the whole input as the path and the query is empty.
        auto question = input.find('?');
        vars.openResourceWithQueryDictionary(
            std::string(input.substr(0, question)),
            question == std::string_view::npos ? std::map<std::string, std::string>{} : queryOf(input.substr(question + 1)));
    }
    }
    (void)vars.tlc();
    (void)vars.environmentValueForDictionaryPath("User/TLC");
    (void)vars.jsonStringForEnvironmentVarsWithPath("");
    (void)vars.jsonStringForEnvironmentVarsWithPath("$..*");
    // Comes after the reads, which need the input's values; the setup is shared with the next
    // input.
    vars.resetEnvironmentVars();
    return 0;
}
