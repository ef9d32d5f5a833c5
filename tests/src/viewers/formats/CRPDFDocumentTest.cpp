/*
 * Reads text page by page from a generated PDF and checks which strings count as a file hash.
 */
#include <gtest/gtest.h>

#include "platform/pdf/PdfFixtures.h"
#include "support/TempDir.h"
#include "viewers/formats/CRPDFDocument.h"
#include "viewers/formats/CRVersionFiles.h"

using namespace corvane;

TEST(CRPDFDocument, PagesAndTheirText) {
    testsupport::TempDir dir;
    pdftest::makePdf(dir / "a.pdf", {{"Engine start procedure"}, {""}, {"Fuel system"}});
    auto document = CRPDFDocument::initWithFilePath((dir / "a.pdf").string(), "h", "id");
    ASSERT_TRUE(document.ok());
    ASSERT_EQ(document.value()->pageCount(), 3);
    EXPECT_NE(document.value()->textFromPage(0).find("Engine start procedure"), std::string::npos);
    EXPECT_EQ(document.value()->textFromPage(1).find("Engine"), std::string::npos);
    // Page 2 is first read after the parsers are dropped, so its text must still be available
    // then.
    document.value()->clearAllTextParsers();
    EXPECT_NE(document.value()->textFromPage(2).find("Fuel system"), std::string::npos);
    // Pages count from 0, so 7 lies past the end of this three-page file and yields empty text
    // rather than a failure.
    EXPECT_EQ(document.value()->textFromPage(7), "");

    testsupport::writeFile(dir / "broken.pdf", "%PDF-1.4 nothing else");
    EXPECT_FALSE(CRPDFDocument::initWithFilePath((dir / "broken.pdf").string()).ok());
}

TEST(CRVersionFiles, OnlyHashesNameFiles) {
    EXPECT_TRUE(CRVersionFiles::isValidFileHash("0123456789abcdefABCDEF0123456789"));
    // The rule is 32 hex digits in either case. The rows break it by length, by a final g, and by
    // dots and slashes, the last of them within exactly 32 characters.
    for (const char* bad : {"", "../../etc/passwd", "0123456789abcdef0123456789abcdeg", "0123456789abcdef",
                            "0123456789abcdef0123456789abcdef0", "../3456789abcdef0123456789abcdef"}) {
        EXPECT_FALSE(CRVersionFiles::isValidFileHash(bad)) << bad;
    }
}
