// Packing and unpacking 500 filled eForms as ERP packages against the same
// work done in one Python process with its zipfile module in the same run:
//
//   pack:    each form's folder into its own ".erp", deflated at level 9 on
//            both sides (the zip library's own level, which the app keeps);
//   unpack:  each of the app's packages into its own folder, on both sides.
//
// One process for all forms on both sides: a zip or unzip per form would
// make the reference mostly process starts. The reference pays one start of
// the interpreter itself (run by its own path, not through a version
// manager's shim; printed), and Python's interpreter costs it a little on
// each file entry; deflate and inflate are zlib's on both sides. The app
// pays for its checks (entry names, sizes against the limits) and its
// temporary folder moved into place.
//
// A form is what an eForm's working folder holds once filled: its data
// ("template.xml"), the page made from it, its style sheet, the page
// scripts and the theme's style sheet, and on every fourth form a scanned
// attachment (random bytes, which do not compress). The sides take turns,
// pair by pair (medians of at least five pairs). Aim: ours at most 1.30
// times the tools, each.
//
//   bench_erp_package [forms, default 500] [pairs, default 5]
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "eforms/editor/CRERPPackage.h"

#include "Python.h"
#include "SideBySide.h"

extern char** environ;

namespace {
// argv: the work folder and the number of forms. No single quote inside.
// As the app packs a form: its folders as entries of their own and every
// file deflated at zlib's level 9, the zip library's own level, which the
// app keeps (it deflates the scan too, which does not shrink).
constexpr const char* kPythonPack =
    "import os, sys, zipfile\n"
    "d, n = sys.argv[1], int(sys.argv[2])\n"
    "for i in range(n):\n"
    "    src = os.path.join(d, \"forms\", \"F%d\" % i)\n"
    "    with zipfile.ZipFile(os.path.join(d, \"ref\", \"F%d.erp\" % i), \"w\", zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
    "        for root, dirs, files in os.walk(src):\n"
    "            for f in sorted(dirs) + sorted(files):\n"
    "                p = os.path.join(root, f)\n"
    "                z.write(p, os.path.relpath(p, src))\n";
// The same packages as the app's side unpacks: the app's own.
constexpr const char* kPythonUnpack =
    "import os, sys, zipfile\n"
    "d, n = sys.argv[1], int(sys.argv[2])\n"
    "for i in range(n):\n"
    "    with zipfile.ZipFile(os.path.join(d, \"ours\", \"F%d.erp\" % i)) as z:\n"
    "        z.extractall(os.path.join(d, \"refout\", \"F%d\" % i))\n";
} // namespace

namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string formData(int form) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet type=\"text/xsl\" "
                      "href=\"template.xsl\"?>\n<VoyageReport xmlns=\"urn:corvane:eforms:voyage\">\n";
    for (int leg = 0; leg < 40; ++leg) {
        xml += "  <Leg n=\"" + std::to_string(leg) + "\">\n    <Flight>CR " + std::to_string(100 + form) +
               "</Flight>\n    <From>EDDF</From><To>LSZH</To>\n    <Block>" + std::to_string(5000 + leg * 17) +
               "</Block><Remaining>" + std::to_string(1200 + form) +
               "</Remaining>\n    <Remarks>Holding over ANEKI, fuel checked by both pilots.</Remarks>\n  </Leg>\n";
    }
    return xml + "</VoyageReport>\n";
}

std::string noise(std::size_t bytes, std::uint64_t seed) {
    std::string out;
    out.reserve(bytes);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0x100000001B3ull);
    while (out.size() < bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out.append(reinterpret_cast<const char*>(&state), 8);
    }
    out.resize(bytes);
    return out;
}

