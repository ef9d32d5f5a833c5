/*
 * Exercises the favorites list kept as a JSON file in an HTML package's folder. The manager
 * creates the file, and adding or removing rewrites it and posts a notification that the fixture
 * counts. The add and remove calls return something true when they fail, so EXPECT_FALSE means
 * success here. Reading is lenient about what the file holds, and opening a favorite hands its
 * page to the package manager.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/NotificationCenter.h"
#include "support/TempDir.h"
#include "viewers/formats/CRHTMLZipFavoriteManager.h"
#include "viewers/formats/CRHTMLZipManager.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

class HTMLZipFavorites : public ::testing::Test {
protected:
    // Listens on the default center, where the managers made in the tests post their changes;
    // posted goes up by one for each notification.
    void SetUp() override {
        m_observer = base::NotificationCenter::defaultCenter().addObserver(
            kHTMLZipFavoriteListChangedNotification, nullptr, nullptr, [this] { ++posted; });
    }
    fs::path file() const { return dir / CRHTMLZipFavoriteManager::kFileName; }
    std::vector<std::string> paths(const CRHTMLZipFavoriteManager& manager) const {
        std::vector<std::string> out;
        for (auto& [path, favorite] : manager.updateFavoriteDictionary()) out.push_back(path);
        return out;
    }
    testsupport::TempDir dir;
    int posted = 0;
    base::ObserverToken m_observer;
};

} // namespace

TEST_F(HTMLZipFavorites, ANewPackageGetsAnEmptyPrivateFileAndNoFavorites) {
    CRHTMLZipFavoriteManager manager(dir.str());
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(file()), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(manager.isFavorite("a.html"));
    EXPECT_TRUE(manager.updateFavoriteDictionary().empty());
    // A file already there is left as it is.
    testsupport::writeFile(file(), R"({"a.html":{"title":"A","path":"a.html","scrollPosition":3}})");
    CRHTMLZipFavoriteManager again(dir.str());
    EXPECT_TRUE(again.isFavorite("a.html"));
}

TEST_F(HTMLZipFavorites, AddingReplacesRemovingTheLastLeavesAnEmptyFile) {
    CRHTMLZipFavoriteManager manager(dir.str());
    EXPECT_FALSE(manager.addFavoriteWithFavorite({"First", "sub/b.html", 10.0}));
    // The path is the key, so this replaces the first entry; it still posts, which makes 2
    // notifications for one favorite.
    EXPECT_FALSE(manager.addFavoriteWithFavorite({"Second", "sub/b.html", 1234.567}));
    EXPECT_EQ(posted, 2);
    auto favorites = manager.updateFavoriteDictionary();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites.at("sub/b.html").title, "Second");
    // Positions come back through single precision, as they always have.
    EXPECT_EQ(favorites.at("sub/b.html").scrollPosition, 1234.5670166015625);
    EXPECT_TRUE(manager.isFavorite("sub/b.html"));
    EXPECT_FALSE(manager.isFavorite("b.html")) << "whole paths, not their ends";
    EXPECT_FALSE(manager.isFavorite("SUB/B.HTML"));

    // Removing goes by path, so title and position can stay empty. The list then has no entries
    // and the file is 0 bytes long, not an empty JSON object.
    EXPECT_FALSE(manager.removeFavoriteWithFavorite({std::nullopt, "sub/b.html", std::nullopt}));
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(fs::file_size(file()), 0u);
    EXPECT_FALSE(manager.isFavorite("sub/b.html"));
}

TEST_F(HTMLZipFavorites, PagesWithoutTitleOrPathAreRefusedAndTheFileKept) {
    CRHTMLZipFavoriteManager manager(dir.str());
    ASSERT_FALSE(manager.addFavoriteWithFavorite({"Kept", "a.html", 0.0}));
    const std::string before = testsupport::readFile(file());
    // The first add posted once; resetting lets the final check see just the refused calls.
    posted = 0;
    EXPECT_TRUE(manager.addFavoriteWithFavorite({std::nullopt, "b.html", 0.0}));
    EXPECT_TRUE(manager.addFavoriteWithFavorite({"No path", std::nullopt, 0.0}));
    EXPECT_TRUE(manager.removeFavoriteWithFavorite({}));
    // Text that is not UTF-8 cannot be JSON: an error, nothing written.
    EXPECT_TRUE(manager.addFavoriteWithFavorite({"bad \xff title", "c.html", 0.0}));
    EXPECT_EQ(testsupport::readFile(file()), before);
    EXPECT_EQ(posted, 0);
}

TEST_F(HTMLZipFavorites, WhatTheFileHoldsReadsLeniently) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> paths;
    };
    // Text that is not an object at the top level yields no favorites, and neither does one nested
    // too deeply. A value that is no object still keeps its path as a key, and an escaped slash is
    // read as a plain one.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"not JSON", "{\"a.html\":", {}},
        {"an array", R"([{"title":"x"}])", {}},
        {"a string", R"("a.html")", {}},
        {"too deep", R"({"a.html":{"title":[[[[[[[[[[1]]]]]]]]]]}})", {}},
        {"escaped slashes", R"({"sub\/a.html":{"title":"A","path":"sub\/a.html","scrollPosition":1}})", {"sub/a.html"}},
        {"a value that is no object", R"({"a.html":5})", {"a.html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (auto& [path, favorite] : CRHTMLZipFavoriteManager::favoritesFromData(c.text)) got.push_back(path);
        EXPECT_EQ(got, c.paths);
    }
    // Titles and positions of other types.
    auto favorites = CRHTMLZipFavoriteManager::favoritesFromData(
        R"({"n.html":{"title":12,"scrollPosition":"40.5"},"b.html":{"title":true,"scrollPosition":true},)"
        R"("o.html":{"title":{"x":1},"scrollPosition":"high"}})");
    // A number gives its digits as title while titleText stays unset, and a numeric string is
    // parsed as a position. True becomes "true" and 1; an object as title gives empty text, and a
    // word as position gives 0.
    EXPECT_EQ(favorites.at("n.html").title, "12");
    EXPECT_FALSE(favorites.at("n.html").titleText) << "the list shows such a row without text";
    EXPECT_EQ(favorites.at("n.html").scrollPosition, 40.5);
    EXPECT_EQ(favorites.at("b.html").title, "true");
    EXPECT_EQ(favorites.at("b.html").scrollPosition, 1);
    EXPECT_EQ(favorites.at("o.html").title, "");
    EXPECT_EQ(favorites.at("o.html").scrollPosition, 0);
}

TEST_F(HTMLZipFavorites, AFileWithNoObjectIsReplacedOnTheNextChange) {
    CRHTMLZipFavoriteManager manager(dir.str());
    testsupport::writeFile(file(), "[1,2,3]");
    // The path is not in the file, yet the call succeeds and rewrites it: the array counts as no
    // favorites, so the file ends up empty.
    EXPECT_FALSE(manager.removeFavoriteWithFavorite({std::nullopt, "a.html", std::nullopt}));
    EXPECT_EQ(fs::file_size(file()), 0u);
    testsupport::writeFile(file(), "[1,2,3]");
    EXPECT_FALSE(manager.addFavoriteWithFavorite({"A", "a.html", std::nullopt}));
    EXPECT_EQ(paths(manager), std::vector<std::string>{"a.html"});
    // No position was given when adding; it reads back as 0.
    EXPECT_EQ(manager.updateFavoriteDictionary().at("a.html").scrollPosition, 0);
    // A file far larger than any list is not this list's to overwrite.
    testsupport::writeFile(file(), std::string(CRHTMLZipFavoriteManager::kMaxFileBytes + 1, ' '));
    // The file is one byte over the limit, so the add must fail and leave the size as it was.
    EXPECT_TRUE(manager.addFavoriteWithFavorite({"B", "b.html", 0.0}));
    EXPECT_EQ(fs::file_size(file()), CRHTMLZipFavoriteManager::kMaxFileBytes + 1);
}

TEST_F(HTMLZipFavorites, OpeningAFavoriteSetsThePackageManagersPage) {
    auto package = std::make_shared<CRHTMLZipManager>((dir / "p.zip").string(), dir.str(), (dir / "styles").string());
    std::vector<CRHTMLZipPage> asked;
    auto token = package->observePage([&](const CRHTMLZipPage& page) { asked.push_back(page); });
    CRHTMLZipFavoriteManager manager(dir.str());
    manager.setHtmlZipManger(package);
    testsupport::writeFile(file(), R"({"a/b.html":{"title":12,"path":"a/b.html","scrollPosition":1234.567}})");
    // b.html is the end of the stored path but not the whole key, so no page is asked for.
    manager.openFavoriteWithPath("b.html");
    EXPECT_TRUE(asked.empty()) << "not a favourite: nothing changes";
    manager.openFavoriteWithPath("a/b.html");
    ASSERT_EQ(asked.size(), 1u);
    // The numeric title arrives as the text 12, and the position as the single-precision value
    // nearest to 1234.567.
    EXPECT_EQ(asked[0], (CRHTMLZipPage{"12", "a/b.html", 1234.5670166015625}));
    EXPECT_EQ(package->page(), asked[0]);
}
