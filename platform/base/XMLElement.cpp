/*
 * Reads and edits single nodes of a libxml2 tree through a bare pointer that owns nothing. A name
 * is stored in one of two forms: a node bound to a namespace keeps its local part and a link to
 * the declaration, while one written with an undeclared prefix keeps "p:x" whole. Lookups compare
 * the joined "prefix:local" text, so both forms answer to the same name. Edits that delete nodes
 * free them at once, which leaves other handles on them dangling. XPath and writing out are passed
 * on to xmlsupport.
 */
#include "base/XMLElement.h"

#include <libxml/tree.h>

#include "base/XMLSupport.h"

namespace base {

using xmlsupport::bad;
using xmlsupport::str;

namespace {

// Brings both stored forms to one spelling: name "b" bound to prefix "a" gives "a:b", a node in a
// default namespace gives "b", and a name stored unbound as "a:b" comes back unchanged.
std::string qualifiedName(const xmlChar* name, xmlNsPtr ns) {
    if (ns && ns->prefix) {
        return str(ns->prefix) + ":" + str(name);
    }
    return str(name);
}

// Cuts at the first colon, so "a:b:c" gives {"a", "b:c"}. With no colon, or one at either end as
// in ":b" and "b:", the prefix is empty and the whole text is the local part; callers take an
// empty prefix to mean that there is no namespace to look up.
std::pair<std::string, std::string> splitName(std::string_view qualified) {
    const auto colon = qualified.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == qualified.size()) {
        return {std::string(), std::string(qualified)};
    }
    return {std::string(qualified.substr(0, colon)), std::string(qualified.substr(colon + 1))};
}

// The type test has to come before `properties` is read, because attribute and document nodes have
// another layout at that place. The match is on spelling, not on the namespace URI.
xmlAttrPtr findAttribute(xmlNodePtr node, std::string_view name) {
    if (!node || node->type != XML_ELEMENT_NODE) {
        return nullptr;
    }
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (qualifiedName(a->name, a->ns) == name) {
            return a;
        }
    }
    return nullptr;
}

bool isElement(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }

// The loop steps off the starting node before its first test, so that node is not answered itself.
// Text and comments in between are passed over; a null start or a list without further elements
// gives a null handle.
XMLElement elementSibling(xmlNodePtr node, bool forward) {
    for (node = node ? (forward ? node->next : node->prev) : nullptr; node; node = forward ? node->next : node->prev) {
        if (isElement(node)) {
            return XMLElement(node);
        }
    }
    return XMLElement();
}

// Picks the element whose in-scope declarations an XPath query receives. A document stands for its
// root, and an attribute or text node climbs to the element holding it. A comment beside the root
// climbs past the document to null, and the query then has just the caller's prefixes.
xmlNodePtr namespaceSourceFor(xmlNodePtr node) {
    if (!node) {
        return nullptr;
    }
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
        return xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node));
    }
    while (node && !isElement(node)) {
        node = node->parent;
    }
    return node;
}

} // namespace

XMLElement::Kind XMLElement::kind() const {
    if (!m_node) {
        return Kind::Other;
    }
    switch (m_node->type) {
    case XML_ELEMENT_NODE: return Kind::Element;
    case XML_ATTRIBUTE_NODE: return Kind::Attribute;
    case XML_TEXT_NODE: return Kind::Text;
    case XML_CDATA_SECTION_NODE: return Kind::CData;
    case XML_COMMENT_NODE: return Kind::Comment;
    case XML_PI_NODE: return Kind::ProcessingInstruction;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return Kind::Document;
    default: return Kind::Other;
    }
}

// Text and comment nodes answer an empty name although libxml2 stores fixed ones such as "text"
// for them. Attributes can be read through m_node->ns because their struct starts with the same
// fields as a node, up to and including `ns`.
std::string XMLElement::name() const {
    if (!m_node) {
        return {};
    }
    switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return qualifiedName(m_node->name, m_node->ns);
    case XML_PI_NODE: return str(m_node->name);
    default: return {};
    }
}

std::string XMLElement::localName() const {
    if (!m_node || (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_ATTRIBUTE_NODE)) {
        return name();
    }
    // A name written with an undeclared prefix keeps it in the name itself.
    return splitName(str(m_node->name)).second;
}

