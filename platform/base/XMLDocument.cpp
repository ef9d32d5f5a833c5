/*
 * Parses XML with libxml2 into a tree owned by one document object, and edits, queries and writes
 * out that tree. Parsed, new and copied trees all pass through the private-style constructor that
 * takes the raw document, which also picks up the version and encoding label used later for
 * output. The processing instructions before the root are handled as a list of strings, and the
 * stylesheet link is one of them. Output is assembled from the declaration, that list and the root
 * element, not from the whole tree.
 */
#include "base/XMLDocument.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "base/AsciiCase.h"
#include "base/XMLSupport.h"

namespace base {

using xmlsupport::bad;
using xmlsupport::str;

namespace {

xmlNodePtr rootOf(xmlDocPtr doc) { return doc ? xmlDocGetRootElement(doc) : nullptr; }

// The "name" pseudo-attribute of a processing instruction's data.
std::optional<std::string> pseudoAttribute(std::string_view data, std::string_view name) {
    // Walks key="value" pairs from the start, with either quote and optional blanks around '='.
    // The first malformed pair ends the search with nullopt, even if the wanted name follows it.
    std::size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && std::isspace(static_cast<unsigned char>(data[i]))) ++i;
        const std::size_t nameStart = i;
        while (i < data.size() && data[i] != '=' && !std::isspace(static_cast<unsigned char>(data[i]))) ++i;
        const std::string_view key = data.substr(nameStart, i - nameStart);
        while (i < data.size() && std::isspace(static_cast<unsigned char>(data[i]))) ++i;
        if (i >= data.size() || data[i] != '=') {
            return std::nullopt;
        }
        ++i;
        while (i < data.size() && std::isspace(static_cast<unsigned char>(data[i]))) ++i;
        if (i >= data.size() || (data[i] != '"' && data[i] != '\'')) {
            return std::nullopt;
        }
        const char quote = data[i++];
        const std::size_t valueStart = i;
        while (i < data.size() && data[i] != quote) ++i;
        if (i >= data.size()) {
            return std::nullopt;
        }
        if (key == name) {
            return std::string(data.substr(valueStart, i - valueStart));
        }
        ++i;
    }
    return std::nullopt;
}

// Looks only at nodes ahead of the root element, and the first match wins; an instruction after
// the root is not found.
xmlNodePtr stylesheetPI(xmlDocPtr doc) {
    for (xmlNodePtr n = doc ? doc->children : nullptr; n && n->type != XML_ELEMENT_NODE; n = n->next) {
        if (n->type == XML_PI_NODE && str(n->name) == "xml-stylesheet") {
            return n;
        }
    }
    return nullptr;
}

// Escapes for a value placed between double quotes, which is why the apostrophe passes unchanged:
// a"b&c becomes a&quot;b&amp;c.
std::string quoteAttribute(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace

void XMLDocument::DocDeleter::operator()(_xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

// Takes ownership of doc, which may be null after a failed parse; the version and encoding members
// then keep their initial values.
XMLDocument::XMLDocument(_xmlDoc* doc) : m_doc(doc) {
    if (doc && doc->version) {
        m_version = str(doc->version);
    }
    // The tree holds UTF-8 whatever the source was in, and is written out as
    // UTF-8: another source encoding would misdescribe the written bytes, so
    // only a UTF-8 label of the source is kept.
    if (doc && doc->encoding) {
        std::string declared = str(doc->encoding);
        const std::string lower = asciiLowercase(declared);
        if (lower == "utf-8" || lower == "utf8") {
            m_encoding = std::move(declared);
        }
    }
}

XMLDocument::~XMLDocument() = default;
XMLDocument::XMLDocument(XMLDocument&&) noexcept = default;
XMLDocument& XMLDocument::operator=(XMLDocument&&) noexcept = default;

Result<XMLDocument> XMLDocument::parse(std::string_view text) {
    return parse(byteView(text));
}

Result<XMLDocument> XMLDocument::parse(ByteView data) {
    if (data.empty()) {
        return Error(kErrorDomain, XML_ERR_DOCUMENT_EMPTY, "The XML document could not be read.", "The data is empty.");
    }
    // xmlCtxtReadMemory takes the length as an int, so a larger size would not survive the cast
    // below.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error(kErrorDomain, XML_ERR_INTERNAL_ERROR, "The XML document could not be read.", "The data is too large.");
    }
    // The guard and the collector are declared before the context, so they are destroyed after it
    // and the attached collector outlives the context.
    xmlsupport::ExternalLoadGuard guard;
    xmlsupport::ErrorCollector errors;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (!ctxt) {
        return Error(kErrorDomain, XML_ERR_NO_MEMORY, "The XML document could not be read.");
    }
    errors.attach(ctxt.get());
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), reinterpret_cast<const char*>(data.data()),
                                      static_cast<int>(data.size()), nullptr, nullptr,
                                      xmlsupport::kSafeParseOptions | XML_PARSE_NOBLANKS);
    // Ownership is taken before any check, so each error return below also frees the tree.
    XMLDocument result(doc);
    // Tested ahead of the general parse failure, so a refused load is reported with its own error.
    if (guard.refusedLoad()) {
        return guard.refusalError(kErrorDomain);
    }
    if (!doc || !ctxt->wellFormed || errors.failed) {
        return errors.toError(kErrorDomain, "XML document");
    }
    if (!rootOf(doc)) {
        return Error(kErrorDomain, XML_ERR_DOCUMENT_EMPTY, "The XML document could not be read.", "There is no root element.");
    }
    return result;
}

