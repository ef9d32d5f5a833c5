/*
 * Runs the logger on a temporary folder and reads back the XML files it leaves there. A run is
 * opened by start, or by the e-form download when none is open, takes one entry for each record,
 * and is closed by logEnd. Runs nest: an inner start and end leave the outer run open with its
 * records. Device details come from a function that reads the fixture's info, so a test can change
 * them before it starts a run. Further tests cover file names built from outside values, the
 * removal of credentials, and the bounds on records, value lengths and number of files.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "base/RunLoop.h"
#include "base/XMLDocument.h"
#include "base/XMLElement.h"
#include "briefings/model/Briefing.h"
#include "core/services/CRLogger.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "eforms/model/EReport.h"
#include "weblinks/model/DeploymentItem.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

class LoggerTest : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        // Goes first, because the paths and the context used here come from the base fixture.
        StoreFixture::SetUp();
        logs = paths.corvaneLogsFolderPath();
        fs::create_directories(logs);
        // The lambda returns a copy of info as it is when called. That is why the fields can be
        // filled in after the logger is made, and changed again by a test.
        logger = CRLogger::make(logs, [this] { return info; });
        info.userName = "pilot";
        info.deviceId = "DEV1";
        info.deviceName = "Tablet";
        info.osVersion = "6.1";
        info.macAddress = "A1B2C3";
        info.isTesting = "true";
    }

    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(logs)) out.push_back(e.path());
        // A directory iterator gives its entries in no particular order, so they are sorted to
        // make the indexes used by the tests dependable.
        std::sort(out.begin(), out.end());
        return out;
    }

    base::XMLElement synchronization(const fs::path& file) {
        auto doc = base::XMLDocument::parseFile(file.string());
        EXPECT_TRUE(doc.ok()) << file;
        // Kept in the fixture so that the document outlives the element returned below. The next
        // call replaces it, so finish with the elements of one file before reading another.
        holder = std::make_unique<base::XMLDocument>(std::move(doc.value()));
        auto root = holder->rootElement();
        EXPECT_EQ(root.name(), "Corvane");
        return root.children().at(0);
    }

    // Gathers the children by name, which loses their order and keeps the last of any with the
    // same name. Looking up a missing name with [] gives an empty text and adds it to the map, so
    // absence has to be tested with count.
    static std::map<std::string, std::string> childrenOf(const base::XMLElement& entry) {
        std::map<std::string, std::string> out;
        for (auto& c : entry.children()) out[c.name()] = c.stringValue();
        return out;
    }

    fs::path logs;
    CRLogger::DeviceInfo info;
    std::shared_ptr<CRLogger> logger;
    std::unique_ptr<base::XMLDocument> holder;
};

} // namespace

TEST_F(LoggerTest, AFullRunIsWrittenAndReadsBack) {
    auto* doc = context->insertNewObject<Document>(Document::kEntityName);
    // Holds characters that XML reserves, to show further down that they are escaped in the file
    // and come back whole.
    doc->setDisplayName(std::string("Ops Manual & <Annex>"));
    doc->setFileID(std::string("F1"));
    doc->setFileName(std::string("ops.pdf"));
    auto* version = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
    version->setFileHash(std::string("abc"));
    version->setVersion(std::string("3"));
    version->setDocument(doc);
    doc->setLastVersion(version);
    auto* briefing = context->insertNewObject<Briefing>(Briefing::kEntityName);
    briefing->setCrID(std::string("BR1"));
    briefing->setPackageHash(std::string("ph"));
    briefing->setServerPath(std::string("X_F240101120000.eff"));
    auto* item = context->insertNewObject<DeploymentItem>(DeploymentItem::kEntityName);
    item->setAppEntryID(std::string("APP1"));
    item->setInstalled(1);
    item->setState(std::string("success"));
    ASSERT_TRUE(context->save().ok());

    logger->setNetworkStatusString(std::string("WiFi"));
    logger->start();
    ASSERT_TRUE(logger->connectionID());
    EXPECT_EQ(logger->connectionID()->size(), 14u);
    logger
        ->logDocumentWithDisplayNameFileNameFileHashFileIDRevisionNumberVersionModifiedTimeStringWithStatusMessageStartTimeEndTime(
            std::string("Ops"), std::string("ops.pdf"), std::string("abc"), std::string("F1"), std::string("r2"),
            std::string("3"), std::string("2024-01-01"), std::string("OK"), std::nullopt, std::nullopt);
    logger->logBriefingUploadWithStatusMessageStartTimeEndTime(*briefing, std::string("sent"), std::nullopt, now());
    // A state change opens and closes its own run inside the synchronisation's run.
    logger->start();
    logger->logBriefingWithOldStateNewState(*briefing, std::string("1"), std::string("2"));
    logger->logEnd();
    // Two starts and one end so far: the inner end must not close the outer run, or the records
    // that follow would be lost.
    EXPECT_TRUE(logger->started());
    logger->logDocumentReset(*doc);
    logger->logApplication(context);
    // The application record arrives on a later turn. Download, upload, state change and reset
    // make four lines, so the fifth shows that it is there; closing the run earlier would miss it.
    // The wait gives up after ten seconds.
    base::RunLoop::main().runUntil([&] { return logger->lines().size() == 5; }, std::chrono::seconds(10));
    // Taken while the run is still open, for the checks on the file name and the attributes below.
    std::string id = *logger->connectionID();
    logger->logEnd();
    EXPECT_FALSE(logger->started());
    EXPECT_TRUE(logger->lines().empty());

    auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename().string(), "iPad#pilot#" + id + "#DEV1.log");
    std::string raw = testsupport::readFile(written[0]);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the file begins with the text.
    EXPECT_EQ(raw.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Corvane>", 0), 0u) << raw.substr(0, 80);
    // The inner search finds the newline after the declaration, and the outer one starts just
    // behind it and must find no other.
    EXPECT_EQ(raw.find('\n', raw.find('\n') + 1), std::string::npos); // one line after the declaration

    auto sync = synchronization(written[0]);
    EXPECT_EQ(sync.attribute("userName"), "pilot");
    EXPECT_EQ(sync.attribute("connectionID"), id);
    EXPECT_EQ(sync.attribute("deviceUDID"), "DEV1");
    EXPECT_EQ(sync.attribute("connectionType"), "WiFi");
    EXPECT_EQ(sync.attribute("isTesting"), "true");
    EXPECT_EQ(sync.attribute("deviceToken"), ""); // missing values give empty attributes
    auto entries = sync.children();
    ASSERT_EQ(entries.size(), 5u);
    std::vector<std::string> types;
    for (auto& e : entries) types.push_back(e.attribute("type").value_or("?"));
    EXPECT_EQ(types, (std::vector<std::string>{"DocDownload", "BriefingUpload", "BriefingState", "DocReset",
                                               "ApplicationInstall"}));

    auto download = childrenOf(entries[0]);
    EXPECT_EQ(download["connectionID"], id);
    EXPECT_EQ(download["logTypeString"], "DocDownload");
    EXPECT_EQ(download["fileItemID"], "F1");
    EXPECT_EQ(download["docVersion"], "3");
    EXPECT_EQ(download["documentRevision"], "r2");
    // Missing start and end become the current time.
    EXPECT_EQ(download["startTime"], "2023-11-14 22:13:20 +0000");
    // The test clock stands still unless a test advances it, so two values filled in separately
    // are equal.
    EXPECT_EQ(download["endTime"], download["startTime"]);
    // Children follow the record's field order.
    std::vector<std::string> order;
    // Walks the children themselves, because the map made by childrenOf is sorted by name and
    // could not show their order.
    for (auto& c : entries[0].children()) order.push_back(c.name());
    EXPECT_EQ(order, (std::vector<std::string>{"connectionID", "fileName", "modified", "startTime", "endTime",
                                               "docVersion", "fileItemID", "fileHash", "status", "logTypeString",
                                               "documentRevision", "documentDisplayName"}));

    // An upload treats a missing start unlike a download: the element is left out instead of being
    // filled with the current time.
    auto upload = childrenOf(entries[1]);
    EXPECT_EQ(upload.count("startTime"), 0u); // no start date: no element
    EXPECT_EQ(upload["crID"], "BR1");
    EXPECT_EQ(upload["filePath"], "X_F240101120000.eff");
    EXPECT_EQ(childrenOf(entries[2])["stateNew"], "2");
    auto reset = childrenOf(entries[3]);
    EXPECT_EQ(reset["documentDisplayName"], "Ops Manual & <Annex>"); // escaped in the file, whole when read
    EXPECT_NE(raw.find("Ops Manual &amp; &lt;Annex&gt;"), std::string::npos);
    EXPECT_EQ(reset["fileName"], "ops.pdf");
    auto app = childrenOf(entries[4]);
    EXPECT_EQ(app["appEntryID"], "APP1");
    EXPECT_EQ(app["installed"], "1");
    // The item's state, set to "success" above, is written under the name status.
    EXPECT_EQ(app["status"], "success");
}

TEST_F(LoggerTest, RecordsOutsideARunAndTheEFormDefinitionException) {
    auto* doc = context->insertNewObject<Document>(Document::kEntityName);
    logger->logDocumentReset(*doc);
    EXPECT_TRUE(files().empty());
    // The record was dropped for want of a run, yet its type was noted: the type is set before the
    // logger decides whether to write.
    EXPECT_EQ(logger->stringLogType(), "DocReset");

    auto* report = context->insertNewObject<EReport>(EReport::kEntityName);
    report->setGuid(std::string("G"));
    // Called with no run open. Unlike the reset above, this record opens a run itself, and its
    // file exists as soon as the call returns.
    logger->logEReportDownLoadWithStatusMessageStartTimeEndTime(*report, std::string("OK"), std::nullopt, std::nullopt);
    ASSERT_TRUE(logger->started());
    std::string id = *logger->connectionID();
    auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].filename().string().find("#" + id + "#"), std::string::npos);
    // A record with only its type and run still makes an entry.
    logger->logBriefingDelete(*context->insertNewObject<Briefing>(Briefing::kEntityName));
    // The run is still open here, and its file already parses with both entries. It is a whole
    // document while records are being added, not only after logEnd.
    auto entries = synchronization(files()[0]).children();
    ASSERT_EQ(entries.size(), 2u);
    auto bare = childrenOf(entries[1]);
    EXPECT_EQ(bare.count("connectionID"), 1u);
    EXPECT_EQ(bare.count("logTypeString"), 1u);
    EXPECT_EQ(bare.count("timeStamp"), 1u);
    // Exactly three, so the fields that the empty briefing leaves unset give no elements at all.
    EXPECT_EQ(bare.size(), 3u);
    // The next logEnd closes the run that the download opened.
    logger->logEnd();
    EXPECT_FALSE(logger->started());
}

TEST_F(LoggerTest, TwoRunsGiveTwoFiles) {
    logger->start();
    logger->logEnd();
    // The clock moves only when told to, so this sets the second run two seconds after the first
    // before their file names are compared.
    clock.advance(std::chrono::seconds(2));
    logger->start();
    logger->logEnd();
    auto written = files();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0], written[1]);
}

TEST_F(LoggerTest, NamesFromOutsideStayInsideTheLogsFolder) {
    struct Case {
        std::optional<std::string> user, device;
    };
    // The rows try climbing out of the folder, a bare parent name, a backslash, missing values and
    // an absolute path. Joined to a folder with the / operator, an absolute path would replace the
    // folder altogether.
    for (const auto& c : std::vector<Case>{{std::string("../../etc/x"), std::string("D")},
                                           {std::string(".."), std::string("../..")},
                                           {std::string("a/b\\c"), std::nullopt},
                                           {std::nullopt, std::string("/abs")}}) {
        std::string name = CRLogger::logFileName(c.user, std::string("20240101000000"), c.device);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        // Holds only when the name is a single path component, so joining it to the logs folder
        // cannot lead elsewhere.
        EXPECT_EQ(fs::path(name).filename().string(), name);
        EXPECT_NE(name, "..");
    }
    info.userName = "../../escape";
    logger->start();
    logger->logEnd();
    auto written = files();
    ASSERT_EQ(written.size(), 1u);
    // Checks the same rule on a real run: the climbing user name has to end up in a file directly
    // in the logs folder.
    EXPECT_EQ(written[0].parent_path(), logs);
    EXPECT_FALSE(fs::exists(logs.parent_path().parent_path() / "escape"));
}

TEST_F(LoggerTest, TypeTexts) {
    EXPECT_EQ(CRLogger::stringForLogType(0), "DocDownload");
    EXPECT_EQ(CRLogger::stringForLogType(14), "BriefingDelete");
    // The valid types are 0 to 14; the first number past them gives no text rather than a wrong
    // one.
    EXPECT_EQ(CRLogger::stringForLogType(15), std::nullopt);
    // First, last and count pin the list of fields. A field added or removed changes the count and
    // has to be matched here.
    EXPECT_EQ(LogData::propertyNames().front(), "connectionID");
    EXPECT_EQ(LogData::propertyNames().back(), "timeStamp");
    EXPECT_EQ(LogData::propertyNames().size(), 33u);
}

// What a step skipped goes into the open run as "CRError" records; the file
// stays the user's, keeps to its bounds and says how much it left out.
TEST_F(LoggerTest, SkippedEntriesGoIntoAPrivateBoundedFile) {
    logger->logErrors({"dropped while no run is open"});
    EXPECT_TRUE(files().empty());

    // Under this mask a newly created file would normally be readable by group and others. The
    // owner-only permissions checked below must therefore come from the logger. The mask applies
    // to the whole process, so the previous one is put back afterwards.
    const mode_t previous = ::umask(022);
    logger->start();
    std::vector<std::string> skipped;
    // Five entries more than a run may hold, so the limit is reached and the number left out is
    // known.
    for (std::size_t i = 0; i < CRLogger::kMaxRecordsPerRun + 5; ++i) skipped.push_back("entry " + std::to_string(i));
    // Three times the permitted length, to have one value cut.
    skipped[1] = std::string(3 * CRLogger::kMaxValueLength, 'x');
    logger->logErrors(skipped);
    logger->logEnd();
    ::umask(previous);

    auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(fs::status(written[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto entries = synchronization(written[0]).children();
    // The records up to the limit, and one more that reports how many were left out.
    ASSERT_EQ(entries.size(), CRLogger::kMaxRecordsPerRun + 1);
    auto first = childrenOf(entries[0]);
    EXPECT_EQ(first["logTypeString"], "CRError");
    EXPECT_EQ(first["status"], "entry 0");
    EXPECT_EQ(first.count("timeStamp"), 1u);
    // The value is cut at the limit and a mark of three bytes follows, so the result is slightly
    // longer than the limit itself.
    EXPECT_EQ(childrenOf(entries[1])["status"].size(), CRLogger::kMaxValueLength + 3);
    EXPECT_EQ(childrenOf(entries.back())["status"], "5 further records were left out of this log");
}

// Nothing that could sign in goes into the file: the secrets the device
// information names, wherever they appear, and the usual forms of a password
// or a token.
TEST_F(LoggerTest, CredentialsNeverReachTheFile) {
    const std::vector<std::string> secrets = {"Hunter2-secret", "c2GcbvW5VDrke7r="};
    // Pairs a text with what may be written of it. The last two rows only mention a token,
    // passwords or a hash without giving a value, and must come through unchanged so that ordinary
    // messages stay readable.
    const struct {
        std::string text, written;
    } cases[] = {
        {"password Hunter2-secret was refused", "password *** was refused"},
        {"hash c2GcbvW5VDrke7r= sent", "hash *** sent"},
        {"GET https://pilot:pw@example.org/GetDocs?x=1", "GET https://***@example.org/GetDocs?x=1"},
        {"https://example.org/a?access_token=eyJ.abc&page=2", "https://example.org/a?access_token=***&page=2"},
        {"{\"refresh_token\": \"r-1\", \"n\": 1}", "{\"refresh_token\": \"***\", \"n\": 1}"},
        {"Authorization: Bearer eyJ.abc.def", "Authorization: Bearer ***"},
        {"sent bearer eyJ.x to the server", "sent bearer *** to the server"},
        {"UserPassword=abc; Tenant=t", "UserPassword=***; Tenant=t"},
        {"a token of 3 parts, passwords: none", "a token of 3 parts, passwords: none"},
        {"file hash is not 32 hexadecimal digits: ../x", "file hash is not 32 hexadecimal digits: ../x"},
    };
    for (const auto& c : cases) EXPECT_EQ(CRLogger::withoutCredentials(c.text, secrets), c.written) << c.text;

    info.secrets = secrets;
    // Reaches the file as an attribute of the run and not as a record, so the removal has to cover
    // the device details too.
    info.deviceToken = "token=device-secret";
    logger->start();
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.push_back(c.text);
    logger->logErrors(texts);
    logger->logEnd();
    auto written = files();
    ASSERT_EQ(written.size(), 1u);
    std::ifstream in(written[0]);
    // Reads the raw bytes instead of parsing, so that a secret is found wherever it stands, in an
    // attribute or an element. The extra parentheses keep the line from being read as a function
    // declaration.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* secret : {"Hunter2-secret", "c2GcbvW5VDrke7r=", "pilot:pw", "eyJ", "r-1", "device-secret"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
}

// Nothing takes old files away while no upload runs: a new run keeps the
// folder to its newest files.
TEST_F(LoggerTest, TheLogsFolderKeepsItsNewestFiles) {
    const auto now = fs::file_time_type::clock::now();
    for (std::size_t i = 0; i < CRLogger::kMaxLogFiles + 10; ++i) {
        // Adding to 100000 keeps the number at the same width, so the names sort in the order the
        // files are made.
        const fs::path old = logs / ("iPad#pilot#2020" + std::to_string(100000 + i) + "#DEV1.log");
        std::ofstream(old) << "<x/>";
        // The first file is the oldest, at 1000 hours, and each later one is an hour newer. Set by
        // hand, because files written in quick succession could otherwise share a time.
        fs::last_write_time(old, now - std::chrono::hours(1000 - i));
    }
    // Does not have the name of a log, so it must be neither counted nor removed.
    std::ofstream(logs / "notes.txt") << "not a log";
    logger->start();
    logger->logErrors({"one"});
    logger->logEnd();
    auto written = files();
    EXPECT_EQ(written.size(), CRLogger::kMaxLogFiles + 1); // with notes.txt
    EXPECT_TRUE(fs::exists(logs / "notes.txt"));
    // With the new run there are eleven logs more than the limit, so the eleven oldest go, numbers
    // 100000 to 100010. The one after them is the oldest that stays.
    EXPECT_FALSE(fs::exists(logs / "iPad#pilot#2020100010#DEV1.log"));
    EXPECT_TRUE(fs::exists(logs / "iPad#pilot#2020100011#DEV1.log"));
}
