/*
 * Covers the XML layer from both ends: reading text into a tree, querying, editing and writing it
 * back, streaming it as events, reading loose HTML, and producing XML piece by piece. Many tests
 * close the circle by parsing what was just written, so reader and writer check each other.
 * Failures are expected as error results with a domain, code or line. The tests share only the
 * constant report text and two small helpers, and each builds its own documents and parsers.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/HTMLDocument.h"
#include "base/XMLDocument.h"
#include "base/XMLStreamParser.h"
#include "base/XMLWriter.h"
#include "support/TempDir.h"

using base::HTMLDocument;
using base::XMLDocument;
using base::XMLElement;
using base::XMLStreamParser;
using base::XMLWriter;
using base::XPathValue;

namespace {

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. Meant for input that must parse; tests of bad input call parse directly.
XMLDocument parsed(const std::string& text) {
    auto r = XMLDocument::parse(text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debugDescription());
    return std::move(r).value();
}

std::vector<std::string> names(const std::vector<XMLElement>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name());
    return out;
}

// The details matter to several tests: a default namespace that makes plain XPath names miss,
// attributes out of alphabetical order, uneven spaces around "Ann Smith", an escaped ampersand,
// and an empty element with a prefixed attribute.
const char* kReport = R"(<?xml version="1.0" encoding="UTF-8"?>
<?xml-stylesheet type="text/xsl" href="view.xsl"?>
<Report xmlns="urn:test:report" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" id="r1" z="last" a="first">
  <Crew>
    <Pilot rank="CPT">  Ann   Smith </Pilot>
    <Pilot rank="FO">Bob &amp; Co</Pilot>
  </Crew>
  <Fuel xsi:nil="true"/>
  <Leg><From>FRA</From><To>JFK</To></Leg>
</Report>)";

} // namespace

TEST(XMLDocumentTest, ReadsTreeNamesAttributesAndText) {
    const auto doc = parsed(kReport);
    const auto root = doc.rootElement();
    EXPECT_EQ(root.name(), "Report");
    EXPECT_EQ(root.namespaceURI(), "urn:test:report");
    // A default namespace gives the element a URI but no prefix.
    EXPECT_FALSE(root.prefix());
    // Attribute order as written, not sorted.
    const std::vector<std::pair<std::string, std::string>> attrs = {{"id", "r1"}, {"z", "last"}, {"a", "first"}};
    EXPECT_EQ(root.attributes(), attrs);
    // White space between elements is gone; mixed text stays.
    EXPECT_EQ(names(root.children()), (std::vector<std::string>{"Crew", "Fuel", "Leg"}));
    EXPECT_EQ(root.childCount(), 3u);
    const auto crew = root.firstChildElement("Crew");
    ASSERT_TRUE(crew);
    EXPECT_EQ(crew.children()[0].stringValue(), "  Ann   Smith ");
    EXPECT_EQ(crew.children()[1].stringValue(), "Bob & Co");
    EXPECT_EQ(crew.nextSibling().name(), "Fuel");
    EXPECT_EQ(crew.nextSibling().attribute("xsi:nil"), "true");
    // The string value of an element joins the text of all its descendants, here FRA and JFK, with
    // nothing in between.
    EXPECT_EQ(crew.nextSibling().nextSibling().stringValue(), "FRAJFK");
    // Walking past the last sibling gives a null element that can still be asked whether it is
    // null.
    EXPECT_TRUE(crew.nextSibling().nextSibling().nextSibling().isNull());
    EXPECT_EQ(crew.parent(), root);
    EXPECT_EQ(doc.defaultNamespace(), "urn:test:report");
    // The default namespace is listed under the empty prefix.
    const base::XMLNamespaces all = {{"", "urn:test:report"}, {"xsi", "http://www.w3.org/2001/XMLSchema-instance"}};
    EXPECT_EQ(doc.allNamespaces(), all);
}

TEST(XMLDocumentTest, BrokenInputGivesErrorsWithPosition) {
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"", 0},
        {"not xml", 1},
        {"<a><b></a>", 1},
        {"<a>\n<b x='1' x='2'/></a>", 2},
        {"<a>&undefined;</a>", 1},
        {"<a></a><b/>", 1},
        {"<?xml version=\"1.0\"?>", 1},
        {"<a>\x01</a>", 1},
        {"<a>\xC3</a>", 1},
        {"<a", 1},
    };
    for (const auto& c : cases) {
        auto r = XMLDocument::parse(std::string(c.text));
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().domain(), XMLDocument::kErrorDomain);
        if (c.line > 0) {
            EXPECT_EQ(r.error().userInfo("line"), std::to_string(c.line)) << c.text;
        }
    }
    EXPECT_FALSE(XMLDocument::parseFile("/no/such/file.xml").ok());
}

TEST(XMLDocumentTest, NestingPastTheParsersLimitIsAnError) {
    auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i) xml += "<a>";
        for (int i = 0; i < depth; ++i) xml += "</a>";
        return xml;
    };
    // 300 lies just past the limit and 200 below it still parses. The depth of 100000 shows that
    // extreme nesting also ends in an error and not in an exhausted stack.
    for (int depth : {300, 100000}) {
        auto r = XMLDocument::parse(nested(depth));
        ASSERT_FALSE(r.ok()) << depth;
        EXPECT_EQ(r.error().domain(), XMLDocument::kErrorDomain);
    }
    auto shallow = XMLDocument::parse(nested(200));
    ASSERT_TRUE(shallow.ok());
    // One match per level proves that the tree was kept whole and not cut at some depth.
    EXPECT_EQ(shallow->nodesForXPath("//a")->size(), 200u);
}

TEST(XMLDocumentTest, ADocumentInAnotherEncodingIsWrittenAsUtf8) {
    // E9 is é in ISO-8859-1. Once the output is UTF-8, the declaration must say so too: with the
    // old name kept, a reader would take the two bytes of é for two characters.
    for (const char* source : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
                               "<?xml version=\"1.0\" encoding=\"UTF-7\"?><a>cafe</a>"}) {
        auto doc = XMLDocument::parse(std::string(source));
        ASSERT_TRUE(doc.ok()) << source;
        const std::string written = doc->xmlString();
        // A result of 0 from rfind with position 0 means that the text starts with the
        // declaration.
        EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << written;
        auto again = XMLDocument::parse(written);
        ASSERT_TRUE(again.ok()) << written;
        EXPECT_EQ(again->rootElement().stringValue(), doc->rootElement().stringValue());
    }
    // A document already in UTF-8 keeps the spelling of its own declaration.
    EXPECT_EQ(parsed("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>").characterEncoding(), "utf-8");
}

TEST(XMLDocumentTest, ExternalEntitiesAreRefusedAndExpansionIsBounded) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "secret.txt", "TOP-SECRET");
    const std::string file = (dir / "secret.txt").string();
    // The external entity comes as a file URL, as a bare path, as a parameter entity used inside
    // the DTD, and as a network address. The parse must fail for each of them, not merely leave
    // the entity empty.
    const std::string attacks[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + file + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + file + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + file + "\"> %p;]><r/>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><r>&x;</r>",
    };
    for (const auto& text : attacks) {
        auto r = XMLDocument::parse(text);
        ASSERT_FALSE(r.ok()) << text;
        // The error text must not quote the file's content either.
        EXPECT_EQ(r.error().debugDescription().find("TOP-SECRET"), std::string::npos);
    }
    // Declaring an external entity without using it is harmless.
    EXPECT_TRUE(XMLDocument::parse("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + file + "\">]><r/>").ok());

    // Each level repeats the one before ten times, so lol9 stands for 10^9 copies of "lol", about
    // 3 GB of text from a very short document. The parser has to give up before expanding that.
    std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    for (int i = 2; i <= 9; ++i) {
        const std::string prev = "&lol" + std::to_string(i - 1) + ";";
        std::string body;
        for (int k = 0; k < 10; ++k) body += prev;
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + body + "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    EXPECT_FALSE(XMLDocument::parse(laughs).ok());

    // Internal entities still expand.
    const auto doc = parsed("<!DOCTYPE r [<!ENTITY co \"Corp &amp; Co\">]><r a=\"&co;\">&co;</r>");
    EXPECT_EQ(doc.rootElement().stringValue(), "Corp & Co");
    EXPECT_EQ(doc.rootElement().attribute("a"), "Corp & Co");
}

TEST(XMLDocumentTest, XPathWithFunctionsAndDefaultNamespace) {
    const auto doc = parsed(kReport);
    struct Case {
        const char* expression;
        std::vector<std::string> values;
    };
    // In XPath 1.0 a name without prefix matches only elements in no namespace, so "//Pilot" finds
    // nothing and _def_ns has to stand for the document's default namespace. A list holding one
    // empty string means one node without text, while an empty list means no node; neither is an
    // error. The translate call maps to upper case because XPath 1.0 has no function for it.
    const Case cases[] = {
        {"//_def_ns:Pilot", {"  Ann   Smith ", "Bob & Co"}},
        {"/_def_ns:Report/_def_ns:Leg/_def_ns:To", {"JFK"}},
        {"//*[local-name()='Pilot'][@rank='FO']", {"Bob & Co"}},
        {"//_def_ns:Pilot[normalize-space(.)='Ann Smith']/@rank", {"CPT"}},
        {"//_def_ns:Pilot[contains(translate(., 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'), 'SMITH')]",
         {"  Ann   Smith "}},
        {"//_def_ns:Fuel[@xsi:nil='true']", {""}},
        {"//Pilot", {}},
        {"//_def_ns:Nothing", {}},
    };
    for (const auto& c : cases) {
        auto nodes = doc.nodesForXPath(c.expression);
        ASSERT_TRUE(nodes.ok()) << c.expression;
        std::vector<std::string> values;
        for (const auto& n : *nodes) values.push_back(n.stringValue());
        EXPECT_EQ(values, c.values) << c.expression;
    }
    // Relative to an element, and with prefixes of the caller's choosing.
    const auto leg = doc.rootElement().firstChildElement("Leg");
    // The path starts at the Leg element, so no leading slashes are needed.
    EXPECT_EQ(leg.nodesForXPath("_def_ns:From")->at(0).stringValue(), "FRA");
    // Prefixes in an expression are bound by URI, so r works although the document never declares
    // it.
    EXPECT_EQ(doc.nodesForXPath("//r:Leg/r:From", {{"r", "urn:test:report"}})->size(), 1u);

    auto count = doc.evaluateXPath("count(//_def_ns:Pilot)");
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count->type, XPathValue::Type::Number);
    EXPECT_EQ(count->number, 2);
    EXPECT_EQ(doc.evaluateXPath("boolean(//_def_ns:Fuel)")->boolean, true);
    // The function takes the string value of the first Pilot and also folds the inner run of
    // spaces.
    EXPECT_EQ(doc.evaluateXPath("normalize-space(//_def_ns:Pilot[1])")->string, "Ann Smith");

    // A broken step, an undeclared prefix, an unclosed call, an unclosed quote and an empty
    // expression must each give an error, unlike a valid path that matches nothing.
    for (const char* bad : {"//[", "unknown:Pilot", "count(", "//a[@b='c]", ""}) {
        EXPECT_FALSE(doc.nodesForXPath(bad).ok()) << bad;
    }
    EXPECT_FALSE(doc.nodesForXPath("count(//*)").ok()); // not a node set
}

TEST(XMLDocumentTest, BuildsAndSerialisesASoapEnvelope) {
    // The root is named with a prefix that is not declared yet. It resolves once addNamespace
    // brings in "soap" below, as the URI check shows.
    auto doc = XMLDocument::withRootElement("soap:Envelope");
    auto root = doc.rootElement();
    root.addNamespace("xsi", "http://www.w3.org/2001/XMLSchema-instance");
    root.addNamespace("xsd", "http://www.w3.org/2001/XMLSchema");
    root.addNamespace("soap", "http://schemas.xmlsoap.org/soap/envelope/");
    // The empty prefix declares the default namespace.
    root.addNamespace("", "urn:contract/");
    EXPECT_EQ(root.prefix(), "soap");
    EXPECT_EQ(root.namespaceURI(), "http://schemas.xmlsoap.org/soap/envelope/");
    auto body = root.addChild("soap:Body");
    // The child finds the URI of its prefix through the declaration on its parent.
    EXPECT_EQ(body.namespaceURI(), "http://schemas.xmlsoap.org/soap/envelope/");
    auto function = body.addChild("GetUpdates");
    // Text is passed in plain and escaped only on writing; callers that escape it first would get
    // it escaped twice.
    function.addChild("userName", "a<b>&c");
    function.addChild("isTesting", "false");
    const auto device = parsed("<device><name>iPad</name></device>");
    // The source document is a temporary separate from this one, so the element goes in as a copy.
    function.addChild("xml").addChildCopy(device.rootElement());

    // The exact text fixes three things: namespaces appear in the order they were added, the
    // declaration is followed by a line break, and the body gets no added white space.
    EXPECT_EQ(doc.xmlString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns=\"urn:contract/\"><soap:Body><GetUpdates><userName>a&lt;b&gt;&amp;c</userName>"
              "<isTesting>false</isTesting><xml><device><name>iPad</name></device></xml></GetUpdates></soap:Body>"
              "</soap:Envelope>");
    doc.setCharacterEncoding("utf-8");
    const auto reread = parsed(doc.xmlString());
    EXPECT_EQ(reread.nodesForXPath("//_def_ns:userName")->at(0).stringValue(), "a<b>&c");
    // The copied device had no namespace of its own. It was written without an xmlns, so on
    // reading back it falls under the envelope's default one.
    EXPECT_EQ(reread.nodesForXPath("//_def_ns:xml/_def_ns:device/_def_ns:name")->size(), 1u);
}

TEST(XMLDocumentTest, HeaderEntriesAndStylesheet) {
    auto doc = parsed(kReport);
    // The XML declaration is not among the entries.
    EXPECT_EQ(doc.headerEntries(), (std::vector<std::string>{"<?xml-stylesheet type=\"text/xsl\" href=\"view.xsl\"?>"}));
    EXPECT_EQ(doc.xsltHref(), "view.xsl");
    doc.setXsltHref("other \"x\".xsl");
    // The value comes back in its escaped form, because XML does not resolve entities inside a
    // processing instruction. Comparing it with the string passed in would fail for names with
    // quotes.
    EXPECT_EQ(doc.xsltHref(), "other &quot;x&quot;.xsl");
    const std::string text = doc.xmlString();
    EXPECT_EQ(text.substr(0, text.find("<Report")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<?xml-stylesheet type=\"text/xsl\" href=\"other &quot;x&quot;.xsl\"?>\n");
    EXPECT_NE(text.back(), '\n');

    // Only processing instructions other than the XML declaration are accepted. A refused call
    // leaves the single existing entry in place.
    EXPECT_FALSE(doc.setHeaderEntries({"<?xml version=\"1.0\"?>"}));
    EXPECT_FALSE(doc.setHeaderEntries({"<!-- c -->"}));
    EXPECT_EQ(doc.headerEntries().size(), 1u);
    // A successful call replaces the whole list, so xsltHref now answers from the new stylesheet
    // entry.
    ASSERT_TRUE(doc.setHeaderEntries({"<?app one?>", "<?xml-stylesheet href=\"b.xsl\"?>"}));
    EXPECT_EQ(doc.headerEntries(), (std::vector<std::string>{"<?app one?>", "<?xml-stylesheet href=\"b.xsl\"?>"}));
    EXPECT_EQ(doc.xsltHref(), "b.xsl");

    auto plain = XMLDocument::withRootElement("r");
    EXPECT_FALSE(plain.xsltHref());
    // Without a stylesheet entry to change, the call adds one ahead of the root.
    plain.setXsltHref("s.xsl");
    EXPECT_EQ(plain.xmlString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\n<r/>");
}

TEST(XMLDocumentTest, EditsAttributesAndContent) {
    auto doc = parsed(kReport);
    auto fuel = doc.nodesForXPath("//_def_ns:Fuel")->at(0);
    // Replacing xsi:nil as a form writer does: remove, then add anew.
    EXPECT_TRUE(fuel.removeAttribute("xsi:nil"));
    // False says that there was nothing left to remove.
    EXPECT_FALSE(fuel.removeAttribute("xsi:nil"));
    fuel.addAttribute("xsi:nil", "false");
    fuel.setStringValue("12.5 & <more>");
    // The fragment carries no xmlns declarations, since those sit on the root and are already in
    // scope here.
    EXPECT_EQ(fuel.xmlString(), "<Fuel xsi:nil=\"false\">12.5 &amp; &lt;more&gt;</Fuel>");

    auto root = doc.rootElement();
    EXPECT_FALSE(root.addAttribute("id", "other")); // the first stays
    EXPECT_EQ(root.attribute("id"), "r1");
    // Unlike addAttribute, this overwrites. An existing attribute keeps its place in the order,
    // and a new one goes to the end.
    root.setAttribute("z", "changed");
    root.setAttribute("new", "v\"q");
    const std::vector<std::pair<std::string, std::string>> attrs = {
        {"id", "r1"}, {"z", "changed"}, {"a", "first"}, {"new", "v\"q"}};
    EXPECT_EQ(root.attributes(), attrs);

    auto crew = root.firstChildElement("Crew");
    crew.removeFromParent();
    // Removal also clears the handle, so it no longer refers to the detached element.
    EXPECT_TRUE(crew.isNull());
    EXPECT_EQ(names(root.children()), (std::vector<std::string>{"Fuel", "Leg"}));
    EXPECT_TRUE(doc.nodesForXPath("//_def_ns:Pilot")->empty());
}

TEST(XMLDocumentTest, DeepCopiesOutliveTheirSource) {
    // Declared outside the block so that the copy is still used after its source has been
    // destroyed.
    std::optional<XMLDocument> copy;
    {
        const auto source = parsed(kReport);
        const auto leg = source.nodesForXPath("//_def_ns:Leg")->at(0);
        copy = XMLDocument::withRootCopy(source.rootElement());
        // Copying the root a second time must replace the first copy; if it were added beside it,
        // the query below would count four pilots instead of two.
        copy->setRootCopy(source.rootElement());
        auto target = XMLDocument::withRootElement("Holder");
        target.rootElement().addChildCopy(leg);
        // Holder has no namespace, so the copy brings along the default one that it inherited from
        // the report's root. The unused xsi declaration stays behind.
        EXPECT_EQ(target.rootElement().xmlString(),
                  "<Holder><Leg xmlns=\"urn:test:report\"><From>FRA</From><To>JFK</To></Leg></Holder>");
    }
    EXPECT_EQ(copy->nodesForXPath("//_def_ns:Pilot")->size(), 2u);
    EXPECT_EQ(copy->rootElement().attribute("z"), "last");
}

TEST(XMLDocumentTest, PrettyPrinting) {
    const auto doc = parsed("<a><b>x</b><c/></a>");
    EXPECT_EQ(doc.rootElement().xmlString(false), "<a><b>x</b><c/></a>");
    // Each level is indented by two spaces, but an element holding only text stays on one line, as
    // added white space would change its content.
    EXPECT_EQ(doc.rootElement().xmlString(true), "<a>\n  <b>x</b>\n  <c/>\n</a>");
    // Characters outside ASCII are written as they are, not as numeric references.
    EXPECT_EQ(parsed("<a t=\"ä\">ü</a>").rootElement().xmlString(), "<a t=\"ä\">ü</a>");
}

TEST(XMLStreamParserTest, ReportsEventsInOrderWhateverTheChunking) {
    const std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY e \"E\">]><c xmlns:p=\"urn:p\" v=\"1 &amp; 2\">"
        "<p:item p:id=\"7\" name=\"x\">a&lt;b<![CDATA[<raw>]]></p:item>&e;<empty/></c>";
    // Feeds the text in pieces of the given size and joins all events into one string. A parser
    // may deliver one run of text in several calls, so only the joined log can be compared between
    // sizes.
    auto run = [&](std::size_t chunk) {
        std::string log;
        XMLStreamParser parser;
        parser.onStartElement = [&](std::string_view name, const std::vector<base::XMLStreamAttribute>& attrs) {
            log += "<" + std::string(name);
            for (const auto& a : attrs) log += " " + std::string(a.name) + "=" + std::string(a.value);
            log += ">";
        };
        parser.onEndElement = [&](std::string_view name) { log += "</" + std::string(name) + ">"; };
        parser.onCharacters = [&](std::string_view t) { log += t; };
        for (std::size_t i = 0; i < text.size(); i += chunk) {
            // The last piece may be shorter than chunk, hence the min.
            EXPECT_TRUE(parser.feed(base::byteView(text).subspan(i, std::min(chunk, text.size() - i))).ok());
        }
        EXPECT_TRUE(parser.finish().ok());
        return log;
    };
    // Values arrive decoded, CDATA and the entity e arrive as plain characters, and the empty
    // element still gives a start and an end.
    const std::string expected =
        "<c xmlns:p=urn:p v=1 & 2><p:item p:id=7 name=x>a<b<raw></p:item>E<empty></empty></c>";
    // Namespace declarations are not attributes in SAX2.
    const std::string expectedWithoutNs = "<c v=1 & 2><p:item p:id=7 name=x>a<b<raw></p:item>E<empty></empty></c>";
    // The whole text at once, then pieces of 7 bytes and of 1, which cut through tags, references
    // and the CDATA marker.
    for (std::size_t chunk : {text.size(), std::size_t(7), std::size_t(1)}) {
        const std::string log = run(chunk);
        EXPECT_TRUE(log == expected || log == expectedWithoutNs) << chunk << ": " << log;
    }
}

// libxml2 refuses a single piece of over 10,000,000 bytes; a document that
// size in memory is read whole all the same, by feed() and by parseData(),
// and its errors are still found.
TEST(XMLStreamParserTest, ADocumentOverTenMegabytesInOnePieceIsRead) {
    std::string big = "<list>";
    std::size_t items = 0;
    while (big.size() < 11u * 1000 * 1000) {
        big += "<item id=\"" + std::to_string(items++) + "\">some text of the item</item>";
    }
    const std::string whole = big + "</list>";
    // The fault sits at the very end: the last item is never closed, so finding it takes reading
    // past the first ten million bytes.
    const std::string broken = big + "<item></list>";
    struct Case {
        const std::string* text;
        bool viaParseData;
        bool ok;
    };
    for (const Case& c : {Case{&whole, false, true}, Case{&whole, true, true}, Case{&broken, true, false}}) {
        XMLStreamParser parser;
        std::size_t seen = 0;
        parser.onStartElement = [&](std::string_view name, const std::vector<base::XMLStreamAttribute>&) {
            // Adds 1 for each item; the enclosing list element does not count.
            seen += name == "item";
        };
        const auto bytes = base::byteView(*c.text);
        auto result = c.viaParseData ? parser.parseData(bytes) : parser.feed(bytes);
        // feed cannot know that the input is over, so finish has to follow it, while parseData
        // takes the complete document. finish is skipped after a failure to keep the first error
        // for the message.
        if (!c.viaParseData && result.ok()) result = parser.finish();
        EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? std::string() : result.error().debugDescription());
        if (c.ok) {
            // Equal counts prove that no element was lost or reported twice where the input was
            // split.
            EXPECT_EQ(seen, items);
        }
    }
}

TEST(XMLStreamParserTest, StopsEarlyWhenACallbackAborts) {
    testsupport::TempDir dir;
    std::string big = "<list>";
    for (int i = 0; i < 50000; ++i) big += "<item n=\"" + std::to_string(i) + "\"/>";
    big += "</list>";
    testsupport::writeFile(dir / "big.xml", big);

    XMLStreamParser parser;
    int seen = 0;
    parser.onStartElement = [&](std::string_view name, const std::vector<base::XMLStreamAttribute>& attrs) {
        // The name is tested first because list has no attributes, and at(0) would throw for it.
        if (name == "item" && attrs.at(0).value == "10") {
            parser.abortParsing();
        }
        // Still runs for the element that aborts, since abortParsing returns to the callback. That
        // is why item 10 is in the count.
        ++seen;
    };
    const auto result = parser.parseFile((dir / "big.xml").string());
    ASSERT_FALSE(result.ok());
    // An abort has its own code, so callers can tell a deliberate stop from a broken document.
    EXPECT_EQ(result.error().code(), XMLStreamParser::kAbortedError);
    EXPECT_TRUE(parser.wasAborted());
    EXPECT_EQ(seen, 12); // list and items 0 to 10, nothing after the abort
    // After an abort the parser takes no further input.
    EXPECT_FALSE(parser.feed(base::byteView("<more/>")).ok());
}

TEST(XMLStreamParserTest, ReportsTheFirstErrorOnce) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "secret.txt", "TOP-SECRET");
    const std::string xxe = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt").string() + "\">]><r>&x;</r>";
    // The unclosed "<a>" and the empty text are not wrong until the input ends, so their error can
    // come only from finish. A mismatched tag can already fail in feed.
    for (const std::string& text : {std::string("<a><b></a>"), std::string("<a>"), xxe, std::string("")}) {
        XMLStreamParser parser;
        int errors = 0;
        std::string characters;
        parser.onError = [&](const base::Error&) { ++errors; };
        parser.onCharacters = [&](std::string_view t) { characters += t; };
        auto fed = parser.feed(base::byteView(text));
        auto finished = parser.finish();
        EXPECT_FALSE(fed.ok() && finished.ok()) << text;
        // finish after a failed feed must not call onError again, or a caller would handle one
        // broken document twice.
        EXPECT_EQ(errors, 1) << text;
        EXPECT_EQ(characters.find("TOP-SECRET"), std::string::npos);
    }

    testsupport::writeFile(dir / "good.xml", "<a><b/></a>");
    testsupport::writeFile(dir / "bad.xml", "<a>\n<b></a>");
    EXPECT_TRUE(XMLStreamParser::checkWellFormed((dir / "good.xml").string()).ok());
    const auto bad = XMLStreamParser::checkWellFormed((dir / "bad.xml").string());
    ASSERT_FALSE(bad.ok());
    // The closing tag that does not match stands after the line break.
    EXPECT_EQ(bad.error().userInfo("line"), "2");
    EXPECT_FALSE(XMLStreamParser::checkWellFormed((dir / "missing.xml").string()).ok());
}

TEST(HTMLDocumentTest, ParsesSloppyPagesQuietly) {
    // The page leaves p and b open and has an unquoted attribute. The text inside title, style and
    // script must stay out of bodyText, and the script's "<b>" must not become an element.
    const auto doc = HTMLDocument::parse(
        "<html><head><title>T</title><style>p{}</style></head><body><p class=x>Grüße <b>bold<p>next"
        "<script>var a = '<b>';</script><a href='/doc.pdf'>Link</a></body>");
    ASSERT_TRUE(doc.ok());
    // Paragraphs are joined without a separator, so "bold" and "next" run together.
    EXPECT_EQ(doc->bodyText(), "Grüße boldnextLink");
    const auto links = doc->nodesForXPath("//a[contains(@href, '.pdf')]");
    ASSERT_TRUE(links.ok());
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->at(0).attribute("href"), "/doc.pdf");
    // The second p closes the first one implicitly, which gives two paragraphs.
    EXPECT_EQ(doc->nodesForXPath("//p")->size(), 2u);

    // E4 is ä in ISO-8859-1; the encoding named in the meta element has to be applied for the
    // UTF-8 result.
    const auto latin = HTMLDocument::parse("<html><head><meta charset=\"iso-8859-1\"></head><body>\xE4</body></html>");
    ASSERT_TRUE(latin.ok());
    EXPECT_EQ(latin->bodyText(), "ä");
    EXPECT_FALSE(HTMLDocument::parse("").ok());
}

TEST(XMLWriterTest, EscapesAndNests) {
    XMLWriter w;
    w.writeDeclaration();
    w.startElement("Corvane");
    w.startElement("Synchronization");
    // The line break must be written as a reference, because a reader turns a raw one inside an
    // attribute into a space. The value read back below shows that it survives.
    w.writeAttribute("userName", "a\"b'<&>\n");
    w.writeAttribute("empty", "");
    w.startElement("LogEntry");
    w.writeAttribute("type", "DocDownload");
    // The control character 01 is not allowed in XML 1.0 even as a reference, so it is dropped,
    // while the tab stays.
    w.writeElement("fileName", "R&D <draft>.pdf\x01\t");
    w.startElement("empty");
    w.endElement();
    // Only the inner empty element was ended by hand; finish closes the three elements still open.
    const std::string text = w.finish();
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Corvane><Synchronization userName=\"a&quot;b&apos;&lt;&amp;&gt;&#10;\" empty=\"\">"
              "<LogEntry type=\"DocDownload\"><fileName>R&amp;D &lt;draft&gt;.pdf\t</fileName><empty/></LogEntry>"
              "</Synchronization></Corvane>");
    const auto doc = parsed(text);
    EXPECT_EQ(doc.nodesForXPath("//Synchronization")->at(0).attribute("userName"), "a\"b'<&>\n");
    EXPECT_EQ(doc.nodesForXPath("//fileName")->at(0).stringValue(), "R&D <draft>.pdf\t");
    // Attributes after content would be misplaced, so they are dropped.
    XMLWriter late;
    late.startElement("a");
    late.writeText("t");
    late.writeAttribute("x", "1");
    EXPECT_EQ(late.finish(), "<a>t</a>");
}

TEST(XMLWriterTest, InvalidUtf8AndNonCharactersStillGiveAWellFormedDocument) {
    // Where written is null, only a well-formed result is required, since the number of
    // replacement characters is left open. EF BF BD is U+FFFD, the replacement for broken bytes.
    // U+FFFE and U+FFFF are valid UTF-8 but not allowed in XML, so they vanish and "nonc" remains.
    // The split literals keep the "c" from being read as part of the hex escape before it.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"User\xff", "User\xEF\xBF\xBD"},
        {"a\xc3", "a\xEF\xBF\xBD"},
        {"\xed\xa0\x80x", nullptr},  // an encoded surrogate
        {"\xc0\xafslash", nullptr},    // an overlong "/"
        {"no\xEF\xBF\xBE" "n\xEF\xBF\xBF" "c", "nonc"},
        {"caf\xC3\xA9 \xE2\x9C\x88", "caf\xC3\xA9 \xE2\x9C\x88"},
    };
    for (const auto& c : cases) {
        XMLWriter w;
        w.startElement("r");
        // Attributes and text are both tried with the same input, and both must clean it alike.
        w.writeAttribute("a", c.text);
        w.writeText(c.text);
        const std::string text = w.finish();
        auto doc = XMLDocument::parse(text);
        ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error().debugDescription();
        const auto root = doc->nodesForXPath("/r")->at(0);
        if (c.written) {
            EXPECT_EQ(root.stringValue(), c.written);
            EXPECT_EQ(root.attribute("a"), c.written);
        }
    }
}
