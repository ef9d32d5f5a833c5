/*
 * Checks the rules for plain file names, hex hashes and relative paths under a root. The name and
 * hash checks look at text alone, while the path check runs on a real directory tree with
 * symlinks, built in a temporary directory. Tables pair an input with its verdict, and a failure
 * prints the input.
 */
#include <gtest/gtest.h>

#include "base/FileUtils.h"
#include "support/TempDir.h"

using namespace base;
namespace fs = std::filesystem;

TEST(FileUtils, PlainFileNamesAndHexHashes) {
    using namespace std::string_literals;
    for (std::string name : {"a.pdf"s, "..."s, ".hidden"s, "name with spaces"s, "a..b"s})
        EXPECT_TRUE(FileUtils::isPlainFileName(name)) << name;
    // The s suffix keeps all three characters of "a\0b"; a plain literal would stop at the null
    // and pass as "a".
    for (std::string name : {""s, "."s, ".."s, "a/b"s, "/abs"s, "dir/"s, "a\0b"s})
        EXPECT_FALSE(FileUtils::isPlainFileName(name)) << name;

    EXPECT_TRUE(FileUtils::isHexHash("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(FileUtils::isHexHash("0123456789abcdefABCDEF012345678"));  // 31
    EXPECT_FALSE(FileUtils::isHexHash("0123456789abcdefABCDEF01234567890")); // 33
    EXPECT_FALSE(FileUtils::isHexHash("0123456789abcdefABCDEF012345678g"));
    // This has exactly 32 characters (8 * 3 + 8), so the length fits and only the characters can
    // fail it.
    EXPECT_FALSE(FileUtils::isHexHash("../../../../../../../../etc/pass"));
    EXPECT_TRUE(FileUtils::isHexHash("abcd", 4));
}

TEST(FileUtils, ResolveInsideKeepsPathsUnderTheRoot) {
    testsupport::TempDir dir;
    fs::path root = dir / "root";
    fs::create_directories(root / "docs");
    fs::create_directories(dir / "outside");
    fs::create_symlink(dir / "outside", root / "escape");
    fs::create_symlink("docs", root / "alias");
    // Results come back with links resolved, so they are compared with the canonical root; the
    // temporary directory may itself lie behind a link.
    fs::path canonicalRoot = fs::canonical(root);

    struct Case {
        fs::path relative;
        bool allowed;
    };
    // The allowed files do not exist, so a target need not be there yet. "docs/.." lands on the
    // root itself, which is refused like the empty path.
    const Case cases[] = {
        {"docs/a.pdf", true},
        {"new/deeper/file.txt", true},
        {"./docs/./b.pdf", true},
        {"alias/c.pdf", true}, // a link that stays inside
        {"../outside/x", false},
        {"docs/../../outside", false},
        {"docs/..", false},
        {"/etc/passwd", false},
        {"escape/x", false},
        {"escape", false},
        {"", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        auto result = FileUtils::resolveInside(root, c.relative);
        EXPECT_EQ(result.ok(), c.allowed) << c.relative;
        if (result.ok()) {
            auto text = result->string();
            EXPECT_EQ(text.rfind(canonicalRoot.string(), 0), 0u) << text;
        }
    }
    EXPECT_EQ(*FileUtils::resolveInside(root, "docs/a.pdf"), canonicalRoot / "docs/a.pdf");
}
