/*
 * Checks the handlers that turn favourites into cells and open them: one for plain documents, and
 * one for the notices and crew memo folders. The fixture fills in the services a handler needs,
 * creates the document handler and gives it a root screen that records what is opened. favorite()
 * then builds a document with a version and a mark, and the tests ask the handler whether it takes
 * the mark, whether it can open it and what its cell shows. Opening ends either in the root
 * screen's record or in an alert, never in both.
 */
#include <gtest/gtest.h>

#include "browser/links/CRDocumentFavoriteHandler.h"
#include "browser/links/CRFolderModuleFavoriteHandler.h"
#include "browser/links/CRModuleObjectDocumentation.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/browser/links/RecordingRootScreen.h"
#include "support/MissingMembers.h"
#include "ui/ViewController.h"

using namespace corvane;

namespace {

// Services stay in the fixture after SetUp, so a test can change one of them and create another
// handler from the result.
class Favorites : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        services.documentationTabTitle = [] { return std::string("Library"); };
        // This name decides which folders count as memo folders: the tests give their memo folder
        // the same "Memos".
        services.memoFolderName = [] { return std::optional<std::string>("Memos"); };
        services.showAlert = [this](const std::string& title, const std::string& message) {
            // Title and message are joined with a bar, so one string comparison covers both.
            alerts.push_back(title + "|" + message);
        };
        services.iconImageWithName = [](const std::string& name) -> std::optional<ui::Image> {
            return ui::Image::named(name);
        };
        // The list of types is empty but not null: a null one is refused by create(), while an
        // empty one just leads to the default icon.
        services.documentTypes = std::make_shared<const CRDocumentTypes>(std::vector<base::ValueDictionary>{});
        auto made = CRDocumentFavoriteHandler::create(services);
        // Creation can fail, so the result is checked before it is dereferenced, and the error
        // text goes into the test's output.
        ASSERT_TRUE(made) << made.error().localizedDescription();
        handler = *made;
        handler->setModuleRootController(root);
    }

    // A favourite of a document in a folder; `downloaded` absent: no flag;
    // `withVersion` false: no version at all.
    Favorite* favorite(const std::string& name, std::optional<bool> downloaded, bool withVersion = true,
                       Folder* parent = nullptr) {
        auto* document = context->insertNewObject<Document>(Document::kEntityName);
        document->setFileName(name + ".pdf");
        document->setDisplayName(name);
        document->setParentFolder(parent);
        if (withVersion) {
            auto* version = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
            version->setDocument(document);
            version->setRevisionNumber(std::string("r7"));
            // An absent value leaves the flag untouched, which is a different state from false;
            // both count as not downloaded.
            if (downloaded) {
                version->setIsDownloaded(*downloaded);
            }
            // The link from version to document is set above, but the document's latest version is
            // a separate field and has to be set too.
            document->setLastVersion(version);
        }
        // The mark refers to the document and carries its type as text, so a handler can be asked
        // about either one.
        auto* mark = context->insertNewObject<Favorite>(Favorite::kEntityName);
        mark->setRefEntity(document);
        mark->setType(std::string("Document"));
        return mark;
    }

    std::shared_ptr<linkstest::RecordingRootScreen> root = std::make_shared<linkstest::RecordingRootScreen>();
    CRDocumentFavoriteHandler::Services services;
    std::shared_ptr<CRDocumentFavoriteHandler> handler;
    std::vector<std::string> alerts;
};

} // namespace

// A handler the start-up forgot a service of is neither made nor
// registered, and the error names it.
TEST_F(Favorites, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRDocumentFavoriteHandler::Services;
    // Each pair couples the name that the error must contain with a step that clears just that
    // service. A new required service needs a pair here.
    corvane::testing::expectEachMissingMemberNamed<Services>(
        services,
        {{"documentationTabTitle", [](Services& s) { s.documentationTabTitle = nullptr; }},
         {"memoFolderName", [](Services& s) { s.memoFolderName = nullptr; }},
         {"showAlert", [](Services& s) { s.showAlert = nullptr; }},
         {"iconImageWithName", [](Services& s) { s.iconImageWithName = nullptr; }},
         {"documentTypes", [](Services& s) { s.documentTypes = nullptr; }}},
        [](Services s) { return CRDocumentFavoriteHandler::create(std::move(s)); });
    // Registration takes the same services as create() and must refuse them as well, so that a
    // half-equipped handler is not found later.
    auto incomplete = services;
    incomplete.showAlert = nullptr;
    EXPECT_FALSE(CRDocumentFavoriteHandler::registerClass(incomplete));
}

