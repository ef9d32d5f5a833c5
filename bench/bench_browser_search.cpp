// Full-text search from the document grid at library size: an index of
// 100,000 pages of text (1,000 document versions of 100 pages, words of an
// operator's manuals mixed with a large vocabulary), a store with their
// documents, and for each search the time from starting the documentation's
// full-text search until the grid's list query (scope "All") answers the
// documents it marked. Prints the median, the 90th percentile and the worst.
//   bench_browser_search [versions] [pages per version] [words per page]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/DispatchQueue.h"
#include "core/services/CRContainerPaths.h"
#include "base/UserDefaults.h"
#include "browser/grid/CRDocumentGridQueries.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/index/CRDocumentationFullTextSearch.h"
#include "documents/index/CRIndexDatabase.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An xorshift generator with a fixed seed, so the same arguments give the same texts and searches
// on each run. The state must never be zero, since shifting and xoring zero yields zero forever.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// These words serve twice: they are sprinkled through the texts and later searched for, whole and
// as prefixes, so those searches have something to find.
const char* kManualWords[] = {"altimeter", "checklist", "de-icing", "fuel",     "runway",  "approach",
                              "oxygen",    "hydraulic", "engine",   "cabin",    "pressure", "landing",
                              "takeoff",   "weather",   "briefing", "emergency", "door",    "galley"};

double ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

} // namespace

