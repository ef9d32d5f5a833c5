/*
 * Checks that a JSON environment report loses the values of secret-looking members, nested or not,
 * while ordinary values stay, and that input the redactor cannot accept yields no text.
 */
#include "diagnostics/reports/CREnvironmentRedaction.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CREnvironmentRedactionTest, SecretLookingMembersAreRedactedAtAnyDepth) {
    auto text = redactedEnvironmentJSON(R"({"TLC":"ABC","User":{"Name":"crew","PASSWORD":"hunter2",
        "access_token":"eyJabc","Keys":[{"api-key":"k1","label":"first"}]},"SharedSecret":"s3"})");
    ASSERT_TRUE(text);
    for (const char* secret : {"hunter2", "eyJabc", "k1", "s3"}) EXPECT_EQ(text->find(secret), std::string::npos) << secret;
    for (const char* kept : {"ABC", "crew", "first", "<redacted>"}) EXPECT_NE(text->find(kept), std::string::npos) << kept;
}

TEST(CREnvironmentRedactionTest, NamesAndRefusals) {
    for (const char* name : {"password", "Pass_Word", "refreshToken", "PRIVATE-KEY", "client.secret", "Authorization"})
        EXPECT_TRUE(looksSecret(name)) << name;
    // The last two contain "key" yet must count as harmless, so finding those letters anywhere is
    // not enough.
    for (const char* name : {"TLC", "Name", "keyboardLayout", "monkey"}) EXPECT_FALSE(looksSecret(name)) << name;
    EXPECT_FALSE(redactedEnvironmentJSON("not json"));
    // The brackets balance, so the depth alone causes the refusal.
    EXPECT_FALSE(redactedEnvironmentJSON(std::string(200, '[') + std::string(200, ']'))) << "nesting beyond the limit";
}

} // namespace
} // namespace corvane
