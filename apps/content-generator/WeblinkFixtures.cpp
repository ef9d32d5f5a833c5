/*
 * Generates a weblink list and an app catalogue as two JSON files. Links are derived from their
 * index alone: the remainder by three picks the category, and further remainders pick the address
 * and the way the link opens. Later steps in the loop overwrite what earlier ones set, so their
 * order matters. The link list is written first, and if that fails the app catalogue is not
 * written.
 */
#include "WeblinkFixtures.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace corvane::fixtures {

namespace {

using json = nlohmann::json;

// Writes beside the target and renames at the end, so a failure while writing leaves an existing
// file as it was. The inner block closes the stream, which flushes it, before the rename; a failed
// attempt can leave the ".part" file behind.
bool writeJSON(const std::filesystem::path& path, const json& value) {
    const std::filesystem::path partial = path.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << value.dump(2);
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

const char* const kCategories[] = {"Sync Links", "0 Internal", "1 Public"};
const char* const kTopics[] = {"Roster", "Weather", "Crew portal", "Fuel", "NOTAM", "Training", "Duty time", "Hotel"};

} // namespace

// Topics repeat after eight titles but the number does not: index 0 is "Roster 1" and index 8
// "Roster 9". For index 1 writeWeblinks stores "Crew home" instead, so a lookup by this title does
// not find that link.
std::string weblinkTitle(std::size_t index) {
    return std::string(kTopics[index % std::size(kTopics)]) + " " + std::to_string(index + 1);
}

std::string weblinkComment(std::size_t index) {
    // Each comment holds a word no title holds, for the full-text search.
    return "Station page " + std::to_string(index + 1) + " reference qz" + std::to_string(index + 1);
}

bool writeWeblinks(const std::filesystem::path& out, std::size_t count) {
    const auto folder = out / "weblinks";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    json links = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string category = kCategories[i % std::size(kCategories)];
        json link = {{"guid", "wl-" + std::to_string(i + 1)},
                     {"title", weblinkTitle(i)},
                     {"category", category},
                     {"description", weblinkComment(i)},
                     {"state", "prod"}};
        std::string url = "{server}/weblinks-pages/query?link=" + std::to_string(i + 1);
        // Both conditions meet at indexes 1, 16, 31 and so on. The address replacements below
        // concern the other two categories, so the placeholders survive.
        if (category == "0 Internal" && i % 5 == 1) url += "&tlc=@(User/TLC)&device=@(CorvaneAppEnvironment/DeviceName)";
        link["url"] = url;
        // Internal links open in the app, every seventh public one in a
        // popup, the other public ones in the browser.
        const bool internal = category != "1 Public";
        // "Sync Links" count as internal here too.
        link["open_internal"] = internal;
        // Public links have indexes 2, 5, 8 and so on, so the popup falls on 2, 23, 44: one in 21
        // of all links.
        link["open_in"] = internal ? "CorvaneApp" : (i % 7 == 2 ? "Popup" : "Browser");
        if (link["open_in"] == "Popup") link["url"] = "{server}/weblinks-pages/popup?link=" + std::to_string(i + 1);
        // Replaces the query address set above with the sign-in page.
        if (category == "Sync Links") {
            link["auto_sign_on"] = true;
            link["url"] = "{server}/testpages/basic/signin?link=" + std::to_string(i + 1);
        }
        // Index 1 is the first "0 Internal" link, so a list of one link has no home tab. The flag
        // is the text "True", not a boolean like `auto_sign_on`.
        if (i == 1) {
            link["home_tab"] = "True";
            link["title"] = "Crew home";
        }
        links.push_back(std::move(link));
    }
    // These come on top of `count`, so asking for 3 links writes 6. Their ids stand outside the
    // numbered series and they carry no "open_in" key.
    if (count >= 3) {
        links.push_back({{"guid", "wl-test-only"}, {"title", "Test portal"}, {"url", "{server}/weblinks-pages/query?test=1"},
                         {"category", "0 Internal"}, {"description", "Seen in testing mode"}, {"open_internal", true},
                         {"state", "test"}});
        links.push_back({{"guid", "wl-html-title"}, {"title", "<b>Bold</b> & <script>alert(1)</script>"},
                         {"url", "{server}/weblinks-pages/query?html=1"}, {"category", "1 Public"},
                         {"description", "A title with markup"}, {"open_internal", true}, {"state", "prod"}});
        links.push_back({{"guid", "wl-javascript"}, {"title", "Script link"}, {"url", "javascript:alert(1)"},
                         {"category", "1 Public"}, {"description", "Never opened"}, {"open_internal", true},
                         {"state", "prod"}});
    }
    // The double braces make an object with the single key "weblinks", because the inner pair
    // starts with a string.
    if (!writeJSON(folder / "weblinks.json", json{{"weblinks", links}})) return false;

    // Every section of the apps screen: app links, policies, in-house,
    // recommended and installed items.
    json apps = json::array();
    struct App {
        const char* title;
        const char* type;
        const char* link;
        bool installed;
    };
    const App kApps[] = {
        {"Operator portal", "App Link", "https://portal.example/", false},
        {"Device policy", "Policy", "https://mdm.example/policy/1", false},
        {"Security policy", "Policy", "https://mdm.example/policy/2", false},
        {"Crew roster", "In House", "https://apps.example/install/roster", false},
        {"Load sheet", "In House", "https://apps.example/install/loadsheet", false},
        {"Weather radar", "Recommended", "https://store.example/app/radar", false},
        {"Chart viewer", "Recommended", "https://store.example/app/charts", false},
        {"Flight log", "In House", "https://apps.example/install/flightlog", true},
    };
    std::size_t n = 0;
    for (const auto& app : kApps) {
        ++n;
        json entry = {{"entry_id", "app-" + std::to_string(n)},
                      {"title", app.title},
                      {"type", app.type},
                      {"link", app.link},
                      {"icon", "icon" + std::to_string(n) + ".png"},
                      {"revision", "1"},
                      {"bundle_version", "1.0." + std::to_string(n)},
                      {"comment", std::string("About ") + app.title},
                      {"app_id", "com.example.app" + std::to_string(n)},
                      {"update_name", app.title},
                      {"update_runtime", "1"},
                      {"modified", "2026-01-01T08:00:00"}};
        // Items that are not installed lack this key altogether, rather than holding an empty
        // date.
        if (app.installed) entry["install_date"] = "2026-01-02T10:00:00+02:00";
        apps.push_back(std::move(entry));
    }
    // The catalogue does not depend on `count`; it is the same even for 0 links.
    return writeJSON(folder / "apps.json", json{{"apps", apps}});
}

} // namespace corvane::fixtures
