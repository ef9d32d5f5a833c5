/*
 * Fills a folder with briefing sample data: zipped definitions and packages, and the JSON lists
 * that describe them. writeBriefings drives the rest. For each briefing it derives a Flight from
 * the running number and the seed, and for each version packVersion lays out an eff folder in a
 * scratch directory, packs it and reads the result back for its hash and size. Those figures go
 * into the JSON, so the lists are written last, once the packages exist. Ids, dates and flights
 * come from the arguments alone, with no clock or random source, so a rerun gives the same ones.
 */
#include "BriefingFixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PdfWriter.h"
#include "base/XMLWriter.h"
#include "briefings/model/BriefingPackage.h"
#include "sec/Digest.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace contentgenerator {

namespace {

using json = nlohmann::json;

// Used for the name that mappingXML gets as an argument. effXML and ofpXML insert their values
// raw, which works as long as flight numbers, airports, times and chart titles hold no markup
// characters.
std::string esc(const std::string& text) { return base::XMLWriter::escapeText(text); }

// Builds a 36-character id from its arguments alone. The kind's character code sits in the fourth
// group and keeps ids of different kinds apart when n is the same: uuid('d', 1, 0) is
// 00000001-0000-4000-8064-000000001f00, as 'd' is hex 64 and 7919 + 17 is hex 1f00. Only the low
// 16 bits of the seed count, so seeds 1 and 65537 give equal ids.
std::string uuid(char kind, std::size_t n, unsigned seed) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%08zx-%04x-4000-8%03x-%012zx", n, seed & 0xffffu,
                  static_cast<unsigned>(kind), n * 7919 + 17);
    return buffer;
}

