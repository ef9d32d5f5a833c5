/*
 * Runs the content generator and checks that the device states it writes agree with the briefings
 * it writes for the server. Both JSON files are joined by guid, and each device entry is compared
 * with its server record for master, training and update. A second run without the states option
 * shows that the extra file stays away.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "briefings/model/CRBriefingUtilities.h"
#include "support/TempDir.h"

namespace corvane {
namespace briefingfixtures {

// Parsing is told not to throw, so a missing or malformed file gives a discarded value, which the
// is_object checks of the caller catch.
nlohmann::json readJSON(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                                 nullptr, false);
}

TEST(BriefingFixtures, TheDeviceStatesCoverEveryStateMastersTrainingAndUpdates) {
    testsupport::TempDir out;
    const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + out.str() +
                                " --documents 0 --folders 1 --pages 1 --briefings 24 --briefing-states 1 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto states = readJSON(out / "briefings" / "device-states.json");
    const auto server = readJSON(out / "briefings" / "briefings.json");
    ASSERT_TRUE(states.is_object() && server.is_object());
    std::map<std::string, nlohmann::json> byGuid;
    for (const auto& b : server["briefings"]) byGuid[b["guid"].get<std::string>()] = b;
    std::set<std::string> seen;
    std::set<bool> masters;
    int training = 0, updates = 0;
    for (const auto& d : states["briefings"]) {
        const std::string state = d["state"].get<std::string>();
        seen.insert(state);
        const bool master = d["is_master"].get<bool>();
        // Collects both values, so the test can show that masters and others occur.
        masters.insert(master);
        // The flags agree with what the server sends.
        const auto& record = byGuid.at(d["guid"].get<std::string>());
        EXPECT_EQ(record["master_user"]["name"] == "pilot", master);
        // States 2 and 5 belong to masters alone, 3 and 6 to the others; the remaining states may
        // go with either.
        if (state == "2" || state == "5") {
            EXPECT_TRUE(master) << state;
        }
        if (state == "3" || state == "6") {
            EXPECT_FALSE(master) << state;
        }
        const std::string fullPath = record["versions"][0]["file_name"].get<std::string>();
        EXPECT_EQ(CRBriefingUtilities::isTypeTraining(fullPath), d["is_training"].get<bool>()) << fullPath;
        EXPECT_EQ(record["versions"].size() > 1, d["has_update"].get<bool>());
        training += d["is_training"].get<bool>();
        updates += d["has_update"].get<bool>();
    }
    // Equality works both ways: no state may be absent and no further one may appear.
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(masters, (std::set<bool>{false, true}));
    EXPECT_GT(training, 0);
    EXPECT_GT(updates, 0);

    // Without the flag the folder is as before: no device states.
    testsupport::TempDir plain;
    ASSERT_EQ(std::system((std::string(CORVANE_CONTENT_GENERATOR) + " --out " + plain.str() +
                           " --documents 0 --folders 1 --pages 1 --briefings 4 > /dev/null")
                              .c_str()),
              0);
    EXPECT_FALSE(std::filesystem::exists(plain / "briefings" / "device-states.json"));
}

} // namespace briefingfixtures
} // namespace corvane