std::optional<std::string> XMLElement::prefix() const {
    if (!m_node || (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_ATTRIBUTE_NODE)) {
        return std::nullopt;
    }
    if (m_node->ns && m_node->ns->prefix) {
        return str(m_node->ns->prefix);
    }
    // An unbound node may still carry its prefix in the name: "a:b" gives "a". A node in a default
    // namespace also gets here and ends as nullopt.
    auto [p, local] = splitName(str(m_node->name));
    if (!p.empty()) {
        return p;
    }
    return std::nullopt;
}

// The URI comes from the bound declaration alone, so a node named with an undeclared prefix has a
// prefix() but no URI.
std::optional<std::string> XMLElement::namespaceURI() const {
    if (m_node && (m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) && m_node->ns &&
        m_node->ns->href) {
        return str(m_node->ns->href);
    }
    return std::nullopt;
}

std::string XMLElement::stringValue() const {
    if (!m_node) {
        return {};
    }
    // libxml2 returns a newly allocated buffer that belongs to the caller, so it is copied out and
    // released with xmlFree.
    xmlChar* content = xmlNodeGetContent(m_node);
    std::string result = str(content);
    xmlFree(content);
    return result;
}

void XMLElement::setStringValue(std::string_view text) {
    if (!m_node) {
        return;
    }
    const std::string value(text);
    if (m_node->type == XML_ATTRIBUTE_NODE) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(m_node);
        if (attr->parent) {
            // This finds the attribute again by local name and namespace and swaps the value
            // inside it, so the handle stays valid. An attribute without a parent is left as it
            // is.
            xmlSetNsProp(attr->parent, attr->ns, attr->name, bad(value));
        }
        return;
    }
    // The old children are freed on this path, so handles on them become invalid.
    if (m_node->type == XML_ELEMENT_NODE) {
        // Clearing first, then adding, stores the text literally ("&" stays "&").
        xmlNodeSetContent(m_node, nullptr);
        xmlNodeAddContentLen(m_node, bad(value), static_cast<int>(value.size()));
        return;
    }
    // Text, CDATA, comment and processing instruction nodes hold their text themselves, so it is
    // emptied and then refilled.
    xmlNodeSetContentLen(m_node, nullptr, 0);
    xmlNodeAddContentLen(m_node, bad(value), static_cast<int>(value.size()));
}

std::vector<std::pair<std::string, std::string>> XMLElement::attributes() const {
    std::vector<std::pair<std::string, std::string>> result;
    if (!isElement(m_node)) {
        return result;
    }
    // libxml2 keeps an attribute's value as child nodes, so each attribute is wrapped in a handle
    // and stringValue() joins the pieces.
    for (xmlAttrPtr a = m_node->properties; a; a = a->next) {
        result.emplace_back(qualifiedName(a->name, a->ns), XMLElement(reinterpret_cast<xmlNodePtr>(a)).stringValue());
    }
    return result;
}

std::optional<std::string> XMLElement::attribute(std::string_view qualifiedName) const {
    if (xmlAttrPtr a = findAttribute(m_node, qualifiedName)) {
        return XMLElement(reinterpret_cast<xmlNodePtr>(a)).stringValue();
    }
    return std::nullopt;
}

void XMLElement::setAttribute(std::string_view name, std::string_view value) {
    if (!isElement(m_node)) {
        return;
    }
    const std::string v(value);
    // Found by spelling, then set through its stored name and namespace: this hits the same
    // attribute and keeps its position in the list.
    if (xmlAttrPtr a = findAttribute(m_node, name)) {
        xmlSetNsProp(m_node, a->ns, a->name, bad(v));
        return;
    }
    // For a new "p:x" the prefix is looked up from this element upwards. When found, the attribute
    // is stored as "x" bound to that namespace; otherwise "p:x" is stored whole, and a later
    // addNamespace("p", ...) on this element can bind it.
    auto [p, local] = splitName(name);
    xmlNsPtr ns = p.empty() ? nullptr : xmlSearchNs(m_node->doc, m_node, bad(p));
    if (ns) {
        xmlNewNsProp(m_node, ns, bad(local), bad(v));
    } else {
        xmlNewProp(m_node, bad(std::string(name)), bad(v));
    }
}

