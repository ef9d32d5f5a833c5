#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "base/XMLElement.h"

namespace base {
class XMLDocument;
}

namespace corvane {

// An XML document with XPath queries, for server replies (SOAP faults, the
// status document) and for the request envelopes built from a root element.
// Parsing never loads external DTDs or entities and never touches the network.
class CRXMLDocument {
public:
    // One node found by an XPath query.
    struct Node {
        std::string name;                       // local name, empty for text nodes
        std::optional<std::string> stringValue; // text content
    };

    static constexpr const char* kErrorDomain = "CRXMLDocument";

    ~CRXMLDocument();
    CRXMLDocument(CRXMLDocument&&) noexcept;
    CRXMLDocument& operator=(CRXMLDocument&&) noexcept;

    // The parsed document, or the parse error when the bytes are not well-formed XML.
    static base::Result<CRXMLDocument> initWithData(base::ByteView data);
    // A new document whose root is a copy of `element` (an error for a null element).
    static base::Result<CRXMLDocument> initWithRootElement(const base::XMLElement& element);

    // The XML declaration's values; "1.0" and "UTF-8" unless set.
    void setVersion(std::string version);
    void setCharacterEncoding(std::string encoding);
    std::string version() const;
    std::string characterEncoding() const;

    // The declaration line with the version and encoding, a line feed, any
    // further processing instructions (each followed by a line feed), then the
    // root element without added whitespace; UTF-8.
    base::Data XMLData() const;

    base::XMLElement rootElement() const;
    // The root element's local name.
    std::string rootElementName() const;
    // Matching nodes in document order; an error only when the expression
    // cannot be evaluated. The root's default namespace is bound as "_def_ns".
    base::Result<std::vector<Node>> nodesForXPath(const std::string& xpath) const;

private:
    explicit CRXMLDocument(base::XMLDocument document);
    std::unique_ptr<base::XMLDocument> m_document;
};

} // namespace corvane
