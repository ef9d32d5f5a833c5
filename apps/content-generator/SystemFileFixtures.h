#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "base/Result.h"

namespace corvane::fixtures {

// The operator's system files as the sample server serves them: one folder
// per server type under "<content>/systemfiles", each file a system file of
// that type (see SystemFileService).
inline constexpr const char* kSystemFilesFolder = "systemfiles";

// The configuration the generated asset package carries: settings keys of
// the managed configuration's key set.
std::map<std::string, std::string> sampleConfiguration();

// An asset package: "configuration/configuration.plist" with `configuration`,
// two app images and an HTML-zip style sheet, below a top folder "assets"
// when `withTopFolder`.
base::Result<void> writeAssetsPackage(const std::filesystem::path& archive,
                                      const std::map<std::string, std::string>& configuration,
                                      bool withTopFolder = true);
// A weather tile set of `tiles` small tiles ("<z>/<x>/<y>.png"), below a top
// folder named after the archive when `withTopFolder`.
base::Result<void> writeWeatherTileSet(const std::filesystem::path& archive, std::size_t tiles,
                                       bool withTopFolder = true);
// Writes "<content>/systemfiles": "Assets/assets.zip",
// "WeatherTileSet/EuropeWeather.zip" and "Style/corvane.css".
base::Result<void> writeSystemFiles(const std::filesystem::path& content, std::size_t seed);

} // namespace corvane::fixtures