bool XMLElement::addAttribute(std::string_view name, std::string_view value) {
    // The name is tested first because setAttribute() would overwrite an existing value.
    if (!isElement(m_node) || findAttribute(m_node, name)) {
        return false;
    }
    setAttribute(name, value);
    return true;
}

bool XMLElement::removeAttribute(std::string_view name) {
    if (xmlAttrPtr a = findAttribute(m_node, name)) {
        // xmlRemoveProp also frees the attribute, so handles on it are invalid afterwards.
        return xmlRemoveProp(a) == 0;
    }
    return false;
}

XMLNamespaces XMLElement::namespaceDeclarations() const {
    XMLNamespaces result;
    if (!isElement(m_node)) {
        return result;
    }
    // `nsDef` lists the declarations made on this element; those inherited from ancestors are not
    // in it.
    for (xmlNsPtr ns = m_node->nsDef; ns; ns = ns->next) {
        result.emplace(str(ns->prefix), str(ns->href));
    }
    return result;
}

// Declares the namespace, then binds names that were stored whole while the prefix was unknown.
// With p = "a", an element stored as "a:b" with an attribute "a:c" becomes "b" and "c", both
// linked to the new declaration. Elements below this one are not visited.
void XMLElement::addNamespace(std::string_view prefix, std::string_view uri) {
    if (!isElement(m_node)) {
        return;
    }
    const std::string p(prefix);
    const std::string u(uri);
    xmlNsPtr ns = xmlNewNs(m_node, bad(u), p.empty() ? nullptr : bad(p));
    if (!ns) {
        return; // already declared here
    }
    auto adopt = [&](xmlNodePtr node) {
        // A node that already has a namespace keeps it, even when its prefix is the same.
        if (node->ns) {
            return;
        }
        auto [namePrefix, local] = splitName(str(node->name));
        // With an empty p this matches an unprefixed element name. Attributes are left out then,
        // because a default namespace does not apply to them.
        if (namePrefix == p && (!p.empty() || node->type == XML_ELEMENT_NODE)) {
            xmlSetNs(node, ns);
            xmlNodeSetName(node, bad(local));
        }
    };
    adopt(m_node);
    if (!p.empty()) {
        for (xmlAttrPtr a = m_node->properties; a; a = a->next) {
            adopt(reinterpret_cast<xmlNodePtr>(a));
        }
    }
}

std::vector<XMLElement> XMLElement::children() const {
    std::vector<XMLElement> result;
    // The children of an attribute are the pieces of its value, not elements; childNodes() does
    // hand them out.
    if (!m_node || m_node->type == XML_ATTRIBUTE_NODE) {
        return result;
    }
    for (xmlNodePtr c = m_node->children; c; c = c->next) {
        if (isElement(c)) {
            result.emplace_back(c);
        }
    }
    return result;
}

std::vector<XMLElement> XMLElement::childNodes() const {
    std::vector<XMLElement> result;
    if (!m_node) {
        return result;
    }
    for (xmlNodePtr c = m_node->children; c; c = c->next) {
        result.emplace_back(c);
    }
    return result;
}

std::size_t XMLElement::childCount() const {
    std::size_t n = 0;
    for (xmlNodePtr c = m_node ? m_node->children : nullptr; c; c = c->next) {
        ++n;
    }
    return n;
}

std::vector<XMLElement> XMLElement::elementsForName(std::string_view name) const {
    std::vector<XMLElement> result;
    // Looks at direct children and compares spelling, so "a:item" does not find "b:item" even if
    // both prefixes stand for one URI.
    for (const auto& child : children()) {
        if (child.name() == name) {
            result.push_back(child);
        }
    }
    return result;
}

XMLElement XMLElement::firstChildElement(std::string_view name) const {
    for (const auto& child : children()) {
        if (child.name() == name) {
            return child;
        }
    }
    return XMLElement();
}

// The parent of the root element is the document node, so climbing from an element in a document
// meets a Kind::Document handle before the null one.
XMLElement XMLElement::parent() const {
    return m_node && m_node->parent ? XMLElement(m_node->parent) : XMLElement();
}

XMLElement XMLElement::nextSibling() const { return elementSibling(m_node, true); }
XMLElement XMLElement::previousSibling() const { return elementSibling(m_node, false); }

