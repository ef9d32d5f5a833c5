/*
 * Checks the name under which a document's file is stored, built from the hash and the extension
 * the catalogue gives. One table drives the single test: each row goes through
 * CRDocumentFileName::storedFileName, whose result must equal the expected name, or be empty where
 * the pair is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "documents/model/CRDocumentFileName.h"

namespace corvane {
namespace {

// Exactly 32 hex digits in both letter cases, so a row that expects it back unchanged also shows
// that the case is not folded.
const std::string kHash = "0123456789abcdefABCDEF0123456789";

// One row per name: what the catalogue gives and the stored name (none:
// refused). Accepted names are the ones files already on devices carry.
TEST(CRDocumentFileNameTest, StoredNamesOfHashAndExtension) {
    struct Case {
        const char* what;
        std::string hash;
        std::string extension;
        std::optional<std::string> stored;
    };
    // The length 4 given in the NUL row keeps the zero byte and the f after it; from the plain
    // literal the string would end at "pd" and no longer test a NUL.
    const std::vector<Case> cases = {
        {"hash and extension", kHash, "pdf", kHash + ".pdf"},
        {"extension kept in its case", kHash, "PDF", kHash + ".PDF"},
        {"hash kept in its case", std::string(32, 'F'), "zip", std::string(32, 'F') + ".zip"},
        {"no extension: the hash alone", kHash, "", kHash},
        {"long extension", kHash, "htmlzip", kHash + ".htmlzip"},
        {"empty hash", "", "pdf", std::nullopt},
        {"short hash", kHash.substr(1), "pdf", std::nullopt},
        {"long hash", kHash + "0", "pdf", std::nullopt},
        {"hash with a non-hex digit", std::string(31, 'a') + "g", "pdf", std::nullopt},
        {"hash that climbs out", "../../../../../../../../etc/pass", "", std::nullopt},
        {"hash with a slash", std::string(16, 'a') + "/" + std::string(15, 'a'), "", std::nullopt},
        {"extension with a slash", kHash, "x/../../y", std::nullopt},
        {"extension with a backslash", kHash, "x\\y", std::nullopt},
        {"extension with NUL", kHash, std::string("pd\0f", 4), std::nullopt},
        {"extension dot", kHash, ".", std::nullopt},
        {"extension dot dot", kHash, "..", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CRDocumentFileName::storedFileName(c.hash, c.extension), c.stored);
    }
}

} // namespace
} // namespace corvane