// Creates the parent folders first, so callers can name a file in a folder that does not exist
// yet, and replaces a file already there.
bool writeFile(const fs::path& path, const std::string& data) {
    std::error_code ec;
    // The error code is not looked at: without the folder the file cannot be opened, and the
    // stream's state then makes the result false.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

// Binary mode keeps the bytes as they are on disk, which the MD5 and the size depend on. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The mapping of a definition: the flight plan and the NOTAM sections, the
// weather charts, a section of PDF documents shown as one PDF, and the
// loadsheet, of a viewer kind the app has no viewer for (its default page).
std::string mappingXML(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Mapping version=\"2\"><Groups><Group groupID=\"1\" name=\"" +
           esc(name) +
           "\"><Sections><Section sectionID=\"10\" name=\"Flight Plan\" filename=\"flightplan\" type=\"application/xml\" "
           "crViewer=\"Web\"><Files><File name=\"ofp.xsl\" type=\"xsl/application\"/></Files><Topics><Topic "
           "name=\"FlightPlan\"/></Topics></Section><Section sectionID=\"11\" name=\"NOTAM\" filename=\"notamsection\" "
           "type=\"text/plain\" crViewer=\"Web\"><Files><File name=\"notam.xsl\" type=\"xsl/application\"/></Files>"
           "<Topics><Topic name=\"NOTAM\"/></Topics></Section></Sections></Group><Group groupID=\"2\" name=\"Weather\"><Sections><Section "
           "sectionID=\"20\" name=\"Weather Charts\" filename=\"charts\" type=\"application/pdf\" crViewer=\"PDF\"><Topics><Topic "
           "name=\"Weather\"/></Topics></Section></Sections></Group>"
           "<Group groupID=\"3\" name=\"Aircraft\"><Sections><Section sectionID=\"30\" name=\"Loadsheet\" "
           "filename=\"loadsheet\" type=\"text/plain\" crViewer=\"Native\"><Topics><Topic name=\"Loadsheet\"/></Topics>"
           "</Section></Sections></Group></Groups></Mapping>\n";
}

// The style sheets the web sections name, shipped in every package beside
// the documents. A section's page is made from the section file the app
// writes beside the documents (named after the section, so that it never
// takes the place of a document's file): a text section's file holds the
// text of its documents, an XML section's only names its documents, which
// the sheet reads with document(). The flight plan itself draws as well.
const char* const kSectionSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"html\" encoding=\"UTF-8\"/>"
    "<xsl:template match=\"/\"><html lang=\"en\"><head><title>Briefing section</title></head><body>"
    "<xsl:apply-templates select=\"*\"/></body></html></xsl:template>"
    "<xsl:template match=\"OFP\"><xsl:param name=\"file\"/><h1>Flight <xsl:value-of select=\"@flight\"/><xsl:text> </xsl:text>"
    "<xsl:value-of select=\"@from\"/> - <xsl:value-of select=\"@to\"/></h1><table><tr><th>Seq</th><th>Waypoint</th>"
    "<th>Fuel</th></tr><xsl:for-each select=\"Waypoint\"><tr><td><xsl:value-of select=\"@seq\"/></td><td>"
    "<xsl:value-of select=\"@name\"/></td><td><xsl:value-of select=\"@fuel\"/></td></tr></xsl:for-each></table>"
    "<xsl:apply-templates select=\"Form\"><xsl:with-param name=\"file\" select=\"$file\"/></xsl:apply-templates>"
    "</xsl:template>"
    // A form OFP's fields: each an input whose change the page hands to the
    // app as the field's XPath and value, naming the file and its template.
    "<xsl:template match=\"Form\"><xsl:param name=\"file\"/><form class=\"ofpform\">"
    "<xsl:for-each select=\"Field\"><label><xsl:value-of select=\"@label\"/> <input type=\"text\" "
    "data-identifier=\"ofp.field.{@name}\" aria-label=\"{@label}\" data-xpath=\"/OFP/Form/Field[@name='{@name}']\" "
    "data-file=\"{$file}\" data-template=\"{../../@template}\" value=\"{.}\"/></label></xsl:for-each></form>"
    "<script>document.addEventListener('change', function (event) {"
    " var input = event.target; var xpath = input.getAttribute ? input.getAttribute('data-xpath') : null;"
    " if (!xpath) return; var values = {}; values[xpath] = input.value;"
    " window.corvane.call('willSaveXmlNodeIntoFile', { fileName: input.getAttribute('data-file'),"
    " templateFileName: input.getAttribute('data-template'), formDataArray: values });"
    " });</script></xsl:template>"
    "<xsl:template match=\"*\"><h1><xsl:value-of select=\".//*[local-name()='MappingSection']/@name\"/></h1>"
    "<xsl:for-each select=\".//*[local-name()='Document']\"><h2><xsl:value-of select=\"@title\"/></h2>"
    "<pre><xsl:value-of select=\"*[local-name()='Text']\"/></pre>"
    "<xsl:if test=\"@type='application/xml' or @type='text/xml'\"><xsl:apply-templates "
    "select=\"document(@file)/OFP\"><xsl:with-param name=\"file\" select=\"@file\"/></xsl:apply-templates></xsl:if>"
    "</xsl:for-each></xsl:template>"
    "</xsl:stylesheet>\n";

// One briefing's flight, shared by its versions. The number must start with a two-letter airline
// code, which effXML cuts off, and std must start with the date as ten characters
// (2026-03-03T08:30:00+0000), from which effXML takes the flight's origin date.
struct Flight {
    std::string number, from, to, fromICAO, toICAO, std, registration;
};

// The weather charts of every package: PDF documents of more than one page,
// so that a document's first page in the section's joined file is not its
// place in the list.
struct Chart {
    const char* id;
    // Serves both as the document's file attribute in eff.xml and as the name packVersion writes
    // the PDF under, so the two cannot drift apart.
    const char* file;
    const char* title;
    std::size_t pages;
};
// effXML and packVersion both loop over this table, so a chart added here is listed and written
// without further changes. The ids must stay different from ofp1, notam1 and load1, which effXML
// gives to its other documents.
const Chart kCharts[] = {{"sigwx1", "sigwx.pdf", "Significant Weather", 2}, {"winds1", "winds.pdf", "Winds Aloft", 3}};

// The eff.xml of a package: a flight plan, in a full package NOTAMs, the
// weather charts and the loadsheet, each in a sub-folder of the root folder
// (which holds no document itself).
std::string effXML(const Flight& f, bool full, const std::string& timestamp, bool form) {
    // One long expression up to the flight plan's folder, then pieces that depend on the kind of
    // package. The number goes in without its airline code ("XY1004" becomes "1004") because the
    // code has its own attribute, and the origin date is the first ten characters of f.std. The
    // outer "Briefing" folder stays open until the last append. With a form the plan's type is
    // text/xml instead of application/xml, and the style sheet accepts both.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" state=\"Released\" fullPackage=\"" +
        std::string(full ? "true" : "false") + "\" templateReference=\"OFP-A320\"><M633Header timestamp=\"" +
        timestamp + "\" versionNumber=\"1\"/><M633SupplementaryHeader><Flight flightOriginDate=\"" +
        f.std.substr(0, 10) + "\" scheduledTimeOfDeparture=\"" + f.std +
        "\" flightType=\"Scheduled\"><FlightIdentifier><FlightNumber airlineIATACode=\"XY\">" + f.number.substr(2) +
        "</FlightNumber></FlightIdentifier><DepartureAirport airportFunction=\"DepartureAirport\"><AirportICAOCode>" +
        f.fromICAO + "</AirportICAOCode><AirportIATACode>" + f.from +
        "</AirportIATACode></DepartureAirport><ArrivalAirport airportFunction=\"ArrivalAirport\"><AirportICAOCode>" +
        f.toICAO + "</AirportICAOCode><AirportIATACode>" + f.to +
        "</AirportIATACode></ArrivalAirport></Flight><Aircraft aircraftRegistration=\"" + f.registration +
        "\" aircraftType=\"A320\"/></M633SupplementaryHeader><SubFolder title=\"Briefing\" changed=\"" +
        std::string(full ? "New" : "Revised") +
        "\"><SubFolder title=\"Flight Plan\"><Topic name=\"FlightPlan\"/><Document id=\"ofp1\" type=\"" +
        std::string(form ? "text/xml" : "application/xml") + "\" file=\"ofp.xml\" "
        "title=\"Operational Flight Plan\" priority=\"3\" originalDateTime=\"" +
        timestamp + "\" updateDateTime=\"" + timestamp + "\"><Topic name=\"FlightPlan/Operational\"/></Document></SubFolder>";
    // packVersion writes notams.txt under the same condition. The two must change together, or
    // eff.xml would list a document that the package does not hold.
    if (full)
        xml += "<SubFolder title=\"NOTAM\"><Topic name=\"NOTAM\"/><Document id=\"notam1\" type=\"text/plain\" file=\"notams.txt\" title=\"NOTAM\" priority=\"2\" "
               "originalDateTime=\"" +
               timestamp + "\" updateDateTime=\"" + timestamp + "\"><Topic name=\"NOTAM\"/></Document></SubFolder>";
    xml += "<SubFolder title=\"Weather\"><Topic name=\"Weather\"/>";
    for (const auto& chart : kCharts)
        xml += std::string("<Document id=\"") + chart.id + "\" type=\"application/pdf\" file=\"" + chart.file +
               "\" title=\"" + chart.title + "\" priority=\"1\" originalDateTime=\"" + timestamp +
               "\" updateDateTime=\"" + timestamp + "\"><Topic name=\"Weather\"/></Document>";
    // Closes the weather folder, adds the loadsheet's, and then closes the loadsheet's, the outer
    // "Briefing" folder and the root in that order.
    xml += "</SubFolder><SubFolder title=\"Loadsheet\"><Topic name=\"Loadsheet\"/><Document id=\"load1\" "
           "type=\"text/plain\" file=\"loadsheet.txt\" title=\"Loadsheet\" priority=\"1\" originalDateTime=\"" +
           timestamp + "\" updateDateTime=\"" + timestamp +
           "\"><Topic name=\"Loadsheet\"/></Document></SubFolder></SubFolder></EFUSUB>\n";
    return xml;
}

// The fields of a form OFP, and its template: the same form with the
// fields empty, from which a field the file lacks is copied.
const char* const kFormFields[][2] = {{"ExtraFuel", "Extra fuel"}, {"Remarks", "Remarks"}};
// Named in the OFP's template attribute by ofpXML and used as the file name by packVersion. The
// style sheet hands it on with each changed field as templateFileName.
constexpr const char* kFormTemplate = "ofp-template.xml";

// Makes both the form inside the OFP (filled) and the one in the template (not filled), so the two
// have the same fields in the same order. Only ExtraFuel gets a value, "0"; Remarks is empty in
// both.
std::string ofpForm(bool filled) {
    std::string xml = "<Form>";
    for (const auto& field : kFormFields)
        xml += std::string("<Field name=\"") + field[0] + "\" label=\"" + field[1] + "\">" +
               (filled && std::string(field[0]) == "ExtraFuel" ? "0" : "") + "</Field>";
    return xml + "</Form>";
}

// Waypoints and fuel follow from n and the leg, so the two versions of an updated briefing share a
// route and differ in fuel and issue. A second OFP is a full version too: it passes the same
// arguments as the first, and so gets the same text with issue "1".
std::string ofpXML(const Flight& f, bool full, std::size_t n, bool form) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OFP flight=\"" + f.number + "\" from=\"" + f.from +
                      "\" to=\"" + f.to + "\" issue=\"" + (full ? "1" : "2") + "\"" +
                      (form ? std::string(" template=\"") + kFormTemplate + "\"" : std::string()) + ">";
    // The names start at n * 13 and wrap at 997: briefing 100 gets WP303 to WP314. Fuel falls by
    // 350 a leg, from 9000 to 5150 in a full package and from 8960 to 5110 in an update. The sum
    // is unsigned, so a route of more than 26 legs would wrap round to a huge number instead of
    // going below zero.
    for (std::size_t leg = 0; leg < 12; ++leg)
        xml += "<Waypoint seq=\"" + std::to_string(leg) + "\" name=\"WP" + std::to_string((n * 13 + leg) % 997) +
               "\" fuel=\"" + std::to_string(9000 - leg * 350 - (full ? 0 : 40)) + "\"/>";
    if (form) xml += ofpForm(true);
    return xml + "</OFP>\n";
}

