// The "Available for download" overview over an airline's store: 20,000
// documents (half of them with their last version not downloaded), 5,000
// briefings (a third ready to download) and 500 eForm templates. Each run
// builds the overview's three pages from a freshly opened store, as the
// overview does when it opens. The app's pages are read from the store's
// read-only rows; beside them the same pages built as they were before, from
// managed objects of the same fetches read through their accessors, so the
// ratio is the read-only rows' gain on this list. Then the documents' fetch
// alone, both ways, to show the store's share of the page's time.
//
//   bench_new_content [documents] [pairs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "StoreFile.h"
#include "TabBar/CRNewContentView.h"
#include "app/model/DatastoreEntities.h"
#include "base/AsciiCase.h"
#include "base/Date.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRUtilities.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "eforms/model/EReport.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/ReadOnlyRows.h"
#include "store/SortDescriptor.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Fills a temporary store once, then times two ways of reading it, in interleaved pairs that each
// open their own context on the same file. The first comparison builds all three overview pages,
// from managed objects here and through CRNewContentView::fetchPages on the other side; the second
// runs only the documents' fetch and reads four values of each row. Both sides of a comparison
// leave a count, and the exit code depends on those counts being equal. The document count sets
// the size of the whole store, so it has to be final before the store is filled.
int kDocuments = 20000;
int kPairs = bench::kMinimumPairs;

void fill(store::ManagedObjectContext& context) {
    const auto base = base::Date::now();
    for (int i = 0; i < kDocuments; ++i) {
        const std::string n = std::to_string(i);
        auto* d = context.insertNewObject<Document>(Document::kEntityName);
        d->setCrUIID("doc-" + n);
        d->setDisplayName("Operations Manual part " + n);
        // Every third document is a .zip and the others are .pdf, so both of these icon choices
        // are exercised.
        d->setFileName("om-" + n + (i % 3 ? ".pdf" : ".zip"));
        // Sizes run from 1 KiB to 5000 KiB and then start again: document 4999 has 5000 KiB,
        // document 5000 has 1 KiB.
        d->setFileSize(1024 * (i % 5000 + 1));
        auto* v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setCrUIID("v-" + n);
        // Odd documents stay not downloaded and are the ones the overview lists: 10,000 of 20,000.
        v->setIsDownloaded(i % 2 == 0);
        d->setLastVersion(v);
    }
    for (int i = 0; i < kDocuments / 4; ++i) {
        const std::string n = std::to_string(i);
        auto* b = context.insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID("crid-" + n);
        b->setDisplayName("FRA - JFK " + n);
        b->setFlightID("XY" + std::to_string(1000 + i));
        b->setRevision("OFP " + std::to_string(i % 9 + 1));
        // State "1" is the one the briefings page asks for. It falls on every i divisible by 3,
        // which is 1,667 of 5,000 briefings.
        b->setStateText(std::string(i % 3 ? "2" : "1"));
        // Departures lie ten minutes apart and repeat after 997 briefings, so the sort meets both
        // different and equal keys.
        b->setScheduledTimeOfDeparture(base.addingTimeInterval(600.0 * (i % 997)));
    }
    for (int i = 0; i < kDocuments / 40; ++i) {
        const std::string n = std::to_string(i);
        auto* f = context.insertNewObject<EReport>(EReport::kEntityName);
        f->setCrUIID("ef-" + n);
        f->setDisplayName("Occurrence report " + n);
        // downloadedAt is left unset, so together with this state every form matches the eForms
        // page's predicate.
        f->setState(std::string(EReport::kStateDefinition));
        f->setFileSize(2048 + i);
    }
    // Everything is saved in one go. Without a filled store there is nothing to measure, so a
    // failure ends the program.
    if (!context.save().ok()) {
        std::fprintf(stderr, "the store could not be saved\n");
        std::exit(1);
    }
}

// The pages as the overview built them from managed objects (the reference).
std::vector<store::ManagedObject*> objects(store::ManagedObjectContext& context, const char* entity,
                                           const char* format, store::Value argument, const char* sortKey) {
    store::FetchRequest request(entity);
    // A predicate or fetch that fails ends the program, since a page without its rows would look
    // like a fast run.
    if (!request.setPredicateWithFormat(format, {std::move(argument)})) std::exit(1);
    request.setSortDescriptors({store::SortDescriptor(sortKey, true)});
    auto result = context.executeFetchRequest(request);
    if (!result) std::exit(1);
    return *result;
}

