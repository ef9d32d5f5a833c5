/*
 * Checks that CRSSID passes on the network name its source reports, even an empty one, and answers
 * an empty string when it was built with a null source.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "transfer/lan/CRSSID.h"
#include "wifi/WifiNetworkName.h"

namespace corvane {
namespace {

struct FixedName : wifi::WifiNetworkNameSource {
    explicit FixedName(std::string name) : name(std::move(name)) {}
    std::string currentSSID() override { return name; }
    std::string name;
};

TEST(CRSSID, AnswersTheSourcesNameAndNothingWithoutASource) {
    EXPECT_EQ(CRSSID(std::make_shared<FixedName>("Crew Wi-Fi")).fetchSSIDInfo(), "Crew Wi-Fi");
    EXPECT_EQ(CRSSID(std::make_shared<FixedName>("")).fetchSSIDInfo(), "");
    EXPECT_EQ(CRSSID(nullptr).fetchSSIDInfo(), "");
}

} // namespace
} // namespace corvane
