// The briefing list over a store of 5,000 briefings, against the `sqlite3`
// shell running the same query on the same file, in one run: the list's
// fetch with its grouping into the state groups ("sortOrder", then the
// departure), from a fresh store coordinator each time as the shell opens
// the file afresh. Beside it, without a reference: the first screen of the
// list built (its view loaded, the groups counted and the rows of one
// screen filled), and the search, one keystroke at a time until the list's
// first screen is filled again (the median is printed).
//
//   bench_briefing_list [briefings, default 5000] [pairs, default 5]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "StoreFile.h"
#include "core/services/CRContainerPaths.h"
#include "app/model/DatastoreEntities.h"
#include "base/Date.h"
#include "base/UserDefaults.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/screens/BriefingListViewController.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/TableView.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Set from the first argument before fill() runs, and raised to 1 if that argument is smaller or
// not a number.
int kBriefings = 5000;
// The same count sets the pairs of the fetch comparison, the rounds of the first screen and the
// rounds of typing.
int kPairs = bench::kMinimumPairs;
// The limit on cells filled per draw, counted across all sections together.
constexpr int kScreenRows = 6;
// This aim decides the exit status; the first screen's aim below is only printed.
constexpr double kFetchAim = 3.0;
constexpr double kFirstScreenAimMs = 300;

// One entry per briefing in turn, so the repeats are weights: three of every eight briefings get
// "1". Of 5,000 briefings that is 1,875, and 625 for each other state.
const char* const kStates[] = {"0", "1", "1", "1", "2", "5", "6", "7"};

// Makes one description and one briefing per index, joined by the same crID and by links in both
// directions, and saves them all in one go at the end.
void fill(store::ManagedObjectContext& context) {
    const auto base = base::Date::now();
    for (int i = 0; i < kBriefings; ++i) {
        auto* d = context.insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        auto* b = context.insertNewObject<Briefing>(Briefing::kEntityName);
        const std::string n = std::to_string(i);
        // The quotient of the sizes is the number of entries, 8, so briefing 10 takes index 2,
        // which is "1".
        const char* state = kStates[i % (sizeof kStates / sizeof *kStates)];
        d->setCrID("crid-" + n);
        // The reference query keeps only rows with isHidden = 0, so each description made here
        // counts on its side.
        d->setIsHidden(false);
        // Derived from the same text that the briefing stores as its state below, so a
        // description's group and its briefing's state agree.
        d->setSortOrder(CRBriefingStates::sortOrderForState(briefingStateFromText(std::string(state))));
        b->setCrID("crid-" + n);
        b->setDisplayName("FRA - JFK " + n);
        // Briefing 234 gets "XY1234", the text that main() types into the search. With fewer than
        // 235 briefings no flight has that ID.
        b->setFlightID("XY" + std::to_string(1000 + i));
        b->setRevision("OFP " + std::to_string(i % 9 + 1));
        b->setStateText(std::string(state));
        // Departures fall into 997 steps of ten minutes, just under seven days. Briefings 0 and
        // 997 share a departure, so larger stores contain ties.
        b->setScheduledTimeOfDeparture(base.addingTimeInterval(600.0 * (i % 997)));
        b->setBriefingDescription(d);
        // The reference query joins on currentBriefing; without this link its rows would have
        // neither a name nor a departure.
        d->setCurrentBriefing(b);
    }
    if (!context.save().ok()) {
        std::fprintf(stderr, "the store could not be saved\n");
        std::exit(1);
    }
}

// Builds a list on the given context, or ends the process. The preferences are handed over by
// address, so they have to outlive the list; main() declares them before any list.
std::shared_ptr<BriefingListViewController> makeList(std::shared_ptr<store::ManagedObjectContext> context,
                                                     const CRContainerPaths& paths, CRPreferences& preferences) {
    BriefingListViewController::Services s;
    s.context = std::move(context);
    s.paths = paths;
    s.preferences = &preferences;
    // The sync state is fixed at 0 and the observer below is dropped without being called, so no
    // synchronisation disturbs the timings.
    s.briefingsSyncState = [] { return std::int64_t(0); };
    s.observeSyncState = [](auto) { return base::ObserverToken(); };
    auto made = BriefingListViewController::create(std::move(s));
    if (!made) {
        std::fprintf(stderr, "the briefing list could not be made: %s\n", made.error().localizedDescription().c_str());
        std::exit(1);
    }
    return *made;
}

