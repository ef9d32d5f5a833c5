/*
 * Runs the open briefing's screens over a real store and real files: the PDF viewers, the summary,
 * the clipboard, the search, the section list, the toolbar and the split view. The fixture builds
 * a mapping, an EFF and the files on disk, lets the briefing generate its sections from them, and
 * joins the three charts into one PDF, so later tests can rely on fixed page numbers. Screens
 * share the fixture's main context, and changes reach them when processPendingChanges() or the
 * main run loop is run. The closing tests open screens in a window, use them, and check that they
 * are freed with their owner.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/open/BriefingDetailDefaultViewController.h"
#include "briefings/open/BriefingDetailPDFViewController.h"
#include "briefings/open/BriefingDetailToolbarViewController.h"
#include "briefings/open/BriefingDetailViewManager.h"
#include "briefings/open/BriefingDetailViewController.h"
#include "briefings/open/BriefingSectionTableViewCell.h"
#include "briefings/open/CRBriefingClipboardMenuController.h"
#include "briefings/open/CRBriefingSearchResultsController.h"
#include "briefings/open/CRBriefingSectionsViewController.h"
#include "briefings/open/CRBriefingSplitViewController.h"
#include "briefings/open/CRBriefingSplitViewNavigationController.h"
#include "briefings/open/CRPDFKitBriefingViewController.h"
#include "briefings/open/SubstitutableDetailViewControllerFactory.h"
#include "platform/pdf/PdfFixtures.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/eforms/bridge/BridgeTestSupport.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/DocumentPublisher.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/PopoverPresentationController.h"
#include "ui/TreeSerializer.h"
#include "ui/WebFrameView.h"
#include "ui/Window.h"

// The open briefing's screens over a store with one briefing: a flight plan,
// NOTAMs, three weather charts of 2, 5 and 1 pages joined into one PDF
// section, and a section of a kind no viewer knows.

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Sections find their documents by topic name: the topic "FlightPlan" here also takes the EFF
// document filed under "FlightPlan/Operational". The crViewer values differ on purpose, "Web",
// "wEb", "pdf" and empty, so that the choice of viewer is tested for letter case and for an
// unknown kind.
constexpr const char* kMapping =
    "<Mapping><Groups><Group groupID=\"1\" name=\"Flight\"><Sections>"
    "<Section sectionID=\"10\" name=\"Plan\" filename=\"plan\" type=\"application/xml\" crViewer=\"Web\">"
    "<Topics><Topic name=\"FlightPlan\"/></Topics></Section>"
    "<Section sectionID=\"11\" name=\"NOTAM\" filename=\"notam\" type=\"text/plain\" crViewer=\"wEb\">"
    "<Topics><Topic name=\"NOTAM\"/></Topics></Section></Sections></Group>"
    "<Group groupID=\"2\" name=\"Weather\"><Sections>"
    "<Section sectionID=\"20\" name=\"Charts\" filename=\"charts\" type=\"application/pdf\" crViewer=\"pdf\">"
    "<Topics><Topic name=\"Weather\"/></Topics></Section>"
    "<Section sectionID=\"21\" name=\"Other\" filename=\"other\" type=\"application/pdf\" crViewer=\"\">"
    "<Topics><Topic name=\"Other\"/></Topics></Section></Sections></Group></Groups></Mapping>";

// The three weather documents all carry the topic "Weather" and so end up in one section. One of
// them has its type in mixed case, which must not keep it out of the joined PDF.
constexpr const char* kEff =
    "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"true\"><SubFolder title=\"Root\">"
    "<SubFolder title=\"Plan\"><Document id=\"ofp1\" type=\"application/xml\" file=\"ofp.xml\" title=\"OFP\">"
    "<Topic name=\"FlightPlan/Operational\"/></Document></SubFolder>"
    "<SubFolder title=\"NOTAM\"><Document id=\"notam1\" type=\"text/plain\" file=\"notams.txt\" title=\"NOTAM\">"
    "<Topic name=\"NOTAM\"/></Document></SubFolder>"
    "<SubFolder title=\"Weather\">"
    "<Document id=\"a\" type=\"application/pdf\" file=\"a.pdf\" title=\"Sigwx\"><Topic name=\"Weather\"/></Document>"
    "<Document id=\"b\" type=\"application/PDF\" file=\"b.pdf\" title=\"Winds\"><Topic name=\"Weather\"/></Document>"
    "<Document id=\"c\" type=\"application/pdf\" file=\"c.pdf\" title=\"Tropopause\"><Topic "
    "name=\"Weather\"/></Document>"
    "</SubFolder><SubFolder title=\"Other\">"
    "<Document id=\"o\" type=\"application/pdf\" file=\"o.pdf\" title=\"Other\"><Topic name=\"Other\"/></Document>"
    "</SubFolder></SubFolder></EFUSUB>";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The printed page numbers start at 1, while the page indexes used by the screens start at 0:
// "Winds page 1" is index 2 of the joined charts.
std::vector<pdftest::FixturePage> pages(const std::string& text, int count) {
    std::vector<pdftest::FixturePage> list;
    for (int i = 0; i < count; ++i) list.push_back({text + " page " + std::to_string(i + 1)});
    return list;
}

// The context, the paths and the adjustable clock come from StoreFixture; this class adds one
// complete briefing and helpers that build screens over it.
class OpenBriefing : public modeltest::StoreFixture {
protected:
    // The order counts: the mapping and the EFF are attached and the files written before sections
    // are generated, and the charts are joined only after their section exists.
    void SetUp() override {
        StoreFixture::SetUp();
        definition = BriefingDefinition::insertNewObjectInContext(*context);
        definition->setPackageHash(std::string("dddddddddddddddddddddddddddddddd"));
        definition->setServerPath(std::string("definitions/OFP.zip"));
        auto mapping = ArincMapping::initWithDataInContext(kMapping, *context);
        ASSERT_TRUE(mapping);
        // setToMany takes pointers of the base type, so the groups are copied into a vector of
        // those. The context still owns the objects.
        std::vector<store::ManagedObject*> groups(mapping->mappingGroups().begin(), mapping->mappingGroups().end());
        definition->setToMany("mappingGroups", groups);
        // The other direction of the relation is set for each group as well, so that it can be
        // followed from both ends.
        for (auto* group : mapping->mappingGroups()) group->setBriefingDefinition_(definition);
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        briefing->setLocalURL_(std::string("x"));
        briefing->setCrID(std::string("CR1"));
        briefing->setDisplayName(std::string("FRA - MAD"));
        briefing->setServerPath(std::string("briefings/XY1000.eff"));
        briefing->setStateText(std::string("1"));
        briefing->setArincEFF(arincxml::readEFF(kEff, *context));
        briefing->arincEFF()->setBriefing_(briefing);
        briefing->setBriefingDefinition(definition);
        description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        // The description carries the same crID as the briefing, besides being linked to it from
        // both sides below.
        description->setCrID(std::string("CR1"));
        description->setMasterUser(std::string("pilot"));
        briefing->setBriefingDescription(description);
        description->setCurrentBriefing(briefing);
        folder = *briefing->temporaryFolderPath(paths);
        eff = *briefing->effWorkingFolderPath(paths);
        // Both folders get the same files. A test that removes a chart from the working folder
        // therefore leaves the copy in the EFF folder and the already joined PDF untouched.
        for (const auto& where : {folder, eff}) {
            fs::create_directories(where);
            pdftest::makePdf(where / "a.pdf", pages("Sigwx", 2));
            pdftest::makePdf(where / "b.pdf", pages("Winds", 5));
            pdftest::makePdf(where / "c.pdf", pages("Tropopause", 1));
            pdftest::makePdf(where / "o.pdf", pages("Other", 1));
            std::ofstream(where / "ofp.xml") << "<OFP flight=\"XY1000\"/>";
            std::ofstream(where / "notams.txt") << "A1000/26 EDDF RWY 07C/25C CLSD FOR MAINT";
        }
        briefing->generateSectionsWithBriefingDefinition(definition);
        // Sections are picked by their mapping name, so no test depends on the order in which the
        // briefing returns them.
        for (auto* s : briefing->sections()) {
            const auto name = s->mappingSection()->name().value_or("");
            if (name == "Charts") charts = s;
            if (name == "NOTAM") notam = s;
            if (name == "Plan") plan = s;
            if (name == "Other") other = s;
        }
        ASSERT_TRUE(charts && notam && plan && other);
        documents = charts->documentsSorted();
        ASSERT_EQ(documents.size(), 3u);
        // Joins the charts into charts.pdf with 2 + 5 + 1 = 8 pages. The page numbers in the tests
        // below rest on this sum.
        ASSERT_TRUE(charts->createFileInWorkingFolder(paths, folder.string()));
        ASSERT_TRUE(context->save());
    }
    void TearDown() override {
        // Pending main-loop work runs while the store is still open; the base class takes that
        // down next.
        base::RunLoop::main().runUntilIdle();
        StoreFixture::TearDown();
    }

    // The view is not loaded here. A test that needs the inner PDF viewer has to call view()
    // first, while the page mapping can be configured without it.
    std::shared_ptr<BriefingDetailPDFViewController> pdfScreen() {
        CRViewerServices viewer;
        viewer.paths = paths;
        auto screen = std::make_shared<BriefingDetailPDFViewController>(context, viewer);
        screen->setBriefingDetail(charts);
        return screen;
    }
    // The brightness popover is left unset, which the toolbar test relies on when it expects
    // verify() to name it.
    CRBriefingOpenServices services() {
        CRBriefingOpenServices s;
        s.mainContext = context;
        s.paths = paths;
        s.viewer.paths = paths;
        s.briefing.paths = paths;
        return s;
    }
    // Inserts a clipboard record for the document but does not save it; the caller does, once its
    // records are complete.
    BriefingDocumentFavorite* note(BriefingDocument* document, const std::string& name, const std::string& text,
                                   bool favorite) {
        auto* record = BriefingDocumentFavorite::insertNewObjectInContext(*context);
        record->setBriefingDocument(document);
        record->setName(name);
        record->setDisplayName(name);
        record->setNote(text);
        record->setIsFavorite(favorite);
        return record;
    }

    // These pointers are objects of the context, not owned here, and are valid only while the
    // context lives.
    BriefingDefinition* definition = nullptr;
    Briefing* briefing = nullptr;
    BriefingDescription* description = nullptr;
    BriefingSection *charts = nullptr, *notam = nullptr, *plan = nullptr, *other = nullptr;
    std::vector<BriefingDocument*> documents;
    fs::path folder, eff;
};

TEST_F(OpenBriefing, APDFSectionKnowsTheDocumentOfEveryPageAndWhereEachStarts) {
    auto screen = pdfScreen();
    screen->configureDocumentPagesMapping();
    ASSERT_TRUE(screen->documentPagesMapping());
    // Each entry is the first page after its document, a running sum: 2, 2 + 5 = 7, 7 + 1 = 8. A
    // page belongs to the first document whose entry is greater than it.
    EXPECT_EQ(*screen->documentPagesMapping(), (std::vector<int>{2, 7, 8}));
    // The rows sit on the borders: page 1 is the last of the first chart, 2 and 6 are the ends of
    // the second, and 7 is the whole third. Page 8 is one past the end and, like -1, has no
    // document.
    const std::vector<std::pair<int, BriefingDocument*>> rows{{0, documents[0]}, {1, documents[0]}, {2, documents[1]},
                                                              {6, documents[1]}, {7, documents[2]}, {8, nullptr},
                                                              {-1, nullptr}};
    for (auto [page, document] : rows) EXPECT_EQ(screen->briefingDocumentForPage(page), document) << page;
    // A document opens at its own first page, not at its place in the list.
    EXPECT_EQ(screen->pageForBriefngDocument(*documents[0]), 0);
    // The start is the previous document's entry in the mapping, so the second chart opens at 2
    // and not at its list index 1.
    EXPECT_EQ(screen->pageForBriefngDocument(*documents[1]), 2);
    EXPECT_EQ(screen->pageForBriefngDocument(*documents[2]), 7);
    // A document of another section gives -1, which must not be mistaken for page 0.
    EXPECT_EQ(screen->pageForBriefngDocument(*notam->documents().front()), -1);
    // The view has not been loaded yet, so the target page is kept for the viewer to jump to when
    // it appears.
    screen->openBriefingDocument(*documents[2]);
    EXPECT_EQ(screen->pageToJumpImmediately(), 7);
}

TEST_F(OpenBriefing, ASectionWhoseFilesAreNotAllPDFsHasNoPageMapping) {
    // Only the separate chart is gone; the joined PDF still has its 8 pages. The mapping is built
    // from the single files, and one that cannot be counted makes every later start unknown, so
    // there is no mapping at all.
    fs::remove(folder / "b.pdf");
    auto screen = pdfScreen();
    screen->configureDocumentPagesMapping();
    EXPECT_FALSE(screen->documentPagesMapping());
    // Without the mapping and with more pages than documents, no page has a document.
    screen->view();
    // With 8 pages for 3 documents a page cannot stand for one document, so page 3 gets none. The
    // first document can still be opened, at page 0.
    EXPECT_EQ(screen->briefingDocumentForPage(3), nullptr);
    EXPECT_EQ(screen->pageForBriefngDocument(*documents[1]), -1);
    EXPECT_EQ(screen->pageForBriefngDocument(*documents[0]), 0);
}

TEST_F(OpenBriefing, TheStarMarksThePagesDocumentAndRotationComesRoundAfterFourTurns) {
    auto screen = pdfScreen();
    screen->view();
    ASSERT_TRUE(screen->pdfViewController());
    // Page 3 falls in the range 2 to 6, so the star has to act on the second chart.
    screen->pdfViewController()->goToPage(3);
    auto* favorite = documents[1]->documentFavorite();
    ASSERT_TRUE(favorite);
    // The starting mark is read and not assumed, because the check is that one tap flips it and a
    // second restores it.
    const bool before = favorite->isFavorite().value_or(false);
    screen->addToClipboardAction();
    EXPECT_EQ(favorite->isFavorite().value_or(false), !before);
    EXPECT_TRUE(documents[1]->modifiedDate());
    EXPECT_FALSE(context->hasChanges()) << "the mark is saved";
    screen->addToClipboardAction();
    EXPECT_EQ(favorite->isFavorite().value_or(false), before);
    // The expected angles are 90, 180, 270 and then 0, since 4 * 90 = 360 wraps round.
    for (int turn = 1; turn <= 4; ++turn) {
        screen->rotateActivePage();
        EXPECT_EQ(screen->rotationOfPage(3), (turn * 90) % 360);
    }
    // Page 2 belongs to the same document as page 3, yet keeps its angle: rotation is held per
    // page.
    EXPECT_EQ(screen->rotationOfPage(2), 0);
}

TEST_F(OpenBriefing, MakeMasterTakesOverAnActiveCopyAndKeepsWhatWaitsForItsUpload) {
    using S = BriefingState;
    // Each row pairs a state with the state that taking over leads to, or none where the button
    // must do nothing. The reason text has to be empty exactly where a new state exists, so the
    // two functions cannot drift apart.
    const std::vector<std::pair<S, std::optional<S>>> rows{
        {S::Informational, S::Ready},  {S::Ready, std::nullopt},     {S::Active, std::nullopt},
        {S::ActiveCopy, S::Active},    {S::FailoverCopy, S::Active}, {S::Finalized, std::nullopt},
        {S::ClosedCopy, std::nullopt}, {S::Archived, std::nullopt},  {S::Unknown, std::nullopt}};
    for (auto& [state, master] : rows) {
        EXPECT_EQ(BriefingDetailViewController::masterStateForState(state), master) << briefingStateText(state);
        // Where the button does nothing it says why.
        EXPECT_EQ(BriefingDetailViewController::whyMasterStateStays(state).empty(), master.has_value())
            << briefingStateText(state);
    }

    BriefingDetailViewController::Services s{
        context, {}, [] { return std::string(); }, [] { return std::string("iPad-7"); }, nullptr};
    auto page = std::make_shared<BriefingDetailViewController>(s);
    page->setBriefingDetail(briefing);
    page->view();
    // "4" and "3" are taken over and become "2"; "2" is already the master and "5" is finalized,
    // so both must stay as they are.
    for (auto [from, to] : {std::pair{"4", "2"}, std::pair{"3", "2"}, std::pair{"2", "2"}, std::pair{"5", "5"}}) {
        briefing->setStateText(std::string(from));
        // Cleared and saved before the press, so that a mark found afterwards was set by this
        // press and a clean context means the action saved its own change.
        briefing->setStateChangedByUser(std::nullopt);
        ASSERT_TRUE(context->save());
        context->processPendingChanges();
        const bool changes = std::string(from) != to;
        EXPECT_EQ(page->makeMasterEnabled(), changes) << from;
        EXPECT_EQ(page->makeMasterTitle() == "Make Master", changes) << from << ": " << page->makeMasterTitle();
        // The action is called even when the button is disabled, because it must itself refuse to
        // change the state.
        page->makeMasterButtonAction();
        EXPECT_EQ(briefing->stateText(), std::optional<std::string>(to)) << from;
        EXPECT_EQ(briefing->stateChangedByUser().has_value(), changes) << from;
        EXPECT_FALSE(context->hasChanges());
        // The page shows the new state at once.
        context->processPendingChanges();
        EXPECT_EQ(page->valueText("stateLabel"), std::string(to) == "2" ? "active as master" : "finalized") << from;
    }
    // The loop ended on "5", so the title gives the reason for that state until the next change is
    // processed.
    EXPECT_EQ(page->makeMasterTitle(), "Make Master: finalized, waiting for its upload");
    briefing->setStateText(std::string("2"));
    context->processPendingChanges();
    EXPECT_EQ(page->makeMasterTitle(), "Make Master: this device is the master");
    // The test does not set this flag itself; it follows from the state changes made above.
    EXPECT_TRUE(briefing->briefingDescription()->isMaster().value_or(false)) << "the description knows its master";
}

TEST_F(OpenBriefing, TheSummaryShowsTheBriefingAndFollowsItsChanges) {
    std::string title;
    // The title is captured by reference, so a later assignment is seen the next time the page
    // asks for it.
    BriefingDetailViewController::Services s{context, {}, [&] { return title; }, {}, nullptr};
    auto page = std::make_shared<BriefingDetailViewController>(s);
    page->setBriefingDetail(briefing);
    page->view();
    page->configureView();
    EXPECT_EQ(page->valueText("displayNameLabel"), "FRA - MAD");
    // The fixture sets no dates. A missing creation date and a missing update date have different
    // texts, and the definition's line still shows its path after the placeholder.
    EXPECT_EQ(page->valueText("creationDateLabel"), "<Invalid Date>");
    EXPECT_EQ(page->valueText("updateDateLabel"), "never");
    EXPECT_EQ(page->valueText("downloadedFromLabel"), "");
    EXPECT_FALSE(page->downloadedFromShown()) << "no device it came from: no empty row";
    EXPECT_FALSE(page->commentShown()) << "no comment: no empty \"Comment\" row";
    EXPECT_EQ(page->valueText("briefingDefinitionDateLabel"), "<Invalid Date> definitions/OFP.zip");
    EXPECT_EQ(page->valueText("masterUserLabel"), "pilot");
    EXPECT_EQ(page->valueText("signatureLabel"), "no signature found");
    EXPECT_FALSE(page->signatureValidShown());
    // A change anywhere in the main context reaches the page.
    briefing->setReceivedFrom_(std::string("iPad of FO"));
    briefing->setComment(std::string("OFP Version 2"));
    // 1709649000 is 52200 s, or 14 h 30 min, after midnight UTC on 5 March 2024, which is the time
    // expected in the label below.
    definition->setCreationDate(base::Date::fromTimeIntervalSince1970(1709649000));
    // Setting properties alone does not refresh the page; the change notice goes out when the
    // context processes its pending changes.
    context->processPendingChanges();
    EXPECT_EQ(page->valueText("downloadedFromLabel"), "\U0001F4F2 iPad of FO");
    EXPECT_TRUE(page->downloadedFromShown());
    EXPECT_EQ(page->valueText("commentLabel"), "OFP Version 2");
    EXPECT_TRUE(page->commentShown());
    EXPECT_EQ(page->valueText("briefingDefinitionDateLabel"), "2024-03-05 14:30 definitions/OFP.zip");
    title = "Commander";
    page->configureView();
    // Taking the briefing away must not blank the labels or read through the null pointer.
    page->setBriefingDetail(nullptr);
    EXPECT_EQ(page->valueText("displayNameLabel"), "FRA - MAD") << "no briefing leaves the fields alone";
}

TEST_F(OpenBriefing, TheClipboardListsFavouritesAndNotesAsEachPlaceAsksForThem) {
    // Four documents get clipboard content: the plan and the third chart as favourites, the first
    // chart as favourite with a note, the second with a note alone. A list of favourites thus has
    // 3 entries, and one that includes notes has 4.
    auto* ofp = plan->documents().front();
    ofp->documentFavorite()->setIsFavorite(true);
    auto* both = note(documents[0], "wx-1", "check icing", true);
    auto* onlyNote = note(documents[1], "wx-2", "jet stream", false);
    documents[2]->documentFavorite()->setIsFavorite(true);
    ASSERT_TRUE(context->save());

    auto popover = std::make_shared<CRBriefingClipboardMenuController>(context, nullptr);
    popover->setBriefing(briefing->objectID());
    popover->view();
    ASSERT_TRUE(popover->fetchedResultsController());
    EXPECT_EQ(popover->fetchedResultsController()->fetchedObjects().size(), 3u) << "a note alone is no favourite";
    EXPECT_EQ(popover->fetchedResultsController()->sections().size(), 2u);
    // Three rows of 44, two section headings of 30 and one further 44 make 236. The height follows
    // the number of entries, so it changes when the listing does.
    EXPECT_EQ(popover->contentSizeForPopover().height, 44 * 3 + 44 + 30 * 2);

    auto page = std::make_shared<CRBriefingClipboardMenuController>(context, nullptr);
    page->setBriefing(briefing->objectID());
    page->setOnlyFavourites(false);
    page->view();
    EXPECT_EQ(page->fetchedResultsController()->fetchedObjects().size(), 4u);

    // A section's only document under the section's name; one of several under its title.
    EXPECT_EQ(CRBriefingClipboardMenuController::textsForFavorite(*ofp->documentFavorite()).first, "Plan");
    EXPECT_EQ(CRBriefingClipboardMenuController::textsForFavorite(*documents[2]->documentFavorite()).first,
              "Tropopause");
    // Name and note each start with a blank, which the comparison includes.
    EXPECT_EQ(CRBriefingClipboardMenuController::textsForFavorite(*both),
              (std::pair<std::string, std::string>{" wx-1", " check icing"}));

    // The popover's removal keeps the note; the page's removes both.
    popover->removeEntry(*both);
    EXPECT_FALSE(both->isFavorite().value_or(false));
    EXPECT_EQ(both->note(), std::optional<std::string>("check icing"));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(popover->fetchedResultsController()->fetchedObjects().size(), 2u);
    // Here the note goes too, and the record leaves the page's list, 4 to 3. The first chart is
    // still counted there by its note.
    page->removeEntry(*onlyNote);
    EXPECT_FALSE(onlyNote->note().has_value());
    EXPECT_EQ(page->fetchedResultsController()->fetchedObjects().size(), 3u);
}

TEST_F(OpenBriefing, AnEmptyClipboardSaysSo) {
    auto menu = std::make_shared<CRBriefingClipboardMenuController>(context, nullptr);
    menu->setBriefing(briefing->objectID());
    menu->view();
    // No sections means no headings either; the message label takes their place, and the popover
    // keeps a height of 44 instead of collapsing.
    EXPECT_EQ(menu->numberOfSectionsInTableView(*menu->menuTable()), 0);
    ASSERT_TRUE(menu->emptyMessageLabel());
    EXPECT_EQ(menu->emptyMessageLabel()->text(), "Notes and clipboard items: 0");
    EXPECT_EQ(menu->contentSizeForPopover().height, 44);
    // The page draws it: Briefing Info's list said nothing under its heading.
    const auto drawn = ui::TreeSerializer::subtreeJson(*menu->menuTable()).dump();
    EXPECT_NE(drawn.find("Notes and clipboard items: 0"), std::string::npos) << drawn;
}

TEST_F(OpenBriefing, ASearchListsTheSectionsWhoseFilesHoldTheTermWhateverItsCase) {
    auto results = std::make_shared<CRBriefingSearchResultsController>(
        context, paths, briefing->objectID(), [](BriefingSection&, const std::string&) {}, nullptr);
    results->view();
    // Searching runs in the background, so the loop is run until it ends, for 20 s at most. The
    // extra idle pass delivers results still queued for the main loop.
    auto search = [&](const std::string& term) {
        results->searchForTerm(term);
        base::RunLoop::main().runUntil([&] { return !results->isSearching(); }, base::Duration(20));
        base::RunLoop::main().runUntilIdle();
    };
    // The NOTAM's text and the charts' pages (uncompressed text) both name the airport.
    search("clsd");
    // The term was typed in lower case and the file holds "CLSD". Only the NOTAM matches, and the
    // section remembers the term as typed.
    EXPECT_EQ(results->listedSections(), (std::vector<store::ObjectID>{notam->objectID()}));
    EXPECT_EQ(notam->searchResult(), std::optional<std::string>("clsd"));
    search("CLSD");
    EXPECT_EQ(results->listedSections(), (std::vector<store::ObjectID>{notam->objectID()})) << "the case is ignored";
    // A hit of a search replaced while it read a file (a term typed on the
    // way to this one) comes late, and leaves the section in these results.
    results->didFindTextInBriefingDocument("CL", notam->documents().front()->objectID(), {});
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(results->listedSections(), (std::vector<store::ObjectID>{notam->objectID()}));
    search("nothing like this");
    EXPECT_TRUE(results->listedSections().empty());
    // An empty term starts nothing and keeps the list.
    search("CLSD");
    // Both the stored term and the single listed section must survive the empty call.
    results->searchForTerm("");
    EXPECT_EQ(results->searchTerm(), "CLSD");
    EXPECT_EQ(results->listedSections().size(), 1u);
}

TEST_F(OpenBriefing, TheViewerComesFromTheSectionsKindWhateverItsCase) {
    using Kind = SubstitutableDetailViewControllerFactory::ViewerKind;
    EXPECT_EQ(SubstitutableDetailViewControllerFactory::viewerKindOfSection(*plan), Kind::Web);
    EXPECT_EQ(SubstitutableDetailViewControllerFactory::viewerKindOfSection(*notam), Kind::Web);
    EXPECT_EQ(SubstitutableDetailViewControllerFactory::viewerKindOfSection(*charts), Kind::PDF);
    // An empty crViewer and a missing one are different cases: empty is an unknown kind, missing
    // falls back to the web viewer.
    EXPECT_EQ(SubstitutableDetailViewControllerFactory::viewerKindOfSection(*other), Kind::Other);
    other->mappingSection()->setCrViewer(std::nullopt);
    EXPECT_EQ(SubstitutableDetailViewControllerFactory::viewerKindOfSection(*other), Kind::Web);

    auto s = services();
    bool plain = false;
    // The choice is asked for through a callback when the screen is made, so changing the captured
    // variable switches the next PDF screen without new services.
    s.showBriefingPDFInQuicklook = [&] { return plain; };
    EXPECT_TRUE(std::dynamic_pointer_cast<BriefingDetailPDFViewController>(
        SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefingSection(s, *charts)));
    plain = true;
    EXPECT_TRUE(std::dynamic_pointer_cast<CRPDFKitBriefingViewController>(
        SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefingSection(s, *charts)));
    // A briefing without a section leads to the summary page.
    EXPECT_TRUE(std::dynamic_pointer_cast<BriefingDetailViewController>(
        SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefing(s, *briefing)));
}

// A section of no known kind (the loadsheet) shows its document in the
// viewer its type asks for; a type the app does not know goes by the file's
// extension, and what neither names stays unshown.
TEST(NativeSectionDocument, TheViewerComesFromTheDocumentsTypeOrElseItsExtension) {
    using Kind = SubstitutableDetailViewControllerFactory::DocumentKind;
    struct Row {
        const char* type;
        const char* file;
        Kind kind;
    };
    // A known type wins over the extension: "application/pdf" with "x.txt" is a PDF. An unknown
    // type such as "application/octet-stream" leaves the decision to ".pdf". Case is ignored in
    // both, and a path ending in a slash has no extension to go by.
    for (const Row& row : {Row{"text/plain", "loadsheet", Kind::Preview}, Row{"TEXT/HTML", "a.bin", Kind::Preview},
                           Row{"image/png", "", Kind::Preview}, Row{"application/pdf", "x.txt", Kind::PDF},
                           Row{"", "Loadsheet.TXT", Kind::Preview}, Row{"application/octet-stream", "a.pdf", Kind::PDF},
                           Row{"", "chart.jpeg", Kind::Preview}, Row{"application/zip", "a.zip", Kind::None},
                           Row{"", "", Kind::None}, Row{"", "../text/", Kind::None}}) {
        EXPECT_EQ(SubstitutableDetailViewControllerFactory::documentKindOf(row.type, row.file), row.kind)
            << row.type << " " << row.file;
    }
}

TEST_F(OpenBriefing, TheSectionRowCountsTextAndPictureDocuments) {
    BriefingSectionTableViewCell cell(nullptr);
    std::set<BriefingDocument*> set;
    // Two texts, one picture and one PDF: the summary is "2 1", because the PDF belongs to neither
    // count.
    for (auto type : {"text/plain", "text/html", "image/png", "application/pdf"}) {
        auto* d = BriefingDocument::insertNewObjectInContext(*context);
        auto* a = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        a->setType(std::string(type));
        d->setArincDocument(a);
        set.insert(d);
    }
    EXPECT_EQ(cell.summarizeItems(set), "2 1");
    EXPECT_EQ(cell.documentsImageView().image()->name(), "map");
    cell.setBriefingSection(charts);
    EXPECT_EQ(cell.displayNameLabel().text(), "Charts");
    EXPECT_EQ(cell.crIDLabel().text(), "20");
    EXPECT_TRUE(cell.crIDLabel().isHidden()) << "the server's section number is no word for the crew";
    // The number comes from the store, and the wording switches between singular and plural with
    // it.
    const auto chartCount = charts->documents().size();
    EXPECT_EQ(cell.documentsLabel().text(),
              std::to_string(chartCount) + (chartCount == 1 ? " document" : " documents"))
        << "PDFs are neither text nor pictures, yet counted in words";
    EXPECT_FALSE(cell.documentsImageView().isHidden()) << "every row with documents shows its symbol";
    EXPECT_EQ(cell.documentsImageView().image()->name(), "doc") << "no symbol of another section's kind";
    // The escapes are the two UTF-8 bytes of a middle dot, written out so that the source file's
    // encoding does not matter.
    EXPECT_EQ(cell.crViewerLabel().text(), "\xC2\xB7 PDF");
    cell.setBriefingSection(notam);
    EXPECT_FALSE(cell.documentsImageView().isHidden() || cell.documentsLabel().isHidden());
    // The same cell is filled again with another section, so nothing of the charts may be left in
    // its labels.
    EXPECT_EQ(cell.documentsLabel().text(), "1 text document");
    EXPECT_EQ(cell.crViewerLabel().text(), "\xC2\xB7 Web page") << "the viewer's name in any case";
}

// ---- the marked-up copy

TEST_F(OpenBriefing, AnEditedCopyReplacesTheSectionFileOrStaysWithTheError) {
    const fs::path target = folder / "charts.pdf";
    const std::string original = read(target);
    const fs::path copy = folder / "copy.pdf";
    std::ofstream(copy) << "%PDF-1.4 edited";
    // On success the copy is gone and the target has its contents, readable and writable by the
    // owner alone whatever the copy's own permissions were.
    ASSERT_TRUE(CRPDFKitBriefingViewController::takeOverEditedCopy(copy.string(), target.string()));
    EXPECT_EQ(read(target), "%PDF-1.4 edited");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A target that cannot be written keeps its file and the copy.
    std::ofstream(copy) << "%PDF-1.4 second";
    const fs::path locked = folder / "locked";
    fs::create_directories(locked);
    std::ofstream(locked / "charts.pdf") << original;
    // The folder loses its write permission, not the file inside it. Putting a new file in place
    // needs write access to the folder, so the takeover has to fail here.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // Root is not held back by permission bits, so the failure cannot be provoked when the tests
    // run as root.
    if (::geteuid() != 0) {
        EXPECT_FALSE(
            CRPDFKitBriefingViewController::takeOverEditedCopy(copy.string(), (locked / "charts.pdf").string()));
        EXPECT_EQ(read(locked / "charts.pdf"), original);
        EXPECT_TRUE(fs::exists(copy));
    }
    // Write access is restored, since otherwise the folder's contents could not be deleted during
    // clean-up.
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
    // A copy that does not exist is refused before the target is touched, so the earlier edit
    // stays in place.
    EXPECT_FALSE(CRPDFKitBriefingViewController::takeOverEditedCopy((folder / "gone.pdf").string(), target.string()));
    EXPECT_EQ(read(target), "%PDF-1.4 edited");
}

// Serves nothing; answers a path as the front end would.
struct Publisher : ui::DocumentPublisher {
    // A first publication gets a fixed path; when an earlier path is being replaced, that same
    // path is returned. The body is kept so that it can be inspected.
    std::optional<std::string> publishToPage(std::string body, const std::string&, const std::string&,
                                             const std::string& replacing) override {
        served = std::move(body);
        return replacing.empty() ? std::string("/doc/1/document.pdf") : replacing;
    }
    void withdrawFromPage(const std::string&) override {}
    std::string served;
};

TEST_F(OpenBriefing, ThePlainPDFViewMarksUpACopyAndTakesItOverOnlyWhenDone) {
    CRViewerServices viewer;
    viewer.paths = paths;
    auto publisher = std::make_shared<Publisher>();
    viewer.documents = publisher;
    auto screen = std::make_shared<CRPDFKitBriefingViewController>(context, viewer);
    // The screen needs a navigation controller around it, because mark-up pushes a second screen
    // onto it.
    auto navigation = std::make_shared<ui::NavigationController>(screen);
    EXPECT_FALSE(screen->quicklookButtonAction()) << "no section, no mark-up";
    screen->setBriefingDetail(charts);
    navigation->view();
    screen->view();
    // The initial state of the strip is not assumed: two taps must give two different states.
    screen->tapGesture();
    const bool shown = screen->thumbnailsShown();
    screen->tapGesture();
    EXPECT_NE(screen->thumbnailsShown(), shown) << "a tap shows or hides the strip";
    EXPECT_TRUE(screen->quicklookButton());

    const fs::path target = folder / "charts.pdf";
    const std::string original = read(target);
    ASSERT_TRUE(screen->quicklookButtonAction());
    ASSERT_EQ(screen->previews().size(), 1u);
    // The preview's url is the path of the working copy, which has to differ from the section's
    // file but start with the same bytes.
    const std::string copy = screen->previews().back().url;
    EXPECT_NE(copy, target.string());
    EXPECT_EQ(read(copy), original);
    EXPECT_EQ(navigation->viewControllers().size(), 2u) << "the copy opens in the viewer";
    // The section's file changes only when the copy is taken over.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << original << "% marked up\n";
    EXPECT_EQ(read(target), original);
    // This call is what moves the edited bytes into the section's file and removes the copy; until
    // then the edits exist in the copy alone.
    ASSERT_TRUE(screen->didSaveEditedCopyOfPreviewItem(copy));
    EXPECT_EQ(read(target), original + "% marked up\n");
    EXPECT_FALSE(fs::exists(copy));
}

TEST(EditedCopy, AKillWhileTheCopyIsTakenOverLeavesTheOldFileOrTheNewOne) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "section.pdf";
    // 3 MiB of a single letter each: large enough for a write to take measurable time, and a
    // partial or mixed file differs from both strings.
    const std::string oldBytes(3 << 20, 'o'), newBytes(3 << 20, 'n');
    for (int round = 0; round < 12; ++round) {
        std::ofstream(target, std::ios::binary | std::ios::trunc) << oldBytes;
        const fs::path copy = dir.path() / ("copy" + std::to_string(round) + ".pdf");
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << newBytes;
        // The child repeats the takeover until it is killed. Its loop has no exit, so it cannot
        // return into the test runner and run the remaining tests a second time.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Over and over, so that the kill meets it in the middle of a write.
            for (;;) {
                // A takeover uses up the copy, so it is written again before each attempt.
                std::ofstream(copy, std::ios::binary | std::ios::trunc) << newBytes;
                (void)CRPDFKitBriefingViewController::takeOverEditedCopy(copy.string(), target.string());
            }
        }
        // The delay grows from 5 to 82 ms over the 12 rounds, so the kill falls at different
        // points of the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
        ::kill(child, SIGKILL);
        // Waiting for the child ensures that nothing still writes to the target when it is read,
        // and leaves no zombie process behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = read(target);
        EXPECT_TRUE(now == oldBytes || now == newBytes) << "round " << round << ": " << now.size() << " bytes";
    }
}

} // namespace

TEST_F(OpenBriefing, TheDefaultPagesToolbarOpensTheBrightnessPopoverOverThePage) {
    auto s = services();
    const auto missing = s.verify();
    // verify() returns the names of the services that are missing, so the check looks for this one
    // name and ignores others that may be listed.
    EXPECT_NE(std::find(missing.begin(), missing.end(), "brightnessPopover"), missing.end())
        << "an open briefing cannot do without the popover";
    // Counts how often the popover is built. It must be built on opening, not with the toolbar,
    // and anew for each opening.
    int made = 0;
    s.brightnessPopover = [&] {
        ++made;
        return std::make_shared<ui::ViewController>();
    };
    // The section has no known viewer kind, so the factory answers with the default page; the cast
    // would give null for any other screen.
    auto page = std::dynamic_pointer_cast<BriefingDetailDefaultViewController>(
        SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefingSection(s, *other));
    ASSERT_TRUE(page);
    auto toolbar = page->briefingDetailToolbarViewController();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->parent(), page.get()) << "the page holds its toolbar";
    auto navigation = std::make_shared<ui::NavigationController>(page);
    // Presenting a popover needs a visible window with the navigation controller as its root.
    auto window = std::make_shared<ui::Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    base::RunLoop::main().runUntilIdle();

    // Outside a split view there are no contents to hide, and without the
    // list no active briefing to open: the brightness alone.
    EXPECT_TRUE(page->navigationItem().leftBarButtonItems().empty());
    const auto right = page->navigationItem().rightBarButtonItems();
    ASSERT_EQ(right.size(), 1u);
    ASSERT_EQ(right[0], toolbar->brightnessButton());
    EXPECT_EQ(made, 0) << "made when it opens";
    // In the second round the first popover is still open. The tap has to replace it, which the
    // count of 2 proves.
    for (int opening = 1; opening <= 2; ++opening) {
        // Tapped again, the open one closes and a new one opens.
        ASSERT_TRUE(right[0]->performAction());
        base::RunLoop::main().runUntilIdle();
        auto* shown = navigation->presentedViewController();
        ASSERT_TRUE(shown) << opening;
        EXPECT_EQ(shown->modalPresentationStyle(), ui::ModalPresentationStyle::Popover);
        ASSERT_TRUE(shown->popoverPresentationController());
        // The popover is anchored to the button that opened it, which gives it its place on the
        // screen.
        EXPECT_EQ(shown->popoverPresentationController()->barButtonItem(), toolbar->brightnessButton());
        EXPECT_EQ(made, opening);
    }
    toolbar->dismissPopovers();
    EXPECT_FALSE(navigation->presentedViewController());
}

TEST_F(OpenBriefing, TheToolbarOffersTheActiveBriefingOnlyWhileAnotherIsActive) {
    int opened = 0;
    BriefingDetailToolbarViewController::Actions actions;
    actions.openActiveBriefing = [&] { ++opened; };
    // Only the action for the active briefing is supplied, and the toolbar is told which briefing
    // it belongs to so that it can leave that one out.
    auto toolbar = BriefingDetailToolbarViewController::create(context, briefing->objectID(), actions);
    auto* active = Briefing::insertNewObjectInContext(*context);
    active->setStateText(std::string("1"));
    EXPECT_TRUE(toolbar->leftBarButtonItems().empty()) << "no briefing is active";
    active->setState(BriefingState::Active);
    // The buttons are worked out when asked for: the new state shows up without a save or a
    // notification.
    ASSERT_EQ(toolbar->leftBarButtonItems().size(), 1u);
    ASSERT_EQ(toolbar->leftBarButtonItems()[0], toolbar->activeBriefingButton());
    EXPECT_TRUE(toolbar->activeBriefingButton()->performAction());
    EXPECT_EQ(opened, 1);
    // The roles are swapped: the toolbar's own briefing is active and the other is not, so there
    // is nothing else to open.
    briefing->setState(BriefingState::Active);
    active->setStateText(std::string("1"));
    EXPECT_TRUE(toolbar->leftBarButtonItems().empty()) << "this one is the active one";
    // Nothing to open it with: no button, where it would do nothing.
    active->setState(BriefingState::Active);
    briefing->setStateText(std::string("1"));
    // An active briefing exists again, but this toolbar has no actions, so both sides stay empty.
    auto bare = BriefingDetailToolbarViewController::create(context, briefing->objectID(), {});
    EXPECT_TRUE(bare->leftBarButtonItems().empty());
    EXPECT_TRUE(bare->rightBarButtonItems().empty());
}

TEST(BriefingDetailViewManagerTest, DescribesWhatItHolds) {
    BriefingDetailViewManager manager;
    const std::string empty = manager.description();
    // rfind with position 0 tests for a prefix. What follows the prefix is not compared, as it can
    // differ from run to run.
    EXPECT_EQ(empty.rfind("<BriefingDetailViewManager: ", 0), 0u) << empty;
    EXPECT_NE(empty.find(" splitViewController:(null) detailViewController:(null)"), std::string::npos) << empty;
    auto detail = std::make_shared<BriefingDetailDefaultViewController>(nullptr, nullptr);
    manager.setDetailViewController(detail);
    const std::string holding = manager.description();
    EXPECT_NE(holding.find(" detailViewController:<BriefingDetailDefaultViewController: "), std::string::npos) << holding;
    // The manager hands back the same object it was given, not a copy or a wrapper.
    EXPECT_EQ(manager.detailViewController(), detail);
}

TEST_F(OpenBriefing, PeerSyncReloadsAPDFSectionAtMostOnceInTwoSecondsAndShowsItsDownload) {
    // Declared before the screen so that it outlives it, as the screen is given a plain pointer. A
    // centre of its own keeps other tests' notifications out.
    base::NotificationCenter center;
    auto screen = pdfScreen();
    screen->setPeerSyncNotifications(&center);
    screen->view();
    const auto first = screen->pdfViewController();
    ASSERT_TRUE(first);
    // Posts a progress notice for a file name and lets the main loop deliver it before the caller
    // looks at the screen.
    auto progress = [&](const std::string& file) {
        center.post(BriefingDetailPDFViewController::kDittoSynchronizeProgressUpdated, nullptr, file);
        base::RunLoop::main().runUntilIdle();
    };
    progress("another.pdf");
    EXPECT_FALSE(screen->showsSynchronizeProgress()) << "another section's download";
    // The notice names a file, and the screen reacts only when that is its own section's file. The
    // finish notice carries no name and ends the display.
    progress(charts->documentFile().value_or("?"));
    EXPECT_TRUE(screen->showsSynchronizeProgress());
    center.post(BriefingDetailPDFViewController::kDittoSynchronizeFinished);
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(screen->showsSynchronizeProgress());

    const auto updated = BriefingDetailPDFViewController::kDittoCollectionUpdated;
    // The first update reloads at once. The viewer object is compared by identity, so a reload
    // that kept the old viewer would be noticed.
    center.post(updated);
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(screen->isReloadingPage());
    const auto second = screen->pdfViewController();
    EXPECT_TRUE(second && second != first) << "the document and the viewer made anew";
    // A second update so soon waits until the reload has settled, then runs.
    center.post(updated);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screen->pdfViewController(), second);
    // The clock is moved by hand, so no real time passes. After 1.5 s the waiting update is still
    // held back; 1.0 s more makes 2.5 s, past the limit, and it runs.
    clock.advance(base::Duration(1.5));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screen->pdfViewController(), second) << "still within the 2 s";
    clock.advance(base::Duration(1.0));
    base::RunLoop::main().runUntilIdle();
    EXPECT_NE(screen->pdfViewController(), second);
}

// The pages of an open briefing are freed with their owner, also after what
// each typically does: the summary follows a change of the store, the
// default page opens its brightness popover, the search runs, the PDF pages
// toggle their thumbnails.
TEST_F(OpenBriefing, EachPageIsFreedWithItsOwnerAlsoAfterItsTypicalAction) {
    uitest::ScreenWindow window;
    auto s = services();
    s.brightnessPopover = [] { return std::make_shared<ui::ViewController>(); };
    CRViewerServices viewer;
    viewer.paths = paths;
    viewer.documents = std::make_shared<Publisher>();
    // Each entry has a name for the failure message, a function that makes the page and, where
    // needed, one that uses it. Making pages inside the function leaves no pointer in the test
    // that would keep one alive.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"summary",
          [&] {
              BriefingDetailViewController::Services summary{context, {}, [] { return std::string(); }, {}, nullptr};
              auto page = std::make_shared<BriefingDetailViewController>(summary);
              page->setBriefingDetail(briefing);
              return page;
          },
          [&](ui::ViewController&) {
              // The change runs through the page's store observation, which is where a page could
              // be kept alive by its own callback.
              briefing->setReceivedFrom_(std::string("iPad of FO"));
              context->processPendingChanges();
          }},
         {"default page",
          [&] { return SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefingSection(s, *other); },
          [&](ui::ViewController& page) {
              auto toolbar = static_cast<BriefingDetailDefaultViewController&>(page).briefingDetailToolbarViewController();
              ASSERT_TRUE(toolbar && toolbar->brightnessButton());
              // The popover is left open on purpose: the page has to be freed even while it is
              // presenting.
              ASSERT_TRUE(toolbar->brightnessButton()->performAction());
          }},
         {"search results",
          [&] {
              return std::make_shared<CRBriefingSearchResultsController>(
                  context, paths, briefing->objectID(), [](BriefingSection&, const std::string&) {}, nullptr);
          },
          [&](ui::ViewController& page) {
              auto& results = static_cast<CRBriefingSearchResultsController&>(page);
              results.searchForTerm("EDDF");
              // The search is run to its end, up to 20 s, so that its background work does not
              // hold on to the page when the check is made.
              base::RunLoop::main().runUntil([&] { return !results.isSearching(); }, base::Duration(20));
          }},
         {"clipboard",
          [&] {
              auto menu = std::make_shared<CRBriefingClipboardMenuController>(context, nullptr);
              menu->setBriefing(briefing->objectID());
              return menu;
          }},
         {"pdf section", [&] { return pdfScreen(); }},
         {"plain pdf",
          [&] {
              auto page = std::make_shared<CRPDFKitBriefingViewController>(context, viewer);
              page->setBriefingDetail(charts);
              return page;
          },
          [&](ui::ViewController& page) { static_cast<CRPDFKitBriefingViewController&>(page).tapGesture(); }}});
}

// The open briefing's split view and its contents are freed with their
// owner, also after a web and a PDF section were shown beside the contents,
// the clipboard and the briefing's actions were opened over it, a page
// asked for a section by name and the contents were searched.
TEST_F(OpenBriefing, TheSplitViewAndItsContentsAreFreedWithTheirOwnerAlsoAfterSectionsWereShown) {
    note(documents[0], "Sigwx", "check the jet", true);
    ASSERT_TRUE(context->save());
    // These pointers belong to the pages. They dangle once the pages are freed, so afterwards only
    // whether the list is empty may be asked.
    std::vector<bridgetest::PageWebView*> views;
    auto s = services();
    // Both the section pages and the viewers get this factory, so a web view made by either is
    // counted.
    const auto makeWebView = [&views](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
        auto view = std::make_unique<bridgetest::PageWebView>("");
        views.push_back(view.get());
        return view;
    };
    s.web.makeWebView = makeWebView;
    s.viewer.makeWebView = makeWebView;
    s.brightnessPopover = [] { return std::make_shared<ui::ViewController>(); };
    s.actionsAlertForBriefing = [](Briefing&) {
        return ui::AlertController::make("FRA - MAD", "", ui::AlertControllerStyle::ActionSheet);
    };
    s.briefing.mainContext = context;
    base::NotificationCenter center;
    s.briefing.notifications = &center;
    s.briefing.networkAvailable = [] { return false; };
    s.briefing.makeAttachmentUploader = [] { return std::shared_ptr<CRBriefingAttachmentUploader>(); };
    s.briefing.showLoader = [](const std::string&) {};
    s.briefing.hideLoader = [] {};
    // All required services have to be present before a split view is created; a missing one is
    // named here and not met later in the middle of a screen.
    ASSERT_TRUE(s.verify().empty());
    // Goes through the contents as a user would: open the groups, show a section from each, jump
    // to an anchor by section name, search, fold a group and return to the detail.
    const auto useContents = [&](CRBriefingSectionsViewController& contents) {
        for (std::size_t group = 0; group < contents.groupCount(); ++group) contents.openSection(group);
        // Row 0 of group 0 is a web section and row 0 of group 1 a PDF section, so both kinds of
        // page are made and then replaced.
        contents.selectSectionAtIndexPath({0, 0});
        contents.selectSectionAtIndexPath({1, 0});
        contents.activateSectionAnchorName("Plan", std::string("fuel"));
        // Moving the clock and settling the queue lets timed and queued work run before the search
        // begins.
        clock.advance(base::Duration(1));
        uitest::settleMainQueue();
        contents.loadViewIfNeeded();
        ASSERT_TRUE(contents.searchResultsController());
        // The results have to be shown and the search finished before the contents are toggled, so
        // that the release check also covers a completed search.
        contents.showSearchResults(true);
        contents.searchResultsController()->searchForTerm("EDDF");
        base::RunLoop::main().runUntil([&] { return !contents.searchResultsController()->isSearching(); },
                                       base::Duration(20));
        contents.toggleSection(1);
        uitest::settleMainQueue();
        contents.showDetailView();
    };
    uitest::ScreenWindow window;
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"split view",
          [&]() -> std::shared_ptr<ui::ViewController> {
              // Creation can fail and returns a result. On failure the expectation is recorded and
              // null is handed on, so the result is not dereferenced.
              auto made = CRBriefingSplitViewController::create(s, *briefing);
              EXPECT_TRUE(made.ok());
              return made.ok() ? *made : nullptr;
          },
          [&](ui::ViewController& shown) {
              auto& split = static_cast<CRBriefingSplitViewController&>(shown);
              ASSERT_TRUE(split.contentsViewController());
              useContents(*split.contentsViewController());
              split.clipboardAction();
              uitest::settleMainQueue();
              // The clipboard is closed before the actions are opened, as both are presented over
              // the same split view.
              split.dismissViewController(false);
              split.moreAction();
              uitest::settleMainQueue();
              split.dismissViewController(false);
              split.toggleContents();
          },
          false},
         {"contents alone",
          [&] {
              // An empty weak pointer stands for contents with no split view around them, so the
              // same steps must also work without one.
              auto contents = std::make_shared<CRBriefingSectionsViewController>(
                  s, std::weak_ptr<CRBriefingSplitViewController>());
              contents->setBriefing(*briefing);
              return contents;
          },
          [&](ui::ViewController& shown) { useContents(static_cast<CRBriefingSectionsViewController&>(shown)); }},
         {"section page navigation",
          [&] { return std::make_shared<CRBriefingSplitViewNavigationController>(pdfScreen(), nullptr); },
          [&](ui::ViewController& shown) {
              // Sent through the navigation controller, which has to pass the document on to the
              // PDF page it wraps.
              static_cast<CRBriefingSplitViewNavigationController&>(shown).openBriefingDocument(*documents[1]);
          },
          false}});
    // Guards against a pass without substance: if no web view had been made, the release checks
    // above would not have covered one.
    EXPECT_FALSE(views.empty()) << "a section page was made";
}
