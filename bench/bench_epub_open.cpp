// Opening a 50 MB ePub book as the reader does it (unpacking the archive
// into its book folder, then reading the container file, the package
// document and the NCX contents) against unzip and xmllint doing the same
// work in the same run: "unzip -q" of the book, then "xmllint --noout" of
// its package document and its NCX. Each side starts from an empty folder,
// so both unpack every time. The sides take turns, pair by pair (medians of
// at least five pairs). Aim: ours at most 1.30 times the tools.
//
//   bench_epub_open [megabytes, default 50] [pairs, default 5]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reader/EpubFixtures.h"
#include "reader/book/QBEpubParser.h"

#include "SideBySide.h"

namespace fs = std::filesystem;

namespace {

constexpr double kAim = 1.30;

int runShell(const std::string& command) { return std::system(command.c_str()); }

} // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50;
    const int asked = argc > 2 ? std::atoi(argv[2]) : 5;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: bench_epub_open [megabytes] [pairs]\n");
        return 2;
    }
    if (runShell("command -v unzip > /dev/null && command -v xmllint > /dev/null") != 0) {
        std::fprintf(stderr, "unzip and xmllint are needed for the reference\n");
        return 1;
    }
    char pattern[] = "/tmp/bench_epub.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(pattern);
    const fs::path epub = dir / "fcom.epub";
    if (!corvane::fixtures::writeEpub(epub, corvane::fixtures::largeBook(std::size_t(megabytes) * 1024 * 1024))) {
        std::fprintf(stderr, "the book could not be written\n");
        return 1;
    }
    std::printf("book %.1f MiB packed, %ld MiB of chapters\n", double(fs::file_size(epub)) / (1024 * 1024), megabytes);
    const std::string d = dir.string();
    runShell("cat '" + epub.string() + "' > /dev/null");

    bool failed = false;
    const auto open = bench::interleaveWork(
        bench::pairsFrom(asked),
        [&] {
            failed |= runShell("rm -rf '" + d + "/ref' && unzip -q '" + epub.string() + "' -d '" + d + "/ref' && xmllint --noout '" +
                               d + "/ref/OEBPS/content.opf' '" + d + "/ref/OEBPS/toc.ncx'") != 0;
        },
        [&] {
            fs::remove_all(dir / "ours");
            fs::create_directories(dir / "ours");
            corvane::QBEpubParser parser(dir / "ours");
            auto book = parser.parseBook(epub.string(), false, (dir / "ours").string());
            if (!book) std::fprintf(stderr, "open: %s\n", book.error().debugDescription().c_str());
            failed |= !book || (*book)->spine.spineReferences.empty();
        });
    fs::remove_all(dir);
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("open  ours %.3f s   unzip+xmllint %.3f s   ratio %.2f (aim <= %.2f)\n", open.oursMedian(),
                open.referenceMedian(), open.timeRatio(), kAim);
    return 0;
}
