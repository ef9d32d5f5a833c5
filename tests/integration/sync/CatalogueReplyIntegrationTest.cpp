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

// A server without a catalogue for this user answers a nil result, named
// after the function asked: that is an error, and the stored catalogue stays
// (stored, the empty answer would read as a library with no documents).
TEST_F(CatalogueReply, ANilResultIsAnErrorAndKeepsTheStoredCatalogue) {
    const std::string good =
        "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><GetMenuXml_ConnIDResponse>"
        "<GetMenuXml_ConnIDResult><Menu><Categories><Category ID='c1' Name='Documents' Note='i:nil=\"true\"'/>"
        "</Categories></Menu></GetMenuXml_ConnIDResult></GetMenuXml_ConnIDResponse></s:Body></s:Envelope>";
    // A nil marker inside the catalogue itself is content, not the answer.
    ASSERT_FALSE(load(good));
    const std::string stored = prefs->paths().corvaneMenuXMLFilePath();
    ASSERT_EQ(readText(stored), good);

    const auto nil = [](const std::string& function) {
        return "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><" + function +
               "Response xmlns=\"http://corvane.example.com/\"><" + function +
               "Result i:nil=\"true\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"/></" + function +
               "Response></s:Body></s:Envelope>";
    };
    for (const std::string function :
         {"GetMenuXml_ConnID", "GetMenuXml_ConnID_OAuth", "GetMenuXml_ConnID_Tenant", "GetMenuXml"}) {
        SCOPED_TRACE(function);
        auto error = load(nil(function));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -1);
        EXPECT_EQ(error->failureReason(), "Synchronization Error");
        EXPECT_EQ(readText(stored), good);
    }
}

} // namespace
} // namespace corvane
