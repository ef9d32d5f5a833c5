/*
 * Wraps one XML tree for reading, querying and serialising. The constructor is private, so a new
 * instance comes from one of two factories that return a Result, and the remaining calls forward
 * to the held tree. That tree sits behind a unique_ptr, which a move leaves null, so a moved-from
 * document may be destroyed or assigned to but not queried.
 */
#include "core/services/CRXMLDocument.h"

#include "base/XMLDocument.h"

namespace corvane {

CRXMLDocument::CRXMLDocument(base::XMLDocument document)
    : m_document(std::make_unique<base::XMLDocument>(std::move(document))) {}
// Defined here, where base::XMLDocument is a complete type; the unique_ptr cannot delete the
// forward-declared class that the header sees.
CRXMLDocument::~CRXMLDocument() = default;
CRXMLDocument::CRXMLDocument(CRXMLDocument&&) noexcept = default;
CRXMLDocument& CRXMLDocument::operator=(CRXMLDocument&&) noexcept = default;

base::Result<CRXMLDocument> CRXMLDocument::initWithData(base::ByteView data) {
    auto parsed = base::XMLDocument::parse(data);
    if (!parsed) return parsed.error();
    return CRXMLDocument(std::move(parsed).value());
}

base::Result<CRXMLDocument> CRXMLDocument::initWithRootElement(const base::XMLElement& element) {
    // The null test comes first, so the kind is asked of a real node; a text node, for example, is
    // refused too.
    if (element.isNull() || element.kind() != base::XMLElement::Kind::Element) {
        return base::Error(kErrorDomain, 1, "The root of a document must be an element");
    }
    return CRXMLDocument(base::XMLDocument::withRootCopy(element));
}

void CRXMLDocument::setVersion(std::string version) { m_document->setVersion(std::move(version)); }
void CRXMLDocument::setCharacterEncoding(std::string encoding) {
    m_document->setCharacterEncoding(std::move(encoding));
}
std::string CRXMLDocument::version() const { return m_document->version(); }
std::string CRXMLDocument::characterEncoding() const { return m_document->characterEncoding(); }

base::Data CRXMLDocument::XMLData() const { return m_document->xmlData(false); }

base::XMLElement CRXMLDocument::rootElement() const { return m_document->rootElement(); }

std::string CRXMLDocument::rootElementName() const {
    const base::XMLElement root = m_document->rootElement();
    // A document without a root answers an empty name.
    return root ? root.localName() : std::string();
}

base::Result<std::vector<CRXMLDocument::Node>> CRXMLDocument::nodesForXPath(const std::string& xpath) const {
    auto found = m_document->nodesForXPath(xpath);
    if (!found) return found.error();
    std::vector<Node> nodes;
    nodes.reserve(found->size());
    for (const auto& element : *found) {
        Node node;
        // Matches of any other kind keep an empty name and carry just their string value.
        if (element.kind() == base::XMLElement::Kind::Element) node.name = element.localName();
        node.stringValue = element.stringValue();
        nodes.push_back(std::move(node));
    }
    return nodes;
}

} // namespace corvane