// The groups counted and the rows of one screen filled.
std::size_t drawFirstScreen(BriefingListViewController& list) {
    auto& table = list.tableView();
    std::size_t rows = 0;
    int filled = 0;
    // Goes through all sections even when the screen is full, because each one's rows must be
    // counted. The count of filled cells carries over: if the first section has 4 rows, the next
    // supplies 2.
    for (int s = 0; s < table.numberOfSections(); ++s) {
        rows += table.numberOfRowsInSection(s);
        for (int r = 0; r < table.numberOfRowsInSection(s) && filled < kScreenRows; ++r, ++filled)
            (void)table.cellForRowAtIndexPath({s, r});
    }
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) kBriefings = std::max(1, std::atoi(argv[1]));
    if (argc > 2) kPairs = bench::pairsFrom(std::atoi(argv[2]));
    // The process ID in the name keeps runs at the same time out of each other's store.
    const fs::path dir = fs::temp_directory_path() / ("bench_briefing_list_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) return 1;
    const std::string file = (dir / "briefings.sqlite").string();
    // The context is a temporary, so this hold on it ends with the statement, before the timed
    // runs open the file again.
    fill(*bench::openContext(*model, file));
    base::UserDefaults defaults((dir / "defaults.plist").string());
    const CRContainerPaths paths((dir / "container").string());
    CRPreferences preferences(&defaults, paths, paths.openKeychain());

    // The same query: the visible descriptions with their current version, by group, then departure.
    const std::string query = "SELECT d.Z_PK, d.sortOrder, b.displayName FROM Z_BriefingDescription d "
                              "LEFT JOIN Z_Briefing b ON b.Z_PK = d.currentBriefing WHERE d.isHidden = 0 "
                              "ORDER BY d.sortOrder, b.scheduledTimeOfDeparture";
    // Output goes to /dev/null, but the shell still has to produce each row. The query contains no
    // double quotes or dollar signs, so it passes through sh unchanged.
    const std::string shell = "sqlite3 '" + file + "' \"" + query + "\" > /dev/null";
    std::size_t listed = 0;
    // The first function is the reference, the second the list. The reference's time includes
    // starting sh and sqlite3, the list's includes opening the store.
    auto pairs = bench::interleaveWork(
        kPairs, [&] { (void)std::system(shell.c_str()); },
        [&] {
            auto list = makeList(bench::openContext(*model, file), paths, preferences);
            list->loadViewIfNeeded();
            auto& frc = list->fetchedResultsController();
            // Reset in each run, so the number printed is that of the last run and not a sum.
            listed = 0;
            for (const auto& section : frc.sections()) listed += section.numberOfObjects();
        });
    std::printf("briefings %d, listed %zu\n", kBriefings, listed);
    std::printf("fetch and grouping: sqlite3 %.1f ms, list %.1f ms, %.2fx (aim <= %.1fx)\n",
                pairs.referenceMedian() * 1000, pairs.oursMedian() * 1000, pairs.timeRatio(), kFetchAim);

    // Timed apart from the pairs, as nothing is compared here; each round opens its own context
    // and builds a new list.
    std::vector<double> first;
    for (int i = 0; i < kPairs; ++i)
        first.push_back(bench::secondsOf([&] {
            auto list = makeList(bench::openContext(*model, file), paths, preferences);
            list->loadViewIfNeeded();
            (void)drawFirstScreen(*list);
        }));
    std::printf("first screen built: %.1f ms (aim < %.0f ms in the page)\n", bench::median(first) * 1000,
                kFirstScreenAimMs);

    // One list stays open for the whole search, and its first screen is drawn beforehand, so the
    // first keystroke does not pay for loading.
    auto list = makeList(bench::openContext(*model, file), paths, preferences);
    list->loadViewIfNeeded();
    (void)drawFirstScreen(*list);
    std::vector<double> keystrokes;
    // Typed as "X", "XY" and so on up to all six characters, so five rounds give 30 samples. Each
    // later round starts by widening the search from "XY1234" back to "X".
    const std::string typed = "XY1234";
    for (int round = 0; round < kPairs; ++round)
        for (std::size_t n = 1; n <= typed.size(); ++n)
            keystrokes.push_back(bench::secondsOf([&] {
                list->filterContentForSearchText(typed.substr(0, n));
                (void)drawFirstScreen(*list);
            }));
    std::printf("search keystroke to first screen: median %.1f ms over %zu keystrokes\n",
                bench::median(keystrokes) * 1000, keystrokes.size());
    std::error_code ec;
    // With an error code the removal does not throw, so a failed cleanup leaves the exit status to
    // the ratio.
    fs::remove_all(dir, ec);
    return pairs.timeRatio() <= kFetchAim ? 0 : 2;
}
