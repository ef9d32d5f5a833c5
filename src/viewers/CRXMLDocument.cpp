/*
 * Wraps a libxml2 tree behind a class whose users never see libxml2 types. Bytes are parsed once
 * into a tree that Impl owns, and each query then builds its own XPath context on that tree. Query
 * results are copied into plain strings, so they stay valid after the document is gone.
 */
#include "viewers/CRXMLDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace corvane {

namespace {
constexpr const char* kXMLErrorDomain = "CRXMLDocument";
}

struct CRXMLDocument::Impl {
    xmlDocPtr doc = nullptr;
    ~Impl() {
        if (doc) xmlFreeDoc(doc);
    }
};

CRXMLDocument::CRXMLDocument(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr can delete Impl only where that type
// is complete.
CRXMLDocument::~CRXMLDocument() = default;
CRXMLDocument::CRXMLDocument(CRXMLDocument&&) noexcept = default;
CRXMLDocument& CRXMLDocument::operator=(CRXMLDocument&&) noexcept = default;

base::Result<CRXMLDocument> CRXMLDocument::initWithData(base::ByteView data) {
    if (data.empty()) return base::Error(kXMLErrorDomain, 1, "Empty document");
    // No entity substitution, no DTD loading, no network: replies come from outside.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                                  nullptr, nullptr, options);
    // A tree without a root element counts as a failure too, and it has to be freed here because
    // no Impl owns it yet.
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        const xmlError* e = xmlGetLastError();
        return base::Error(kXMLErrorDomain, e ? e->code : 1, "The data is not well-formed XML",
                           e && e->message ? e->message : "");
    }
    auto impl = std::make_unique<Impl>();
    impl->doc = doc;
    return CRXMLDocument(std::move(impl));
}

std::string CRXMLDocument::rootElementName() const {
    xmlNodePtr root = xmlDocGetRootElement(m_impl->doc);
    return root && root->name ? reinterpret_cast<const char*>(root->name) : "";
}

base::Result<std::vector<CRXMLDocument::Node>> CRXMLDocument::nodesForXPath(const std::string& xpath) const {
    xmlXPathContextPtr ctx = xmlXPathNewContext(m_impl->doc);
    if (!ctx) return base::Error(kXMLErrorDomain, 2, "No XPath context");
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx);
    if (!result) {
        xmlXPathFreeContext(ctx);
        return base::Error(kXMLErrorDomain, 3, "The XPath expression cannot be evaluated", xpath);
    }
    std::vector<Node> nodes;
    // An expression such as count(//a) evaluates to a number, not to nodes, and so gives an empty
    // list rather than an error. The node set itself can be null when nothing matched.
    if (result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = result->nodesetval->nodeTab[i];
            Node node;
            if (n->type == XML_ELEMENT_NODE && n->name) node.name = reinterpret_cast<const char*>(n->name);
            // For an element this is the text of all its descendants joined: <a>x<b>y</b></a>
            // gives "xy". libxml2 hands over a copy that must be released with xmlFree.
            if (xmlChar* text = xmlNodeGetContent(n)) {
                node.stringValue = reinterpret_cast<const char*>(text);
                xmlFree(text);
            }
            nodes.push_back(std::move(node));
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return nodes;
}

} // namespace corvane