// A missing size is shown as that of zero bytes.
std::string sizeLine(std::optional<std::int64_t> bytes) {
    return base::localized("size") + ": " + CRUtilities::humanReadableSize(bytes.value_or(0));
}

// Fetches the three kinds one after the other and copies the shown values into rows, with a
// fallback text for each missing value. The predicates, sort keys and row texts have to stay in
// step with those of the app's pages, or the two sides no longer do the same work.
std::vector<CRNewContentPage> pagesFromObjects(store::ManagedObjectContext& context) {
    std::vector<CRNewContentPage> pages;
    CRNewContentPage documents{CRNewContentPage::Kind::Documents, base::localized("Documents"), {}};
    // The second half of the predicate also takes documents whose download flag is nil, which a
    // plain comparison with false need not match.
    for (auto* object : objects(context, Document::kEntityName,
                                "(lastVersion.isDownloaded == %@) OR (lastVersion.isDownloaded == nil)", false,
                                "displayName")) {
        auto* document = static_cast<Document*>(object);
        // Lowercased first so that "OM-1.PDF" gets the same icon as "om-1.pdf".
        std::string name = base::asciiLowercase(document->fileName().value_or(""));
        auto endsWith = [&](const std::string& suffix) {
            // The length test has to come first: for the name "a" and the suffix ".pdf", 1 - 4
            // would wrap around to a huge unsigned position.
            return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        // "om-1.pdf" gets docTypePDF and "om-0.zip" gets docTypeHTMLZip; any other or missing file
        // name falls through to docTypeDocument.
        const char* icon = endsWith(".pdf") ? "docTypePDF" : endsWith(".zip") ? "docTypeHTMLZip" : "docTypeDocument";
        documents.rows.push_back({document->crUIID().value_or(""),
                                  CRUtilitiesUI::iconImageWithName(nullptr, icon),
                                  28,
                                  {document->displayName().value_or("Unknown document"), sizeLine(document->fileSize())}});
    }
    pages.push_back(std::move(documents));
    CRNewContentPage briefings{CRNewContentPage::Kind::Briefings, base::localized("Briefings"), {}};
    // One formatter serves all the rows, so its set-up is paid once per page and not per briefing.
    auto formatter = CRDateFormatter::utcDateTimeFormatter();
    for (auto* object : objects(context, Briefing::kEntityName, "(state == %@)", "1", "scheduledTimeOfDeparture")) {
        auto* briefing = static_cast<Briefing*>(object);
        auto departure = briefing->scheduledTimeOfDeparture();
        briefings.rows.push_back({briefing->crID().value_or(""),
                                  ui::Image::named("briefing.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                  40,
                                  {briefing->displayName().value_or("-"),
                                   base::localized("Flight ID") + ": " + briefing->flightID().value_or("-"),
                                   base::localized("STD") + ": " + (departure ? formatter.stringFromDate(*departure) : "-"),
                                   base::localized("OFP Version") + ": " + briefing->revision().value_or("-")}});
    }
    pages.push_back(std::move(briefings));
    CRNewContentPage forms{CRNewContentPage::Kind::EForms, base::localized("eForms"), {}};
    for (auto* object : objects(context, EReport::kEntityName, "(downloadedAt == nil) AND (state == %@)",
                                EReport::kStateDefinition, "displayName")) {
        auto* form = static_cast<EReport*>(object);
        forms.rows.push_back({form->crUIID().value_or(""),
                              CRUtilitiesUI::iconImageWithName(nullptr, "docTypeEFormTemplate"),
                              28,
                              {form->displayName().value_or("-"), sizeLine(form->fileSize())}});
    }
    pages.push_back(std::move(forms));
    return pages;
}

// The documents' fetch alone, with the four values a row shows read: where
// the store's share of the page's time is.
store::FetchRequest documentsRequest() {
    // Both readers below take their request from here, so they differ only in how the result is
    // read.
    store::FetchRequest request(Document::kEntityName);
    if (!request.setPredicateWithFormat("(lastVersion.isDownloaded == %@) OR (lastVersion.isDownloaded == nil)",
                                        {store::Value(false)}))
        std::exit(1);
    request.setSortDescriptors({store::SortDescriptor("displayName", true)});
    return request;
}

// Sums the text lengths and the lowest bit of the file size, so that all four accessors really run
// and the total can be compared with readRows. Document 1 gives 5 for "doc-1", 24 for its display
// name, 8 for "om-1.pdf" and 0 for the even size 2048, 37 in all.
std::size_t readObjects(store::ManagedObjectContext& context) {
    auto found = context.executeFetchRequest(documentsRequest());
    if (!found) std::exit(1);
    std::size_t bytes = 0;
    for (auto* object : *found) {
        auto* d = static_cast<Document*>(object);
        bytes += d->crUIID().value_or("").size() + d->displayName().value_or("").size() +
                 d->fileName().value_or("").size() + std::size_t(d->fileSize().value_or(0) & 1);
    }
    return bytes;
}

// Has to add up the same four values as readObjects, by attribute name here instead of by
// accessor, because main compares the two totals.
std::size_t readRows(store::ManagedObjectContext& context) {
    auto found = context.executeReadOnlyFetch(documentsRequest());
    if (!found) std::exit(1);
    std::size_t bytes = 0;
    for (const auto d : *found)
        bytes += d.get<std::string>("crUIID").value_or("").size() + d.get<std::string>("displayName").value_or("").size() +
                 d.textView("fileName").value_or("").size() + std::size_t(d.get<std::int64_t>("fileSize").value_or(0) & 1);
    return bytes;
}

std::size_t rowsOf(const std::vector<CRNewContentPage>& pages) {
    std::size_t n = 0;
    for (const auto& page : pages) n += page.rows.size();
    return n;
}

} // namespace

int main(int argc, char** argv) {
    // At least 40 documents, as the forms are a fortieth of them: 40 still gives one form, 39
    // would give none. Text that is not a number counts as 0 and so also becomes 40.
    if (argc > 1) kDocuments = std::max(40, std::atoi(argv[1]));
    if (argc > 2) kPairs = bench::pairsFrom(std::atoi(argv[2]));
    const fs::path dir = fs::temp_directory_path() / ("bench_new_content_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) return 1;
    const std::string file = (dir / "content.sqlite").string();
    fill(*bench::openContext(*model, file));

    // Answers true for every module class, so that no page is left out for a disabled module and
    // the row counts can match.
    const CRNewContentView::ModuleClassEnabled all = [](const std::string&) { return true; };
    std::size_t fromObjects = 0, fromRows = 0;
    // Opening the context is part of the timed work on both sides. With 20,000 documents the
    // object side should count 10,000 + 1,667 + 500 = 12,167 rows.
    auto pairs = bench::interleaveWork(
        kPairs, [&] { fromObjects = rowsOf(pagesFromObjects(*bench::openContext(*model, file))); },
        [&] { fromRows = rowsOf(CRNewContentView::fetchPages(*bench::openContext(*model, file), all, nullptr)); });
    std::printf("documents %d: rows %zu from objects, %zu from read-only rows\n", kDocuments, fromObjects, fromRows);
    std::printf("overview pages: objects %.1f ms, read-only rows %.1f ms, %.2fx (%d pairs)\n",
                pairs.referenceMedian() * 1000, pairs.oursMedian() * 1000, pairs.timeRatio(), kPairs);
    std::size_t readFromObjects = 0, readFromRows = 0;
    auto fetches = bench::interleaveWork(
        kPairs, [&] { readFromObjects = readObjects(*bench::openContext(*model, file)); },
        [&] { readFromRows = readRows(*bench::openContext(*model, file)); });
    std::printf("the documents' fetch alone: objects %.1f ms, read-only rows %.1f ms, %.2fx\n",
                fetches.referenceMedian() * 1000, fetches.oursMedian() * 1000, fetches.timeRatio());
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed leaves the result as
    // it is.
    fs::remove_all(dir, ec);
    // Exit code 2 means that the two sides read different amounts, so their times do not compare.
    // The speed itself does not affect the code.
    return fromObjects == fromRows && readFromObjects == readFromRows ? 0 : 2;
}
