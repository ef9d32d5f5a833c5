#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"

struct _xmlNode;

namespace base {

struct XPathValue;

// Namespace prefixes for XPath queries: prefix -> URI.
using XMLNamespaces = std::map<std::string, std::string>;

// A lightweight handle on a node of an XMLDocument or HTMLDocument: usually
// an element, but XPath may also answer attribute, text or other nodes. The
// handle is valid while its document lives and the node is in it; copying
// it copies the handle, not the node. A default-made handle is null.
class XMLElement {
public:
    enum class Kind { Element, Attribute, Text, CData, Comment, ProcessingInstruction, Document, Other };

    XMLElement() = default;
    explicit XMLElement(_xmlNode* node) : m_node(node) {}

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    Kind kind() const;
    _xmlNode* nativeNode() const { return m_node; }

    // "prefix:local" as written; the local name; the namespace the name is in.
    std::string name() const;
    std::string localName() const;
    std::optional<std::string> prefix() const;
    std::optional<std::string> namespaceURI() const;

    // The text of the node and all below it (entities of the document expanded).
    std::string stringValue() const;
    // Replaces the content with one text node (attributes: the value). The
    // text is stored as it is and escaped when written.
    void setStringValue(std::string_view text);

    // Attributes in document order, by qualified name ("xsi:nil").
    std::vector<std::pair<std::string, std::string>> attributes() const;
    std::optional<std::string> attribute(std::string_view qualifiedName) const;
    // Replaces the value of an existing attribute in place, else appends one.
    void setAttribute(std::string_view qualifiedName, std::string_view value);
    // Appends an attribute unless one of that name exists: the first one stays.
    bool addAttribute(std::string_view qualifiedName, std::string_view value);
    bool removeAttribute(std::string_view qualifiedName);

    // Declarations on this element: prefix ("" for the default) -> URI.
    XMLNamespaces namespaceDeclarations() const;
    // Declares a namespace here; an element or attribute of this element
    // named with that prefix moves into it.
    void addNamespace(std::string_view prefix, std::string_view uri);

    // Element children in order; all children of any kind; counting any kind.
    std::vector<XMLElement> children() const;
    std::vector<XMLElement> childNodes() const;
    std::size_t childCount() const;
    std::vector<XMLElement> elementsForName(std::string_view qualifiedName) const;
    XMLElement firstChildElement(std::string_view qualifiedName) const;
    XMLElement parent() const;
    XMLElement nextSibling() const; // the next element sibling
    XMLElement previousSibling() const;

    // A new element child (a "prefix:name" is put in that namespace when it is
    // declared in scope), with an optional text content.
    XMLElement addChild(std::string_view qualifiedName, std::optional<std::string_view> text = std::nullopt);
    // A deep copy of `node` (from any document) appended as the last child.
    XMLElement addChildCopy(const XMLElement& node);
    // Removes the node from its document and frees it; all handles on it and
    // on nodes below it become invalid.
    void removeFromParent();

    // XPath 1.0 relative to this node. In-scope prefixes are bound, the
    // default namespace as "_def_ns", then the given ones.
    Result<std::vector<XMLElement>> nodesForXPath(std::string_view expression,
                                                  const XMLNamespaces& namespaces = {}) const;
    Result<XPathValue> evaluateXPath(std::string_view expression, const XMLNamespaces& namespaces = {}) const;

    // The node as XML text (UTF-8), indented when `pretty`.
    std::string xmlString(bool pretty = false) const;

    bool operator==(const XMLElement& other) const { return m_node == other.m_node; }

private:
    _xmlNode* m_node = nullptr;
};

} // namespace base
