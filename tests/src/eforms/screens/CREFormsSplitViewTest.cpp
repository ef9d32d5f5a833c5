/*
 * Links are followed through a real eForms split view, and what they did is read back from the
 * stored view mode, the ids handed to a recording editor, the returned error and the bar buttons.
 * The fixture builds the split view over preferences, paths and a context made for the test, with
 * one factory for the master pane and one for the details pane. Of these two panes the details
 * pane alone gets the editor. The last test leaves that split view aside and builds the screens
 * one by one to see them freed along with their owner.
 */
#include "src/app/model/ModelTestSupport.h"

#include <algorithm>
#include <filesystem>

#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "eforms/model/EReport.h"
#include "eforms/screens/CREFormTemplateViewController.h"
#include "eforms/screens/CREFormsFilterViewController.h"
#include "eforms/screens/CREFormsListViewController.h"
#include "eforms/screens/CREFormsMasterViewController.h"
#include "eforms/screens/CREFormsSplitViewController.h"
#include "eforms/screens/CREReportsSortController.h"
#include "platform/ui/ScreenLifetime.h"
#include "support/TempDir.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "zip/Archive.h"

using namespace corvane;

namespace {

// Takes the place of the form editor. Ids are kept in the order they were asked for, so a test can
// tell both that a link opened something and which form it was.
class LinkEditor : public CREFormsEditorOpener {
public:
    void openEditorForEReport(const store::ObjectID& report, ui::ViewController&) override { opened.push_back(report); }
    std::vector<store::ObjectID> opened;
};

// The eForms tab's links, answered by its split view over a store of the test's own.
class EFormsLinks : public modeltest::StoreFixture {
protected:
    // The base class goes first, since the lines after it use the dir, paths and context it
    // supplies. The split view is made last because its services need everything above it.
    void SetUp() override {
        StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        CREFormsListServices list;
        list.preferences = preferences.get();
        list.paths = paths;
        list.context = context;
        CREFormsSplitViewController::Services services;
        services.preferences = preferences.get();
        services.paths = paths;
        // The services are captured by value: the split view keeps this factory after the local
        // variable is gone.
        services.makeMaster = [list] { return *CREFormsMasterViewController::create(list); };
        // A lambda's by-value captures are const, so the editor is set on a copy. It is the same
        // LinkEditor the fixture holds, which is how follow() sees what was opened.
        services.makeDetails = [list, editor = editor] {
            auto details = list;
            details.editor = editor;
            return *CREFormsListViewController::create(details);
        };
        split = *CREFormsSplitViewController::create(std::move(services));
    }

    // Reads the mode from the preference the filter screen uses as its key, not from the split
    // view. "(none)" marks a mode that was never stored, so it can't be mistaken for one of the
    // real modes.
    std::string viewMode() const {
        return preferences->stringForKey(CREFormsFilterViewController::kCurrentViewKey).value_or("(none)");
    }
    // "opened" when the link opened a form, "ok" when it did something else, else the error's reason.
    std::string follow(const std::string& resource, CRQueryDictionary query = {}) {
        // The list of opened forms grows over a whole test, so an opening shows as growth against
        // this count and not as a list that isn't empty.
        const auto before = editor->opened.size();
        std::optional<base::Error> error;
        split->openResourceWithQueryDictionary(resource, query, error);
        // An error wins over an opening. Description and reason are joined, as in "Error / Could
        // not find resource:", so one comparison covers both.
        if (error) return error->localizedDescription() + " / " + error->failureReason();
        return editor->opened.size() > before ? "opened" : "ok";
    }

    // Order matters here: preferences holds a plain pointer to defaults, and the split view uses
    // preferences. Members are destroyed from the last to the first, so each goes before what it
    // points to.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<LinkEditor> editor = std::make_shared<LinkEditor>();
    std::shared_ptr<CREFormsSplitViewController> split;
};

} // namespace

TEST_F(EFormsLinks, ViewNumbersNameTheFourViews) {
    // Numbers 1 to 3 have a mode of their own. A number outside them, or text that is no number,
    // falls back to "All eForms" and is no error. Since 0 comes right after 3, the stored mode
    // must change from "Outbox eForms" to pass.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eforms/view/1", "Grouped eForms"}, {"eforms/view/2", "Draft eForms"}, {"eforms/view/3", "Outbox eForms"},
        {"eforms/view/0", "All eForms"},     {"eforms/view/9", "All eForms"},   {"eforms/view/x", "All eForms"}};
    for (const auto& [link, mode] : cases) {
        EXPECT_EQ(follow(link), "ok") << link;
        EXPECT_EQ(viewMode(), mode) << link;
    }
}

