#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/UUID.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRTemporaryNames.h"
#include "eforms/editor/CRERPPackage.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

// ERP packages: what a package holds, packages that reach outside their
// folder, and a pack killed half-way.

using namespace corvane;
namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(ERPPackage, PacksTheFormsFolderAndUnpacksItWhole) {
    testsupport::TempDir dir;
    putFile(dir / "form" / "template.xml", "<Report/>");
    putFile(dir / "form" / "attachments" / "photo.jpg", std::string(1000, '\x7f'));
    putFile(dir / "form" / ".template.xml.tmp", "half-written");
    // The transfer area is made by the first package that goes into it.
    fs::path erp = dir / "Transfer" / "Fuel report.erp";
    ASSERT_TRUE(CRERPPackage::pack(dir / "form", erp));
    EXPECT_EQ(fs::status(erp).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(erp.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    putFile(dir / "Extracted" / "Fuel report" / "stale.txt", "old");
    ASSERT_TRUE(CRERPPackage::unpack(erp, dir / "Extracted" / "Fuel report"));
    fs::path out = dir / "Extracted" / "Fuel report";
    EXPECT_EQ(contentOf(out / "template.xml"), "<Report/>");
    EXPECT_EQ(contentOf(out / "attachments" / "photo.jpg"), std::string(1000, '\x7f'));
    EXPECT_FALSE(fs::exists(out / "stale.txt"));
    EXPECT_FALSE(fs::exists(out / ".template.xml.tmp"));
    // Nothing but the package's folder is left in Extracted.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Extracted"), fs::directory_iterator()), 1);

    EXPECT_FALSE(CRERPPackage::pack(dir / "Transfer", dir / "no-form.erp")) << "no template.xml";
}

TEST(ERPPackage, APackageReachingOutsideItsFolderIsRefusedAndNothingIsLost) {
    testsupport::TempDir dir;
    putFile(dir / "Extracted" / "F" / "template.xml", "<kept/>");
    const std::vector<std::pair<const char*, std::vector<archive::ArchiveEntry>>> packages = {
        {"dot-dot entry", {{"template.xml", "<a/>"}, {"../../escaped.txt", "x"}}},
        {"absolute entry", {{"template.xml", "<a/>"}, {"/tmp/absolute-erp.txt", "x"}}},
        {"symlink", {{"template.xml", "<a/>"}, {"link", "/etc/passwd", true}}},
        {"no template", {{"other.xml", "<a/>"}}},
        {"not a zip", {}},
    };
    for (const auto& [what, entries] : packages) {
        SCOPED_TRACE(what);
        fs::path erp = dir / "hostile.erp";
        if (entries.empty())
            putFile(erp, "PK\x03\x04 not really");
        else
            ASSERT_TRUE(archive::writeArchive(erp, entries));
        EXPECT_FALSE(CRERPPackage::unpack(erp, dir / "Extracted" / "F"));
        EXPECT_EQ(contentOf(dir / "Extracted" / "F" / "template.xml"), "<kept/>");
        EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
        EXPECT_FALSE(fs::exists("/tmp/absolute-erp.txt"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Extracted"), fs::directory_iterator()), 1);
    }
}

TEST(ERPPackage, FileNamesForDisplayNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"Fuel report", "Fuel report"},
        {"../../etc/passwd", "etcpasswd"},
        {"", "Unknown eform"},
        {"..", "Unknown eform"},
        {"a\\b/c", "abc"},
        {" .hidden ", "hidden"},
        {"line\nbreak", "linebreak"},
    };
    for (auto [display, file] : rows) EXPECT_EQ(CRERPPackage::fileNameForDisplayName(display), file) << display;
}

TEST(ERPPackage, APackKilledHalfWayLeavesTheOldPackageOrTheNewOne) {
    testsupport::TempDir dir;
    // Big enough that a pack takes a while.
    std::string noise;
    std::uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 4 * 1024 * 1024; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        noise += static_cast<char>(state);
    }
    putFile(dir / "form" / "template.xml", "<old/>");
    putFile(dir / "form" / "scan.bin", noise);
    fs::path erp = dir / "form.erp";
    ASSERT_TRUE(CRERPPackage::pack(dir / "form", erp));
    putFile(dir / "form" / "template.xml", "<new/>");
    for (int delayMs : {1, 5, 10, 20, 40}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) (void)CRERPPackage::pack(dir / "form", erp);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The next start's sweep leaves nothing of the pack beside the package.
        CRTemporaryNames::sweep(dir.path());
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() == "form" || entry.path().filename() == "form.erp" ||
                        entry.path().filename() == "check")
                << entry.path();
        fs::remove_all(dir / "check");
        ASSERT_TRUE(CRERPPackage::unpack(erp, dir / "check")) << "torn after " << delayMs << " ms";
        std::string xml = contentOf(dir / "check" / "template.xml");
        EXPECT_TRUE(xml == "<old/>" || xml == "<new/>") << xml;
        EXPECT_EQ(fs::file_size(dir / "check" / "scan.bin"), noise.size());
    }
}