// Packs one version's eff folder with the app's packing code; answers the
// package's MD5 and size.
// A scanned chart's stand-in: `bytes` of noise, which does not compress.
bool writeScan(const fs::path& path, std::uint64_t bytes, std::size_t n) {
    // Streams the noise in blocks, so the memory used stays at one block however large the file is
    // to be.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // 131072 words of 8 bytes, which is 1 MiB a block.
    std::vector<std::uint64_t> block(1 << 17);
    // The start value of a xorshift generator. Mixing in n gives each briefing its own noise,
    // repeatable from run to run. The state must not be zero, since shifts and xors would then
    // yield zeros for ever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (n + 1);
    // Counts whole blocks, also for the last, shorter write. For 1500000 bytes it writes 1048576
    // and then 451424, and the count of 2097152 ends the loop. A failed write ends it early
    // through the stream's state.
    for (std::uint64_t written = 0; written < bytes && out; written += block.size() * 8) {
        // The state carries on from one block to the next, so the blocks differ from each other.
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, bytes - written)));
    }
    // Flushing before the test pushes out what is still buffered, so a disk that fills up on the
    // last bytes is reported as a failure.
    return static_cast<bool>(out.flush());
}

// Lays out one version's files under scratch/eff, packs them into target and measures the result.
// md5 and size are set only on success; on false they keep the caller's values. The scratch folder
// is emptied at the start, so it must hold nothing the caller still needs.
bool packVersion(const fs::path& scratch, const fs::path& target, const Flight& f, bool full, std::size_t n,
                 const std::string& timestamp, bool form, std::uint64_t scanBytes, std::string& md5,
                 std::int64_t& size) {
    std::error_code ec;
    // Each version starts from an empty folder. Otherwise the notams.txt of a full version would
    // still lie there and end up in the update packed after it.
    fs::remove_all(scratch, ec);
    const fs::path eff = scratch / "eff";
    // The template is the form with its fields empty, under the same OFP root, so that a field's
    // XPath (/OFP/Form/Field) fits both files.
    if (form && !writeFile(eff / kFormTemplate, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OFP>" + ofpForm(false) +
                                                    "</OFP>\n"))
        return false;
    // Both web sections get the same sheet under the two names that mappingXML gives them, ofp.xsl
    // and notam.xsl.
    if (!writeFile(eff / "eff.xml", effXML(f, full, timestamp, form)) ||
        !writeFile(eff / "ofp.xml", ofpXML(f, full, n, form)) ||
        !writeFile(eff / "ofp.xsl", kSectionSheet) || !writeFile(eff / "notam.xsl", kSectionSheet) ||
        !writeFile(eff / "loadsheet.txt",
                   "LOADSHEET " + f.number + " " + f.registration + "\nZFW 61200 TOW 73400 LAW 66100\n"))
        return false;
    // The notices' numbers come from n and the places from the flight: briefing 4 gets A1004/26
    // for its departure and A2004/26 for its arrival.
    if (full && !writeFile(eff / "notams.txt", "A" + std::to_string(1000 + n) + "/26 " + f.fromICAO +
                                                   " RWY 07C/25C CLSD FOR MAINT\nA" + std::to_string(2000 + n) +
                                                   "/26 " + f.toICAO + " ILS RWY 32L U/S\n"))
        return false;
    for (const auto& chart : kCharts)
        if (!writeFile(eff / chart.file, makePDF(std::string(chart.title) + " " + f.fromICAO + "-" + f.toICAO, chart.pages, n)))
            return false;
    // The noise file lies beside the documents but is not listed in eff.xml, so it adds to the
    // package's size and not to its contents list.
    if (scanBytes > 0 && !writeScan(eff / "scans.bin", scanBytes, n)) return false;
    fs::create_directories(target.parent_path(), ec);
    // The work folder lies beside eff and not in it, which keeps the packer's working files out of
    // the folder being packed.
    if (auto packed = corvane::BriefingPackage::pack(eff, scratch / "work", target); !packed.ok()) {
        std::fprintf(stderr, "could not pack %s: %s\n", target.c_str(), packed.error().localizedDescription().c_str());
        return false;
    }
    // Hash and size are taken from the finished file, so they describe the very bytes on disk. The
    // whole package is held in memory for this, scan noise included.
    const std::string bytes = readFile(target);
    md5 = sec::md5Hex(bytes);
    size = static_cast<std::int64_t>(bytes.size());
    return true;
}

