#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "base/RunLoop.h"
#include "docstore/Value.h"
#include "eforms/bridge/CRBridgeXML.h"
#include "peersync/mirrors/xml/CRArincFormFillPage.h"
#include "platform/web/SharedBrowserTest.h"
#include "support/TempDir.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

// The fill page in a real headless Chromium against what a section page's
// save writes for the same values.

using namespace corvane;
namespace fs = std::filesystem;
using docstore::Value;

namespace {

const char* const kData = R"(<?xml version="1.0" encoding="UTF-8"?>
<?xml-stylesheet type="text/xsl" href="ofp.xsl"?>
<ofp xmlns="http://example.com/ofp" xmlns:f="http://example.com/fuel" version="1">
  <f:fuel unit="kg"><f:block>0</f:block></f:fuel>
  <crew><captain/></crew>
</ofp>
)";
const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<ofp xmlns="http://example.com/ofp" xmlns:f="http://example.com/fuel"><f:fuel unit="kg"><f:block/><f:taxi/></f:fuel><crew><captain/><remarks><remark/></remarks></crew></ofp>
)";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class FormFillPageInBrowser : public SharedBrowserTest {
protected:
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        m_page = CRArincFormFillPage::create(
            [] {
                auto view = s_browser->makeWebView();
                return view ? std::move(view.value()) : nullptr;
            },
            CORVANE_RESOURCES_DIR);
    }
    void TearDown() override { m_page.reset(); }

    base::Result<std::string> modify(const std::string& xml, const std::string& templateText, const Value& values) {
        std::optional<base::Result<std::string>> answer;
        m_page->modify(xml, templateText, values.toJson(), [&](base::Result<std::string> r) { answer = r; });
        base::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(30));
        return answer ? *answer : base::Result<std::string>(base::Error("test", 1, "no answer"));
    }

    testsupport::TempDir m_dir;
    std::shared_ptr<CRArincFormFillPage> m_page;
};

TEST_F(FormFillPageInBrowser, MergesValuesAsTheSectionPageSavesThem) {
    const std::string remark = "a < b & \"c\" 'd' </script><script>window.x=1</script>";
    const std::map<std::string, Value> values = {
        {"/_def_ns:ofp/f:fuel/f:block", Value(std::int64_t(12400))},
        {"/_def_ns:ofp/f:fuel/@unit", Value("lb")},
        {"/_def_ns:ofp/f:fuel/f:taxi", Value("200")},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:remarks/_def_ns:remark", Value(remark)},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:captain", Value(true)},
        {"/_def_ns:ofp/_def_ns:nowhere", Value("skipped")},
        {"/_def_ns:ofp/_def_ns:crew/_def_ns:captain[", Value("not an XPath")},
    };
    // The section page saves the texts of the same values.
    std::map<std::string, std::string> texts;
    for (const auto& [xpath, value] : values) {
        if (auto b = value.asBool(); b && value.kind() == Value::Kind::Bool) texts[xpath] = *b ? "1" : "0";
        else if (auto i = value.asInt()) texts[xpath] = std::to_string(*i);
        else texts[xpath] = *value.asString();
    }
    fs::path saved = m_dir / "ofp.xml", templateFile = m_dir / "ofp-template.xml";
    std::ofstream(saved) << kData;
    std::ofstream(templateFile) << kTemplate;
    ASSERT_TRUE(CRBridgeXML::writeXPathDataDictionary(texts, saved, templateFile).ok());

    Value::Map object(values.begin(), values.end());
    auto filled = modify(kData, kTemplate, Value(object));
    ASSERT_TRUE(filled.ok()) << filled.error().localizedDescription();

    // Both read back the same through the bridge's reader ...
    fs::path page = m_dir / "page.xml";
    std::ofstream(page) << *filled;
    for (const auto& [xpath, text] : texts) {
        SCOPED_TRACE(xpath);
        EXPECT_EQ(CRBridgeXML::readXMLElement(page, xpath), CRBridgeXML::readXMLElement(saved, xpath));
    }
    EXPECT_EQ(CRBridgeXML::readXMLValue(page, "/_def_ns:ofp/_def_ns:crew/_def_ns:remarks/_def_ns:remark"), remark);
    EXPECT_EQ(CRBridgeXML::readXMLValue(page, "/_def_ns:ofp/f:fuel/f:block"), "12400");
    // ... and are the same document, each read and written by one serialiser.
    auto pageForm = modify(*filled, "", Value(Value::Map{}));
    auto savedForm = modify(readAll(saved), "", Value(Value::Map{}));
    ASSERT_TRUE(pageForm.ok() && savedForm.ok());
    EXPECT_EQ(*pageForm, *savedForm) << *filled << "\n---\n" << readAll(saved);
    // Here even byte for byte.
    EXPECT_EQ(*filled, readAll(saved));
    EXPECT_EQ(filled->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet", 0), 0u) << *filled;
}

TEST_F(FormFillPageInBrowser, RefusesWhatIsNoXML) {
    EXPECT_FALSE(modify("<ofp><unclosed></ofp>", "", Value(Value::Map{{"/ofp", Value("x")}})).ok());
    auto same = modify("<ofp><a>1</a></ofp>", "<not xml", Value(Value::Map{{"/ofp/b", Value("x")}}));
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, "<ofp><a>1</a></ofp>\n");
}

} // namespace