TEST_F(EFormsLinks, OnlyEFormsLinksAreTakenAndWhatIsNotFoundIsSaid) {
    // The first part of the path decides, in any case and as a whole word: "eForms/editor" is
    // taken, while "eformsx/view/1" is not, although it begins with the same letters. A file URL
    // is turned down even with the .erp ending.
    EXPECT_TRUE(split->canOpenResource("eforms"));
    EXPECT_TRUE(split->canOpenResource("eForms/editor"));
    EXPECT_FALSE(split->canOpenResource("eformsx/view/1"));
    EXPECT_FALSE(split->canOpenResource("weblinks/viewer"));
    EXPECT_FALSE(split->canOpenFileURL(base::URL::fileURL("/tmp/Fuel.erp")));
    const std::string notFound = "Error / Could not find resource:";
    // These are links with a part left out, such as a view without its number, with an unknown
    // second part, or with a file name no form has. They must report the error and not fall back
    // the way "eforms/view/x" does.
    for (const char* link : {"eforms", "eforms/view", "eforms/view/", "eforms/other/1", "eforms/editor",
                             "eforms/editor/Fuel.zip", "eforms/editor/Missing.erp"})
        EXPECT_EQ(follow(link), notFound) << link;
    EXPECT_EQ(follow("eforms/editor", {{"serverid", "no-such-template"}}), notFound);
    // An error alone would not rule out that a form was opened as well, so the editor is checked
    // too.
    EXPECT_TRUE(editor->opened.empty());
}

TEST_F(EFormsLinks, AFormOpensByItsArchiveNameAndATemplateByItsGUID) {
    auto* sent = EReport::insertNewObjectInContext(*context);
    sent->setDisplayName("Fuel Report");
    sent->setServerPath("Fuel.erp");
    sent->setState(std::string(EReport::kStateSent));
    auto* draft = EReport::insertNewObjectInContext(*context);
    draft->setDisplayName("Cabin Report");
    draft->setGuid("cabin-guid");
    draft->setState(std::string(EReport::kStateSaved));
    ASSERT_TRUE(context->save().ok());
    // The extension in any case; a sent form opens to be read.
    EXPECT_EQ(follow("eforms/editor/Fuel.ERP"), "opened");
    // The same object id means the sent form itself was opened, not a copy of it. A template
    // behaves otherwise further down.
    EXPECT_EQ(editor->opened.back(), sent->objectID());
    // The GUID names a template only: a draft of that GUID is no template.
    EXPECT_EQ(follow("eforms/editor", {{"serverid", "cabin-guid"}}), "Error / Could not find resource:");

    // A template named by its GUID opens as a new draft of it.
    testsupport::TempDir scratch;
    ASSERT_TRUE(archive::writeArchive(scratch / "t.zip", {{"template.xml", "<form><seat/></form>"}}).ok());
    // The template's archive lies in the eReports folder under its file hash plus ".zip". The name
    // of the copied file and the hash set on the template must therefore stay the same string.
    const std::string hash = "00112233445566778899aabbccddeeff";
    std::filesystem::create_directories(CRPathUtilities::corvaneEReportsFolderPath());
    std::filesystem::copy_file(scratch / "t.zip",
                               std::filesystem::path(CRPathUtilities::corvaneEReportsFolderPath()) / (hash + ".zip"));
    // This template has the GUID that found nothing a moment ago. The link is the same as before,
    // so the state is what makes the difference.
    auto* cabin = EReport::insertNewObjectInContext(*context);
    cabin->setDisplayName("Cabin Report");
    cabin->setGuid("cabin-guid");
    cabin->setFileHash(hash);
    cabin->setState(std::string(EReport::kStateDefinition));
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(follow("eforms/editor", {{"serverid", "cabin-guid"}}), "opened");
    auto* opened = EReport::existingObjectWithIDInContext(editor->opened.back(), *context);
    ASSERT_NE(opened, nullptr);
    // The template is in the definition state, so a saved form can't be the template itself. The
    // GUID is carried over to the draft.
    EXPECT_EQ(opened->state(), std::optional<std::string>(EReport::kStateSaved));
    EXPECT_EQ(opened->guid(), std::optional<std::string>("cabin-guid"));
}