// IATA code first, ICAO code second. writeBriefings picks rows with % 8, so that number has to
// follow the number of rows.
const char* kAirports[][2] = {{"FRA", "EDDF"}, {"MAD", "LEMD"}, {"LHR", "EGLL"}, {"CDG", "LFPG"},
                              {"ZRH", "LSZH"}, {"VIE", "LOWW"}, {"CPH", "EKCH"}, {"FCO", "LIRF"}};


// The device state of briefing n, its master flag and its training flag.
struct DeviceState {
    // A digit as text, since device-states.json holds the state as a string.
    std::string state;
    bool master = false;
    bool training = false;
};

// Works from n alone. The states that fix the master come first; for the others the flag changes
// with each block of eight, so briefing 0 (state "0") is a master's and briefing 8 (state "0"
// again) is not. Each of these states therefore turns up both ways once there are 16 briefings.
DeviceState deviceStateOf(std::size_t n) {
    DeviceState d;
    d.state = std::to_string(n % 8);
    if (d.state == "2" || d.state == "5") d.master = true;
    else if (d.state == "3" || d.state == "6") d.master = false;
    else d.master = (n / 8) % 2 == 0;
    // Briefings 3, 10, 17 and so on. As 7 and 8 share no factor, training briefings move through
    // all eight states within 56 briefings.
    d.training = n % 7 == 3;
    return d;
}

} // namespace

