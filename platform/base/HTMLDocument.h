#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "base/XMLDocument.h"

namespace base {

// An HTML page parsed leniently (libxml2's HTML parser, diagnostics off, no
// network), with the same element handles and XPath as XMLDocument.
class HTMLDocument {
public:
    static Result<HTMLDocument> parse(std::string_view html);
    static Result<HTMLDocument> parseFile(const std::string& path);

    XMLElement rootElement() const { return m_doc.rootElement(); }
    XMLElement body() const;
    // The text of the body without scripts and style sheets.
    std::string bodyText() const;

    Result<std::vector<XMLElement>> nodesForXPath(std::string_view expression) const {
        return m_doc.nodesForXPath(expression);
    }
    Result<XPathValue> evaluateXPath(std::string_view expression) const { return m_doc.evaluateXPath(expression); }
    std::string htmlString() const;

private:
    explicit HTMLDocument(XMLDocument doc) : m_doc(std::move(doc)) {}
    XMLDocument m_doc;
};

} // namespace base
