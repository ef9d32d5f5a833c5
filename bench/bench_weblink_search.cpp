// A weblinks search at operator size: 10,000 links, each in the store and in
// the full-text index the way the weblinks indexer writes it (title and
// comment as the row's metadata), searched for by title and comment as the
// list does (CRWebLinkSearch: the index's search for the phrase, then the
// store's fetch of the first page of the links it found, sorted, which the
// list draws), against one sqlite3 shell, kept open for the run with the
// store's file attached, running the same work in one statement on the same
// files: the MATCH on the index, then the links it found read from the
// store's table, sorted as the list sorts them, the first page (and the one
// row that tells whether another follows) printed with every column the
// app's fetch reads. The two take turns (medians of at least five pairs per
// query), and the first page's links must be the same on both sides. Also
// the time from a keystroke's text to the list's links, without the drawing.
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

// The reference: one sqlite3 shell for the whole run, as the app keeps its
// index and its store open, fed over a pipe. Each query is followed by a
// marker SELECT, and a query's time runs from writing it to reading its
// marker, so the shell reads and prints every row it answers, and neither
// side pays for a start.
class SqliteShell {
public:
    bool start(const std::string& database) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Line-buffered output, so each marker arrives as soon as it is printed.
        const char* argv[] = {"stdbuf", "-oL", "sqlite3", "-batch", database.c_str(), nullptr};
        const bool started =
            posix_spawnp(&m_pid, "stdbuf", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_to = ::fdopen(in[1], "w");
        m_from = ::fdopen(out[0], "r");
        return started && m_to && m_from && run("SELECT 1;");
    }
    // The statement's answer, a line a row, into `lines` when given.
    bool run(const std::string& sql, std::vector<std::string>* lines = nullptr) {
        const std::string marker = "done-" + std::to_string(++m_count);
        std::fprintf(m_to, "%s\nSELECT '%s';\n", sql.c_str(), marker.c_str());
        std::fflush(m_to);
        if (lines) lines->clear();
        std::string line;
        for (int c; (c = std::fgetc(m_from)) != EOF;) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (line == marker) return true;
            if (lines) lines->push_back(line);
            line.clear();
        }
        return false;
    }
    ~SqliteShell() {
        if (m_to) std::fclose(m_to);
        if (m_from) std::fclose(m_from);
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
    int m_count = 0;
};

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

    SqliteShell shell;
    if (!shell.start(index->path())) {
        std::fprintf(stderr, "bench_weblink_search: the sqlite3 shell did not start\n");
        return 1;
    }
    // The store's table of links, and the columns the app's fetch reads: the
    // entity's attributes and its to-one keys (crUIID first, to compare).
    const auto* entity = (*model)->entityNamed(corvane::LinkListItem::kEntityName);
    if (!entity) return 1;
    std::string columns = "l.\"crUIID\"";
    for (const auto& attribute : entity->attributes())
        if (attribute.name != "crUIID") columns += ", l.\"" + attribute.name + "\"";
    for (const auto& relationship : entity->relationships())
        if (!relationship.toMany && !relationship.usesJoinTable) columns += ", l.\"" + relationship.name + "\"";
    const std::string table = "store.\"" + entity->tableName() + "\"";
    std::vector<std::string> answer;
    if (!shell.run("ATTACH " + sqlQuoted((dir / "store.sqlite").string()) + " AS store;")) {
        std::fprintf(stderr, "bench_weblink_search: the sqlite3 shell cannot read the store\n");
        return 1;
    }
    // The kind's column with a unary plus, as the store writes it where the
    // key's own index finds the rows: without statistics the planner would
    // otherwise read every link through the kind's index.
    const std::string kind = "+l.Z_ENT = " + std::to_string(entity->entityID());
    int failures = 0;
    // A title word many links hold, a comment word a few hold, a prefix of both kinds.
    for (const std::string text : {"roster", "qz42", "wea", "station page 12"}) {
        const auto expression = corvane::CRFTSQuery::phrasePrefixExpression(text);
        if (!expression) return 1;
        const std::string sql = "SELECT " + columns + " FROM " + table + " l WHERE " + kind +
                                " AND l.crUIID IN (SELECT indexId FROM corvaneIndex WHERE corvaneIndex MATCH " +
                                sqlQuoted(*expression) +
                                " AND indexType = 'LinkListItem') ORDER BY l.linkEntry, l.displayName LIMIT " +
                                std::to_string(corvane::CRWebLinkSearch::kListPageSize + 1) + ";";
        std::size_t found = 0, drawn = 0;
        std::vector<std::string> oursPage, theirPage;
        corvane::CRWebLinkSearch::Page lastPage;
        auto result = bench::interleaveWork(
            pairs, [&] { if (!shell.run(sql, &answer)) ++failures; },
            [&] {
                context->performAndWait([&] {
                    lastPage = corvane::CRWebLinkSearch::pageMatching(text, *context, index, 0,
                                                                      corvane::CRWebLinkSearch::kListPageSize);
                    drawn = lastPage.links.size();
                });
            });
        // Outside the clock: the page's keys, to compare with the shell's.
        context->performAndWait([&] {
            for (auto* link : lastPage.links) oursPage.push_back(link->crUIID().value_or(""));
        });
        for (std::size_t i = 0; i < answer.size() && i < corvane::CRWebLinkSearch::kListPageSize; ++i)
            theirPage.push_back(answer[i].substr(0, answer[i].find('|')));
        if (theirPage != oursPage) {
            std::fprintf(stderr, "search \"%s\": the first page differs (ours %zu links, sqlite3 %zu)\n", text.c_str(),
                         oursPage.size(), theirPage.size());
            ++failures;
        }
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
