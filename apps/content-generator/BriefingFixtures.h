#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace contentgenerator {

// Writes the briefing service's folder "<out>/briefings" for the sample
// server: two briefing definitions (each an older "prod" and a newer "test"
// version; the packages hold their "mapping.xml": a flight plan and a NOTAM
// section, and a weather-charts section shown as PDF), `count` briefings
// with an ARINC 633 full package each (its two weather charts are PDFs of
// two and three pages) and every third also a newer update package,
// packed by the app's own packing code, in the states "created" and
// "activated", and the replies "definitions.json" and "briefings.json" with
// each package's MD5 and size. Answers the process's exit code.
//
// With `withStates`, the same briefings are also spread over the device
// states "0" to "7" (briefing n takes state n % 8), masters and non-masters
// (the signed-in "pilot" masters the states a master holds: "2" and "5",
// never "3" or "6", and every other briefing of the rest), with training
// briefings among them (every seventh from the fourth: its full package's
// server name carries the training code "E" in place of "F"). The server
// keeps no device state, so these states are written for the device's side
// in "device-states.json": one record per briefing with "guid",
// "flight_number", "state", "is_master", "is_training" and "has_update", for
// a test to bring a synchronised device's store into them.
//
// With `ofpVersions`, every third briefing from the second on also has a
// newer full version (a second OFP, revision "2"), so that a device holds
// two full versions of one flight: the version picker's and the data
// transfer's case.
//
// A `master` name makes that user the master of every briefing; without one
// they alternate between "pilot" and "captain" (the states' own masters with
// `withStates`).
//
// With `ofpForm`, each OFP is an XML document ("text/xml") with a form of
// two fields ("ExtraFuel", "Remarks") and names its template
// "ofp-template.xml", shipped beside it; the flight plan's page shows the
// fields as inputs, and a changed input goes to the app as the field's XPath
// and value ("willSaveXmlNodeIntoFile").
//
// With `scanBytes`, every package also holds "scans.bin", that many bytes of
// noise (a scanned chart does not compress either): a large package.
int writeBriefings(const std::filesystem::path& out, std::size_t count, unsigned seed, bool withStates = false,
                   bool ofpVersions = false, const std::string& master = {}, bool ofpForm = false,
                   std::uint64_t scanBytes = 0);

} // namespace contentgenerator
