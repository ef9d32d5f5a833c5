// A weblinks search at operator size: 10,000 links, each in the store and in
// the full-text index the way the weblinks indexer writes it (title and
// comment as the row's metadata), searched for by title and comment as the
// list does (CRWebLinkSearch: the index's search for the phrase, then the store's fetch of
// the first page of the links it found, sorted, which the list draws),
// against the sqlite3
// shell running the same MATCH on the same index file, the two taking turns
// (medians of at least five pairs per query). Also the time from a
// keystroke's text to the list's links, without the drawing.
//   bench_weblink_search [links] [pairs]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/model/DatastoreEntities.h"
#include "core/services/DatastoreModel.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "weblinks/model/CRWebLinkAddress.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/module/CRIndexerWebLinks.h"
#include "weblinks/module/CRWebLinkSearch.h"

#include "SideBySide.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kTopics[] = {"Roster", "Weather", "Crew portal", "Fuel", "NOTAM", "Training", "Duty time", "Hotel"};

bool runSqliteShell(const std::string& database, const std::string& sql) {
    const char* argv[] = {"sqlite3", database.c_str(), sql.c_str(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const bool started =
        posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The text as one SQL string literal.
std::string sqlQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int pairs = bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 7);
    const fs::path dir = fs::temp_directory_path() / ("bench_weblink_search." + std::to_string(getpid()));
    fs::create_directories(dir);

    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel();
    if (!model) return 1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((dir / "store.sqlite").string()).ok()) return 1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    auto index = corvane::CRIndexDatabase::open((dir / corvane::CRIndexDatabase::kFileName).string());
    if (!index) return 1;

    std::vector<corvane::CRIndexDatabase::Entry> entries;
    context->performAndWait([&] {
        for (std::size_t i = 0; i < count; ++i) {
            auto* link = context->insertNewObject<corvane::LinkListItem>(corvane::LinkListItem::kEntityName);
            link->setCrUIID("link-" + std::to_string(i));
            link->setLinkEntryID("wl-" + std::to_string(i));
            link->setDisplayName(std::string(kTopics[i % std::size(kTopics)]) + " " + std::to_string(i));
            link->setLinkComment("Station page " + std::to_string(i) + " reference qz" + std::to_string(i % 997));
            link->setLinkEntry("https://intranet.example/page/" + std::to_string(i));
            link->setState(std::string(i % 2 ? "0 Internal" : "1 Public"));
            link->setIsIndexed(true);
            entries.push_back({*link->crUIID(), corvane::CRIndexerWebLinks::kIndexType,
                               corvane::CRWebLinkAddress::indexMetadata(*link), ""});
        }
        (void)context->save();
    });
    if (!index->replaceEntries(entries)) return 1;
    std::printf("weblinks: %zu in the store and the index\n", count);

    int failures = 0;
    // A title word many links hold, a comment word a few hold, a prefix of both kinds.
    for (const std::string text : {"roster", "qz42", "wea", "station page 12"}) {
        const auto expression = corvane::CRFTSQuery::phrasePrefixExpression(text);
        if (!expression) return 1;
        const std::string sql = "SELECT indexId FROM corvaneIndex WHERE corvaneIndex MATCH " + sqlQuoted(*expression) +
                                " AND indexType = 'LinkListItem';";
        std::size_t found = 0, drawn = 0;
        auto result = bench::interleaveWork(
            pairs, [&] { runSqliteShell(index->path(), sql); },
            [&] {
                context->performAndWait([&] {
                    drawn = corvane::CRWebLinkSearch::pageMatching(text, *context, index, 0,
                                                                   corvane::CRWebLinkSearch::kListPageSize)
                                .links.size();
                });
            });
        // Where ours goes: the index's search alone, in process; and for
        // comparison every hit loaded, as a list that drew them all would.
        std::vector<double> matchOnly, allLinks;
        for (int i = 0; i < pairs; ++i) {
            matchOnly.push_back(bench::secondsOf([&] {
                (void)index->phrasePrefixIndexIds(text, std::string(corvane::CRIndexerWebLinks::kIndexType));
            }));
            allLinks.push_back(bench::secondsOf([&] {
                context->performAndWait(
                    [&] { found = corvane::CRWebLinkSearch::linksMatching(text, *context, index).size(); });
            }));
        }
        const double ratio = result.timeRatio();
        const bool ok = ratio <= 2.0 && result.oursMedian() < 0.150;
        failures += ok ? 0 : 1;
        std::printf("search \"%s\": %zu links (the first %zu loaded), ours %.1f ms (of it the index %.1f ms; "
                    "every link loaded %.1f ms), sqlite3 %.1f ms, ratio %.2f (aim <= 2.00; keystroke to list < 150 ms) %s\n",
                    text.c_str(), found, drawn, result.oursMedian() * 1000, bench::median(matchOnly) * 1000,
                    bench::median(allLinks) * 1000, result.referenceMedian() * 1000, ratio, ok ? "ok" : "MISSED");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failures == 0 ? 0 : 1;
}
