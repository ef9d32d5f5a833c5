#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "integration/server/ServerIntegrationSupport.h"
#include "sync/engine/CRMenuXMLUpdate.h"

namespace corvane {
namespace {

class CatalogueReply : public testing::ServerFixture {
protected:
    const std::string kPath = "/CorvaneService/CorvaneService-CorvaneServiceDomainService.svc/soap";

    static std::string readText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Loads the catalogue from a scripted reply; answers the load's error.
    std::optional<base::Error> load(const std::string& body) {
        server->clearScripts();
        server->scriptReply("POST", kPath, testing::reply(200, body));
        return CRMenuXMLUpdate(prefs->get(), prefs->endpoint(), prefs->paths()).updateMenuXMLSynchronously();
    }
};

// The stored catalogue is replaced only by a reply that parses whole: the
// check the connection makes of every reply is the one the catalogue relies
// on, and a reply it cannot read leaves the stored one as it was.
TEST_F(CatalogueReply, OnlyAReplyThatParsesWholeReplacesTheStoredOne) {
    const std::string good =
        "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><GetMenuXml_ConnIDResponse>"
        "<GetMenuXml_ConnIDResult><Menu><Categories><Category ID='c1' Name='Documents'/></Categories></Menu>"
        "</GetMenuXml_ConnIDResult></GetMenuXml_ConnIDResponse></s:Body></s:Envelope>";
    ASSERT_FALSE(load(good));
    const std::string stored = prefs->paths().corvaneMenuXMLFilePath();
    ASSERT_EQ(readText(stored), good);

    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<n>";
    for (int i = 0; i < 300; ++i) deep += "</n>";
    struct Case {
        const char* what;
        std::string body;
    };
    const std::vector<Case> refused = {
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"not XML", "<html>proxy login"},
        {"nested past the parser's limit", deep},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(load(c.body));
        EXPECT_EQ(readText(stored), good);
    }

    // A changed reply that parses whole is stored.
    std::string changed = good;
    changed.replace(changed.find("c1"), 2, "c2");
    EXPECT_FALSE(load(changed));
    EXPECT_EQ(readText(stored), changed);
}

} // namespace
} // namespace corvane