TEST_F(EFormsLinks, APhoneHeldUprightShowsNoSelectButtonsOfItsOwn) {
    auto* draft = EReport::insertNewObjectInContext(*context);
    draft->setDisplayName("Cabin Report");
    draft->setState(std::string(EReport::kStateSaved));
    ASSERT_TRUE(context->save().ok());
    // No window shows the split view in this test, so the view is loaded and told to appear by
    // hand.
    split->loadViewIfNeeded();
    split->viewWillAppear(false);
    // Looks for the very same button object and reads the bar anew at each call, so it can be used
    // before and after the traits change.
    auto shows = [&](const std::shared_ptr<ui::BarButtonItem>& item) {
        const auto& right = split->navigationItem().rightBarButtonItems();
        return std::find(right.begin(), right.end(), item) != right.end();
    };
    EXPECT_TRUE(shows(split->editButton())) << "a tablet selects forms from its bar";
    // Starts the selection, which brings the cancel and delete buttons into the bar. It is left
    // running while the traits change below.
    split->editAction();
    EXPECT_TRUE(shows(split->cancelButton()));
    EXPECT_TRUE(shows(split->deleteButton()));

    ui::TraitCollection phone;
    phone.horizontalSizeClass = ui::SizeClass::Compact;
    phone.userInterfaceIdiom = ui::UserInterfaceIdiom::Phone;
    split->setOverrideTraitCollection(phone);
    split->updateTraitCollection();
    // Work queued by the trait change has to run before the bar is looked at.
    ui::runMainLoopUntilIdle();
    for (const auto& item : {split->editButton(), split->cancelButton(), split->deleteButton()})
        EXPECT_FALSE(shows(item)) << item->accessibilityIdentifier();

    // Taking the override away brings back the first traits. No second editAction() is called, so
    // the buttons seen next come from the selection started earlier.
    split->setOverrideTraitCollection(std::nullopt);
    split->updateTraitCollection();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(shows(split->cancelButton())) << "the selection begun on the tablet is there again";
    EXPECT_TRUE(shows(split->deleteButton()));
}

// The eForms screens are freed with their owner, also after a link switched
// the split view's view mode and a sort was picked in the filter sheet.
TEST_F(EFormsLinks, EachScreenIsFreedWithItsOwnerAlsoAfterALinkOrASort) {
    uitest::ScreenWindow window;
    CREFormsListServices list;
    list.preferences = preferences.get();
    list.paths = paths;
    list.context = context;
    list.editor = editor;
    // Turns the results of different create functions into one pointer type that the helper can
    // take. A creation that failed becomes null instead of being dereferenced.
    const auto made = [](auto result) -> std::shared_ptr<ui::ViewController> {
        if (!result) return nullptr;
        return *result;
    };
    const auto makeSplit = [&, list] {
        CREFormsSplitViewController::Services services;
        services.preferences = preferences.get();
        services.paths = list.paths;
        services.makeMaster = [list] { return *CREFormsMasterViewController::create(list); };
        services.makeDetails = [list] { return *CREFormsListViewController::create(list); };
        return made(CREFormsSplitViewController::create(std::move(services)));
    };
    // Made once out here and shared by the filter sheet's factory, so the sort controller may
    // outlive the sheet that uses it.
    auto sort = std::make_shared<CREReportsSortController>(*preferences);
    // Each row has a name, a factory and, for some, a step to run on the shown screen. The
    // factories let the helper build the screens itself, so this test holds no reference of its
    // own that would keep one alive.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"split view", makeSplit,
          [&](ui::ViewController& shown) {
              std::optional<base::Error> error;
              static_cast<CREFormsSplitViewController&>(shown).openResourceWithQueryDictionary("eforms/view/2", {},
                                                                                                error);
              EXPECT_FALSE(error);
          }},
         {"master", [&] { return made(CREFormsMasterViewController::create(list)); }},
         {"list", [&] { return made(CREFormsListViewController::create(list)); }},
         {"templates", [&] { return made(CREFormTemplateViewController::create(list)); }},
         {"filter sheet", [&] { return std::make_shared<CREFormsFilterViewController>(sort, *preferences, nullptr); },
          [&](ui::ViewController& shown) {
              auto& sheet = static_cast<CREFormsFilterViewController&>(shown);
              sheet.tableViewDidSelectRowAtIndexPath(*sheet.tableView(), {0, 1});
              sheet.tableViewDidSelectRowAtIndexPath(*sheet.tableView(), {1, 2});
          }}});
}
