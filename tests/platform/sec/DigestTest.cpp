/*
 * Checks MD5 and SHA-256 digests and the hex text they are shown in. Fixed vectors pin the
 * one-shot functions; the incremental and file digests are then compared with one-shot results
 * over the same bytes. Files that cannot be read must give an error, and malformed hex must give
 * no value instead of the part that could be read.
 */
#include "sec/Digest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "sec/Hex.h"
#include "support/TempDir.h"

namespace {

using sec::DigestAlgorithm;

TEST(DigestTest, KnownVectors) {
    struct Case {
        std::string input;
        std::string md5;
        std::string sha256;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        // Non-ASCII text is digested as its UTF-8 bytes.
        {"\xC3\xA4", "8419b71c87a225a2c70b50486fbee545", "33e6d73fee82904c8d7afb78de1154d1e8dc2a0edb08120e63df5b9385c2d9cc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The text, byte and raw-digest forms must agree for the same input.
        EXPECT_EQ(sec::md5Hex(c.input), c.md5);
        EXPECT_EQ(sec::md5Hex(base::dataFromString(c.input)), c.md5);
        EXPECT_EQ(sec::hexString(sec::md5(c.input)), c.md5);
        EXPECT_EQ(sec::sha256Hex(c.input), c.sha256);
        EXPECT_EQ(sec::sha256(base::dataFromString(c.input)).size(), 32u);
    }
}

TEST(DigestTest, IncrementalDigestMatchesOneShotAndRestartsAfterFinish) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += static_cast<char>(i * 7);
    }
    for (auto algorithm : {DigestAlgorithm::MD5, DigestAlgorithm::SHA256}) {
        sec::Digest digest(algorithm);
        std::size_t at = 0;
        // Both algorithms work on 64-byte blocks. The steps end at 0, 1, 64, 128, 193 and 1193, so
        // updates fill up a partial block, pass a whole one and spill over; the last 3807 bytes
        // follow below the loop.
        for (std::size_t step : {0u, 1u, 63u, 64u, 65u, 1000u}) {
            digest.update(std::string_view(text).substr(at, step));
            at += step;
        }
        digest.update(std::string_view(text).substr(at));
        auto whole = sec::Digest::digest(algorithm, base::byteView(text));
        EXPECT_EQ(whole.size(), sec::Digest::length(algorithm));
        EXPECT_EQ(digest.finish(), whole);
        // After finish the object digests a new message.
        digest.update(std::string_view("abc"));
        EXPECT_EQ(digest.finish(), sec::Digest::digest(algorithm, base::byteView("abc")));
    }
}

TEST(DigestTest, Base64OfDigest) {
    EXPECT_EQ(sec::digestBase64(sec::md5("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(sec::digestBase64(sec::sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(sec::digestBase64({}), "");
}

TEST(DigestTest, FileDigestEqualsDigestOfTheSameBytesInMemory) {
    testsupport::TempDir dir;
    // Sizes around the 1 MiB chunk: empty, one byte, a chunk exactly, more.
    for (std::size_t size : {std::size_t(0), std::size_t(1), sec::Digest::kFileChunkSize,
                             2 * sec::Digest::kFileChunkSize + 7}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Bit 20 of the product becomes the byte's top bit, and it flips when i grows by 1
            // MiB. The second chunk thus differs from the first at each position, so a chunk read
            // twice or out of order would change the digest.
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        auto path = dir / ("file" + std::to_string(size));
        testsupport::writeFile(path, bytes);
        auto md5 = sec::md5HexOfFile(path);
        ASSERT_TRUE(md5);
        EXPECT_EQ(*md5, sec::md5Hex(bytes));
        auto sha = sec::sha256HexOfFile(path);
        ASSERT_TRUE(sha);
        EXPECT_EQ(*sha, sec::sha256Hex(bytes));
    }
}

TEST(DigestTest, FileThatCannotBeReadIsAnError) {
    testsupport::TempDir dir;
    auto missing = sec::md5OfFile(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain(), base::kPOSIXErrorDomain);
    // The system's errno comes through as the code, so a caller can tell a missing file from other
    // failures.
    EXPECT_EQ(missing.error().code(), ENOENT);
    // A folder opens but cannot be read: no digest of nothing.
    EXPECT_FALSE(sec::md5HexOfFile(dir.path()));
    EXPECT_FALSE(sec::sha256OfFile(dir.path()));
}

TEST(HexTest, RoundTripAndRefusals) {
    const base::Data bytes {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(sec::hexString(bytes), "000fa0ff");
    EXPECT_EQ(sec::dataFromHexString("000fa0ff"), bytes);
    EXPECT_EQ(sec::dataFromHexString("000FA0FF"), bytes);
    EXPECT_EQ(sec::dataFromHexString(""), base::Data {});
    // Refused are odd lengths, characters that are no hex digits, a leading space and the 0x
    // prefix; empty text, by contrast, is valid and gives empty data.
    for (std::string_view bad : {"0", "abc", "0g", "zz", " 0", "0x00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sec::dataFromHexString(bad));
    }
}

} // namespace
