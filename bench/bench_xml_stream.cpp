// Streaming XML parse speed against xmllint's own streaming reader on the same
// 50 MB catalogue-like file, taking turns, pair by pair. Prints the medians
// of at least five pairs and the ratio (ours / xmllint).
//
//   bench_xml_stream [MB, default 50] [pairs, default 5]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include "base/XMLStreamParser.h"

#include "SideBySide.h"

// Generates a catalogue in a temporary folder, parses it once untimed, then passes two lambdas to
// bench::interleave, each returning the seconds of one run or -1 on failure. The reference side
// starts a new process per run while the other parses in this one, so the reference time includes
// process start and exit. A failure on either side sets a shared flag that is read after the pairs
// have run and replaces the figures with an error.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The size is tested before each folder, so the file ends on a whole folder and passes the target
// by up to one folder, plus the header and closing tag, which are not counted. Each folder gives
// 29 elements: itself and four documents of seven each.
void writeCatalogue(const std::filesystem::path& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Catalogue xmlns=\"urn:corvane:catalogue\" version=\"2\">\n";
    const std::size_t target = megabytes * 1024 * 1024;
    std::size_t written = 0;
    std::string item;
    for (std::size_t i = 0; written < target; ++i) {
        item.clear();
        item += "  <Folder id=\"f" + std::to_string(i) + "\" name=\"Manuals &amp; Charts " + std::to_string(i % 97) + "\">\n";
        for (int d = 0; d < 4; ++d) {
            // Numbers run on across folders without repeating: folder 2 gets 8 to 11.
            const std::string n = std::to_string(i * 4 + d);
            item += "    <Document FileHash=\"0123456789abcdef0123456789abcdef\" revision=\"" + n + "\" size=\"" +
                    std::to_string(1000 + i * 7 + d) + "\">\n";
            item += "      <DisplayName>Operations Manual Part " + n + " – Überarbeitung</DisplayName>\n";
            item += "      <ServerPath>/content/ops/" + n + "/manual.pdf</ServerPath>\n";
            item += "      <Modified>2021-03-04T05:06:07.1230000Z</Modified>\n";
            item += "      <Tags><Tag>ops</Tag><Tag>fleet-" + std::to_string(d) + "</Tag></Tags>\n";
            item += "    </Document>\n";
        }
        item += "  </Folder>\n";
        out << item;
        written += item.size();
    }
    out << "</Catalogue>\n";
}

// The clock covers spawn, parse and exit, since waitpid returns once the child has ended. A failed
// spawn, a death by signal and a non-zero exit status all give -1.
double runXmllint(const std::string& file) {
    const char* argv[] = {"xmllint", "--stream", "--noout", file.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The count restarts on each call, so after many runs it holds the last run's elements, not a sum.
double runOurs(const std::string& file, std::size_t& elements) {
    elements = 0;
    const auto start = Clock::now();
    base::XMLStreamParser parser;
    parser.onStartElement = [&](std::string_view, const std::vector<base::XMLStreamAttribute>&) { ++elements; };
    parser.onEndElement = [](std::string_view) {};
    parser.onCharacters = [](std::string_view) {};
    const auto result = parser.parseFile(file);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result.ok() ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/bench-xml-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / "catalogue.xml";
    writeCatalogue(file, megabytes);
    std::printf("file: %.1f MB\n", std::filesystem::file_size(file) / (1024.0 * 1024.0));

    // Warm the page cache, then the two take turns, pair by pair.
    std::size_t elements = 0;
    runOurs(file.string(), elements);
    bool failed = false;
    const auto pairs = bench::interleave(
        bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 0),
        [&] {
            const double l = runXmllint(file.string());
            // Once set, the flag stays set, so a later good run cannot hide a failure. The -1
            // still lands in the pairs, which is why the flag is tested before any median is
            // printed.
            failed |= l < 0;
            return l;
        },
        [&] {
            const double o = runOurs(file.string(), elements);
            failed |= o < 0;
            return o;
        });
    if (failed) {
        std::fprintf(stderr, "a parse failed\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::printf("elements: %zu\n", elements);
    std::printf(
        "medians of %zu pairs\nxmllint --stream: %.3f s\nXMLStreamParser:  %.3f s\nratio (ours / xmllint): %.2f "
        "(aim: none stated)\n",
        pairs.ours.size(), pairs.referenceMedian(), pairs.oursMedian(), pairs.timeRatio());
    std::filesystem::remove_all(folder);
    return 0;
}
