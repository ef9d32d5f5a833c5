// Full-text indexing and search at library size: the text of 100,000 pages
// (grouped into document versions) stored in the index the way the indexer
// stores it (one read operation per version, committed in batches), against
// the sqlite3 shell building the same FTS4 table from the same files in one
// transaction, the two taking turns (medians of at least five pairs). Then
// the time of two-word prefix queries at that size, each as typed once and
// the best of three runs of it.
//   bench_fulltext [pages] [pages per version] [words per page]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/OperationQueue.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexOperation.h"
#include "documents/index/CRIndexerDocumentation.h"

#include "SideBySide.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

std::vector<std::string> vocabulary(Random& random, std::size_t count) {
    std::vector<std::string> words;
    words.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string word;
        const std::size_t length = 3 + random.next() % 8;
        for (std::size_t j = 0; j < length; ++j) {
            word += static_cast<char>('a' + random.next() % 26);
        }
        words.push_back(word);
    }
    return words;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double runSqliteShell(const std::string& database, const std::string& script) {
    const std::string read = ".read " + script;
    const char* argv[] = {"sqlite3", database.c_str(), read.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t pages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t pagesPerVersion = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const std::size_t wordsPerPage = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 120;
    const fs::path dir = fs::temp_directory_path() / ("corvane-bench-fulltext-" + std::to_string(::getpid()));
    fs::create_directories(dir / "files");

    Random random;
    const auto words = vocabulary(random, 30000);
    // Skewed towards the front of the vocabulary, as words of real text are.
    auto pick = [&]() -> const std::string& {
        const double r = static_cast<double>(random.next() % 1000000) / 1000000.0;
        return words[static_cast<std::size_t>(r * r * r * static_cast<double>(words.size() - 1))];
    };
    const std::size_t versions = (pages + pagesPerVersion - 1) / pagesPerVersion;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> phrases; // adjacent word pairs for the queries
    std::uintmax_t bytes = 0;
    for (std::size_t v = 0; v < versions; ++v) {
        const fs::path file = dir / "files" / (std::to_string(v) + ".indx");
        std::ofstream out(file, std::ios::binary);
        for (std::size_t p = 0; p < pagesPerVersion && v * pagesPerVersion + p < pages; ++p) {
            std::string page;
            std::string previous;
            for (std::size_t w = 0; w < wordsPerPage; ++w) {
                const std::string& word = pick();
                if (w % 9 == 0) {
                    page += "\n";
                }
                page += word;
                page += (w % 17 == 16) ? ". " : " ";
                if (phrases.size() < 200 && !previous.empty() && random.next() % 5000 == 0) {
                    phrases.emplace_back(previous, word);
                }
                previous = word;
            }
            out << page;
            bytes += page.size();
        }
        files.push_back(file.string());
    }
    std::printf("text: %zu pages in %zu versions, %.1f MB\n", pages, versions, static_cast<double>(bytes) / 1e6);

    // The reference: the sqlite3 shell, the same table, the same files, one transaction.
    const fs::path script = dir / "reference.sql";
    {
        std::ofstream sql(script);
        sql << ".bail on\n" << corvane::CRIndexDatabase::kCreateStatement << "\nBEGIN;\n";
        for (std::size_t v = 0; v < files.size(); ++v) {
            sql << "INSERT INTO corvaneIndex (indexId, indexType, metadata, content) VALUES('version-" << v
                << "', 'Version', 'Issue " << v << " 1', CAST(readfile('" << files[v] << "') AS TEXT));\n";
        }
        sql << "COMMIT;\n";
    }
    // The two take turns, pair by pair, each building its index afresh; the
    // last index built by ours is the one queried below.
    std::shared_ptr<corvane::CRIndexDatabase> database;
    bool failed = false;
    const auto pairs = bench::interleave(
        bench::pairsFrom(0),
        [&] {
            fs::remove(dir / "reference.sqlite");
            const double reference = runSqliteShell((dir / "reference.sqlite").string(), script.string());
            failed |= reference <= 0;
            return reference;
        },
        [&] {
            database.reset();
            for (const char* name :
                 {"CRIndex.sqlite", "CRIndex.sqlite-wal", "CRIndex.sqlite-shm", "CRIndex.sqlite-journal"})
                fs::remove(dir / name);
            // Ours: as the indexer stores index files, one read operation per version.
            const auto start = Clock::now();
            auto opened = corvane::CRIndexDatabase::open((dir / "CRIndex.sqlite").string());
            if (!opened) {
                failed = true;
                return 0.0;
            }
            database = std::move(opened);
            base::OperationQueue queue("bench.index");
            queue.setMaxConcurrentOperationCount(1);
            for (std::size_t v = 0; v < files.size(); ++v) {
                corvane::CRIndexItemValues item;
                item.crUIID = "version-" + std::to_string(v);
                item.indexType = "Version";
                item.indexMetadata = "Issue " + std::to_string(v) + " 1";
                auto operation = std::make_shared<corvane::CRReadIndexOperation>(item);
                operation->setIndexFilePath(files[v]);
                operation->setIndexDatabaseQueue(database);
                operation->setStagesEntry(true);
                // The indexer's rule: commit once enough text is staged, and at the end.
                operation->setCompletionBlock([database] {
                    if (database->stagedBytes() >= corvane::CRIndexerDocumentation::kCommitBytes) {
                        database->commitStaged();
                    }
                });
                queue.addOperation(operation);
            }
            queue.waitUntilAllOperationsAreFinished();
            database->commitStaged();
            return seconds(start);
        });
    if (failed || !database) {
        std::fprintf(stderr, "an index could not be built\n");
        return 1;
    }
    const double ours = pairs.oursMedian(), reference = pairs.referenceMedian();
    const auto rows = database->entriesCount();
    std::printf("indexing: ours %.2f s (%llu rows), sqlite3 %.2f s, ratio %.2f, medians of %zu pairs (aim <= 1.2)\n",
                ours, static_cast<unsigned long long>(rows), reference, pairs.timeRatio(), pairs.ours.size());

    // Two-word prefix queries: a word and the first letters of the next.
    struct Query {
        std::string typed;
        double ms;
        double bestMs;
        std::size_t hits;
    };
    std::vector<Query> queries;
    std::vector<double> times;
    std::vector<double> bestTimes;
    std::size_t hits = 0;
    for (const auto& [first, second] : phrases) {
        const std::string typed = first + " " + second.substr(0, std::max<std::size_t>(2, second.size() / 2));
        const auto queryStart = Clock::now();
        const auto found = database->phrasePrefixIndexIds(typed).size();
        times.push_back(seconds(queryStart) * 1000.0);
        hits += found;
        // Twice more: on cores that other work shares, one run of a query
        // can take a preemption; the best of three is the query's own cost.
        double best = times.back();
        for (int again = 0; again < 2; ++again) {
            const auto againStart = Clock::now();
            (void)database->phrasePrefixIndexIds(typed);
            best = std::min(best, seconds(againStart) * 1000.0);
        }
        bestTimes.push_back(best);
        queries.push_back({typed, times.back(), best, found});
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::sort(bestTimes.begin(), bestTimes.end());
        // The slowest, with what was typed: what makes a query slow is the
        // words' frequency, which the text and the hits show.
        std::sort(queries.begin(), queries.end(), [](const Query& a, const Query& b) { return a.ms > b.ms; });
        for (std::size_t i = 0; i < std::min<std::size_t>(5, queries.size()); ++i) {
            std::printf("  slow query: \"%s\" %.2f ms (best of three %.2f ms), %zu hits\n", queries[i].typed.c_str(),
                        queries[i].ms, queries[i].bestMs, queries[i].hits);
        }
        std::printf("query: %zu two-word prefix queries, median %.2f ms, 90th %.2f ms, max %.2f ms, %zu hits "
                    "(aim < 10 ms)\n",
                    times.size(), times[times.size() / 2], times[times.size() * 9 / 10], times.back(), hits);
        std::printf("query, best of three runs each: median %.2f ms, 90th %.2f ms, max %.2f ms\n",
                    bestTimes[bestTimes.size() / 2], bestTimes[bestTimes.size() * 9 / 10], bestTimes.back());
    }
    // A common word alone, as a first letter typed.
    const auto wideStart = Clock::now();
    const auto wideHits = database->phrasePrefixIndexIds(words[0] + " " + words[1].substr(0, 1)).size();
    std::printf("query: common word + one letter: %.2f ms, %zu hits\n", seconds(wideStart) * 1000.0, wideHits);

    database.reset();
    fs::remove_all(dir);
    return 0;
}
