/*
 * Checks the log that CRDocumentUtilities writes for a document reset, by reading the XML files
 * back from the logs folder. Two resets two seconds apart must leave two files with one entry
 * each, while a CRLogger run that is open on the same folder gains no lines.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/XMLDocument.h"
#include "base/XMLElement.h"
#include "core/services/CRLogger.h"
#include "documents/model/CRDocumentUtilities.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

class DocumentUtilities : public modeltest::StoreFixture {};

// With the error code, a folder that cannot be opened gives an empty list instead of an exception,
// and the count in the test then reports it.
std::vector<fs::path> logFiles(const std::string& logsFolder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logsFolder, ec)) {
        out.push_back(entry.path());
    }
    return out;
}

} // namespace

// Each reset is one complete log of its own, whatever run the app's own
// logger has open at the time: that run stays open and gets no entry.
TEST_F(DocumentUtilities, EveryResetIsACompleteLogOfItsOwn) {
    const std::string logs = paths.corvaneLogsFolderPath();
    fs::create_directories(logs);
    auto* document = context->insertNewObject<Document>(Document::kEntityName);
    document->setFileID(std::string("F42"));
    document->setDisplayName(std::string("Operations Manual"));
    auto* version = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
    version->setDocument(document);
    document->setLastVersion(version);

    // Passed as a function, both to the open run and to the resets, so each log asks for the user
    // and device itself.
    const auto device = [] {
        CRLogger::DeviceInfo info;
        info.userName = "pilot";
        info.deviceId = "DEV1";
        return info;
    };
    auto openRun = CRLogger::make(logs, device);
    openRun->start();
    openRun->logStart();

    CRDocumentUtilities::logDocumentResetWithDocument(*document, logs, device);
    clock.advance(std::chrono::seconds(2)); // a log is named after the second it began
    CRDocumentUtilities::logDocumentResetWithDocument(*document, logs, device);

    EXPECT_TRUE(openRun->started());
    EXPECT_TRUE(openRun->lines().empty());
    const auto files = logFiles(logs);
    // One file per reset; the open run has put none of its own into the folder.
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        auto parsed = base::XMLDocument::parseFile(file.string());
        ASSERT_TRUE(parsed.ok()) << file;
        // The entries lie two levels down: the root, its first child, then one element per entry.
        const auto entries = parsed.value().rootElement().children().at(0).children();
        ASSERT_EQ(entries.size(), 1u) << file;
        EXPECT_EQ(entries[0].attribute("type"), "DocReset");
        // Keyed by element name, so the order of the fields within an entry does not matter.
        std::map<std::string, std::string> values;
        for (const auto& child : entries[0].children()) {
            values[child.name()] = child.stringValue();
        }
        EXPECT_EQ(values["fileItemID"], "F42");
        EXPECT_EQ(values["documentDisplayName"], "Operations Manual");
    }
}