XMLElement XMLElement::addChild(std::string_view name, std::optional<std::string_view> text) {
    if (!m_node || (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_DOCUMENT_NODE)) {
        return XMLElement();
    }
    // A declared prefix gives a bound child with the local name; an undeclared one stays in the
    // name. An unprefixed name is created without a namespace, even below a default declaration.
    auto [p, local] = splitName(name);
    xmlNsPtr ns = p.empty() ? nullptr : xmlSearchNs(m_node->doc, m_node, bad(p));
    xmlNodePtr child = ns ? xmlNewDocNode(m_node->doc, ns, bad(local), nullptr)
                          : xmlNewDocNode(m_node->doc, nullptr, bad(std::string(name)), nullptr);
    if (!child) {
        return XMLElement();
    }
    // The text is added after creation because xmlNewDocNode would read its content argument for
    // entity references; added this way, "&" stays a plain character.
    if (text) {
        xmlNodeAddContentLen(child, bad(std::string(*text)), static_cast<int>(text->size()));
    }
    return XMLElement(xmlAddChild(m_node, child));
}

XMLElement XMLElement::addChildCopy(const XMLElement& node) {
    if (!m_node || !node.m_node || m_node->type == XML_ATTRIBUTE_NODE) {
        return XMLElement();
    }
    // A document cannot be a child, so its root element is copied in its place; a document without
    // a root gives a null handle.
    xmlNodePtr source = node.m_node;
    if (source->type == XML_DOCUMENT_NODE || source->type == XML_HTML_DOCUMENT_NODE) {
        source = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(source));
        if (!source) {
            return XMLElement();
        }
    }
    // The copy is made for the target's document and is complete before it is linked, so a node
    // can even be copied into itself.
    xmlNodePtr copy = xmlDocCopyNode(source, m_node->doc, 1);
    if (!copy) {
        return XMLElement();
    }
    // The result of xmlAddChild counts, not `copy`: a text node is merged into a text node already
    // at the end and the copy freed. An attribute goes to the attribute list, replacing one of the
    // same name.
    xmlNodePtr added = copy->type == XML_ATTRIBUTE_NODE ? reinterpret_cast<xmlNodePtr>(xmlAddChild(m_node, copy))
                                                        : xmlAddChild(m_node, copy);
    if (!added) {
        xmlFreeNode(copy);
    }
    return XMLElement(added);
}

void XMLElement::removeFromParent() {
    // A document node belongs to its document object and is not freed through a handle.
    if (!m_node || m_node->type == XML_DOCUMENT_NODE || m_node->type == XML_HTML_DOCUMENT_NODE) {
        return;
    }
    if (m_node->type == XML_ATTRIBUTE_NODE) {
        xmlRemoveProp(reinterpret_cast<xmlAttrPtr>(m_node));
    } else {
        // Unlinking has to come first, since xmlFreeNode does not mend the pointers of the parent
        // and siblings.
        xmlUnlinkNode(m_node);
        xmlFreeNode(m_node);
    }
    // This clears just the handle the call was made on; copies of it still hold the freed address.
    m_node = nullptr;
}

Result<XPathValue> XMLElement::evaluateXPath(std::string_view expression, const XMLNamespaces& namespaces) const {
    if (!m_node) {
        return Error("XPath", 1, "No node to search from.");
    }
    // The node itself is the starting point of relative paths, while the prefixes may come from
    // another node, as for an attribute or a document.
    return xmlsupport::evaluate(m_node->doc, m_node, namespaceSourceFor(m_node), expression, namespaces);
}

Result<std::vector<XMLElement>> XMLElement::nodesForXPath(std::string_view expression,
                                                         const XMLNamespaces& namespaces) const {
    auto value = evaluateXPath(expression, namespaces);
    if (!value) {
        return value.error();
    }
    // An expression such as "count(item)" evaluates well but gives a number, which is an error
    // here; evaluateXPath() is the way to read it.
    if (value->type != XPathValue::Type::NodeSet) {
        return Error("XPath", 5, "The XPath query does not select nodes.").setUserInfo("expression", std::string(expression));
    }
    return std::move(value->nodes);
}

std::string XMLElement::xmlString(bool pretty) const {
    return xmlsupport::serialize(m_node, pretty);
}

} // namespace base
