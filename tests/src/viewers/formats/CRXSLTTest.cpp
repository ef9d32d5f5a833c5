/*
 * Runs stylesheets against a package folder to check which files a transform may read. The fixture
 * writes an input document and, next to the package, a foreign sheet; transform() stores the given
 * main sheet and runs it, and the tests look at the result and the output file. Small helpers
 * build the sheets from strings. A listener thread on the loopback address counts connections, so
 * a fetch over the network shows up as a number above zero.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/TempDir.h"
#include "viewers/formats/CRXSLT.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// A listener on 127.0.0.1 that counts the connections made to it (and
// closes each at once, so that a client that did connect does not wait).
class LoopbackListener {
public:
    // Binding with port 0 lets the system choose a free port, which getsockname then reports. On a
    // failed step the constructor returns with m_port still 0 and no thread, so a user has to
    // check port() first.
    LoopbackListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                // The wait is limited to 20 ms so that the loop sees m_stop soon even when nobody
                // connects.
                if (::poll(&p, 1, 20) <= 0) continue;
                int client = ::accept(m_fd, nullptr, nullptr);
                if (client >= 0) {
                    ++m_connections;
                    ::close(client);
                }
            }
        });
    }
    // The thread is joined before the socket is closed, so it never polls a descriptor that is
    // gone. After a failed constructor there is no thread to join.
    ~LoopbackListener() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }
    int connections() const { return m_connections; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// References go in topLevel and come out ahead of the templates, because XSLT requires xsl:import
// before the other children of the stylesheet.
std::string sheet(const std::string& topLevel, const std::string& templates = {}) {
    return R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)" + topLevel + templates +
           "</xsl:stylesheet>";
}
// Calls a template named part that it does not define, so a sheet using it depends on the file it
// includes or imports.
const std::string kMain = R"(<xsl:template match="/"><out><xsl:call-template name="part"/></out></xsl:template>)";
std::string part(const std::string& text) { return sheet(R"(<xsl:template name="part">)" + text + "</xsl:template>"); }

class StyleSheetLoads : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package / "parts");
        fs::create_directories(outside);
        testsupport::writeFile(package / "input.xml", "<doc/>");
        testsupport::writeFile(outside / "foreign.xsl", part("FOREIGN"));
    }
    // Overwrites main.xsl at each call but does not clear the output file, so a test that expects
    // no output must start without one. With folder left empty, the sheet's own folder is the
    // limit.
    base::Result<void> transform(const std::string& mainSheet, const std::string& folder = {}) {
        testsupport::writeFile(package / "main.xsl", mainSheet);
        return CRXSLT((package / "input.xml").string(), (package / "main.xsl").string(), target.string(), folder)
            .transform();
    }
    testsupport::TempDir dir;
    const fs::path package = dir.path() / "package";
    const fs::path outside = dir.path() / "elsewhere";
    const fs::path target = dir.path() / "out.html";
    LoopbackListener listener;
};

} // namespace

TEST_F(StyleSheetLoads, OnlyFilesOfTheSheetsOwnFolderAreLoaded) {
    // Without a port the listener hears nothing, and the zero count at the end would say nothing.
    ASSERT_NE(listener.port(), 0);
    const std::string http = listener.url("/part.xsl");
    // The link's own path lies inside the package; its target does not.
    fs::create_symlink(outside / "foreign.xsl", package / "parts" / "link.xsl");
    // One level down, a part of the package that reaches out.
    testsupport::writeFile(package / "parts" / "nested-http.xsl", sheet(R"(<xsl:include href=")" + http + R"("/>)"));
    // From package/parts, two steps up reach the temporary folder, where elsewhere/foreign.xsl is
    // the foreign sheet.
    testsupport::writeFile(package / "parts" / "nested-outside.xsl",
                           sheet(R"(<xsl:import href="../../elsewhere/foreign.xsl"/>)"));
    // Parts of the package whose entities name a local file or the network.
    const std::string entityPart = R"(<!DOCTYPE xsl:stylesheet [<!ENTITY host SYSTEM "%s">]>)" + part("&host;");
    // Puts the system id in place of the two characters %s, so the entity the part uses as its
    // text points at that file or address.
    auto withEntity = [&](const std::string& systemId) {
        std::string text = entityPart;
        text.replace(text.find("%s"), 2, systemId);
        return text;
    };
    testsupport::writeFile(package / "parts" / "entity-file.xsl", withEntity("file:///etc/hostname"));
    testsupport::writeFile(package / "parts" / "entity-http.xsl", withEntity(listener.url("/entity")));
    testsupport::writeFile(package / "parts" / "dtd-http.xsl",
                           R"(<!DOCTYPE xsl:stylesheet SYSTEM ")" + listener.url("/sheet.dtd") + R"(">)" + part("DTD"));

    struct Case {
        std::string name;
        std::string reference;
    };
    const std::vector<Case> cases = {
        {"include over http", R"(<xsl:include href=")" + http + R"("/>)"},
        {"import over http", R"(<xsl:import href=")" + http + R"("/>)"},
        {"include by absolute path", R"(<xsl:include href=")" + (outside / "foreign.xsl").string() + R"("/>)"},
        {"include by file URL", R"(<xsl:include href="file://)" + (outside / "foreign.xsl").string() + R"("/>)"},
        {"include by relative path", R"(<xsl:include href="../elsewhere/foreign.xsl"/>)"},
        {"include of a link out of the folder", R"(<xsl:include href="parts/link.xsl"/>)"},
        {"included part including over http", R"(<xsl:include href="parts/nested-http.xsl"/>)"},
        {"imported part importing from outside", R"(<xsl:import href="parts/nested-outside.xsl"/>)"},
        {"included part with a file entity", R"(<xsl:include href="parts/entity-file.xsl"/>)"},
        {"included part with a network entity", R"(<xsl:include href="parts/entity-http.xsl"/>)"},
    };
    // The output is checked after each case, which works because none of them may write it; the
    // one transform that succeeds comes after the loop.
    for (const auto& c : cases) {
        auto result = transform(sheet(c.reference, kMain));
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_FALSE(result.error().failureReason().empty()) << c.name;
        EXPECT_FALSE(fs::exists(target)) << c.name;
    }
    // A part that names an external DTD is read without it.
    EXPECT_TRUE(transform(sheet(R"(<xsl:include href="parts/dtd-http.xsl"/>)", kMain)).ok());
    // Covers the successful transform too: the address of its DTD was not contacted either.
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(StyleSheetLoads, PartsInsideThePackageStillWork) {
    testsupport::writeFile(package / "parts" / "common.xsl", part("COMMON"));
    testsupport::writeFile(package / "parts" / "base.xsl",
                           sheet(R"(<xsl:template match="/"><base/></xsl:template>)"
                                 R"(<xsl:template name="greeting">BASE</xsl:template>)"));
    const std::string main =
        sheet(R"(<xsl:import href="parts/base.xsl"/><xsl:include href="parts/common.xsl"/>)",
              R"(<xsl:template match="/"><out><xsl:call-template name="part"/><xsl:call-template name="greeting"/>)"
              R"(</out></xsl:template>)");
    // Both sheets have a template for the root. The importing one takes precedence in XSLT, so the
    // output holds both texts and not just the imported sheet's base element.
    auto result = transform(main);
    ASSERT_TRUE(result.ok()) << result.error().failureReason();
    const std::string written = testsupport::readFile(target);
    EXPECT_NE(written.find("COMMON"), std::string::npos) << written;
    EXPECT_NE(written.find("BASE"), std::string::npos) << written;

    // A package's sheet in a folder of its own may use the package's other
    // files when the package is named as the folder; by default it may not.
    fs::create_directories(package / "styles");
    testsupport::writeFile(package / "styles" / "sheet.xsl",
                           sheet(R"(<xsl:include href="../parts/common.xsl"/>)", kMain));
    auto inPackage = CRXSLT((package / "input.xml").string(), (package / "styles" / "sheet.xsl").string(),
                            target.string(), package.string())
                         .transform();
    EXPECT_TRUE(inPackage.ok()) << inPackage.error().failureReason();
    // The transform before this wrote the file; without removing it the last check would find the
    // old output.
    fs::remove(target);
    auto ownFolder =
        CRXSLT((package / "input.xml").string(), (package / "styles" / "sheet.xsl").string(), target.string())
            .transform();
    EXPECT_FALSE(ownFolder.ok());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(StyleSheetLoads, DocumentReadsTheFilesOfThePackageAndNoOthers) {
    testsupport::writeFile(package / "ofp.xml", R"(<OFP flight="XY1000"/>)");
    testsupport::writeFile(outside / "foreign.xml", R"(<OFP flight="FOREIGN"/>)");
    // Builds a sheet that outputs the flight attribute of the document at href, so the value in
    // the output shows which file was read.
    auto reading = [](const std::string& href) {
        return sheet(R"(<xsl:template match="/"><out><xsl:value-of select="document(')" + href +
                     R"(')/OFP/@flight"/></out></xsl:template>)");
    };
    auto inside = transform(reading("ofp.xml"));
    ASSERT_TRUE(inside.ok()) << inside.error().failureReason();
    EXPECT_NE(testsupport::readFile(target).find("XY1000"), std::string::npos);
    fs::remove(target);
    // The same foreign file by absolute path, relative path and file URL; each has to fail the
    // whole transform, not just give an empty value.
    for (const auto& href : {(outside / "foreign.xml").string(), std::string("../elsewhere/foreign.xml"),
                             "file://" + (outside / "foreign.xml").string()}) {
        auto result = transform(reading(href));
        EXPECT_FALSE(result.ok()) << href;
        EXPECT_FALSE(fs::exists(target)) << href;
    }
}