TEST_F(Favorites, TakesPlainDocumentsOnly) {
    auto* notices = context->insertNewObject<Folder>(Folder::kEntityName);
    notices->setIsNoticesSubfolder(true);
    auto* memos = context->insertNewObject<Folder>(Folder::kEntityName);
    memos->setMemoFolder(std::string("Memos"));
    // This mark refers to no document at all; the handler has to turn it down without reaching for
    // one.
    auto* orphan = context->insertNewObject<Favorite>(Favorite::kEntityName);

    EXPECT_TRUE(handler->canHandleFavorite(*favorite("FCOM", true)));
    // This document is downloaded and has a version, just like the accepted one, so only its
    // folder can be the reason for the refusal.
    EXPECT_FALSE(handler->canHandleFavorite(*favorite("Bulletin", true, true, notices)));
    EXPECT_FALSE(handler->canHandleFavorite(*favorite("Memo", true, true, memos)));
    EXPECT_FALSE(handler->canHandleFavorite(*orphan));
    EXPECT_TRUE(handler->canHandleFavoriteType("Document"));
    EXPECT_FALSE(handler->canHandleFavoriteType("EReport"));
    EXPECT_EQ(handler->titleForFavoriteType("Document"), "Library");
    // A type the handler does not take gets an empty title rather than an error.
    EXPECT_EQ(handler->titleForFavoriteType("EReport"), "");
}

// Only a document whose file is on the device opens; the rest explain why not.
TEST_F(Favorites, OpensWhatIsDownloadedAndExplainsTheRest) {
    auto* ready = favorite("FCOM", true);
    EXPECT_TRUE(handler->canOpenFavorite(*ready));
    handler->openFavorite(*ready);
    ASSERT_EQ(root->opened.size(), 1u);
    // The root screen records a general module object; the cast checks that it is the
    // documentation kind before its document is read.
    auto target = std::dynamic_pointer_cast<CRModuleObjectDocumentation>(root->opened[0]);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->document()->displayName(), "FCOM");
    // A favourite stands for the whole document, so the target names neither a page nor a text to
    // search for.
    EXPECT_FALSE(target->page().has_value());
    EXPECT_FALSE(target->searchText().has_value());
    EXPECT_TRUE(alerts.empty());

    root->opened.clear();
    // Four ways to be unusable: the flag is false, the flag was never set, there is no version,
    // and the mark has no document. All four lead to the same alert.
    for (Favorite* unusable : {favorite("QRH", false), favorite("MEL", std::nullopt), favorite("CDL", true, false),
                               context->insertNewObject<Favorite>(Favorite::kEntityName)}) {
        EXPECT_FALSE(handler->canOpenFavorite(*unusable));
        // Clearing the alerts in each round makes the comparison below prove exactly one alert per
        // favourite.
        alerts.clear();
        handler->openFavorite(*unusable);
        EXPECT_EQ(alerts, std::vector<std::string>{
                              "Download document|Document cannot be opened, it has to be downloaded first"});
    }
    // Checked after the loop: none of the four may have reached the root screen besides raising
    // its alert.
    EXPECT_TRUE(root->opened.empty());
}

TEST_F(Favorites, CellShowsTitleRevisionLastOpeningAndState) {
    auto* opened = favorite("FCOM", true);
    // 1700000000 is 2023-11-14 22:13:20 UTC; 23 hours more give 21:13:20 on the 15th, and the cell
    // shows only the day.
    opened->setLastOpened(base::Date::fromTimeIntervalSince1970(1700000000.0 + 23 * 3600)); // 2023-11-15 UTC
    auto cell = handler->cellDescriptorForFavorite(opened);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->title, "FCOM");
    EXPECT_EQ(cell->revisionText, "r7");
    EXPECT_EQ(cell->lastOpenedText, "2023-11-15");
    EXPECT_TRUE(cell->lastOpenedImage.has_value());
    EXPECT_TRUE(cell->enabled);
    // No type declares an icon for PDF files here: the default icon.
    ASSERT_TRUE(cell->icon.has_value());
    EXPECT_EQ(cell->icon->name(), "docTypeDefault");
    ASSERT_TRUE(cell->revisionImage.has_value());
    EXPECT_EQ(cell->revisionImage->name(), "revisiontagIcon");

    // This document has a version without a download flag and was never opened: it still gets a
    // cell, but a disabled one with neither date nor date image.
    auto never = handler->cellDescriptorForFavorite(favorite("QRH", std::nullopt));
    ASSERT_TRUE(never.has_value());
    EXPECT_EQ(never->lastOpenedText, "");
    EXPECT_FALSE(never->lastOpenedImage.has_value());
    EXPECT_FALSE(never->enabled);

    // Without a version there is no cell at all, unlike the document above that is merely not
    // downloaded. A null favourite gives none either.
    EXPECT_FALSE(handler->cellDescriptorForFavorite(favorite("CDL", true, false)).has_value());
    EXPECT_FALSE(handler->cellDescriptorForFavorite(nullptr).has_value());
}

