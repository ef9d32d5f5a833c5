/*
 * Checks AES-256-CBC encryption and its Base64 wrappers against a known answer, at block
 * boundaries and with bad input, and that the random source answers the length asked. The cipher
 * tests share one fixed key and IV, so their results are the same on each run.
 */
#include <gtest/gtest.h>

#include "sec/Cipher.h"
#include "sec/Random.h"

namespace {

base::Data bytes(std::string_view text) { return base::dataFromString(text); }

const base::Data kKey = bytes("0123456789abcdef0123456789abcdef");
const base::Data kIV = bytes("fedcba9876543210");

TEST(CipherTest, MatchesKnownAnswerAndRoundTrips) {
    // Reference value from `openssl enc -aes-256-cbc -K <key> -iv <iv> -a`.
    auto sealed = sec::Cipher::encryptToBase64("secret", kKey, kIV);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(*sealed, "DQaUFYFQMdgxkVL5jI1tkQ==");
    auto plain = sec::Cipher::decryptFromBase64(*sealed, kKey, kIV);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, "secret");
}

TEST(CipherTest, PadsWholeBlocksAndEmptyInput) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        std::string text(n, 'x');
        auto sealed = sec::Cipher::aes256CbcEncrypt(base::byteView(text), kKey, kIV);
        ASSERT_TRUE(sealed.ok());
        // Padding adds 1 to 16 bytes, so a full block gains another: 15 bytes give 16, 16 give 32,
        // and empty input gives 16.
        EXPECT_EQ(sealed->size(), (n / 16 + 1) * 16) << n;
        auto plain = sec::Cipher::aes256CbcDecrypt(*sealed, kKey, kIV);
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(base::stringFromData(*plain), text);
    }
}

TEST(CipherTest, RefusesBadKeysAndDamagedInput) {
    // "DQaUFYFQ" decodes to 6 bytes, which is no multiple of 16. The wrong key has the right
    // length and differs in its last character only, so it is noticed through the padding after
    // decryption; hence kBadInput, not kBadKeyOrIV.
    struct Case {
        const char* name;
        base::Data key;
        base::Data iv;
        std::string base64;
        long code;
    } cases[] = {
        {"short key", bytes("short"), kIV, "DQaUFYFQMdgxkVL5jI1tkQ==", sec::Cipher::kBadKeyOrIV},
        {"short iv", kKey, bytes("iv"), "DQaUFYFQMdgxkVL5jI1tkQ==", sec::Cipher::kBadKeyOrIV},
        {"not base64", kKey, kIV, "***not base64***", sec::Cipher::kBadInput},
        {"partial block", kKey, kIV, "DQaUFYFQ", sec::Cipher::kBadInput},
        {"empty", kKey, kIV, "", sec::Cipher::kBadInput},
        {"wrong key", bytes("0123456789abcdef0123456789abcdeX"), kIV, "DQaUFYFQMdgxkVL5jI1tkQ==", sec::Cipher::kBadInput},
    };
    for (const auto& c : cases) {
        auto r = sec::Cipher::decryptFromBase64(c.base64, c.key, c.iv);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().domain(), sec::Cipher::kErrorDomain) << c.name;
        EXPECT_EQ(r.error().code(), c.code) << c.name;
    }
}

TEST(RandomTest, AnswersFreshBytesOfTheLengthAsked) {
    auto a = sec::Random::bytes(32);
    auto b = sec::Random::bytes(32);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    // Zero bytes is a valid request with an empty result, not an error.
    EXPECT_TRUE(sec::Random::bytes(0)->empty());
}

} // namespace
