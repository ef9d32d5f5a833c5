/*
 * Checks a document type that is built either from an existing root element or from raw bytes,
 * written back out as bytes and queried by XPath. Both factories return a result that has to pass
 * ok() before it is dereferenced, and the XPath queries do the same. Several cases chain the
 * steps, feeding written bytes back into the parser or reading node values from a parsed document.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/XMLDocument.h"
#include "core/services/CRXMLDocument.h"

using corvane::CRXMLDocument;

namespace {

std::string text(const base::Data& data) { return std::string(data.begin(), data.end()); }
// The view borrows the string's storage. A temporary made from a literal lives until the end of
// the full expression, which covers the initWithData call but nothing after it.
base::ByteView bytes(const std::string& s) {
    return base::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(CRXMLDocument, RootElementDocumentWritesDeclarationThenCompactRoot) {
    auto source = base::XMLDocument::withRootElement("Envelope");
    auto body = source.rootElement().addChild("Body");
    // The text and the attribute carry characters that XML reserves, so the output shows the
    // escaping: & becomes &amp;, < and > become &lt; and &gt;, and quotes inside the attribute
    // become &quot;.
    body.addChild("Value", "a & b <c>");
    body.setAttribute("id", "\"1\"");

    auto document = CRXMLDocument::initWithRootElement(source.rootElement());
    ASSERT_TRUE(document.ok());
    // The document holds a copy: later edits of the source do not show.
    source.rootElement().addChild("Late");

    EXPECT_EQ(text(document->XMLData()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Envelope><Body id=\"&quot;1&quot;\"><Value>a &amp; b &lt;c&gt;</Value></Body></Envelope>");
    document->setVersion("1.1");
    document->setCharacterEncoding("utf-8");
    // The 40 characters are the 38 of the declaration, the newline and the root's opening bracket.
    // The encoding name appears as it was set, in lower case.
    EXPECT_EQ(text(document->XMLData()).substr(0, 40), "<?xml version=\"1.1\" encoding=\"utf-8\"?>\n<");
    EXPECT_EQ(document->rootElementName(), "Envelope");

    // What it writes reads back.
    auto reread = CRXMLDocument::initWithData(document->XMLData());
    ASSERT_TRUE(reread.ok());
    auto values = reread->nodesForXPath("//Value");
    ASSERT_TRUE(values.ok());
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ(values->front().stringValue, "a & b <c>");
}

TEST(CRXMLDocument, RefusesANullOrNonElementRoot) {
    EXPECT_FALSE(CRXMLDocument::initWithRootElement(base::XMLElement()).ok());
    auto source = base::XMLDocument::parse(std::string_view("<r>text</r>"));
    ASSERT_TRUE(source.ok());
    // A text node comes back from the query in a form that initWithRootElement accepts, so the
    // compiler cannot refuse it and the factory has to at run time.
    auto textNodes = source->nodesForXPath("/r/text()");
    ASSERT_TRUE(textNodes.ok());
    ASSERT_EQ(textNodes->size(), 1u);
    EXPECT_FALSE(CRXMLDocument::initWithRootElement(textNodes->front()).ok());
}

TEST(CRXMLDocument, KeepsProcessingInstructionsBeforeTheRoot) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"s.xsl\" type=\"text/xsl\"?>\n<doc><a/></doc>";
    auto document = CRXMLDocument::initWithData(bytes(xml));
    ASSERT_TRUE(document.ok());
    // The input names no encoding, yet the output declares UTF-8. The stylesheet instruction keeps
    // its place between the declaration and the root.
    EXPECT_EQ(text(document->XMLData()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<?xml-stylesheet href=\"s.xsl\" type=\"text/xsl\"?>\n<doc><a/></doc>");
}

TEST(CRXMLDocument, RejectsBadOrDangerousInput) {
    const char* cases[] = {
        "",
        "not xml",
        "<open><unclosed></open>",
        "<?xml version=\"1.0\"?>",
        // An external entity must neither load nor leak into the tree.
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>",
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        auto document = CRXMLDocument::initWithData(bytes(xml));
        // Either outcome is accepted here: a parsed document whose r elements have no text, or an
        // error with a message to show.
        if (document.ok()) {
            auto nodes = document->nodesForXPath("/r");
            ASSERT_TRUE(nodes.ok());
            for (const auto& node : *nodes) EXPECT_EQ(node.stringValue.value_or(""), "");
        } else {
            EXPECT_FALSE(document.error().localizedDescription().empty());
        }
    }
    EXPECT_FALSE(CRXMLDocument::initWithData(bytes("")).ok());
    EXPECT_FALSE(CRXMLDocument::initWithData(bytes("<a><b></a>")).ok());
}

TEST(CRXMLDocument, XPathQueriesOverSoapReplies) {
    const std::string xml = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                            "<soap:Body><GetServiceVersionResponse xmlns=\"http://corvane.example/\">"
                            "<GetServiceVersionResult>3.4.1</GetServiceVersionResult>"
                            "</GetServiceVersionResponse><Empty/></soap:Body></soap:Envelope>";
    auto document = CRXMLDocument::initWithData(bytes(xml));
    ASSERT_TRUE(document.ok());
    // rootElementName drops the namespace prefix, while the element's own name keeps it.
    EXPECT_EQ(document->rootElementName(), "Envelope");
    EXPECT_EQ(document->rootElement().name(), "soap:Envelope");

    struct Case {
        const char* xpath;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"//*[local-name()='GetServiceVersionResult']", {"3.4.1"}},
        {"/soap:Envelope/soap:Body/*", {"3.4.1", ""}},
        {"//*[local-name()='ErrorCode']", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xpath);
        auto nodes = document->nodesForXPath(c.xpath);
        ASSERT_TRUE(nodes.ok()) << nodes.error().debugDescription();
        std::vector<std::string> values;
        for (const auto& node : *nodes) values.push_back(node.stringValue.value_or("<none>"));
        EXPECT_EQ(values, c.values);
    }
    // A malformed expression is an error, unlike a valid one that matches nothing, which succeeds
    // with an empty list.
    EXPECT_FALSE(document->nodesForXPath("//[").ok());
}

} // namespace
