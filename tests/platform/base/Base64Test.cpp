/*
 * Checks Base64 encoding against known pairs and raw bytes, and sets the strict decoder against
 * the lenient one on similar malformed input. Both decoders return an empty optional for text they
 * refuse.
 */
#include <gtest/gtest.h>

#include "base/Base64.h"

using namespace base;

TEST(Base64, EncodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::encode(std::string_view(plain)), encoded);
        auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(stringFromData(*decoded), plain);
    }
    Data binary{0x00, 0xFF, 0xFE, 0x80, 0x7F};
    EXPECT_EQ(Base64::decode(Base64::encode(binary)), binary);
}

TEST(Base64, StrictDecodingRefusesAnythingNonCanonical) {
    // Strict input must come in whole groups of four with padding only at the very end, so
    // "Zg==Zg==" fails although each half decodes alone.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Zm9v!A==", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "=Zm9"})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}

TEST(Base64, LenientDecodingSkipsBlanksAndMissingPadding) {
    EXPECT_EQ(stringFromData(*Base64::decodeLenient("Zm9v\r\nYmFy")), "foobar");
    EXPECT_EQ(stringFromData(*Base64::decodeLenient(" Zg ")), "f");
    EXPECT_EQ(stringFromData(*Base64::decodeLenient("Zm8")), "fo");
    EXPECT_EQ(stringFromData(*Base64::decodeLenient("Zm8=\n")), "fo");
    // Missing padding is forgiven but surplus padding is not, and a lone "Z" carries six bits, too
    // few for a byte.
    for (const char* bad : {"Zm9v!", "Z", "Zg=x", "Zg===", "Zm9=="})
        EXPECT_FALSE(Base64::decodeLenient(bad)) << bad;
}

TEST(Base64, LineBreaksEvery64ColumnsWithCRLF) {
    Data bytes(100, 0xAB); // 136 characters
    std::string text = Base64::encode(bytes, Base64::LineBreaks::Every64ColumnsCRLF);
    ASSERT_EQ(text.size(), 136u + 2 * 2);
    EXPECT_EQ(text.substr(64, 2), "\r\n");
    EXPECT_EQ(text.substr(130, 2), "\r\n");
    // The breaks start at 64 and 130, as 64 + 2 + 64 = 130; the last 8 characters get none.
    EXPECT_EQ(text.find("\r\n", 131), std::string::npos);
    EXPECT_EQ(Base64::decodeLenient(text), bytes);
    // Exactly 64 columns: no trailing break.
    EXPECT_EQ(Base64::encode(Data(48, 1), Base64::LineBreaks::Every64ColumnsCRLF).find('\r'), std::string::npos);
}
