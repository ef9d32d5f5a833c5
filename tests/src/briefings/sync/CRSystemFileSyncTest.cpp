/*
 * Follows the system files from the server's list to the device: parsing the list, swapping an
 * unpacked archive into place, applying its configuration, and importing a list into a store and a
 * folder. Small builders write the JSON, and the extraction and import tests use real temporary
 * folders. Old content is planted there first, so that reading it back shows whether a failure
 * kept it or a success replaced it. The import test steps share one store and must run in the
 * order written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "SystemFileFixtures.h"
#include "base/Data.h"
#include "briefings/sync/CRResourceExtraction.h"
#include "briefings/sync/CRSystemFileMetadata.h"
#include "briefings/sync/CRSystemFileSynchronizer.h"
#include "core/services/CRPathUtilities.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr const char* kHashA = "0123456789abcdef0123456789abcdef";
// The first half is in lower case and the second in upper case, so a single value covers both.
constexpr const char* kHashB = "fedcba9876543210FEDCBA9876543210";

// The version guid is derived from the file guid alone, so two entries with the same guid describe
// the same version even if their hashes differ. Nothing is escaped, so arguments must not hold
// quotes or backslashes.
std::string fileEntry(const std::string& guid, const std::string& name, const std::string& hash,
                      const std::string& type = "Style") {
    return "{\"guid\":\"" + guid + "\",\"type\":\"" + type + "\",\"name\":\"" + name +
           "\",\"versions\":[{\"guid\":\"v-" + guid + "\",\"system_file_guid\":\"" + guid + "\",\"file_hash\":\"" +
           hash + "\",\"state\":\"prod\",\"file_name\":\"" + name +
           "\",\"created_at\":\"2026-03-04T05:06:07.000Z\",\"file_size\":12}]}";
}

// Entries are pasted in as they are, which lets a test pass something that is not an object. With
// no entries the result is an empty "files" array, not a missing one.
std::string list(const std::vector<std::string>& entries) {
    std::string body = "{\"files\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
    return body + "]}";
}

// A missing file reads as an empty string, so comparing with the expected content fails cleanly
// instead of throwing.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the list

TEST(CRSystemFileMetadata, UnreadableRepliesAreRefusedAsAWhole) {
    // Forty nested arrays are well-formed JSON. That they fail even as the value of "files" shows
    // that depth alone is enough to refuse a reply.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // The filler alone is as long as the limit, so the few characters around it push the text
    // over.
    std::string large = "{\"files\":[\"" + std::string(CRSystemFileMetadata::kMaxJsonBytes, 'x') + "\"]}";
    for (const std::string& text :
         {std::string("<html>not json</html>"), std::string("{\"files\":["), deep, "{\"files\":" + deep + "}", large}) {
        auto parsed = CRSystemFileMetadata::parse(text);
        // The text is cut to 40 characters because one of the cases is larger than the size limit
        // and would flood the output.
        ASSERT_FALSE(parsed.ok()) << text.substr(0, 40);
        EXPECT_EQ(parsed.error().localizedDescription(), "Read Metadata Error");
        EXPECT_EQ(parsed.error().failureReason(), "JSON file could not be parsed");
    }
}

TEST(CRSystemFileMetadata, EachUnsoundFileIsRefusedOnItsOwn) {
    struct Case {
        std::string entry;
        bool taken;
    };
    // g7 has only 16 digits, while g8 has the right length but ends in "g": length and digits are
    // checked separately. Names are refused if they are empty, hold a slash or are a path step.
    const std::vector<Case> table = {
        {fileEntry("g1", "corvane.css", kHashA), true},
        {fileEntry("g2", "upper.css", kHashB), true}, // either letter case
        {fileEntry("g3", "../x", kHashA), false},
        {fileEntry("g4", "", kHashA), false},
        {fileEntry("g5", "a/b.css", kHashA), false},
        {fileEntry("g6", "..", kHashA), false},
        {fileEntry("g7", "short.css", "0123456789abcdef"), false},
        {fileEntry("g8", "nothex.css", "0123456789abcdef0123456789abcdeg"), false},
        {fileEntry("g9", "empty-hash.css", ""), false},
        {fileEntry("", "no-guid.css", kHashA), false},
        {"\"not an object\"", false},
    };
    for (const auto& row : table) {
        // The sound entry comes second, so it is read only if a refusal does not end the loop over
        // the files.
        auto parsed = CRSystemFileMetadata::parse(list({row.entry, fileEntry("keep", "keep.css", kHashA)}));
        ASSERT_TRUE(parsed.ok()) << row.entry;
        EXPECT_TRUE(parsed->hasFiles);
        // The sound neighbour is read whatever happens to the row.
        ASSERT_EQ(parsed->files.size(), row.taken ? 2u : 1u) << row.entry;
        EXPECT_EQ(parsed->refused.size(), row.taken ? 0u : 1u) << row.entry;
        // Holds for both outcomes, since "keep" is the last entry whether one or two files were
        // taken.
        EXPECT_EQ(parsed->files.back().name, "keep.css");
    }
}

TEST(CRSystemFileMetadata, ReadsTheKeysByTheirRules) {
    // The first file's version has neither a state nor a file name, and the second file has no
    // versions at all; both are still accepted. The unknown key "other" is ignored.
    auto parsed = CRSystemFileMetadata::parse(
        "{\"files\":[{\"guid\":42,\"type\":7,\"name\":\"assets.zip\",\"versions\":[{\"guid\":\"v1\",\"file_hash\":\"" +
        std::string(kHashA) +
        "\",\"created_at\":\"2026-03-04T05:06:07.000Z\",\"file_size\":\"9\"}]},"
        "{\"guid\":\"g\",\"name\":\"plain.css\"}], \"other\":1}");
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed->files.size(), 2u);
    const auto& assets = parsed->files[0];
    EXPECT_EQ(assets.typeID, "42"); // a number in its text form
    EXPECT_EQ(assets.typeName, ""); // only strings
    ASSERT_EQ(assets.versions.size(), 1u);
    EXPECT_EQ(assets.versions[0].fileSize, 0); // not a number
    // The time is rewritten with a blank between date and time, and the milliseconds are dropped.
    EXPECT_EQ(assets.versions[0].fileModifiedAt.value_or(""), "2026-03-04 05:06:07");
    EXPECT_TRUE(parsed->files[1].versions.empty());

    auto without = CRSystemFileMetadata::parse("{\"list\":[]}");
    ASSERT_TRUE(without.ok());
    // The reply is valid and yet has no list. The flag lets a caller tell this from an empty list,
    // which would mean that every file is gone.
    EXPECT_FALSE(without->hasFiles);
}

// ---- extraction

class ResourceExtraction : public ::testing::Test {
protected:
    // The parent folder also takes the dot-named work folders of a swap, while the archive lies
    // outside it.
    fs::path target() const { return m_dir.path() / "SystemFiles" / "assets"; }
    fs::path archive(const std::string& name = "assets.zip") const { return m_dir.path() / name; }
    // Can be called again in a loop: existing folders are left alone and the file is cut and
    // rewritten, which puts "old" back after an earlier round.
    void installOld() {
        fs::create_directories(target() / "configuration");
        std::ofstream(target() / "configuration" / "configuration.plist") << "old";
    }
    // Work folders such as .assets.partial and .assets.old start with a dot and lie beside the
    // target, so any dot name there means a swap did not tidy up.
    bool noLeftovers() const {
        for (const auto& entry : fs::directory_iterator(target().parent_path()))
            if (entry.path().filename().string().front() == '.') return false;
        return true;
    }
    testsupport::TempDir m_dir;
};

TEST_F(ResourceExtraction, PackagesWithAndWithoutTheirTopFolderGiveOneLayout) {
    // The flag decides whether the package wraps its content in a top folder "assets". Both forms
    // must end in the same layout.
    for (bool top : {true, false}) {
        ASSERT_TRUE(fixtures::writeAssetsPackage(archive(), fixtures::sampleConfiguration(), top).ok());
        installOld();
        ASSERT_TRUE(CRResourceExtraction::expandArchiveReplacingFolder(archive(), target(), "assets").ok()) << top;
        EXPECT_TRUE(fs::is_regular_file(target() / "configuration" / "configuration.plist")) << top;
        EXPECT_NE(readText(target() / "configuration" / "configuration.plist"), "old");
        EXPECT_TRUE(fs::is_regular_file(target() / "appimages" / "logo.png"));
        // The top folder must be stripped; otherwise the content would sit one level too deep, in
        // assets/assets.
        EXPECT_FALSE(fs::exists(target() / "assets")) << top;
        EXPECT_TRUE(noLeftovers());
    }
}

TEST_F(ResourceExtraction, AnUnsafeArchiveKeepsTheOldAssets) {
    // In the first two rows a good entry comes before the bad one. The whole archive has to be
    // refused, so ok.txt must not show up in the target either.
    const std::vector<std::vector<archive::ArchiveEntry>> table = {
        {{"assets/ok.txt", "x"}, {"../escape.txt", "x"}},
        {{"assets/ok.txt", "x"}, {"assets/../../escape.txt", "x"}},
        {{"/tmp/absolute.txt", "x"}},
        {{"assets/link", "/etc/passwd", true}},
    };
    for (const auto& entries : table) {
        installOld();
        ASSERT_TRUE(archive::writeArchive(archive(), entries).ok());
        auto expanded = CRResourceExtraction::expandArchiveReplacingFolder(archive(), target(), "assets");
        EXPECT_FALSE(expanded.ok()) << entries.back().name;
        EXPECT_EQ(readText(target() / "configuration" / "configuration.plist"), "old") << entries.back().name;
        EXPECT_FALSE(fs::exists(m_dir.path() / "escape.txt"));
        EXPECT_FALSE(fs::exists(target() / "ok.txt"));
        EXPECT_TRUE(noLeftovers());
    }
    // Not an archive at all.
    std::ofstream(archive()) << "PK but not really";
    // The text starts with the letters of a zip signature, so looking at the first two bytes would
    // not be enough to reject it.
    EXPECT_FALSE(CRResourceExtraction::expandArchiveReplacingFolder(archive(), target(), "assets").ok());
    EXPECT_EQ(readText(target() / "configuration" / "configuration.plist"), "old");
}

TEST_F(ResourceExtraction, WhatAKilledSwapLeftIsPutRight) {
    // Killed between the two renames: only the old folder, aside.
    fs::create_directories(target().parent_path() / ".assets.old" / "configuration");
    std::ofstream(target().parent_path() / ".assets.old" / "configuration" / "configuration.plist") << "old";
    // The partial folder stands for an unpacking that was never finished. It must be thrown away
    // and not take the place of the missing target.
    fs::create_directories(target().parent_path() / ".assets.partial" / "appimages");
    CRResourceExtraction::removeLeftovers(target());
    // At this point the folder set aside is the only complete copy, so it has to be moved back and
    // not deleted as a leftover.
    EXPECT_EQ(readText(target() / "configuration" / "configuration.plist"), "old");
    EXPECT_TRUE(noLeftovers());
}

// ---- the configuration

TEST(CRSystemFileConfiguration, TheOperatorsConfigurationAppliesUnlessAManagedOneExists) {
    testing::PreferencesEnvironment env;
    const fs::path path = env.assetsConfigurationPath(true);
    {
        auto prefs = env.start();
        EXPECT_EQ(CRResourceExtraction::importConfiguration(path.string(), *prefs),
                  CRResourceExtraction::ConfigurationOutcome::Missing);
        // An empty dictionary is a file that exists but has nothing to apply, and it is reported
        // as Unreadable, not as Missing or Applied.
        env.writePlist(path, base::ValueDictionary{});
        EXPECT_EQ(CRResourceExtraction::importConfiguration(path.string(), *prefs),
                  CRResourceExtraction::ConfigurationOutcome::Unreadable);
    }
    base::ValueDictionary configuration;
    for (const auto& [key, value] : fixtures::sampleConfiguration()) configuration[key] = base::Value(value);
    env.writePlist(path, configuration);
    {
        // Preferences are started anew in each block, so one outcome does not lean on values set
        // in the block before.
        auto prefs = env.start();
        EXPECT_EQ(CRResourceExtraction::importConfiguration(path.string(), *prefs),
                  CRResourceExtraction::ConfigurationOutcome::Applied);
        EXPECT_EQ(prefs->masterUserTitle().value_or(""), "Captain");
        EXPECT_TRUE(env.log().contains("Applying configuration after sync from path: " + path.string() + " (3 keys)"));
    }
    // A managed key wins: the package's configuration is not applied at all.
    env.setManaged(base::ValueDictionary{{"MasterUserTitle", base::Value(std::string("Managed Captain"))}});
    {
        auto prefs = env.start();
        // The package still holds "Captain". Setting another title first makes it visible if the
        // package's value were applied after all.
        prefs->setMasterUserTitle(std::string("Managed Captain"));
        // Just one key is managed, but none of the three keys in the package is applied: the
        // choice is made for the configuration as a whole.
        EXPECT_EQ(CRResourceExtraction::importConfiguration(path.string(), *prefs),
                  CRResourceExtraction::ConfigurationOutcome::Managed);
        EXPECT_EQ(prefs->masterUserTitle().value_or(""), "Managed Captain");
        EXPECT_TRUE(env.log().contains("MDM configuration is present at path: " + path.string()));
    }
}

// ---- the import

class SystemFileImport : public ::testing::Test {
protected:
    // The store must be added to the coordinator before the context uses it. The folder is created
    // last because the tests write files straight into it, and opening a file does not create its
    // folder.
    void SetUp() override {
        prefs = env.start();
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        ASSERT_TRUE(coordinator->addPersistentStore((m_store.path() / "store.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        fs::create_directories(env.paths().corvaneSystemFilesFolderPath());
    }
    base::Result<void> import(const std::string& body) {
        // Starts as an error, so a block that did not run would show up as a failure and not as a
        // successful import.
        base::Result<void> result = base::Error("test", 0, "not run");
        // The context has a private queue, so its objects may only be touched inside such a block;
        // the same holds for the fetches below.
        context->performAndWait(
            [&] { result = CRSystemFileSynchronizer::importMetadata(env.paths(), base::Data(body.begin(), body.end()), *context); });
        return result;
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
            for (auto* object : *all) result.push_back(dynamic_cast<SystemFile*>(object)->name().value_or(""));
        });
        // Sorted because the fetch asks for no order, which keeps comparisons with a fixed list
        // stable.
        std::sort(result.begin(), result.end());
        return result;
    }
    fs::path local(const std::string& name) const {
        return fs::path(env.paths().corvaneSystemFilesFolderPath()) / name;
    }

    // The members are destroyed in reverse order: context and coordinator go before the folder
    // that holds the store file, and the preferences go before their environment.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    testsupport::TempDir m_store;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
};

TEST_F(SystemFileImport, ARefusedFileKeepsWhatTheDeviceHasOfIt) {
    ASSERT_TRUE(import(list({fileEntry("g1", "corvane.css", kHashA), fileEntry("g2", "other.css", kHashA)})).ok());
    // An import only records files, so their local copies are written by hand to stand for
    // finished downloads.
    std::ofstream(local("corvane.css")) << "kept";
    std::ofstream(local("other.css")) << "gone";
    // The same file listed with an unusable hash, the other no longer listed.
    auto result = import(list({fileEntry("g1", "corvane.css", "not-a-hash")}));
    // The error does not mean that nothing happened: the refused g1 keeps its record and file,
    // while g2, no longer listed, is removed in the same run.
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().failureReason().find("not-a-hash"), std::string::npos);
    EXPECT_EQ(names(), (std::vector<std::string>{"corvane.css"}));
    EXPECT_EQ(readText(local("corvane.css")), "kept");
    EXPECT_FALSE(fs::exists(local("other.css")));
    // A name that would leave the folder or name the folder itself.
    for (const char* name : {"../x", ""}) {
        auto refused = import(list({fileEntry("g1", "corvane.css", kHashA), fileEntry("g3", name, kHashA)}));
        EXPECT_FALSE(refused.ok()) << name;
        EXPECT_EQ(names(), (std::vector<std::string>{"corvane.css"}));
        EXPECT_TRUE(fs::is_directory(env.paths().corvaneSystemFilesFolderPath()));
    }
}

TEST_F(SystemFileImport, ListsDecideWhatStaysAndWhatIsPending) {
    ASSERT_TRUE(import(list({fileEntry("g1", "corvane.css", kHashA)})).ok());
    std::ofstream(local("corvane.css")) << "x";
    // Looks at the first record only, which is enough as this test never has more than one. No
    // record and no date both give an empty result.
    auto downloadedAt = [&]() {
        std::optional<base::Date> at;
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
            if (!all->empty()) at = dynamic_cast<SystemFile*>(all->front())->downloadedAt();
        });
        return at;
    };
    context->performAndWait([&] {
        auto all = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
        // Set by hand because the import itself downloads nothing; the next steps check whether
        // the mark survives.
        dynamic_cast<SystemFile*>(all->front())->setDownloadedAt(base::Date::now());
        ASSERT_TRUE(context->save().ok());
    });
    // The same version with its file in place stays done.
    ASSERT_TRUE(import(list({fileEntry("g1", "corvane.css", kHashA)})).ok());
    EXPECT_TRUE(downloadedAt());
    // A "files" key that is missing changes nothing.
    ASSERT_TRUE(import("{}").ok());
    // Compare with the empty list further down: a missing key leaves the record alone, whereas an
    // empty array removes it.
    EXPECT_EQ(names(), (std::vector<std::string>{"corvane.css"}));
    // Removed by hand: pending again.
    fs::remove(local("corvane.css"));
    ASSERT_TRUE(import(list({fileEntry("g1", "corvane.css", kHashA)})).ok());
    // The version is unchanged, so only the missing local file can have cleared the date. An
    // import therefore checks the disk as well as the record.
    EXPECT_FALSE(downloadedAt());
    // An empty list removes the record and its local copy.
    std::ofstream(local("corvane.css")) << "x";
    ASSERT_TRUE(import("{\"files\":[]}").ok());
    EXPECT_TRUE(names().empty());
    // Record and file have to go together; a file left behind would have no record through which a
    // later import could remove it.
    EXPECT_FALSE(fs::exists(local("corvane.css")));
    // Text that is not JSON changes nothing and says so.
    ASSERT_TRUE(import(list({fileEntry("g1", "corvane.css", kHashA)})).ok());
    auto bad = import("not json");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().localizedDescription(), "Read Metadata Error");
    // The record imported just before is still there, so a text that cannot be parsed is not
    // treated like an empty list.
    EXPECT_EQ(names(), (std::vector<std::string>{"corvane.css"}));
}

} // namespace
} // namespace corvane
