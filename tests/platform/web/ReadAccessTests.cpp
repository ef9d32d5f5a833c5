/*
 * Checks which pairs of file and folder checkReadAccess() grants, using real files and a real
 * symbolic link in a temporary container. The fixture builds the tree before the test and removes
 * it afterwards. The test first shows that narrow folders are granted, then that wide folders,
 * escapes and missing files are refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "web/WebTypes.h"
#include "web/internal/HeadlessWebView.h"

namespace fs = std::filesystem;

namespace {

class ReadAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's trees.
        m_root = fs::temp_directory_path() / ("corvane-readaccess-" + std::to_string(::getpid()));
        fs::create_directories(m_root / "Library/Chapter");
        fs::create_directories(m_root / "Other");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the check looks at it.
        std::ofstream(m_root / "Library/Chapter/page.html") << "<p>x</p>";
        std::ofstream(m_root / "Other/secret.html") << "<p>s</p>";
        fs::create_symlink(m_root / "Other/secret.html", m_root / "Library/Chapter/link.html");
    }
    // remove_all() deletes the link itself and does not follow it.
    void TearDown() override { fs::remove_all(m_root); }
    std::string path(const char* p) const { return (m_root / p).string(); }
    fs::path m_root;
};

TEST_F(ReadAccess, GrantsOnlyFilesInsideANarrowFolder) {
    using web::internal::checkReadAccess;
    const std::string container = m_root.string();
    EXPECT_TRUE(checkReadAccess(path("Library/Chapter/page.html"), path("Library/Chapter"), container).ok());
    EXPECT_TRUE(checkReadAccess(path("Other/secret.html"), path("Other"), container).ok());

    // The file is relative to the container and is joined to it in the loop, while the folder is
    // passed on as it stands, so that "/" can be given.
    struct Refused {
        const char* file;
        std::string folder;
    };
    // Comparing the raw text would wrongly accept some rows:
    // ".../Library/Chapter/../../Other/secret.html" begins with ".../Library/Chapter", and
    // ".../Library/Chapter/page.html" begins with ".../Library/Chap".
    const Refused refused[] = {
        {"Library/Chapter/page.html", container},                  // the container root
        {"Library/Chapter/page.html", "/"},                         // the whole file system
        {"Library/Chapter/page.html", path("Library")},             // the app's Library
        {"Library/Chapter/page.html", path("Library/Chapter/..")},  // the same, spelled otherwise
        {"Other/secret.html", path("Library/Chapter")},             // outside the folder
        {"Library/Chapter/link.html", path("Library/Chapter")},     // a link out of the folder
        {"Library/Chapter/../../Other/secret.html", path("Library/Chapter")},
        {"Library/Chapter/missing.html", path("Library/Chapter")},
        {"Library/Chapter/page.html", path("Library/Chap")},        // a prefix is not a parent
    };
    for (const auto& r : refused) {
        auto result = checkReadAccess(path(r.file), r.folder, container);
        ASSERT_FALSE(result.ok()) << r.file << " in " << r.folder;
        // The same code is expected for a missing file as for a forbidden one.
        EXPECT_TRUE(result.error().is(web::kWebErrorDomain, web::kWebErrorAccessDenied));
    }
}

} // namespace