// A cell's icon is the last one that the declared type of its file names;
// a type without an image falls back to the default.
TEST_F(Favorites, TheCellShowsTheIconOfTheFilesDeclaredType) {
    // Declares one type for PDF files with the given icon names and creates a new handler from the
    // changed services. It captures the fixture by reference, so the image lookup replaced below
    // is already in place when the cases run.
    auto declaring = [&](std::vector<const char*> icons) {
        base::ValueArray names;
        for (auto* icon : icons) names.emplace_back(icon);
        services.documentTypes = std::make_shared<const CRDocumentTypes>(std::vector<base::ValueDictionary>{
            {{"CFBundleTypeName", "PDF"}, {"LSItemContentTypes", base::ValueArray{"com.adobe.pdf", "public.pdf"}},
             {"CFBundleTypeIconFiles", names}}});
        return CRDocumentFavoriteHandler::create(services);
    };
    services.iconImageWithName = [](const std::string& name) -> std::optional<ui::Image> {
        // This one name has no image, which lets the last case declare an icon that cannot be
        // loaded.
        if (name == "missingIcon") return std::nullopt;
        return ui::Image::named(name);
    };
    // With "pdfSmall" and "pdfIcon" declared, the second is shown. An empty list has no last name,
    // and "missingIcon" has no image, so both end at "docTypeDefault".
    const struct {
        std::vector<const char*> icons;
        const char* shown;
    } cases[] = {{{"pdfSmall", "pdfIcon"}, "pdfIcon"}, {{}, "docTypeDefault"}, {{"missingIcon"}, "docTypeDefault"}};
    auto* mark = favorite("FCOM", true);
    for (const auto& c : cases) {
        auto made = declaring(c.icons);
        ASSERT_TRUE(made) << made.error().localizedDescription();
        auto cell = (*made)->cellDescriptorForFavorite(mark);
        ASSERT_TRUE(cell && cell->icon) << c.shown;
        EXPECT_EQ(cell->icon->name(), c.shown);
    }
}

// The notices and crew memo handlers each take their own module's documents
// and group them under a fixed type, headed by the module's tab title (the
// memo tab's trailing blanks left out), whatever the language says.
TEST_F(Favorites, NoticesAndCrewMemosAreGroupedByAFixedType) {
    auto* notices = context->insertNewObject<Folder>(Folder::kEntityName);
    notices->setIsNoticesSubfolder(true);
    auto* memos = context->insertNewObject<Folder>(Folder::kEntityName);
    memos->setMemoFolder(std::string("Memos"));
    auto* plain = favorite("FCOM", true);
    auto* bulletin = favorite("Bulletin", true, true, notices);
    auto* memo = favorite("Memo", true, true, memos);
    // The title callback captures this string by reference, so changing it later changes what an
    // existing handler is told.
    std::string tab;
    using Kind = CRFolderModuleFavoriteHandler::Kind;
    // tabTitle is what the callback returns, title what the handler must make of it, and untitled
    // the heading expected when the tab has no title.
    const struct {
        Kind kind;
        Favorite* own;
        const char* type;
        const char* tabTitle;
        const char* title;
        const char* untitled;
    } cases[] = {
        {Kind::Notices, bulletin, Favorite::kNoticesType, "Aushänge", "Aushänge", "Notices"},
        {Kind::CrewMemo, memo, Favorite::kCrewMemoType, "Crew memo      ", "Crew memo", "Crew memo"},
    };
    for (const auto& c : cases) {
        auto made = CRFolderModuleFavoriteHandler::create(c.kind, services, [&tab] { return tab; });
        ASSERT_TRUE(made) << made.error().localizedDescription();
        auto& h = **made;
        // Each handler sees all three favourites and must take exactly its own, so a plain
        // document and the other module's document are both refused.
        for (auto* other : {plain, bulletin, memo}) EXPECT_EQ(h.canHandleFavorite(*other), other == c.own) << c.type;
        // Set only after the handler was created, so the title has to be fetched when it is asked
        // for.
        tab = c.tabTitle;
        EXPECT_TRUE(h.canHandleFavoriteType(c.type));
        EXPECT_FALSE(h.canHandleFavoriteType(c.tabTitle)) << "the display text is no type";
        EXPECT_FALSE(h.canHandleFavoriteType("Document"));
        EXPECT_EQ(h.titleForFavoriteType(c.type), c.title);
        // With an empty tab title the same handler falls back to its own heading, "Notices" or
        // "Crew memo".
        tab.clear();
        EXPECT_EQ(h.titleForFavoriteType(c.type), c.untitled);
    }
    // The title callback is required like the services: a null one makes create() fail.
    EXPECT_FALSE(CRFolderModuleFavoriteHandler::create(Kind::Notices, services, nullptr));
}