Result<XMLDocument> XMLDocument::parseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error(kCocoaErrorDomain, 260, "The file could not be opened.").setUserInfo("path", path);
    }
    // Read as raw bytes, leaving the encoding to the parser. An empty file ends in parse's error
    // for empty data.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(std::string_view(content));
}

XMLDocument XMLDocument::withRootElement(std::string_view qualifiedName) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    // libxml2 copies the name, so the temporary string may end with this statement. A name such as
    // "a:b" is stored whole; no namespace is looked up or declared for it.
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, bad(std::string(qualifiedName)), nullptr);
    xmlDocSetRootElement(doc, root);
    return XMLDocument(doc);
}

XMLDocument XMLDocument::withRootCopy(const XMLElement& element) {
    XMLDocument document(xmlNewDoc(BAD_CAST "1.0"));
    document.setRootCopy(element);
    return document;
}

XMLElement XMLDocument::rootElement() const {
    return XMLElement(rootOf(m_doc.get()));
}

XMLElement XMLDocument::setRootCopy(const XMLElement& element) {
    xmlNodePtr source = element.nativeNode();
    // A document node stands for its root element. Any other node that is not an element, or none
    // at all, leaves the current root in place.
    if (source && (source->type == XML_DOCUMENT_NODE || source->type == XML_HTML_DOCUMENT_NODE)) {
        source = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(source));
    }
    if (!source || source->type != XML_ELEMENT_NODE) {
        return rootElement();
    }
    // The deep copy is made before the old root is released, so the source may lie inside this
    // same document, even within the root being replaced.
    xmlNodePtr copy = xmlDocCopyNode(source, m_doc.get(), 1);
    if (!copy) {
        return rootElement();
    }
    // The new root takes the old one's place among the document's children, so the header
    // instructions stay ahead of it. The old root comes back unlinked and must be freed here;
    // pointers into it are invalid afterwards.
    if (xmlNodePtr old = xmlDocSetRootElement(m_doc.get(), copy)) {
        xmlFreeNode(old);
    }
    return XMLElement(copy);
}

std::vector<std::string> XMLDocument::headerEntries() const {
    std::vector<std::string> entries;
    for (xmlNodePtr n = m_doc->children; n && n->type != XML_ELEMENT_NODE; n = n->next) {
        if (n->type == XML_PI_NODE) {
            entries.push_back(xmlsupport::serialize(n, false));
        }
    }
    return entries;
}

bool XMLDocument::setHeaderEntries(const std::vector<std::string>& entries) {
    // All entries are checked and collected before the tree is touched, so a false return leaves
    // the document unchanged.
    std::vector<std::pair<std::string, std::string>> parsed;
    for (const auto& entry : entries) {
        // Five characters is the shortest possible entry: both delimiters and a target of one
        // character.
        if (entry.size() < 5 || entry.compare(0, 2, "<?") != 0 || entry.compare(entry.size() - 2, 2, "?>") != 0) {
            return false;
        }
        // For "<?a b?>" the body is "a b", the target "a" and the data "b". Without a blank the
        // whole body is the target.
        const std::string_view body = std::string_view(entry).substr(2, entry.size() - 4);
        const auto space = body.find_first_of(" \t\r\n");
        const std::string target(body.substr(0, space));
        std::string data = space == std::string_view::npos ? std::string() : std::string(body.substr(space + 1));
        while (!data.empty() && std::isspace(static_cast<unsigned char>(data.front()))) data.erase(0, 1);
        // The whole target is compared with "xml", so the reserved name is refused in any letter
        // case while "xml-stylesheet" passes.
        if (target.empty() || xmlValidateNCName(bad(target), 0) != 0 ||
            asciiEqualsIgnoringCase(target, "xml")) {
            return false;
        }
        // An inner "?>" would end the instruction early once written out.
        if (data.find("?>") != std::string::npos) {
            return false;
        }
        parsed.emplace_back(target, data);
    }
    for (xmlNodePtr n = m_doc->children; n && n->type != XML_ELEMENT_NODE;) {
        // Fetched first because n may be freed below. Comments and a document type stay where they
        // are.
        xmlNodePtr next = n->next;
        if (n->type == XML_PI_NODE) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        }
        n = next;
    }
    xmlNodePtr root = rootOf(m_doc.get());
    for (const auto& [target, data] : parsed) {
        xmlNodePtr pi = xmlNewDocPI(m_doc.get(), bad(target), data.empty() ? nullptr : bad(data));
        if (root) {
            // Inserting each one directly before the root keeps the order of the list.
            xmlAddPrevSibling(root, pi);
        } else {
            xmlAddChild(reinterpret_cast<xmlNodePtr>(m_doc.get()), pi);
        }
    }
    return true;
}

