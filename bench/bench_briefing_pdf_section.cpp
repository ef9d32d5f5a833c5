// Opening a 300-page PDF section of a briefing at the document in its
// middle, until that document's first page is drawn in the browser: the
// section's screen works out where each document starts (every document's
// pages counted), the briefing PDF viewer opens the joined file and hands
// its bytes to the front end, and the page in headless Chromium draws the
// document's first page with its text. The first round is a reader's first
// PDF of the session; the median is of the rounds after it.
//
//   bench_briefing_pdf_section [pages per document, default 100] [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "PlainPDF.h"
#include "app/model/DatastoreEntities.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/open/BriefingDetailPDFViewController.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "web/HeadlessBrowser.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One group with one section. Its topic "Weather" is also the topic of the three documents in the
// EFF text below, and its filename "charts" is the name of the joined file whose size main()
// prints.
constexpr const char* kMapping =
    "<Mapping><Groups><Group groupID=\"2\" name=\"Weather\"><Sections>"
    "<Section sectionID=\"20\" name=\"Weather Charts\" filename=\"charts\" type=\"application/pdf\" crViewer=\"PDF\">"
    "<Topics><Topic name=\"Weather\"/></Topics></Section></Sections></Group></Groups></Mapping>";

// The position is the chart's number: entry 1 is the title of chart1.pdf, the document that the
// rounds open.
const char* kCharts[] = {"Significant Weather", "Winds Aloft", "Tropopause"};

// Each page carries its own text with a number counted from 1, such as "Winds Aloft chart 1" on
// the first page. The check for the drawn page looks for exactly that text.
void writeChart(const fs::path& path, const std::string& title, int pages) {
    corvane::bench::writePlainPDF(path, pages, [&](int i) { return title + " chart " + std::to_string(i + 1); },
                                  "Levels, fronts and jet streams along the route.");
}
using corvane::bench::pageAnswers;

} // namespace