int main(int argc, char** argv) {
    const std::size_t versions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const std::size_t pagesPerVersion = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const std::size_t wordsPerPage = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 120;
    const fs::path dir = fs::temp_directory_path() / ("corvane-bench-browser-search-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel(corvane::DatastoreModel::kCurrentVersion);
    if (!model.ok()) {
        std::fprintf(stderr, "no model\n");
        return 1;
    }
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((dir / "store.sqlite").string()).ok()) {
        std::fprintf(stderr, "no store\n");
        return 1;
    }
    // The context works on a private queue, so both the inserts and the later fetches go through
    // performAndWait.
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    auto database = corvane::CRIndexDatabase::open((dir / "CRIndex.sqlite").string());
    if (!database) {
        std::fprintf(stderr, "no index\n");
        return 1;
    }

    // The library and its index.
    Random random;
    std::vector<std::string> vocabulary;
    for (std::size_t i = 0; i < 30000; ++i) {
        std::string word;
        // Gives lengths from 3 to 10 letters. The same word may be drawn twice, which only makes
        // it a little more frequent.
        const std::size_t length = 3 + random.next() % 8;
        for (std::size_t j = 0; j < length; ++j) {
            word += static_cast<char>('a' + random.next() % 26);
        }
        vocabulary.push_back(word);
    }
    // Draws one word of text. About one in 40 comes from the manual words, the rest from the
    // vocabulary. The setup and the mixed searches share this one random sequence, so an extra
    // draw anywhere changes all that follows.
    auto pick = [&]() -> std::string {
        if (random.next() % 40 == 0) {
            return kManualWords[random.next() % (sizeof kManualWords / sizeof *kManualWords)];
        }
        const double r = static_cast<double>(random.next() % 1000000) / 1000000.0;
        // Cubing r favours the front of the vocabulary, so some words are common and many are
        // rare. With r = 0.5 the index is 3749 of 30,000, so half of these draws fall in the first
        // eighth. As r stays below 1, the index stays in range.
        return vocabulary[static_cast<std::size_t>(r * r * r * static_cast<double>(vocabulary.size() - 1))];
    };
    const auto setupStart = Clock::now();
    std::vector<corvane::CRIndexDatabase::Entry> entries;
    context->performAndWait([&] {
        for (std::size_t v = 0; v < versions; ++v) {
            auto* document = context->insertNewObject<corvane::Document>(corvane::Document::kEntityName);
            document->setFileName("manual-" + std::to_string(v) + ".pdf");
            document->setDisplayName("Manual " + std::to_string(v));
            document->setFileID(std::to_string(v));
            auto* version = context->insertNewObject<corvane::DocumentVersion>(corvane::DocumentVersion::kEntityName);
            version->setDocument(document);
            version->setIsDownloaded(true);
            document->setLastVersion(version);
            std::string text;
            // Here p counts words, not pages: the default 100 pages of 120 words make one text of
            // 12,000 words.
            for (std::size_t p = 0; p < pagesPerVersion * wordsPerPage; ++p) {
                text += pick();
                text += (p % 17 == 16) ? ". " : " ";
            }
            // The version's identifier goes into the index entry, which ties the indexed text to
            // its object in the store.
            entries.push_back({version->crUIID().value_or(""), "Version", "Manual " + std::to_string(v), text});
            // Writing in batches of 50 keeps at most 50 texts waiting in memory.
            if (entries.size() == 50) {
                database->replaceEntries(entries);
                entries.clear();
            }
        }
        (void)context->save();
    });
    // Writes what the last full batch left over: 120 versions leave 20 here, while the default
    // 1000 leave none.
    database->replaceEntries(entries);
    std::printf("library: %zu documents, %zu pages indexed, set up in %.1f s\n", versions, versions * pagesPerVersion,
                ms(setupStart) / 1000.0);

    // The settings live in the scratch folder, and both search switches are on before the
    // preferences and the queries are built from them.
    base::UserDefaults defaults((dir / "defaults.plist").string());
    defaults.setBoolForKey(true, "ftsEnabled");
    defaults.setBoolForKey(true, "fullTextSearchEnabled");
    const corvane::CRContainerPaths paths((dir / "container").string());
    corvane::CRPreferences preferences(&defaults, paths, paths.openKeychain());
    corvane::CRDocumentGridQueries queries(preferences);
    // The main thread blocks while it waits for a search and runs no event loop, so callbacks get
    // their own queue.
    auto callbacks = base::DispatchQueue::makeSerial("bench.callbacks");
    auto search = corvane::CRDocumentationFullTextSearch::make(context, [database] { return database; }, *callbacks);

    std::vector<std::string> texts;
    for (const char* word : kManualWords) {
        texts.emplace_back(word);
        // Three-letter prefixes such as "alt" can match more words than the full "altimeter",
        // which makes a broader search.
        texts.emplace_back(std::string(word).substr(0, 3));
    }
    for (int i = 0; i < 12; ++i) {
        // Two words with the second cut to two letters, like a phrase still being typed. With the
        // 36 searches above this makes 48.
        texts.push_back(pick() + " " + pick().substr(0, 2));
    }
    std::vector<double> times;
    std::vector<double> queryTimes;
    std::vector<double> markTimes;
    std::vector<double> listTimes;
    std::size_t totalHits = 0;
    for (const auto& text : texts) {
        // The index's own part, for the phases below.
        const auto queryStart = Clock::now();
        (void)database->phrasePrefixIndexIds(text);
        queryTimes.push_back(ms(queryStart));
        // Taken after the separate index query, so that query is not part of the total. Both the
        // mark time and the total count from here.
        const auto start = Clock::now();
        search->setSearchText(text);
        search->start();
        // The list query must not begin earlier: it looks for the documents this search marks, and
        // would otherwise see an incomplete set.
        search->waitUntilFinished();
        markTimes.push_back(ms(start));
        const auto listStart = Clock::now();
        corvane::CRDocumentQueryState state;
        state.viewMode = 1; // all documents
        state.searchActive = true;
        state.searchBarText = text;
        state.searchScope = 1;
        // Stays zero if no request is made or the fetch fails, and the run goes on to the next
        // text.
        std::size_t hits = 0;
        context->performAndWait([&] {
            auto request = queries.fetchRequestWithSearchString(text, state, context);
            if (request) {
                auto found = context->executeFetchRequest(*request);
                hits = found.ok() ? found.value().size() : 0;
            }
        });
        listTimes.push_back(ms(listStart));
        times.push_back(ms(start));
        totalHits += hits;
    }
    // Takes its values by copy, so the caller's order is untouched. It needs at least one value.
    // For an even count it returns the upper middle one, the 25th smallest of 48.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("phases (median): index query %.1f ms, query and marks %.1f ms, list query %.1f ms\n",
                median(queryTimes), median(markTimes), median(listTimes));
    // Sorted in place for the positions read below: of 48 times, index 24 is the median, index 43
    // the 90th percentile and the last the worst.
    std::sort(times.begin(), times.end());
    std::printf("search until the grid's list has its hits: %zu searches, %zu hits, median %.1f ms, p90 %.1f ms, "
                "worst %.1f ms (aim: under 150 ms)\n",
                times.size(), totalHits, times[times.size() / 2], times[times.size() * 9 / 10], times.back());
    // The search is let go before the folder holding its index and store is deleted.
    search.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
