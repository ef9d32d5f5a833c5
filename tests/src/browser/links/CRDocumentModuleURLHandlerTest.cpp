/*
 * Feeds documentation links to the handler over a small stored library and checks what comes out:
 * one target on the recording root screen, or one alert. The fixture fills the store and saves it,
 * then builds the handler from services that write alerts and main-queue blocks into its own
 * lists. A test sends a link through open(), which empties the earlier results, calls the handler
 * and then runs the queued blocks. openedDocument() and openedFolder() read the outcome from the
 * root screen, so they describe the latest link.
 */
#include <gtest/gtest.h>

#include "browser/links/CRDocumentModuleURLHandler.h"
#include "browser/links/CRModuleObjectDocumentation.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/browser/links/RecordingRootScreen.h"
#include "support/MissingMembers.h"
#include "ui/ViewController.h"

using namespace corvane;

namespace {

// A small library: Manuals/Operations holds fcom.pdf (downloaded, server id
// 42) and qrh.pdf (not downloaded, 43); Manuals/Hidden holds only a
// document that is not shown; loose.pdf sits outside every folder; the
// version of Manuals/Operations/Notes.html never said whether it is there.
class DeepLinks : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        auto* manuals = folder("Manuals", "F1", nullptr);
        auto* operations = folder("Operations", "F2", manuals);
        auto* hidden = folder("Hidden", "F3", manuals);
        // The last argument has three states: true and false are written to the version, while
        // nullopt leaves its flag unset, which the handler treats differently from false.
        document("fcom.pdf", "42", operations, true);
        document("qrh.pdf", "43", operations, false);
        document("Notes.html", "44", operations, std::nullopt);
        document("secret.pdf", "45", hidden, true)->setShowInMenu(false);
        document("loose.pdf", "46", nullptr, true);
        ASSERT_TRUE(context->save().ok());

        services.mainContext = [this] { return context; };
        services.showAlert = [this](const std::string& title, const std::string& message) {
            alerts.push_back(title + "|" + message);
        };
        // Blocks are stored instead of run, which lets a test look at the state between the
        // handler's return and the next turn of the main queue.
        services.dispatchToMain = [this](std::function<void()> block) { deferred.push_back(std::move(block)); };
        auto made = CRDocumentModuleURLHandler::create("documentation", services);
        ASSERT_TRUE(made) << made.error().localizedDescription();
        handler = *made;
        handler->setModuleRootController(root);
    }

    Folder* folder(const std::string& name, const std::string& id, Folder* parent) {
        auto* f = context->insertNewObject<Folder>(Folder::kEntityName);
        f->setFolderName(name);
        f->setFolderID(id);
        f->setParentFolder(parent);
        return f;
    }

    Document* document(const std::string& name, const std::string& id, Folder* parent, std::optional<bool> downloaded) {
        auto* d = context->insertNewObject<Document>(Document::kEntityName);
        d->setFileName(name);
        d->setDisplayName(name);
        d->setFileID(id);
        d->setParentFolder(parent);
        auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setDocument(d);
        if (downloaded) {
            v->setIsDownloaded(*downloaded);
        }
        d->setLastVersion(v);
        return d;
    }

    // Opens a link as the router hands it over: the resource lower-cased,
    // the query's keys lower-cased. Runs what was deferred to the main queue.
    void open(const std::string& resource, const CRQueryDictionary& query = {}) {
        // Results of the previous link are dropped first, so one fixture can serve a whole table
        // of links and the counts still belong to a single link.
        alerts.clear();
        root->opened.clear();
        std::optional<base::Error> error;
        ASSERT_TRUE(handler->canOpenResource(resource)) << resource;
        // True is expected for links that resolve to nothing as well: the handler counts them as
        // handled, leaves error unset and reports the failure through showAlert.
        EXPECT_TRUE(handler->openResourceWithQueryDictionary(resource, query, error));
        EXPECT_FALSE(error.has_value());
        // The queue is swapped for an empty one before the loop, so a block that defers more work
        // appends to the member and not to the vector being walked. Such later work stays queued
        // and is not run by this call.
        for (auto& block : std::exchange(deferred, {})) {
            block();
        }
    }

    // Null covers no target, more than one target and a target of another type, so a link that
    // opens twice fails a test just as one that opens nothing.
    std::shared_ptr<CRModuleObjectDocumentation> openedDocument() const {
        return root->opened.size() == 1 ? std::dynamic_pointer_cast<CRModuleObjectDocumentation>(root->opened[0])
                                        : nullptr;
    }
    std::shared_ptr<CRModuleObjectFolder> openedFolder() const {
        return root->opened.size() == 1 ? std::dynamic_pointer_cast<CRModuleObjectFolder>(root->opened[0]) : nullptr;
    }

    std::shared_ptr<linkstest::RecordingRootScreen> root = std::make_shared<linkstest::RecordingRootScreen>();
    CRDocumentModuleURLHandler::Services services;
    std::shared_ptr<CRDocumentModuleURLHandler> handler;
    std::vector<std::string> alerts;
    std::vector<std::function<void()>> deferred;
};

} // namespace

