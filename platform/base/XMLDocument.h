#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "base/XMLElement.h"
#include "base/XPathValue.h"

struct _xmlDoc;

namespace base {

// An XML document tree (libxml2). Parsing never loads a DTD, never expands an
// external entity and never touches the network; internal entities stay
// within libxml2's amplification limits; text nodes holding only white space
// between elements are dropped. The document owns every node; XMLElement
// handles stay valid while it lives.
class XMLDocument {
public:
    static constexpr const char* kErrorDomain = "NSXMLParserErrorDomain";

    static Result<XMLDocument> parse(std::string_view text);
    static Result<XMLDocument> parse(ByteView data);
    static Result<XMLDocument> parseFile(const std::string& path);
    // A new document whose root is a new element of that name.
    static XMLDocument withRootElement(std::string_view qualifiedName);
    // A new document whose root is a deep copy of `element`.
    static XMLDocument withRootCopy(const XMLElement& element);

    ~XMLDocument();
    XMLDocument(XMLDocument&&) noexcept;
    XMLDocument& operator=(XMLDocument&&) noexcept;

    XMLElement rootElement() const;
    // Replaces the root by a deep copy of `element`; answers the new root.
    XMLElement setRootCopy(const XMLElement& element);

    // The XML declaration's values (defaults "1.0" and "UTF-8"). The bytes
    // written are UTF-8 whatever encoding name is declared.
    const std::string& version() const { return m_version; }
    void setVersion(std::string version) { m_version = std::move(version); }
    const std::string& characterEncoding() const { return m_encoding; }
    void setCharacterEncoding(std::string encoding) { m_encoding = std::move(encoding); }

    // The processing instructions before the root, each as "<?target data?>".
    std::vector<std::string> headerEntries() const;
    // Replaces them; false (and unchanged) when an entry is not a processing
    // instruction or its target is "xml".
    bool setHeaderEntries(const std::vector<std::string>& entries);
    // The href of the "xml-stylesheet" instruction, and setting it (adding the
    // instruction with type "text/xsl" when there is none).
    std::optional<std::string> xsltHref() const;
    void setXsltHref(std::string_view href);

    // The root's default namespace; every declaration of the document,
    // prefix ("" for a default) -> URI, the first declaration of a prefix winning.
    std::optional<std::string> defaultNamespace() const;
    XMLNamespaces allNamespaces() const;

    // XPath 1.0 over the whole document; the root's prefixes are bound and its
    // default namespace as "_def_ns", then the given ones. An expression that
    // cannot be evaluated is an error; no match is an empty list.
    Result<std::vector<XMLElement>> nodesForXPath(std::string_view expression,
                                                  const XMLNamespaces& namespaces = {}) const;
    Result<XPathValue> evaluateXPath(std::string_view expression, const XMLNamespaces& namespaces = {}) const;

    // The declaration line, a line feed, the header entries (each followed by
    // a line feed), then the root, unindented unless `pretty`; no final line feed.
    std::string xmlString(bool pretty = false) const;
    Data xmlData(bool pretty = false) const;

    _xmlDoc* nativeDocument() const { return m_doc.get(); }

private:
    struct DocDeleter {
        void operator()(_xmlDoc* doc) const;
    };
    explicit XMLDocument(_xmlDoc* doc);
    friend class HTMLDocument;

    std::unique_ptr<_xmlDoc, DocDeleter> m_doc;
    std::string m_version = "1.0";
    std::string m_encoding = "UTF-8";
};

} // namespace base