int main(int argc, char** argv) {
    // Fewer than two pages, or an argument that is not a number, becomes 2.
    const int perDocument = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    // At least two rounds, since the first is kept out of the median and one alone would leave
    // nothing to take it from.
    const int rounds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 5;
    // Checked before the scratch folder is made, so nothing is left behind when the browser is
    // absent.
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    auto scratch = fs::temp_directory_path() / ("corvane-bench-briefing-pdf-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const corvane::CRContainerPaths paths((scratch / "container").string());
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel(corvane::DatastoreModel::kCurrentVersion);
    if (!model) return 1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((scratch / "store.sqlite").string())) return 1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);

    // One briefing whose weather section holds three charts of `perDocument` pages.
    auto* definition = corvane::BriefingDefinition::insertNewObjectInContext(*context);
    definition->setPackageHash(std::string(32, 'd'));
    auto mapping = corvane::ArincMapping::initWithDataInContext(kMapping, *context);
    if (!mapping) return 1;
    // Copied into a vector of the base type, which is what the to-many setter is given.
    std::vector<store::ManagedObject*> groups(mapping->mappingGroups().begin(), mapping->mappingGroups().end());
    definition->setToMany("mappingGroups", groups);
    // Describes three documents in a Weather folder. The file names chart0.pdf to chart2.pdf must
    // match those written into the briefing's folder further down.
    std::string eff = "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"true\"><SubFolder title=\"Root\">"
                      "<SubFolder title=\"Weather\">";
    for (int i = 0; i < 3; ++i)
        eff += "<Document id=\"c" + std::to_string(i) + "\" type=\"application/pdf\" file=\"chart" + std::to_string(i) +
               ".pdf\" title=\"" + kCharts[i] + "\"><Topic name=\"Weather\"/></Document>";
    eff += "</SubFolder></SubFolder></EFUSUB>";
    auto* briefing = corvane::Briefing::insertNewObjectInContext(*context);
    briefing->setPackageHash(std::string(32, 'a'));
    briefing->setLocalURL_(std::string("x"));
    briefing->setCrID(std::string("CR1"));
    briefing->setState(corvane::BriefingState::Ready);
    briefing->setArincEFF(corvane::arincxml::readEFF(eff, *context));
    briefing->arincEFF()->setBriefing_(briefing);
    briefing->setBriefingDefinition(definition);
    // The charts go into the briefing's own temporary folder, and the section's file is made from
    // the same folder.
    const fs::path folder = *briefing->temporaryFolderPath(paths);
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) writeChart(folder / ("chart" + std::to_string(i) + ".pdf"), kCharts[i], perDocument);
    briefing->generateSectionsWithBriefingDefinition(definition);
    // The mapping defines a single section, so any other number means the setup is wrong and
    // timings would be of something else.
    if (briefing->sections().size() != 1) return 1;
    auto* section = briefing->sections().front();
    // The joined file is made here, before any clock starts, so the rounds measure opening it and
    // not joining it.
    if (!section->createFileInWorkingFolder(paths, folder.string())) {
        std::fprintf(stderr, "the section's file was not made\n");
        return 1;
    }
    auto documents = section->documentsSorted();
    // Counted from 0: with 100 pages per document the charts start at 0, 100 and 200, so the
    // middle one starts at 100, printed as page 101.
    const int middle = perDocument; // the middle chart's first page
    std::printf("PDF section: %d pages in 3 documents, %.1f MB; the middle one starts at page %d\n", 3 * perDocument,
                double(fs::file_size(folder / "charts.pdf")) / 1e6, middle + 1);

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1280, 900));
    // An empty controller sits at the root, so that each round can push its screen and pop back to
    // a page without a PDF.
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    auto started = ui::frontend::FrontEnd::start({0, std::string(CORVANE_RESOURCES_DIR) + "/frontend", {}});
    if (!started) return 1;
    auto frontEnd = std::move(*started);
    web::HeadlessBrowser browser({}, base::RunLoop::main());
    auto page = browser.makeWebView();
    if (!page) return 1;
    std::optional<base::Result<void>> loaded;
    (*page)->loadURL(frontEnd->url(), [&](base::Result<void> r) { loaded = r; });
    // Waits for both the load callback and the page's connection to the front end, for at most 30
    // seconds; the connection count then decides whether to go on.
    base::RunLoop::main().runUntil([&] { return loaded.has_value() && frontEnd->connectedPages() == 1; }, 30s);
    if (frontEnd->connectedPages() != 1) {
        std::fprintf(stderr, "the page did not attach\n");
        return 1;
    }
    // The viewer must report itself ready before the first round, or its start-up would be counted
    // in the first PDF's time.
    while (!pageAnswers(**page, "document.documentElement.dataset.pdfViewer === 'ready'")) {}

    corvane::CRViewerServices services;
    services.documents = frontEnd->documents();
    services.paths = paths;
    // True only when the section shows the middle page and that page's text layer holds the
    // chart's text, so an empty slot does not count as drawn. The page shown is counted from 0 and
    // the label from 1: with 100 pages per document, "100" and "Page 101".
    const std::string drawn = "(() => { const s = document.querySelector('section.pdf'); if (!s || s.dataset.pageShown !== '" +
                              std::to_string(middle) + "') return false; const t = s.querySelector('.pdf-slot[aria-label=\"Page " +
                              std::to_string(middle + 1) + "\"] .textLayer'); return !!t && t.textContent.includes('" +
                              kCharts[1] + " chart 1'); })()";
    std::vector<double> ms;
    double first = 0;
    for (int round = 0; round < rounds; ++round) {
        // The clock starts before the screen is made, so building it and finding where the
        // documents start are part of the time.
        auto start = Clock::now();
        auto screen = std::make_shared<corvane::BriefingDetailPDFViewController>(context, services);
        screen->setBriefingDetail(section);
        // The second document in sorted order has to be "Winds Aloft", the title the check
        // expects; with another one the round would run into the time limit.
        screen->openBriefingDocument(*documents[1]);
        navigation->pushViewController(screen, false);
        // Taken as soon as the push returns: the share spent in these calls. The rest of the total
        // passes while waiting for the page to be drawn.
        double appMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Asks the page again and again until the text is there; after 30 seconds the whole run
        // ends with status 1.
        while (!pageAnswers(**page, drawn))
            if (Clock::now() - start > 30s) {
                std::fprintf(stderr, "the page was not drawn\n");
                return 1;
            }
        double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("round %d: %8.1f ms to the page drawn (%.1f ms of it in the app)\n", round + 1, total, appMs);
        if (round == 0) first = total;
        else ms.push_back(total);
        // The documents are closed before the screen is popped, so that the next round has to open
        // the file again.
        if (auto viewer = screen->pdfViewController()) (void)viewer->closeAllDocuments();
        navigation->popToRootViewController(false);
        // The old section must be gone from the page first. Otherwise the next round's check could
        // find the page still drawn from this one and report far too short a time.
        base::RunLoop::main().runUntil([&] { return pageAnswers(**page, "!document.querySelector('section.pdf')"); }, 10s);
    }
    // Sorted for the median. The default five rounds leave four values, and index 2 picks the
    // upper of the middle two.
    std::sort(ms.begin(), ms.end());
    std::printf("open a %d-page PDF section at its middle document until drawn: first %.1f ms, then median %.1f ms "
                "(aim: under 1000 ms)\n",
                3 * perDocument, first, ms[ms.size() / 2]);
    // Releases the web view while the browser and the front end it is connected to still exist.
    page->reset();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // The aim is only printed: a run that draws each page in time for the 30-second limit ends
    // with 0, however slow it was.
    return 0;
}
