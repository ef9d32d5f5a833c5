#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace corvane::fixtures {

// Writes the weblink service's folder "<out>/weblinks" for the sample server
// (see its WeblinkService): "weblinks.json" with `count` links in the
// categories "Sync Links", "0 Internal" and "1 Public" (the first one the
// home tab, every fifth internal one carrying environment placeholders in its
// query, some opening in a popup or the browser, one "test" link that only
// testing mode sees, one title holding HTML, one address with "javascript:"),
// and "apps.json", a catalogue with policies, in-house, recommended, app
// links and installed items. Addresses of the sample server's own pages are
// written with "{server}", which the server fills in. Answers false when a
// file could not be written.
bool writeWeblinks(const std::filesystem::path& out, std::size_t count);

// The title and comment of link `index` (0-based), for tests that look one up.
std::string weblinkTitle(std::size_t index);
std::string weblinkComment(std::size_t index);

} // namespace corvane::fixtures