std::string readResource(const std::string& relative) {
    std::ifstream in(fs::path(CORVANE_RESOURCES_DIR) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int runShell(const std::string& script) {
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    std::string body = script;
    char* argv[] = {shell, flag, body.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr double kAim = 1.30; // ours/tools time, pack and unpack each

} // namespace

int main(int argc, char** argv) {
    const int forms = argc > 1 ? std::atoi(argv[1]) : 500;
    const int asked = argc > 2 ? std::atoi(argv[2]) : bench::kMinimumPairs;
    if (forms <= 0 || asked <= 0) {
        std::fprintf(stderr, "usage: bench_erp_package [forms] [pairs]\n");
        return 2;
    }
    char pattern[] = "/tmp/bench_erp.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(pattern);
    const std::string handler = readResource("corvane_Handler.js"), utility = readResource("corvane.js");
    const std::string sheet = readResource("eforms/sample/template.xsl");
    std::uint64_t bytes = 0;
    for (int i = 0; i < forms; ++i) {
        const fs::path form = dir / "forms" / ("F" + std::to_string(i));
        std::string xml = formData(i);
        writeText(form / "template.xml", xml);
        writeText(form / "template.html", "<html><body>" + xml + xml + "</body></html>");
        writeText(form / "template.xsl", sheet);
        writeText(form / "corvane_Handler.js", handler);
        writeText(form / "corvane.js", utility);
        writeText(form / "corvane.css", "body.day { color: black; }\nbody.night { color: white; }\n");
        if (i % 4 == 0) writeText(form / "attachments" / "scan.jpg", noise(200 * 1024, std::uint64_t(i)));
        for (const auto& entry : fs::recursive_directory_iterator(form))
            if (entry.is_regular_file()) bytes += entry.file_size();
    }
    std::printf("%d forms, %.1f MiB\n", forms, double(bytes) / (1024 * 1024));
    const std::string d = dir.string();
    runShell("cat '" + d + "'/forms/*/* > /dev/null 2>&1");
    bool failed = false;

    const std::string python = bench::pythonExecutable();
    if (python.empty()) {
        std::fprintf(stderr, "bench_erp_package: python3 is needed for the reference\n");
        return 1;
    }
    // What the reference pays once a side before its first form.
    const double interpreterStart = bench::secondsOf([&] {
        failed |= runShell("'" + python + "' -c 'import os, sys, zipfile'") != 0;
    });
    const int rounds = bench::pairsFrom(asked);
    // Each side's last output goes before its clock starts: neither times a
    // removal, nor the reference a shell's rm and mkdir.
    auto fresh = [](const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    };
    const std::string formCount = std::to_string(forms);
    const auto pack = bench::interleave(
        rounds,
        [&] {
            fresh(dir / "ref");
            return bench::secondsOf([&] {
                failed |= runShell("'" + python + "' -c '" + kPythonPack + "' '" + d + "' " + formCount) != 0;
            });
        },
        [&] {
            fresh(dir / "ours");
            return bench::secondsOf([&] {
                for (int i = 0; i < forms; ++i) {
                    const std::string name = "F" + std::to_string(i);
                    auto packed = corvane::CRERPPackage::pack(dir / "forms" / name, dir / "ours" / (name + ".erp"));
                    if (!packed) std::fprintf(stderr, "pack: %s\n", packed.error().debugDescription().c_str());
                    failed |= !packed;
                }
            });
        });
    const auto unpack = bench::interleave(
        rounds,
        [&] {
            fresh(dir / "refout");
            return bench::secondsOf([&] {
                failed |= runShell("'" + python + "' -c '" + kPythonUnpack + "' '" + d + "' " + formCount) != 0;
            });
        },
        [&] {
            fresh(dir / "oursout");
            return bench::secondsOf([&] {
                for (int i = 0; i < forms; ++i) {
                    const std::string name = "F" + std::to_string(i);
                    auto unpacked =
                        corvane::CRERPPackage::unpack(dir / "ours" / (name + ".erp"), dir / "oursout" / name);
                    if (!unpacked) std::fprintf(stderr, "unpack: %s\n", unpacked.error().debugDescription().c_str());
                    failed |= !unpacked;
                }
            });
        });
    // The same packages, as near as two zip writers make them.
    auto bytesIn = [](const fs::path& folder) {
        std::uintmax_t total = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) total += entry.file_size(ec);
        return total;
    };
    const double oursMiB = double(bytesIn(dir / "ours")) / (1024 * 1024);
    const double referenceMiB = double(bytesIn(dir / "ref")) / (1024 * 1024);
    fs::remove_all(dir);
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("medians of %d pairs; packages: ours %.2f MiB, zipfile %.2f MiB; the interpreter's start %.0f ms\n",
                rounds, oursMiB, referenceMiB, interpreterStart * 1000);
    std::printf("pack    ours %.3f s   zipfile %.3f s   ratio %.2f (aim <= %.2f)\n", pack.oursMedian(),
                pack.referenceMedian(), pack.timeRatio(), kAim);
    std::printf("unpack  ours %.3f s   zipfile %.3f s   ratio %.2f (aim <= %.2f)\n", unpack.oursMedian(),
                unpack.referenceMedian(), unpack.timeRatio(), kAim);
    return 0;
}
