#pragma once

#include <cstddef>
#include <filesystem>

namespace contentgenerator {

// Writes the briefing service's folder "<out>/briefings" for the sample
// server: two briefing definitions (each an older "prod" and a newer "test"
// version; the packages hold their "mapping.xml"), `count` briefings with an
// ARINC 633 full package each and every third also a newer update package,
// packed by the app's own packing code, in the states "created" and
// "activated", and the replies "definitions.json" and "briefings.json" with
// each package's MD5 and size. Answers the process's exit code.
int writeBriefings(const std::filesystem::path& out, std::size_t count, unsigned seed);

} // namespace contentgenerator
