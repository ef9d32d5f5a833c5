/*
 * Sends small reports through CRBridgeUploader to the fixture's sample server, waits for the
 * callback and checks what the server stored. Scripted replies then take the place of the server's
 * own answer, to show which bodies count as success.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "eforms/bridge/CRBridgeUploader.h"
#include "integration/server/ServerIntegrationSupport.h"
#include "server/CRRequestBuilder.h"

// The page's uploadFile against the sample server's classic PutData.

namespace corvane {
namespace {

using testing::pumpUntil;

class BridgeUpload : public testing::ServerFixture {
protected:
    base::Result<void> send(const std::string& name, const std::string& text) {
        CRRequestBuilder builder(prefs->get(), prefs->endpoint());
        auto uploader = std::make_shared<CRBridgeUploader>(prefs->get(), builder);
        std::optional<base::Result<void>> result;
        double lastProgress = 0;
        uploader->upload(
            {base::Data(text.begin(), text.end()), "EReport", name}, [&](base::Result<void> r) { result = r; },
            [&](std::int64_t sent, std::int64_t expected) {
                lastProgress = CRBridgeUploader::shownProgress(sent, expected);
            });
        // The answer comes through a callback that writes to this function's locals, so the loop
        // is pumped here until result holds a value.
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        // The share shown stops at 0.9 even when all bytes are sent; an upload that reports no
        // progress leaves 0 and passes too.
        EXPECT_LE(lastProgress, 0.9);
        return result.value_or(base::Error("test", 1, "no answer"));
    }
};

TEST_F(BridgeUpload, TheFileArrivesAndTheServersDigestIsChecked) {
    auto sent = send("report.erp", "<Report/>");
    ASSERT_TRUE(sent) << sent.error().debugDescription();
    std::ifstream stored(std::filesystem::path(server->uploadFolder()) / "report.erp");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "<Report/>");
    EXPECT_EQ(server->receivedRequests().back().headers["PutType"], "EReport");

    // Status 200 with 32 letters looks like a digest but does not match the text sent, so the
    // upload has to fail.
    server->scriptReply("PUT", "/CorvaneDownload/PutData", testing::reply(200, std::string(32, 'a')));
    auto wrong = send("report2.erp", "<Report/>");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().domain(), "FileUploadError");
    server->clearScripts();
    server->scriptReply("PUT", "/CorvaneDownload/PutData", testing::reply(200, "OK"));
    EXPECT_TRUE(send("report3.erp", "<Report/>")) << "a short reply is the older servers' acknowledgement";
}

} // namespace
} // namespace corvane
