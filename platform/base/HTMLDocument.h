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

    // Whether the parser read the page to its end. It stops at a nesting
    // deeper than it takes (256 levels) and leaves out the rest of the page,
    // which a reader that must show all of it refuses.
    bool isComplete() const { return m_complete; }

    // The page written back as HTML that a browser reads into exactly the
    // elements and attributes of this tree, whatever the page held: every
    // text is escaped (that of style sheets too, so that none ends early or
    // opens markup), attribute values are quoted, names that a browser would
    // read otherwise are left out, and so are comments, processing
    // instructions and scripts. For showing a page without its scripts; a
    // repeated attribute keeps its first value, as a browser does.
    std::string inertMarkup() const;

private:
    explicit HTMLDocument(XMLDocument doc, bool complete) : m_doc(std::move(doc)), m_complete(complete) {}
    XMLDocument m_doc;
    bool m_complete = true;
};

// The text made fit to stand inside a double-quoted attribute value (or as
// the text of an element): "&", '"', "<" and ">" as character references.
std::string htmlAttributeEscaped(std::string_view text);

} // namespace base