std::optional<std::string> XMLDocument::xsltHref() const {
    xmlNodePtr pi = stylesheetPI(m_doc.get());
    if (!pi) {
        return std::nullopt;
    }
    return pseudoAttribute(str(pi->content), "href");
}

void XMLDocument::setXsltHref(std::string_view href) {
    const std::string quoted = "href=\"" + quoteAttribute(href) + "\"";
    xmlNodePtr pi = stylesheetPI(m_doc.get());
    if (!pi) {
        // setHeaderEntries replaces the whole set, so the present entries are read first and
        // passed back with the new one last.
        auto entries = headerEntries();
        entries.push_back("<?xml-stylesheet type=\"text/xsl\" " + quoted + "?>");
        (void)setHeaderEntries(entries);
        return;
    }
    std::string data = str(pi->content);
    // Replace the old href pseudo-attribute, keeping the others.
    const auto at = data.find("href");
    const auto old = pseudoAttribute(data, "href");
    if (at != std::string::npos && old) {
        const auto valueAt = data.find(*old, at);
        const auto end = valueAt + old->size() + 1;
        data.replace(at, end - at, quoted);
    } else {
        data += (data.empty() ? "" : " ") + quoted;
    }
    xmlNodeSetContent(pi, bad(data));
}

std::optional<std::string> XMLDocument::defaultNamespace() const {
    xmlNodePtr root = rootOf(m_doc.get());
    // Only declarations on the root element itself count; a default namespace declared further
    // down is not reported.
    for (xmlNsPtr ns = root ? root->nsDef : nullptr; ns; ns = ns->next) {
        if (!ns->prefix) {
            return str(ns->href);
        }
    }
    return std::nullopt;
}

XMLNamespaces XMLDocument::allNamespaces() const {
    XMLNamespaces result;
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. For
    // children a and b, b is pushed first, so a and its whole subtree are visited before b.
    std::vector<xmlNodePtr> stack;
    if (xmlNodePtr root = rootOf(m_doc.get())) {
        stack.push_back(root);
    }
    while (!stack.empty()) {
        xmlNodePtr node = stack.back();
        stack.pop_back();
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
            result.emplace(str(ns->prefix), str(ns->href));
        }
        // Children pushed in reverse so that declarations are met in document order.
        std::vector<xmlNodePtr> kids;
        for (xmlNodePtr c = node->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) kids.push_back(c);
        }
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return result;
}

Result<XPathValue> XMLDocument::evaluateXPath(std::string_view expression, const XMLNamespaces& namespaces) const {
    // libxml2 documents begin with the same fields as nodes, which permits this cast. The document
    // node is passed along with the root element.
    return xmlsupport::evaluate(m_doc.get(), reinterpret_cast<xmlNodePtr>(m_doc.get()), rootOf(m_doc.get()),
                                expression, namespaces);
}

Result<std::vector<XMLElement>> XMLDocument::nodesForXPath(std::string_view expression,
                                                           const XMLNamespaces& namespaces) const {
    return XMLElement(reinterpret_cast<xmlNodePtr>(m_doc.get())).nodesForXPath(expression, namespaces);
}

std::string XMLDocument::xmlString(bool pretty) const {
    // The declaration is written by hand from the stored labels. Comments and a document type
    // before the root, and anything after it, do not appear in the result.
    std::string out = "<?xml version=\"" + m_version + "\" encoding=\"" + m_encoding + "\"?>\n";
    for (const auto& entry : headerEntries()) {
        out += entry;
        out += '\n';
    }
    out += xmlsupport::serialize(rootOf(m_doc.get()), pretty);
    return out;
}

Data XMLDocument::xmlData(bool pretty) const {
    // No conversion takes place here: the encoding label is only text, so it has to go on naming
    // the UTF-8 that the tree holds.
    return dataFromString(xmlString(pretty));
}

} // namespace base