// A handler the start-up forgot a service of is neither made nor
// registered, and the error names it; the main queue may stand for the
// queue of later turns.
TEST_F(DeepLinks, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRDocumentModuleURLHandler::Services;
    // The set used below lacks dispatchToMain throughout, so the error for each cleared member has
    // to name that member and not the main queue.
    auto complete = services;
    complete.dispatchToMain = nullptr;
    corvane::testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"mainContext", [](Services& s) { s.mainContext = nullptr; }},
         {"showAlert", [](Services& s) { s.showAlert = nullptr; }}},
        [](Services s) { return CRDocumentModuleURLHandler::create("documentation", std::move(s)); });
    complete.mainContext = nullptr;
    EXPECT_FALSE(CRDocumentModuleURLHandler::registerClass(complete));
}

// Links count pages from one and targets from zero, so 12 becomes 11. Low values are not all
// treated alike: 0 gives 0, but -3 stays -3.
TEST_F(DeepLinks, ADocumentOpensAtThePageTheLinkCountsFromOne) {
    struct Case {
        CRQueryDictionary query;
        std::optional<std::int64_t> page;
    };
    // Text is read after leading blanks up to the first character that is no digit: "  7th" is 7
    // and gives 6, while "x" holds no number and gives 0. A number too large for 64 bits is held
    // at INT64_MAX before one is taken off. Without the key the page is unset, which is not the
    // same as page 0.
    for (const Case& c : std::vector<Case>{
             {{{"serverid", "42"}, {"page", "12"}}, 11},
             {{{"serverid", "42"}, {"page", "1"}}, 0},
             {{{"serverid", "42"}, {"page", "0"}}, 0},
             {{{"serverid", "42"}, {"page", "  7th"}}, 6},
             {{{"serverid", "42"}, {"page", "x"}}, 0},
             {{{"serverid", "42"}, {"page", "-3"}}, -3},
             {{{"serverid", "42"}, {"page", "99999999999999999999999"}}, INT64_MAX - 1},
             {{{"serverid", "42"}}, std::nullopt},
         }) {
        open("documentation/viewer", c.query);
        auto target = openedDocument();
        ASSERT_TRUE(target) << (c.query.count("page") ? c.query.at("page") : "no page");
        EXPECT_EQ(target->document()->fileID(), "42");
        EXPECT_EQ(target->page(), c.page);
        EXPECT_TRUE(alerts.empty());
    }
    open("documentation/viewer", {{"serverid", "42"}, {"searchtext", "Engine"}});
    ASSERT_TRUE(openedDocument());
    EXPECT_EQ(openedDocument()->searchText(), "Engine");
    EXPECT_FALSE(openedDocument()->chapterName().has_value());
}

TEST_F(DeepLinks, ADocumentOpensByItsPathInAnyCase) {
    // The router lower-cases the resource; the path is found ignoring case.
    open("documentation/viewer/manuals/operations/fcom.pdf",
         {{"chaptername", "Limitations"}, {"chapterid", "c7"}, {"chapterfile", "lim.html"}, {"page", "3"}});
    auto target = openedDocument();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->document()->fileID(), "42");
    EXPECT_EQ(target->page(), 2);
    EXPECT_EQ(target->chapterName(), "Limitations");
    EXPECT_EQ(target->chapterId(), "c7");
    EXPECT_EQ(target->chapterFileName(), "lim.html");
    // A version that never said whether it is downloaded opens by path.
    open("documentation/viewer/manuals/operations/notes.html");
    ASSERT_TRUE(openedDocument());
    EXPECT_EQ(openedDocument()->document()->fileID(), "44");
}

// The target carries the whole chain of folders, outermost first, so the folder to show is the
// last one. A folder link without a view gets mode 0, while its search text stays unset.
TEST_F(DeepLinks, FoldersOpenByNamesOrServerIDOnTheNextTurn) {
    open("documentation/folderview/MANUALS/operations");
    auto target = openedFolder();
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->folders().has_value());
    ASSERT_EQ(target->folders()->size(), 2u);
    EXPECT_EQ((*target->folders())[0]->folderName(), "Manuals");
    EXPECT_EQ((*target->folders())[1]->folderName(), "Operations");
    EXPECT_EQ(target->viewMode(), 0);
    EXPECT_FALSE(target->searchText().has_value());

    open("documentation/folderview", {{"serverid", "F2"}});
    ASSERT_TRUE(openedFolder());
    EXPECT_EQ(openedFolder()->folders()->back()->folderID(), "F2");

    // Nothing opens before the turn is over.
    root->opened.clear();
    std::optional<base::Error> error;
    // The handler is called directly because open() would run the deferred blocks at once. One
    // block waits and is then dropped unrun.
    handler->openResourceWithQueryDictionary("documentation/folderview/manuals", {}, error);
    EXPECT_TRUE(root->opened.empty());
    EXPECT_EQ(deferred.size(), 1u);
    deferred.clear();
}

