// Rendering a 5 MB OFP section into its page with the section's style sheet,
// as the open briefing does (the app's XSLT: no network, no DTD, no entity
// substitution, includes only from the package folder, the page written to a
// temporary file and renamed), against `xsltproc` doing the same
// transformation of the same files, the two taking turns pair by pair.
//
//   bench_briefing_xslt [megabytes, default 5] [pairs, default 7]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "SideBySide.h"
#include "viewers/formats/CRXSLT.h"

namespace {

namespace fs = std::filesystem;

// An OFP of waypoint legs with their fuel, times and winds, until `bytes`.
void writeOFP(const fs::path& path, std::size_t bytes) {
    // Binary mode keeps the bytes as written, so the declared UTF-8 text and the size count below
    // match what reaches the disk.
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Section name=\"Flight Plan\"><Document id=\"ofp1\" "
           "title=\"Operational Flight Plan\"><OFP flight=\"XY1000\" from=\"EDDF\" to=\"LEMD\">";
    // Counts only the rows, not the opening and closing tags. The loop stops after the first row
    // that reaches the limit, so the file ends slightly larger than `bytes`.
    std::size_t written = 0;
    for (std::size_t leg = 0; written < bytes; ++leg) {
        // Each value is derived from the leg number, so two runs of the same size write the same
        // file. Leg 1000 becomes WP3 with fuel 89000 and 79000, time 16:40 and wind 280 at 20. The
        // remainders stay below the numbers they are subtracted from, so the unsigned fuel values
        // cannot wrap.
        std::string row = "<Waypoint seq=\"" + std::to_string(leg) + "\" name=\"WP" + std::to_string(leg % 997) +
                          "\"><Fuel planned=\"" + std::to_string(90000 - leg % 80000) + "\" remaining=\"" +
                          std::to_string(80000 - leg % 70000) + "\"/><Time eta=\"" + std::to_string(leg % 24) + ":" +
                          std::to_string(leg % 60) + "\"/><Wind dir=\"" + std::to_string(leg % 360) + "\" speed=\"" +
                          std::to_string(leg % 140) + "\">tailwind component expected along the airway</Wind></Waypoint>";
        out << row;
        written += row.size();
    }
    out << "</OFP></Document></Section>\n";
}

// The root template writes the page and hands over to OFP, which writes one table row per
// Waypoint. Each row takes several attribute lookups, a modulo and a concat: leg 1000 gets class
// leg0 and a wind cell starting with 280/20.
constexpr const char* kStyleSheet = R"xsl(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html><head><title><xsl:value-of select="Section/@name"/></title></head>
    <body><h1 class="strheadline"><a name="{Section/Document/@id}"><xsl:value-of select="Section/Document/@title"/></a></h1>
      <xsl:apply-templates select="Section/Document/OFP"/></body></html>
  </xsl:template>
  <xsl:template match="OFP">
    <p><xsl:value-of select="@flight"/>: <xsl:value-of select="@from"/> - <xsl:value-of select="@to"/></p>
    <table><tr><th>#</th><th>Waypoint</th><th>Fuel</th><th>Remaining</th><th>ETA</th><th>Wind</th></tr>
      <xsl:apply-templates select="Waypoint"/></table>
  </xsl:template>
  <xsl:template match="Waypoint">
    <tr class="{concat('leg', @seq mod 2)}"><td><xsl:value-of select="@seq"/></td><td><xsl:value-of select="@name"/></td>
      <td><xsl:value-of select="Fuel/@planned"/></td><td><xsl:value-of select="Fuel/@remaining"/></td>
      <td><xsl:value-of select="Time/@eta"/></td>
      <td><xsl:value-of select="concat(Wind/@dir, '/', Wind/@speed, ' ', Wind)"/></td></tr>
  </xsl:template>
</xsl:stylesheet>
)xsl";

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so the section always has rows.
    const std::size_t megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Fewer than five pairs are raised to five, so the medians never rest on one or two runs.
    const int pairs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;
    if (std::system("xsltproc --version > /dev/null 2>&1") != 0) {
        std::fprintf(stderr, "xsltproc is not installed\n");
        return 1;
    }
    const fs::path scratch = fs::temp_directory_path() / ("corvane-bench-xslt-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const fs::path xml = scratch / "ofp.xml", sheet = scratch / "ofp.xsl";
    // Megabytes are decimal here, matching the division by 1e6 in the printed sizes.
    writeOFP(xml, megabytes * 1000 * 1000);
    // The temporary stream closes at the end of this statement, so the sheet is fully on disk
    // before either side reads it.
    std::ofstream(sheet) << kStyleSheet;
    std::printf("OFP section: %.1f MB\n", double(fs::file_size(xml)) / 1e6);

    const fs::path oursPage = scratch / "ours.html", theirsPage = scratch / "theirs.html";
    const std::string command = "xsltproc --nonet --novalid -o '" + theirsPage.string() + "' '" + sheet.string() +
                                "' '" + xml.string() + "'";
    // Both callbacks set this by reference. It is read once after all the pairs, so one failure
    // discards the whole measurement.
    bool failed = false;
    auto pairsRun = bench::interleaveWork(
        pairs,
        [&] {
            if (std::system(command.c_str()) != 0) failed = true;
        },
        [&] {
            corvane::CRXSLT transformation(xml.string(), sheet.string(), oursPage.string(), scratch.string());
            if (!transformation.transform().ok()) failed = true;
        });
    // Checked before the sizes are read, because file_size throws if a page was not written.
    if (failed) {
        std::fprintf(stderr, "a transformation failed\n");
        return 1;
    }
    std::printf("page: ours %.1f MB, xsltproc %.1f MB\n", double(fs::file_size(oursPage)) / 1e6,
                double(fs::file_size(theirsPage)) / 1e6);
    std::printf("render %zu MB OFP section: xsltproc %.1f ms, ours %.1f ms: %.2fx (aim: at most 1.30x)\n", megabytes,
                pairsRun.referenceMedian() * 1000, pairsRun.oursMedian() * 1000, pairsRun.timeRatio());
    std::error_code ec;
    // With the error code, a failed cleanup does not throw and the result stands.
    fs::remove_all(scratch, ec);
    return 0;
}
