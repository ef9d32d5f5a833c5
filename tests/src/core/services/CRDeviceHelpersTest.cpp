/*
 * Checks the free space text, the hardware address with the identifiers hashed from it, and the
 * copying of bundled web files into a page's folder. A temporary folder stands in for the system's
 * list of network interfaces, so the choice among them can be tested on any machine. The
 * identifier test uses the real machine and compares against hashes it computes itself.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/services/CRContainerPaths.h"
#include "core/services/CRDeviceHelpers.h"
#include "core/services/CRResourceHelper.h"
#include "core/services/CRSystemHelper.h"
#include "sec/Digest.h"
#include "support/TempDir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

TEST(CRSystemHelperTest, FreeSpaceInWholeMebibytes) {
    // Divided by 1048576 and rounded down: 1572864000 gives 1500, and one byte short of a mebibyte
    // gives 0. An unknown size reads as "0" too, so the text does not tell a full disk from a
    // failed query.
    EXPECT_EQ(CRSystemHelper::mebibytesText(1572864000ULL), "1500");
    EXPECT_EQ(CRSystemHelper::mebibytesText(1048575ULL), "0");
    EXPECT_EQ(CRSystemHelper::mebibytesText(std::nullopt), "0");
    testsupport::TempDir dir;
    std::string text = CRSystemHelper::getFreeDiskspace(CRContainerPaths(dir.str()));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

TEST(CRDeviceHelpersTest, HardwareAddressOfThePrimaryInterface) {
    testsupport::TempDir net;
    auto iface = [&](const std::string& name, const std::string& address, const std::string& type = "1") {
        testsupport::writeFile(net / name / "address", address + "\n");
        testsupport::writeFile(net / name / "type", type + "\n");
    };
    EXPECT_FALSE(CRDeviceHelpers::macaddress(net.str()).has_value());
    iface("lo", "00:00:00:00:00:00", "772");
    // This address is well formed, so it is the type that rules the interface out.
    iface("docker0", "02:42:ac:11:00:02", "772");
    EXPECT_FALSE(CRDeviceHelpers::macaddress(net.str()).has_value());
    iface("wlp2s0", "a4:5e:60:0f:12:ab");
    // An all-zero address and one with letters outside hexadecimal are both passed over, which
    // leaves wlp2s0. The answer is upper case and without the newline of the file.
    iface("eth1", "00:00:00:00:00:00");
    iface("bad", "zz:5e:60:0f:12:ab");
    EXPECT_EQ(CRDeviceHelpers::macaddress(net.str()), "A4:5E:60:0F:12:AB");
    // Once en0 has a usable address it is taken ahead of wlp2s0, although that one was there
    // first.
    iface("en0", "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(CRDeviceHelpers::macaddress(net.str()), "0A:0B:0C:0D:0E:0F");
    EXPECT_FALSE(CRDeviceHelpers::macaddress((net / "missing").string()).has_value());
}

TEST(CRDeviceHelpersTest, IdentifiersDeriveFromAddressAndBundle) {
    // A machine may have no usable address. The identifiers are then hashes of the empty text, or
    // of the bundle identifier alone, and the comparison still holds.
    std::string address = CRDeviceHelpers::MACAddress().value_or("");
    EXPECT_EQ(CRDeviceHelpers::uniqueGlobalDeviceIdentifier(), sec::md5Hex(address));
    const std::string bundle = CORVANE_RESOURCES_DIR;
    EXPECT_EQ(CRDeviceHelpers::uniqueDeviceIdentifier(bundle),
              sec::md5Hex(address + CRDeviceHelpers::bundleIdentifier(bundle)));
    EXPECT_EQ(CRDeviceHelpers::uniqueDeviceIdentifier(bundle).size(), 32u);
}

class CRResourceHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writeFile(m_dir / "bundle" / "corvane.js", "js v2");
        testsupport::writeFile(m_dir / "bundle" / "Web" / "a.html", "a");
        testsupport::writeFile(m_dir / "bundle" / "Web" / "sub" / "b.css", "b");
        fs::create_directories(page());
    }
    fs::path page() const { return m_dir / "page"; }
    testsupport::TempDir m_dir;
    // Built from m_dir and so declared after it; the first path is the container and the second
    // the bundle.
    const CRContainerPaths m_paths{(m_dir / "container").string(), (m_dir / "bundle").string()};
};

TEST_F(CRResourceHelperTest, CopiesReplaceWhatIsThere) {
    testsupport::writeFile(page() / "corvane.js", "js v1");
    EXPECT_TRUE(CRResourceHelper::copyCorvaneJSToFolder(m_paths, page().string()));
    EXPECT_EQ(testsupport::readFile(page() / "corvane.js"), "js v2");
    EXPECT_FALSE(CRResourceHelper::copyCorvaneJSHandlerToFolder(m_paths, page().string()));
    // The path would reach the bundle's own corvane.js, yet it is refused because a resource name
    // must not contain folders.
    EXPECT_FALSE(CRResourceHelper::copyResourceOfTypeToFolder(m_paths, "../bundle/corvane", "js", page().string()));

    testsupport::writeFile(page() / "sub" / "old.css", "old");
    // The contents of Web go straight into the page folder, not into a Web folder there. An
    // existing "sub" is replaced as a whole and not merged, so old.css disappears.
    EXPECT_TRUE(CRResourceHelper::copyResourceFolderToFolder(m_paths, "Web", page().string()));
    EXPECT_EQ(testsupport::readFile(page() / "a.html"), "a");
    EXPECT_EQ(testsupport::readFile(page() / "sub" / "b.css"), "b");
    EXPECT_FALSE(fs::exists(page() / "sub" / "old.css"));
    EXPECT_FALSE(CRResourceHelper::copyResourceFolderToFolder(m_paths, "NoSuchFolder", page().string()));
}

TEST_F(CRResourceHelperTest, StyleSheetIsWrittenFromTheThemes) {
    const std::string css = "body.day{color:#000}";
    // An empty style sheet is a failure, so a page is not left with a blank file by mistake.
    // Writing over an existing sheet succeeds, and a missing target folder fails.
    EXPECT_FALSE(CRResourceHelper::generateCorvaneCSSInFolder(page().string(), ""));
    EXPECT_TRUE(CRResourceHelper::generateCorvaneCSSInFolder(page().string(), css));
    EXPECT_TRUE(CRResourceHelper::generateCorvaneCSSInFolder(page().string(), css));
    EXPECT_EQ(testsupport::readFile(page() / "corvane.css"), css);
    EXPECT_FALSE(CRResourceHelper::generateCorvaneCSSInFolder((m_dir / "no" / "folder").string(), css));
}

} // namespace
} // namespace corvane