TEST_F(DeepLinks, SearchesAndViewModes) {
    open("documentation/search", {{"searchtext", "De-Icing"}, {"view", "3"}});
    ASSERT_TRUE(openedFolder());
    EXPECT_EQ(openedFolder()->searchText(), "De-Icing");
    EXPECT_EQ(openedFolder()->viewMode(), 3);
    EXPECT_FALSE(openedFolder()->folders().has_value());
    // A view that is no number leaves the mode unset, unlike a page, where the same kind of text
    // counts as 0.
    open("documentation/search", {{"searchtext", "x"}, {"view", "abc"}});
    ASSERT_TRUE(openedFolder());
    EXPECT_FALSE(openedFolder()->viewMode().has_value());

    for (const auto& [number, mode] : std::vector<std::pair<std::string, std::int64_t>>{
             {"3", 3}, {"+11", 11}, {"-1", -1}}) {
        open("documentation/view/" + number);
        ASSERT_TRUE(openedFolder()) << number;
        EXPECT_EQ(openedFolder()->viewMode(), mode);
        EXPECT_FALSE(openedFolder()->searchText().has_value());
    }
}

// Whatever does not resolve shows one alert naming the resource as it
// arrived, and opens nothing.
TEST_F(DeepLinks, WhatDoesNotResolveShowsTheResource) {
    struct Case {
        std::string resource;
        CRQueryDictionary query;
    };
    // Several rows are close neighbours of links that work. Document 43 exists but is marked as
    // not downloaded; loose.pdf exists but has no folder path; the path with ".." is not
    // normalised; Hidden exists but its one document is not shown. A view number beyond 64 bits is
    // refused, where a page that large is capped. Extra path parts after search or a view number
    // also count as unresolved.
    for (const Case& c : std::vector<Case>{
             {"documentation/viewer", {}},
             {"documentation/viewer", {{"serverid", ""}}},
             {"documentation/viewer", {{"serverid", "999"}}},
             {"documentation/viewer", {{"serverid", "43"}}},
             {"documentation/viewer/loose.pdf", {}},
             {"documentation/viewer/manuals/fcom", {}},
             {"documentation/viewer/manuals/operations/qrh.pdf", {}},
             {"documentation/viewer/manuals/../operations/fcom.pdf", {}},
             {"documentation/folderview/manuals/hidden", {}},
             {"documentation/folderview/manuals/nowhere", {}},
             {"documentation/folderview", {{"serverid", "F9"}}},
             {"documentation/search", {}},
             {"documentation/search", {{"searchtext", ""}}},
             {"documentation/search/more", {{"searchtext", "x"}}},
             {"documentation/view", {}},
             {"documentation/view/x", {}},
             {"documentation/view/3/4", {}},
             {"documentation/view/99999999999999999999", {}},
             {"documentation/help", {}},
             {"documentation", {}},
         }) {
        open(c.resource, c.query);
        EXPECT_TRUE(root->opened.empty()) << c.resource;
        EXPECT_EQ(alerts, std::vector<std::string>{"Error|Could not find resource: " + c.resource}) << c.resource;
    }
}

// The module name must match the whole first path part, so documentationx is refused. The handler
// accepts the bare name and an unknown path below it; whether the path means something is decided
// on opening.
TEST_F(DeepLinks, OnlyItsOwnModulesLinksAndNoScreenNoFailure) {
    EXPECT_TRUE(handler->canOpenResource("documentation"));
    EXPECT_TRUE(handler->canOpenResource("documentation/anything/else"));
    EXPECT_FALSE(handler->canOpenResource("notices/viewer"));
    EXPECT_FALSE(handler->canOpenResource("documentationx/viewer"));
    EXPECT_FALSE(handler->canOpenResource(""));
    EXPECT_FALSE(handler->canOpenFileURL(*base::URL::fromString("file:///tmp/a.pdf")));

    // Before the tabs are built a link resolves and opens nothing, silently.
    handler->setModuleRootController(nullptr);
    open("documentation/viewer", {{"serverid", "42"}});
    open("documentation/folderview/manuals");
    EXPECT_TRUE(alerts.empty());
}
