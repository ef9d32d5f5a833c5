// The eForm search index at the size of a busy outbox: 500 filled forms
// (each a working folder with its "template.xml" of 40 fields) indexed by the
// eForms module's own selection and operations, then the median time of
// searches for a field's text (prefix queries of one and two words, as the
// list screen's search runs them).
//   bench_eform_index [forms] [searches]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "SideBySide.h"
#include "app/model/DatastoreEntities.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/DatastoreModel.h"
#include "documents/index/CRCreateEFormIndexOperation.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexerEForms.h"
#include "eforms/model/EReport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace fs = std::filesystem;

// Sets up a store and its forms first, and only then starts the clocks. The forms, their words and
// the searched texts all come from one generator with a fixed starting value, so two runs with the
// same arguments index and search the same texts. The forms are saved through the context that the
// indexer is then given, and both the indexer and the searches use the same index database. The
// exit code reflects the row count, not speed: there must be exactly one index row per form.
int main(int argc, char** argv) {
    const std::size_t forms = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    const std::size_t searches = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    // The process id in the name keeps two runs at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("bench_eform_index." + std::to_string(::getpid()));
    fs::create_directories(root);
    const corvane::CRContainerPaths paths((root / "container").string());
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel();
    if (!model.ok()) return 1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((root / "store.sqlite").string()).ok()) return 1;
    auto parent = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    parent->setPersistentStoreCoordinator(coordinator);

    // Words of the forms: flight numbers, airports and free remarks.
    std::vector<std::string> words;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift generator: each call changes the state in three steps, and the comma operators
    // make the last result the returned value. The starting value must not be zero, because zero
    // would stay zero for ever.
    auto next = [&] { return state ^= state << 13, state ^= state >> 7, state ^= state << 17; };
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        // Lengths run from 4 to 10 letters (4 + 0..6), so the four-letter prefix cut for the
        // searches below is never shorter than four.
        for (std::size_t j = 0, n = 4 + next() % 7; j < n; ++j) w += static_cast<char>('a' + next() % 26);
        words.push_back(w);
    }
    // The context works on a private queue, so its objects are made and changed inside this block.
    // The call returns after the block has run, so the forms exist before indexing is timed.
    parent->performAndWait([&] {
        for (std::size_t f = 0; f < forms; ++f) {
            auto* r = corvane::EReport::insertNewObjectInContext(*parent);
            r->setDisplayName("Fuel Report " + std::to_string(f));
            r->setState(std::string(corvane::EReport::kStateSent));
            fs::create_directories(*r->workingFolderPath(paths));
            std::ofstream xml(*r->templateFilePath(paths));
            xml << "<?xml version=\"1.0\"?><form>";
            for (int field = 0; field < 40; ++field) {
                xml << "<f" << field << ">";
                // Six words for each of 40 fields is 240 per form; 500 forms draw 120,000 from the
                // 3,000 words, so each word turns up about 40 times.
                for (int k = 0; k < 6; ++k) xml << (k ? " " : "") << words[next() % words.size()];
                xml << "</f" << field << ">";
            }
            xml << "</form>";
            std::ofstream(*r->zipFilePath(paths)) << "archive";
        }
        (void)parent->save();
    });

    auto database = corvane::CRIndexDatabase::open((root / "CRIndex.sqlite").string());
    const std::string indexFolder = (root / "index").string();
    auto indexer = std::make_shared<corvane::CRIndexerEForms>(
        parent, [database] { return database; },
        [paths, indexFolder, database](const std::shared_ptr<store::ManagedObjectContext>& context) {
            return corvane::CREFormsPrepareIndexOperation::prepareOperations(paths, context, indexFolder, database);
        });
    // The wait belongs inside the timed block, so that the figure runs until the indexer is idle
    // and not just until start() returns.
    const double indexing = bench::secondsOf([&] {
        indexer->start();
        indexer->waitUntilIdle();
    });
    const auto rows = database->entriesCount();

    std::vector<double> times;
    std::size_t hits = 0;
    for (std::size_t s = 0; s < searches; ++s) {
        std::string text = words[next() % words.size()].substr(0, 4);
        // Odd rounds replace the single prefix with a whole word and the first three letters of
        // another, for example "kqzvat" and "mbe" giving "kqzvat mbe".
        if (s % 2) text = words[next() % words.size()] + " " + words[next() % words.size()].substr(0, 3);
        auto expression = corvane::CRFTSQuery::phrasePrefixExpression(text);
        // A text that yields no expression is left out of the times, so the count printed below
        // can be lower than the number asked for.
        if (!expression) continue;
        times.push_back(bench::secondsOf([&] {
            hits += database->matchingIndexIds(*expression, std::string("EReport")).size();
        }));
    }
    std::printf("bench_eform_index: %zu forms indexed in %.3f s (%.2f ms each), %llu rows\n", forms, indexing,
                forms ? indexing * 1000.0 / static_cast<double>(forms) : 0.0, static_cast<unsigned long long>(rows));
    std::printf("bench_eform_index: median search %.3f ms over %zu searches (%zu hits)\n",
                bench::median(times) * 1000.0, times.size(), hits);
    std::printf("bench_eform_index: aim none stated\n");
    std::error_code ec;
    // With an error code passed in, a failed removal does not throw, and the result below still
    // decides the exit code.
    fs::remove_all(root, ec);
    return rows == forms ? 0 : 1;
}
