/*
 * Checks how received files get into the Documents folder by three routes: a handler's message
 * passed straight to the store, a nearby peer's resource, and a message posted as a notification.
 * Each test works in its own temporary directory, puts source files there and hands them over. It
 * then looks at the disk from both ends, at what arrived and at what stayed in the source folder.
 * The same fixture helpers build the messages for direct calls and for notifications. The
 * notification test runs the main loop until idle before it looks at the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "support/TempDir.h"
#include "transfer/screens/CRTransferReceivedFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class CRTransferReceivedFilesTest : public ::testing::Test {
protected:
    // Documents is the destination; incoming is where a message's file has to lie to be accepted.
    CRTransferReceivedFiles::Paths paths() const { return {m_dir / "Documents", m_dir / "incoming"}; }
    // A file the handler has finished: complete, in its incoming folder.
    CRReceivedProtocolMessage handed(const std::string& fileName, const std::string& contents,
                                     const std::string& module = "transfer") {
        // The counter gives every source file its own name, so two messages with the same FileName
        // never share one. That name has nothing in common with FileName, so the stored name must
        // come from the message.
        const auto file = m_dir / "incoming" / ("received-" + std::to_string(m_count++));
        testsupport::writeFile(file, contents);
        return {message(fileName, module), file};
    }
    // OriginFileType is empty here, so an extension can come only from the file name unless a test
    // sets the type itself.
    static base::ValueDictionary message(const std::string& fileName, const std::string& module) {
        base::ValueDictionary message;
        message["Module"] = base::Value(module);
        message["FileName"] = base::Value(fileName);
        message["OriginFileType"] = base::Value(std::string());
        return message;
    }
    // Sorted because a directory iterator returns entries in no fixed order. Dot files are listed
    // too, which the check for leftovers relies on. The iterator throws if Documents does not
    // exist.
    std::vector<std::string> area() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir / "Documents")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir m_dir;
    base::NotificationCenter m_center;
    // Also numbers the nearby resources, so names stay unique across both kinds of source file.
    int m_count = 0;
};

TEST_F(CRTransferReceivedFilesTest, NamesFromThePeerStayOneNameInTheAreaAndNeverReplaceAFile) {
    CRTransferReceivedFiles files(paths(), m_center);
    testsupport::writeFile(m_dir / "Documents" / "report.pdf", "mine");
    struct Case {
        std::string sent;
        std::optional<std::string> stored; // none: refused
    };
    // The order counts, as all cases go into one folder. The first report.pdf meets the user's own
    // file and becomes "report (2).pdf", the second finds that taken as well and becomes "report
    // (3).pdf". On length, 250 letters plus ".pdf" make 254 characters and are accepted, while 300
    // are refused.
    const std::vector<Case> cases{
        {"manual.pdf", "manual.pdf"},
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a/b/../evil.txt", "evil.txt"},
        {"report.pdf", "report (2).pdf"},
        {"report.pdf", "report (3).pdf"},
        {"my file.txt", "myfile.txt"},
        {"", std::nullopt},
        {"..", std::nullopt},
        {".hidden", std::nullopt},
        {"dir/", "dir"},
        {"ditto", std::nullopt},
        {std::string(300, 'a'), std::nullopt},
        {std::string(250, 'b') + ".pdf", std::string(250, 'b') + ".pdf"},
    };
    for (const auto& c : cases) {
        // The contents carry the start of the sent name, so reading them back shows that the
        // stored file belongs to this case and not to an earlier one.
        const auto received = handed(c.sent, "from " + c.sent.substr(0, 20));
        const auto stored = files.store(received);
        // Stops the test on a mismatch, so c.stored is dereferenced below only when it holds a
        // name.
        ASSERT_EQ(stored.ok(), c.stored.has_value()) << c.sent.substr(0, 40);
        if (stored) {
            EXPECT_EQ(stored->parent_path(), m_dir / "Documents") << c.sent;
            EXPECT_EQ(stored->filename().string(), *c.stored);
            EXPECT_EQ(testsupport::readFile(*stored), "from " + c.sent.substr(0, 20));
            EXPECT_FALSE(fs::exists(*received.filePath)) << "the incoming copy is taken, not left";
        } else {
            EXPECT_TRUE(fs::exists(*received.filePath)) << "a refused file is not lost on the way";
        }
    }
    EXPECT_EQ(testsupport::readFile(m_dir / "Documents" / "report.pdf"), "mine");
    EXPECT_FALSE(fs::exists(m_dir / "etc"));
    EXPECT_FALSE(fs::exists(m_dir / "x"));
    // No case may store a name with a leading dot, so a dot file here could only be a leftover.
    for (const auto& name : area()) EXPECT_NE(name.front(), '.') << "no half-written file is left behind";
}

TEST_F(CRTransferReceivedFilesTest, OnlyTransferFilesFromTheIncomingFolderAreTaken) {
    CRTransferReceivedFiles files(paths(), m_center);
    // The file does lie in the incoming folder; the module alone gets it refused.
    EXPECT_FALSE(files.store(handed("plan.pdf", "x", "briefing")));
    // A path outside the handler's folder is never moved in, whatever it names.
    testsupport::writeFile(m_dir / "secret.txt", "secret");
    EXPECT_FALSE(files.store({message("secret.txt", "transfer"), m_dir / "secret.txt"}));
    // This path begins with the incoming folder but resolves to secret.txt beside it, so comparing
    // the start of the path would not be enough to refuse it.
    EXPECT_FALSE(files.store({message("x.txt", "transfer"), m_dir / "incoming" / ".." / "secret.txt"}));
    EXPECT_TRUE(fs::exists(m_dir / "secret.txt"));
    EXPECT_TRUE(area().empty());
}

// A nearby peer's resource is taken only from the nearby folder, never over
// a file of the area, and a briefing package is left to the hand-over.
TEST_F(CRTransferReceivedFilesTest, NearbyResourcesAreTakenOnlyFromTheirFolder) {
    CRTransferReceivedFiles files(paths(), m_center);
    // The file on disk has a dot name ending in .part, so a correct stored name can only come from
    // the name passed to storeResource.
    const auto resource = [&](const std::string& contents) {
        const auto file = m_dir / "nearby" / (".nearby-" + std::to_string(m_count++) + ".part");
        testsupport::writeFile(file, contents);
        return file;
    };
    const auto elsewhere = m_dir / "elsewhere.pdf";
    testsupport::writeFile(elsewhere, "not sent");
    EXPECT_FALSE(files.storeResource("chart.pdf", resource("chart"))) << "no folder accepted yet";

    files.acceptResourcesFrom(m_dir / "nearby");
    // Written after the refused attempt and before the first accepted one, so the accepted
    // chart.pdf has to move aside to "chart (2).pdf".
    testsupport::writeFile(m_dir / "Documents" / "chart.pdf", "mine");
    const auto first = resource("chart");
    auto stored = files.storeResource("chart.pdf", first);
    ASSERT_TRUE(stored) << stored.error().debugDescription();
    EXPECT_EQ(stored->filename(), "chart (2).pdf");
    EXPECT_EQ(testsupport::readFile(*stored), "chart");
    EXPECT_EQ(testsupport::readFile(m_dir / "Documents" / "chart.pdf"), "mine");
    EXPECT_FALSE(fs::exists(first)) << "taken out of the nearby folder";

    EXPECT_EQ(files.storeResource("../../evil.txt", resource("x"))->filename(), "evil.txt");
    EXPECT_FALSE(files.storeResource("chart.pdf", elsewhere));
    EXPECT_TRUE(fs::exists(elsewhere));
    // The .eff name is refused although the file lies in the accepted folder, and the file stays
    // there for the hand-over.
    const auto package = resource("briefing");
    EXPECT_FALSE(files.storeResource("OS123.eff", package));
    EXPECT_TRUE(fs::exists(package));
    // "chart (2).pdf" sorts before "chart.pdf" because a space comes before a dot in byte order.
    EXPECT_EQ(area(), (std::vector<std::string>{"chart (2).pdf", "chart.pdf", "evil.txt"}));
}

TEST_F(CRTransferReceivedFilesTest, InlineDataAndTheTypeOfANameWithoutExtension) {
    CRTransferReceivedFiles files(paths(), m_center);
    auto inlined = message("notes", "transfer");
    inlined["OriginFileType"] = base::Value(std::string("application/pdf"));
    inlined["Data"] = base::Value(base::Data{'%', 'P', 'D', 'F'});
    // Without a file path the bytes come from Data. "notes" has no extension, so application/pdf
    // supplies ".pdf".
    const auto stored = files.store({inlined, std::nullopt});
    ASSERT_TRUE(stored) << stored.error().debugDescription();
    EXPECT_EQ(stored->filename(), "notes.pdf");
    EXPECT_EQ(testsupport::readFile(*stored), "%PDF");
    // No bytes, no file.
    inlined["Data"] = base::Value(base::Data{});
    EXPECT_FALSE(files.store({inlined, std::nullopt}));
    EXPECT_EQ(area(), (std::vector<std::string>{"notes.pdf"}));
}

TEST_F(CRTransferReceivedFilesTest, TheHandlersNotificationStoresTheFileOnce) {
    // Held by pointer so that it can be destroyed while the notification center lives on.
    auto files = std::make_unique<CRTransferReceivedFiles>(paths(), m_center);
    std::vector<fs::path> told;
    files->setDidStore([&](const fs::path& path) { told.push_back(path); });
    m_center.post(kDidReceiveProtocolMessageNotification, nullptr, handed("Guide.zip", "zip"));
    m_center.post(kDidReceiveProtocolMessageNotification, nullptr, handed("Plan.pdf", "pdf", "briefing"));
    base::RunLoop::main().runUntilIdle();
    // The briefing message was posted too, so a count of one also shows that it was not stored.
    // Stopping here keeps front() off an empty vector.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front(), m_dir / "Documents" / "Guide.zip");
    // Once gone, it hears nothing more.
    files.reset();
    m_center.post(kDidReceiveProtocolMessageNotification, nullptr, handed("Late.zip", "zip"));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(area(), (std::vector<std::string>{"Guide.zip"}));
}

} // namespace
} // namespace corvane
