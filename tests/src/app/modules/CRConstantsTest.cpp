/*
 * Pins the names of the news, newsticker and EPUB viewer files, joined from separate name and
 * extension getters, and the fallback for a text without a translation.
 */
#include <gtest/gtest.h>

#include "app/modules/CRConstants.h"
#include "app/modules/CRDefinitions.h"

namespace corvane {
namespace {

TEST(CRConstantsTest, FileNamesAndLocalisation) {
    EXPECT_EQ(CRConstants::newsJsonFileName() + "." + CRConstants::newsJsonFileExtension(), "news.json");
    EXPECT_EQ(CRConstants::newsReadedLocalJsonFileName() + "." + CRConstants::newsLocalJsonFileExtension(),
              "news_readed.json");
    EXPECT_EQ(CRConstants::newstickerFileName() + "." + CRConstants::newstickerFileExtension(), "newsticker.html");
    EXPECT_EQ(CRConstants::epubViewerFileName() + "." + CRConstants::epubViewerFileExtension(), "index.html");
    // The lookup must fall back to the key itself, not to the translators' note beside it.
    EXPECT_EQ(CRDefinitions::localizeWithKeyComment("A key nobody translated", "for translators"),
              "A key nobody translated");
}

} // namespace
} // namespace corvane