// Returns 1 at the first file or package that fails and 0 when everything is written. Here ofpForm
// is the flag, and it hides the function of that name for the whole body.
int writeBriefings(const fs::path& out, std::size_t count, unsigned seed, bool withStates, bool ofpVersions,
                   const std::string& masterName, bool ofpForm, std::uint64_t scanBytes) {
    const fs::path folder = out / "briefings";
    const fs::path scratch = out / ".briefing-scratch";
    std::error_code ec;
    // Earlier output goes first. Package names hold ids made from the seed and the number, so a
    // run with another seed or a smaller count would otherwise leave old packages among the new.
    fs::remove_all(folder, ec);
    fs::create_directories(folder / "definitions", ec);
    fs::create_directories(folder / "packages", ec);

    // Two definitions, each with an older production and a newer test version.
    json definitions = json::array();
    std::vector<std::string> definitionGuids;
    for (std::size_t d = 0; d < 2; ++d) {
        const std::string guid = uuid('d', d + 1, seed);
        const std::string name = d == 0 ? "OFP A320" : "OFP A321";
        definitionGuids.push_back(guid);
        json versions = json::array();
        for (std::size_t v = 0; v < 2; ++v) {
            // The numbers are 1 and 2 for the first definition and 11 and 12 for the second, so
            // the four version ids differ.
            const std::string versionGuid = uuid('v', d * 10 + v + 1, seed);
            fs::remove_all(scratch, ec);
            if (!writeFile(scratch / "definition" / "mapping.xml", mappingXML(name + (v ? " (test)" : "")))) return 1;
            // The file on disk is named by the version's guid, while file_name below carries a
            // readable name such as DEF_1_2.zip.
            const fs::path target = folder / "definitions" / (versionGuid + ".zip");
            if (auto made = archive::createArchive(scratch / "definition", target); !made.ok()) {
                std::fprintf(stderr, "could not write %s\n", target.c_str());
                return 1;
            }
            const std::string bytes = readFile(target);
            json version;
            version["guid"] = versionGuid;
            version["definition_guid"] = guid;
            version["state"] = v == 0 ? "prod" : "test";
            version["file_name"] = "DEF_" + std::to_string(d + 1) + "_" + std::to_string(v + 1) + ".zip";
            version["file_hash"] = sec::md5Hex(bytes);
            // The production version dates from January and the test version from February, which
            // makes the test version the newer one.
            version["created_at"] = "2026-0" + std::to_string(v + 1) + "-01T08:00:00.0000000Z";
            version["modified_at"] = "2026-0" + std::to_string(v + 1) + "-01T08:00:00.0000000Z";
            versions.push_back(std::move(version));
        }
        json definition;
        definition["guid"] = guid;
        definition["name"] = name;
        definition["created_at"] = "2026-01-01T08:00:00.0000000Z";
        definition["modified_at"] = "2026-01-01T08:00:00.0000000Z";
        definition["created_by"] = "ops";
        definition["modified_by"] = "";
        definition["versions"] = std::move(versions);
        definitions.push_back(std::move(definition));
    }

    json briefings = json::array();
    json deviceStates = json::array();
    std::size_t updates = 0;
    for (std::size_t n = 0; n < count; ++n) {
        // Without states the default applies, whose training flag is false, so full packages keep
        // the code 'F'.
        const DeviceState device = withStates ? deviceStateOf(n) : DeviceState{};
        // Departure and arrival rows step through the table at different rates. With seed 0,
        // briefing 1 gets rows 1 and 4, MAD to ZRH. An arrival equal to the departure would move
        // on by one row, so a flight does not end where it began.
        const std::size_t a = (n + seed) % 8, b = (n * 3 + seed + 1) % 8 == a ? (a + 1) % 8 : (n * 3 + seed + 1) % 8;
        Flight f;
        f.number = "XY" + std::to_string(1000 + n);
        f.from = kAirports[a][0];
        f.fromICAO = kAirports[a][1];
        f.to = kAirports[b][0];
        f.toICAO = kAirports[b][1];
        // The array does not hide the namespace: lookup of a name before :: passes over variables,
        // so std::snprintf still resolves.
        char std[32];
        // The remainders keep each part in range: days 1 to 28, hours 6 to 19, minutes in steps of
        // five. Briefing 30 departs at 2026-03-03T08:30:00+0000.
        std::snprintf(std, sizeof std, "2026-03-%02zuT%02zu:%02zu:00+0000", 1 + n % 28, 6 + n % 14, (n * 5) % 60);
        f.std = std;
        f.registration = "D-A" + std::string(1, static_cast<char>('A' + n % 26)) + "XY";
        const std::string guid = uuid('b', n + 1, seed);
        json versions = json::array();
        const bool secondOFP = ofpVersions && n % 3 == 1;
        // In each group of three briefings the first has one version, the second gets another full
        // one only with ofpVersions, and the third gets an update.
        const std::size_t versionCount = n % 3 == 2 || secondOFP ? 2 : 1;
        for (std::size_t v = 0; v < versionCount; ++v) {
            const bool full = v == 0 || secondOFP;
            // Both versions pass the same n, so the kind letter alone tells their ids apart: 'f'
            // for the first, 'o' for a second OFP, 'u' for an update.
            const std::string versionGuid = uuid(v == 0 ? 'f' : full ? 'o' : 'u', n + 1, seed);
            char stamp[40];
            // The second version is stamped an hour after the first, 09:00 against 08:00. Days
            // stop at 27, within February.
            std::snprintf(stamp, sizeof stamp, "2026-02-%02zuT%02zu:00:00+0000", 1 + n % 27, 8 + v);
            std::string md5;
            std::int64_t size = 0;
            if (!packVersion(scratch, folder / "packages" / (versionGuid + ".zip"), f, full, n, stamp, ofpForm, scanBytes, md5,
                             size))
                return 1;
            char serverPath[64];
            const char code = full ? (device.training ? 'E' : 'F') : 'U';
            // Repeats the stamp's day and hour: the update of briefing 5 is
            // XY1005_U260206090000.eff. An update keeps the code 'U' even for a training briefing.
            std::snprintf(serverPath, sizeof serverPath, "%s_%c2602%02zu%02zu0000.eff", f.number.c_str(), code,
                          1 + n % 27, 8 + v);
            json version;
            version["guid"] = versionGuid;
            version["briefing_guid"] = guid;
            version["package_type"] = full ? "full" : "update";
            version["revision"] = std::to_string(v + 1);
            version["comment"] = full ? (v == 0 ? "" : "second OFP") : "fuel figures revised";
            version["file_name"] = serverPath;
            version["file_size"] = size;
            version["file_hash"] = md5;
            version["created_at"] = std::string(stamp);
            version["modified_at"] = std::string(stamp);
            version["created_by"] = "dispatch";
            versions.push_back(std::move(version));
            if (!full) ++updates;
        }
        json briefing;
        briefing["guid"] = guid;
        briefing["created_at"] = "2026-02-01T07:00:00+0000";
        briefing["created_by"] = "dispatch";
        briefing["modified_at"] = "2026-02-01T07:30:00+0000";
        briefing["state"] = "prod";
        briefing["status"] = n % 5 == 4 ? "activated" : "created";
        briefing["definition_guid"] = definitionGuids[n % 2];
        briefing["activated_definition_version_guid"] = "";
        briefing["flight_number"] = f.number;
        briefing["aircraft_registration"] = f.registration;
        briefing["departure_airport_iata"] = f.from;
        briefing["departure_airport_icao"] = f.fromICAO;
        briefing["arrival_airport_iata"] = f.to;
        briefing["arrival_airport_icao"] = f.toICAO;
        briefing["scheduled_departure_at"] = f.std;
        briefing["master_user_guid"] = uuid('m', n % 2 + 1, seed);
        // Without states the even briefings are the pilot's. A given master name overrides the
        // name below, whichever way this falls.
        const bool master = withStates ? device.master : n % 2 == 0;
        briefing["master_user"] = json{{"name", !masterName.empty() ? masterName : master ? "pilot" : "captain"}};
        briefing["versions"] = std::move(versions);
        briefings.push_back(std::move(briefing));
        // has_update is true only where the second version is an update package; a second OFP does
        // not count as one.
        if (withStates)
            deviceStates.push_back(json{{"guid", guid},
                                        {"flight_number", f.number},
                                        {"state", device.state},
                                        {"is_master", master},
                                        {"is_training", device.training},
                                        {"has_update", versionCount > 1 && !secondOFP}});
    }
    fs::remove_all(scratch, ec);
    // The double braces make an object with one key, because the inner pair starts with a string.
    if (!writeFile(folder / "definitions.json", json{{"definitions", definitions}}.dump(1)) ||
        !writeFile(folder / "briefings.json", json{{"briefings", briefings}}.dump(1)))
        return 1;
    if (withStates && !writeFile(folder / "device-states.json", json{{"briefings", deviceStates}}.dump(1))) return 1;
    std::printf("wrote %s: 2 briefing definitions, %zu briefings (%zu update packages)\n", folder.c_str(), count,
                updates);
    return 0;
}

} // namespace contentgenerator
