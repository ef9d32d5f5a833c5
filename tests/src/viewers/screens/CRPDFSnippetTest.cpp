/*
 * Checks how CRPDFSnippet cuts the text around a search hit into the words before, the hit and the
 * words after, and how these are joined into one line for display.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewers/screens/CRPDFSnippet.h"

using namespace corvane;

namespace {

TEST(PDFSnippet, TheWordsAroundAHitAreCutBetweenWordsWithTheHitApart) {
    const std::string words = "alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima mike november";
    struct Case {
        const char* name;
        std::string text;
        std::string term;
        std::size_t nth;
        std::string before, match, after;
        bool cutBefore, cutAfter;
    };
    // Places are counted from zero, so 1 picks the second "page". In the long case 57 characters
    // stay before the hit, as "echo " would make 62, and 56 after it, as " juliett" would make 64.
    // A term that is not there gives empty parts and no cut marks.
    const std::vector<Case> cases = {
        {"found without regard to case, as the page writes it", "Engine Fire checklist", "engine fire", 0, "", "Engine Fire",
         " checklist", false, false},
        {"the second place of the term", "page 1 and page 2", "page", 1, "page 1 and ", "page", " 2", false, false},
        {"a term inside a word keeps the word whole", "hydraulic pump", "draul", 0, "hy", "draul", "ic pump", false, false},
        {"a long text is cut between words on both sides", words + " " + words + " MATCH " + words, "match", 0,
         "foxtrot golf hotel india juliett kilo lima mike november ", "MATCH",
         " alpha bravo charlie delta echo foxtrot golf hotel india", true, true},
        {"a term not there", "nothing here", "absent", 0, "", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = CRPDFSnippet::around(c.text, c.term, c.nth);
        EXPECT_EQ(s.before, c.before);
        EXPECT_EQ(s.match, c.match);
        EXPECT_EQ(s.after, c.after);
        EXPECT_EQ(s.cutBefore, c.cutBefore);
        EXPECT_EQ(s.cutAfter, c.cutAfter);
    }
}

TEST(PDFSnippet, JoinedReadsAsThePageWithMarksWhereWordsWereLeftOut) {
    // Only the cut side gets an ellipsis, and an empty snippet gives no mark at all.
    CRPDFSnippet s{"before ", "hit", " after", true, false};
    EXPECT_EQ(s.joined(), "… before hit after");
    EXPECT_EQ(CRPDFSnippet{}.joined(), "");
    // Each run of blanks, tabs and line breaks becomes one blank, and none is left at the end.
    EXPECT_EQ(CRPDFSnippet::oneLine("a\n b\t\tc  "), "a b c");
}

} // namespace