// An unpack over a form killed at point after point: the form is always
// there whole, the old one or the new one, and the next start's sweep
// leaves nothing of the unpack behind.
TEST(ERPPackage, AnUnpackKilledAtAnyPointLeavesTheOldFormOrTheNewOne) {
    testsupport::TempDir dir;
    std::string noise(6 * 1024 * 1024, '\0');
    std::uint64_t state = 88172645463325252ull;
    for (auto& c : noise) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
    }
    for (const char* which : {"old", "new"}) {
        putFile(dir / which / "template.xml", std::string("<") + which + "/>");
        putFile(dir / which / "scan.bin", noise);
        ASSERT_TRUE(CRERPPackage::pack(dir / which, dir / (std::string(which) + ".erp")));
    }
    const fs::path forms = dir / "forms";
    ASSERT_TRUE(CRERPPackage::unpack(dir / "old.erp", forms / "form"));
    for (int delayMs : {1, 3, 6, 10, 15, 20, 30, 45, 60, 80}) {
        SCOPED_TRACE(delayMs);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                (void)CRERPPackage::unpack(dir / "new.erp", forms / "form");
                (void)CRERPPackage::unpack(dir / "old.erp", forms / "form");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        CRTemporaryNames::sweep(dir.path());
        CRERPPackage::recoverInterruptedReplacements(forms);
        const std::string xml = contentOf(forms / "form" / "template.xml");
        EXPECT_TRUE(xml == "<old/>" || xml == "<new/>") << xml;
        ASSERT_TRUE(fs::exists(forms / "form" / "scan.bin"));
        EXPECT_EQ(fs::file_size(forms / "form" / "scan.bin"), noise.size());
        EXPECT_EQ(std::distance(fs::directory_iterator(forms), fs::directory_iterator()), 1);
    }
}

// What a kill between the two renames of a file system without the
// exchange leaves: the form moved aside and no replacement. It goes back;
// where its replacement did arrive, the one aside goes.
TEST(ERPPackage, AFormMovedAsideByAKillBetweenTheRenamesIsPutBack) {
    testsupport::TempDir dir;
    const fs::path forms = dir / "forms";
    const std::string tag = base::UUID::random().uuidString();
    putFile(forms / (".form.old-" + tag) / "template.xml", "<old/>");
    putFile(forms / (".other.old-" + tag) / "template.xml", "<old/>");
    putFile(forms / "other" / "template.xml", "<new/>");
    putFile(forms / ".form.old-not-a-tag" / "template.xml", "<kept/>");
    CRERPPackage::recoverInterruptedReplacements(forms);
    EXPECT_EQ(contentOf(forms / "form" / "template.xml"), "<old/>");
    EXPECT_EQ(contentOf(forms / "other" / "template.xml"), "<new/>");
    EXPECT_FALSE(fs::exists(forms / (".form.old-" + tag)));
    EXPECT_FALSE(fs::exists(forms / (".other.old-" + tag)));
    EXPECT_TRUE(fs::exists(forms / ".form.old-not-a-tag"));
}

// A save of a transfer file's form killed at point after point of its
// packing (the archive being written under its staged name, the packing name
// closed, the move to the package's name): after the next start's sweep the
// transfer area holds no hidden leftover, every package that reached its
// name is whole, the crew's file of that name is untouched and the form's
// folder is as it was.
TEST(ERPPackage, ASaveIntoTheTransferAreaKilledAtAnyPointLosesNothing) {
    testsupport::TempDir dir;
    const CRContainerPaths paths((dir.path() / "container").string());
    const fs::path area = paths.applicationDocumentsFolderPath();
    const fs::path form = area / "Extracted" / "Fuel report";
    std::string noise(6 * 1024 * 1024, '\0');
    std::uint64_t state = 88172645463325252ull;
    for (auto& c : noise) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
    }
    putFile(form / "template.xml", "<Report filled=\"yes\"/>");
    putFile(form / "scan.bin", noise);
    putFile(area / "Fuel report.erp", "the crew's own file");

    // How long one save takes here, so that the kills fall across all of it.
    const auto started = std::chrono::steady_clock::now();
    const auto timed = CRERPPackage::packIntoArea(form, dir / "timing", "Fuel report");
    ASSERT_TRUE(timed) << timed.error().localizedDescription();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    fs::remove_all(dir / "timing");

    // Every tenth of the way, and closer together near its end, where the
    // renames come one after another.
    std::vector<int> percents;
    for (int percent = 0; percent < 80; percent += 10) percents.push_back(percent);
    for (int percent = 80; percent <= 120; percent += 2) percents.push_back(percent);
    for (int percent : percents) {
        const auto delay = took * percent / 100;
        SCOPED_TRACE(delay.count());
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)CRERPPackage::packIntoArea(form, area, "Fuel report");
            ::_exit(0);
        }
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        CRTemporaryNames::sweepContainer(paths);
        for (const auto& entry : fs::directory_iterator(area)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".")) << name;
            if (name == "Extracted" || name == "Fuel report.erp") continue;
            EXPECT_TRUE(name.starts_with("Fuel report (") && name.ends_with(").erp")) << name;
            fs::remove_all(dir / "check");
            ASSERT_TRUE(CRERPPackage::unpack(entry.path(), dir / "check")) << name << " is torn";
            EXPECT_EQ(contentOf(dir / "check" / "template.xml"), "<Report filled=\"yes\"/>");
            EXPECT_EQ(fs::file_size(dir / "check" / "scan.bin"), noise.size());
            fs::remove(entry.path());
        }
        EXPECT_EQ(contentOf(area / "Fuel report.erp"), "the crew's own file");
        EXPECT_EQ(contentOf(form / "template.xml"), "<Report filled=\"yes\"/>");
        EXPECT_EQ(contentOf(form / "scan.bin"), noise);
        EXPECT_EQ(std::distance(fs::directory_iterator(form), fs::directory_iterator()), 2);
    }
    // And after all those kills a save runs through.
    const auto saved = CRERPPackage::packIntoArea(form, area, "Fuel report");
    ASSERT_TRUE(saved) << saved.error().localizedDescription();
    EXPECT_EQ(saved.value().parent_path(), area);
    fs::remove_all(dir / "check");
    ASSERT_TRUE(CRERPPackage::unpack(saved.value(), dir / "check"));
    EXPECT_EQ(contentOf(dir / "check" / "template.xml"), "<Report filled=\"yes\"/>");
}
