/*
 * Builds the operator's system files: two archives assembled in memory as lists of named entries,
 * and one plain style sheet. writeSystemFiles runs the builders in turn and stops at the first
 * error, leaving the earlier files in place. Results travel back as base::Result, so the caller
 * gets the reason of a failure.
 */
#include "SystemFileFixtures.h"

#include <fstream>
#include <vector>

#include "base/PropertyList.h"
#include "base/Value.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane::fixtures {

namespace {

// A valid 1x1 PNG; the colour byte varies, so that tiles differ.
std::string tinyPNG(unsigned char shade) {
    // The image bytes are the same for every shade; only the text appended below differs.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00,
        0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x08, 0x1D, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
        0xCF, 0xC8, 0x35, 0xE5, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string bytes(reinterpret_cast<const char*>(png), sizeof png);
    // A trailing comment after IEND keeps the image readable and the bytes distinct.
    bytes += "tile-" + std::to_string(shade);
    return bytes;
}

// A failure to make the folder is not reported by itself: the stream then cannot open, and the
// check after writing returns the error.
base::Result<void> writeText(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return base::Error("SystemFileFixtures", 1, "could not write " + path.string());
    return {};
}

} // namespace

std::map<std::string, std::string> sampleConfiguration() {
    return {
        {"MasterUserTitle", "Captain"}, {"NonMasterUserTitle", "First Officer"}, {"ForceFailoverTitle", "Take over"}};
}

base::Result<void> writeAssetsPackage(const fs::path& archive, const std::map<std::string, std::string>& configuration,
                                      bool withTopFolder) {
    base::ValueDictionary dictionary;
    for (const auto& [key, value] : configuration) dictionary[key] = base::Value(value);
    auto plist = base::PropertyList::write(base::Value(dictionary), base::PropertyListFormat::Xml);
    // Returns before any folder or archive is made, so a failed conversion leaves the disk
    // untouched.
    if (!plist.ok()) return plist.error();
    const std::string top = withTopFolder ? "assets/" : "";
    // The parameter `archive` does not get in the way of the namespace of that name, because a
    // lookup before "::" passes over variables.
    std::vector<archive::ArchiveEntry> entries;
    entries.push_back({top + "configuration/configuration.plist", std::string(plist->begin(), plist->end())});
    entries.push_back({top + "appimages/logo.png", tinyPNG(1)});
    entries.push_back({top + "appimages/splash.png", tinyPNG(2)});
    entries.push_back({top + "htmlzip/corvane.css", "body { font-family: sans-serif; }\n"});
    std::error_code ec;
    fs::create_directories(archive.parent_path(), ec);
    return archive::writeArchive(archive, entries);
}

base::Result<void> writeWeatherTileSet(const fs::path& archive, std::size_t tiles, bool withTopFolder) {
    const std::string top = withTopFolder ? archive.stem().string() + "/" : "";
    std::vector<archive::ArchiveEntry> entries;
    // Fills 16 columns row by row: tile 17 becomes "4/1/1.png", and the 32 tiles of
    // writeSystemFiles give rows 0 and 1. The shade is one byte, so from tile 256 on the pictures
    // repeat those of tile 0 onwards.
    for (std::size_t i = 0; i < tiles; ++i)
        entries.push_back({top + "4/" + std::to_string(i % 16) + "/" + std::to_string(i / 16) + ".png",
                           tinyPNG(static_cast<unsigned char>(i))});
    // The archive's stem goes into the JSON unescaped, so it must hold no quotes or backslashes.
    entries.push_back(
        {top + "tileset.json", "{\"name\":\"" + archive.stem().string() + "\",\"minZoom\":4,\"maxZoom\":4}"});
    std::error_code ec;
    fs::create_directories(archive.parent_path(), ec);
    return archive::writeArchive(archive, entries);
}

base::Result<void> writeSystemFiles(const fs::path& content, std::size_t seed) {
    const fs::path folder = content / kSystemFilesFolder;
    if (auto made = writeAssetsPackage(folder / "Assets" / "assets.zip", sampleConfiguration()); !made.ok())
        return made;
    if (auto made = writeWeatherTileSet(folder / "WeatherTileSet" / "EuropeWeather.zip", 32); !made.ok()) return made;
    // The seed changes only this style sheet; the entries of both archives are the same for every
    // seed.
    return writeText(folder / "Style" / "corvane.css",
                     "/* operator style " + std::to_string(seed) + " */\n.corvane-header { color: #004080; }\n");
}

} // namespace corvane::fixtures
