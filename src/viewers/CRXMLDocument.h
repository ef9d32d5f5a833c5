#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"

namespace corvane {

// A parsed XML document with XPath queries, for server replies (SOAP faults,
// the status document). Parsing never loads external DTDs or entities and
// never touches the network.
class CRXMLDocument {
public:
    // One node found by an XPath query.
    struct Node {
        std::string name;                       // local name, empty for text nodes
        std::optional<std::string> stringValue; // text content
    };

    ~CRXMLDocument();
    CRXMLDocument(CRXMLDocument&&) noexcept;
    CRXMLDocument& operator=(CRXMLDocument&&) noexcept;

    // The parsed document, or the parse error when the bytes are not well-formed XML.
    static base::Result<CRXMLDocument> initWithData(base::ByteView data);

    // The root element's local name.
    std::string rootElementName() const;
    // Matching nodes in document order; an error only when the expression cannot be evaluated.
    base::Result<std::vector<Node>> nodesForXPath(const std::string& xpath) const;

private:
    struct Impl;
    explicit CRXMLDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace corvane
