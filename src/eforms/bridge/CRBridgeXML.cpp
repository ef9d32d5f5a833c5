/*
 * Reads and rewrites XML files through libxml2: picks out elements, values and attributes by
 * XPath, fills in values, and builds smaller files from larger ones. Each operation on a file
 * parses it afresh with parseFile and works on its own tree, and the writers save the whole tree
 * at the end, so no document is shared between calls. Nodes belong to their document and must not
 * be used after its Doc is gone. Readers answer failures with an empty string; writers return an
 * error when their main file cannot be parsed or saved.
 */
#include "eforms/bridge/CRBridgeXML.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <set>

#include "base/FileManager.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Codes in this domain: 1 no such file, 2 too large, 3 out of memory, 4 does not parse, 5 cannot
// be serialised, 6 destination exists.
constexpr const char* kXMLDomain = "CRBridgeXMLErrorDomain";

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
struct ContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
// Null becomes an empty string, because libxml2 uses null for absent text and a std::string must
// not be built from null.
const char* c(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

void silentErrors(void*, xmlErrorPtr) {}

base::Result<Doc> parseFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return base::Error(kXMLDomain, 1, "No such XML file", path.string());
    auto size = fs::file_size(path, ec);
    if (ec || size > CRBridgeXML::kMaxXMLBytes) return base::Error(kXMLDomain, 2, "The XML file is too large");
    auto text = base::FileManager::readText(path);
    if (!text) return text.error();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) return base::Error(kXMLDomain, 3, "Out of memory");
    // No network, no DTD, no entity substitution; blanks kept so that a
    // rewrite leaves the file's layout as it was.
    xmlDoc* doc = xmlCtxtReadMemory(context, text->data(), static_cast<int>(text->size()), path.c_str(), "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The message belongs to the parser context, so it is copied before the context is freed; the
    // document itself outlives the context.
    std::string reason;
    if (!doc) {
        if (const xmlError* error = xmlCtxtGetLastError(context); error && error->message) reason = error->message;
    }
    xmlFreeParserCtxt(context);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        return base::Error(kXMLDomain, 4, "The XML file does not parse", reason);
    }
    return Doc(doc);
}

// Binds "_def_ns" to the first default namespace and every declared prefix
// to its first declaration, in document order.
void bindNamespaces(xmlXPathContext* context, xmlDoc* doc) {
    // XPath 1.0 matches an unprefixed name only in no namespace, so elements in a default
    // namespace need a prefix such as _def_ns. The first declaration wins: with default namespace
    // "u1" on the root and "u2" on a child, _def_ns stands for "u1" throughout.
    std::set<std::string> bound;
    bool haveDefault = false;
    std::vector<xmlNode*> stack{xmlDocGetRootElement(doc)};
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        for (xmlNs* ns = node->nsDef; ns; ns = ns->next) {
            if (!ns->href) continue;
            if (!ns->prefix) {
                if (!haveDefault) xmlXPathRegisterNs(context, x("_def_ns"), ns->href);
                haveDefault = true;
            } else if (bound.insert(c(ns->prefix)).second) {
                xmlXPathRegisterNs(context, ns->prefix, ns->href);
            }
        }
        // Children pushed last-first, so they come off in document order.
        std::vector<xmlNode*> children;
        for (xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) children.push_back(child);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
}

// The nodes an XPath selects in `doc`, in document order; empty when none or
// when the expression does not evaluate.
std::vector<xmlNode*> select(xmlDoc* doc, const std::string& xpath) {
    // The expression is passed on as a C string, so an embedded NUL would cut it short and a
    // different path would be evaluated.
    if (xpath.empty() || xpath.find('\0') != std::string::npos) return {};
    std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(doc));
    if (!context) return {};
    context->opLimit = CRBridgeXML::kMaxXPathSteps;
    // A malformed expression is an ordinary empty result here, so libxml2's messages are swallowed
    // until the handler is taken off again below.
    xmlSetStructuredErrorFunc(nullptr, silentErrors);
    // Prefixes must be registered before the evaluation, since an expression with an unknown
    // prefix fails.
    bindNamespaces(context.get(), doc);
    std::unique_ptr<xmlXPathObject, ObjectFree> result(xmlXPathEvalExpression(x(xpath.c_str()), context.get()));
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    std::vector<xmlNode*> nodes;
    // An expression that yields a number, string or boolean, such as count(//a), also selects
    // nothing.
    if (!result || result->type != XPATH_NODESET || !result->nodesetval) return nodes;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
    return nodes;
}

// For an element this is the text of its whole subtree: one holding "x" and a child with "y" gives
// "xy".
std::string contentOf(xmlNode* node) {
    XmlText text(xmlNodeGetContent(node));
    return c(text.get());
}

void setContent(xmlNode* node, const std::string& text) {
    // xmlNodeSetContent reads entity references, so the text goes in escaped.
    XmlText escaped(xmlEncodeSpecialChars(node->doc, x(text.c_str())));
    xmlNodeSetContent(node, escaped.get());
}

// The name as the file writes it, for example my:field1, or field1 without a prefix; it follows
// the file's prefix, not the namespace URI.
std::string qualifiedName(xmlNode* node) {
    std::string name = c(node->name);
    if (node->ns && node->ns->prefix) return std::string(c(node->ns->prefix)) + ":" + name;
    return name;
}

std::string serialise(xmlDoc* doc) {
    xmlChar* bytes = nullptr;
    int size = 0;
    // No re-indentation: the file keeps its own white space.
    xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, "UTF-8", 0);
    std::string text(c(bytes), bytes ? static_cast<size_t>(size) : 0);
    xmlFree(bytes);
    return text;
}

// Compares declarations by pointer, not by URI, and covers the node, its following siblings and
// their descendants. It must run before `from` is freed, or nodes would keep a dangling namespace.
void replaceNamespace(xmlNode* node, xmlNs* from, xmlNs* to) {
    for (xmlNode* child = node; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (child->ns == from) child->ns = to;
        for (xmlAttr* attribute = child->properties; attribute; attribute = attribute->next)
            if (attribute->ns == from) attribute->ns = to;
        replaceNamespace(child->children, from, to);
    }
}

// A copied branch declares the namespaces it uses on its own top element;
// under a parent that declares them already those declarations go, so the
// file reads as if the branch had always been there.
void dropRepeatedNamespaces(xmlNode* node) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        // link points at the pointer that leads to the current declaration, so removing the first
        // one needs no special case; after a removal link stays put and already sees the next one.
        xmlNs** link = &node->nsDef;
        while (xmlNs* ns = *link) {
            // The search starts at the parent, as one from the node would find the very
            // declaration being tested. Prefix and URI must both agree: prefix my for "u" under a
            // parent with my for "u" goes, my for "v" stays.
            xmlNs* outer = node->parent && node->parent->type == XML_ELEMENT_NODE
                               ? xmlSearchNs(node->doc, node->parent, ns->prefix)
                               : nullptr;
            if (outer && outer->href && ns->href && xmlStrEqual(outer->href, ns->href)) {
                *link = ns->next;
                ns->next = nullptr;
                // Only this element's subtree can refer to its own declaration.
                if (node->ns == ns) node->ns = outer;
                for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
                    if (attribute->ns == ns) attribute->ns = outer;
                replaceNamespace(node->children, ns, outer);
                xmlFreeNs(ns);
            } else {
                link = &ns->next;
            }
        }
        dropRepeatedNamespaces(node->children);
    }
}

// An empty serialisation is an error, so a failed dump does not replace the file with nothing.
base::Result<void> writeBack(xmlDoc* doc, const fs::path& path) {
    std::string text = serialise(doc);
    if (text.empty()) return base::Error(kXMLDomain, 5, "The XML could not be written");
    return base::FileManager::writeAtomicallyPrivate(path, text);
}

} // namespace

// The link is added just when no link to corvane.css exists, and the class of the first body is
// replaced, so a second run with the same theme adds nothing. Without a head or body that step is
// skipped, and the file is saved all the same.
base::Result<void> CRBridgeXML::prepareStyleSheet(const fs::path& styleSheet, const std::string& themeName) {
    auto doc = parseFile(styleSheet);
    if (!doc) return doc.error();
    if (select(doc->get(), "//*[local-name()='link'][@*[local-name()='href']='corvane.css']").empty()) {
        auto heads = select(doc->get(), "//*[local-name()='head']");
        if (!heads.empty()) {
            xmlNode* head = heads.front();
            // The link takes the namespace of head, like an ordinary child of it. Placed first, it
            // lets later style sheets override its rules.
            xmlNode* link = xmlNewDocNode(doc->get(), head->ns, x("link"), nullptr);
            xmlNewProp(link, x("rel"), x("stylesheet"));
            xmlNewProp(link, x("href"), x("corvane.css"));
            xmlNewProp(link, x("type"), x("text/css"));
            xmlNewProp(link, x("media"), x("screen"));
            if (head->children)
                xmlAddPrevSibling(head->children, link);
            else
                xmlAddChild(head, link);
        }
    }
    auto bodies = select(doc->get(), "//*[local-name()='body']");
    if (!bodies.empty()) {
        xmlNode* body = bodies.front();
        if (xmlAttr* old = xmlHasProp(body, x("class"))) xmlRemoveProp(old);
        xmlNewProp(body, x("class"), x(themeName.c_str()));
    }
    return writeBack(doc->get(), styleSheet);
}

// Cuts at the last slash outside quotes, brackets and parentheses: "/a/b[c='x/y']/d" becomes
// "/a/b[c='x/y']". Both "/a" and a path with no slash become an empty string. Callers loop until
// the path is empty, so each call must return something shorter.
std::string CRBridgeXML::removingLastPathComponent(const std::string& xpath) {
    int depth = 0;
    char quote = 0;
    size_t last = std::string::npos;
    for (size_t i = 0; i < xpath.size(); ++i) {
        char ch = xpath[i];
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == '[' || ch == '(') {
            ++depth;
        } else if ((ch == ']' || ch == ')') && depth > 0) {
            --depth;
        } else if (ch == '/' && depth == 0) {
            last = i;
        }
    }
    if (last == std::string::npos) return "";
    std::string shorter = xpath.substr(0, last);
    while (!shorter.empty() && shorter.back() == '/') shorter.pop_back(); // "//a" -> ""
    return shorter;
}

// Dumps the first match with its markup. Namespaces declared on an ancestor are not repeated in
// the text.
std::string CRBridgeXML::readXMLElement(const fs::path& file, const std::string& xpath) {
    auto doc = parseFile(file);
    if (!doc) return "";
    auto nodes = select(doc->get(), xpath);
    if (nodes.empty()) return "";
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return "";
    xmlNodeDump(buffer, doc->get(), nodes.front(), 0, 0);
    std::string text(c(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

std::string CRBridgeXML::readXMLValue(const fs::path& file, const std::string& xpath) {
    auto doc = parseFile(file);
    if (!doc) return "";
    auto nodes = select(doc->get(), xpath);
    return nodes.empty() ? "" : contentOf(nodes.front());
}

// The attribute is matched by its name as written, prefix included, so "xsi:nil" finds it but
// "nil" does not. A missing attribute and an empty one both give an empty string.
std::string CRBridgeXML::readXMLAttribute(const fs::path& file, const std::string& xpath,
                                          const std::string& attributeName) {
    auto doc = parseFile(file);
    if (!doc) return "";
    auto nodes = select(doc->get(), xpath);
    if (nodes.empty() || nodes.front()->type != XML_ELEMENT_NODE) return "";
    std::string value;
    for (xmlAttr* attribute = nodes.front()->properties; attribute; attribute = attribute->next) {
        std::string name = c(attribute->name);
        if (attribute->ns && attribute->ns->prefix) name = std::string(c(attribute->ns->prefix)) + ":" + name;
        if (name == attributeName) value = contentOf(reinterpret_cast<xmlNode*>(attribute));
    }
    return value;
}

// Keys are element names as written, and a value is not limited to the first element of that name.
// An empty value means leave alone, not clear. The file is saved even when nothing matched.
base::Result<void> CRBridgeXML::writeDataDictionary(const std::map<std::string, std::string>& values,
                                                    const fs::path& dataFile, std::size_t* matched) {
    if (matched) *matched = 0;
    auto doc = parseFile(dataFile);
    if (!doc) return doc.error();
    std::vector<xmlNode*> elements;
    std::vector<xmlNode*> stack{xmlDocGetRootElement(doc->get())};
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        elements.push_back(node);
        std::vector<xmlNode*> children;
        for (xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) children.push_back(child);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    for (xmlNode* element : elements) {
        auto found = values.find(qualifiedName(element));
        if (found == values.end() || found->second.empty()) continue;
        // Counted before the equality test, so an element that already has the value counts as
        // matched.
        if (matched) ++*matched;
        if (found->second == contentOf(element)) continue;
        for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
            if (attribute->ns && attribute->ns->prefix && std::string(c(attribute->ns->prefix)) == "xsi" &&
                std::string(c(attribute->name)) == "nil") {
                // XML Schema wants an element marked nil to be empty, so the mark is turned to
                // false before text goes in.
                xmlSetNsProp(element, attribute->ns, x("nil"), x("false"));
                break;
            }
        }
        setContent(element, found->second);
    }
    return writeBack(doc->get(), dataFile);
}

// Unlike in writeDataDictionary, an empty text here does clear the node. Only the first match of a
// path is written, and a path that cannot be placed is skipped without an error. Map order puts a
// path before its own extensions, such as "/a/b" before "/a/b/c".
base::Result<void> CRBridgeXML::writeXPathDataDictionary(const std::map<std::string, std::string>& values,
                                                         const fs::path& dataFile,
                                                         const std::optional<fs::path>& templateFile) {
    auto data = parseFile(dataFile);
    if (!data) return data.error();
    Doc templateDoc;
    if (templateFile) {
        // A template that does not parse counts as no template: existing nodes are still filled,
        // new ones are not added.
        if (auto parsed = parseFile(*templateFile)) templateDoc = std::move(*parsed);
    }
    for (const auto& [xpath, text] : values) {
        auto nodes = select(data->get(), xpath);
        if (!nodes.empty()) {
            setContent(nodes.front(), text);
            continue;
        }
        if (!templateDoc) continue;
        // The deepest ancestor the data file has, and the template's branch one step below it.
        std::string anchorPath = removingLastPathComponent(xpath);
        xmlNode* anchor = nullptr;
        std::string branchPath = xpath;
        // If the data has only /a and the path is /a/b/c, the loop tries /a/b, moves branchPath
        // there, then finds /a as the anchor. The template's whole /a/b is then copied under it,
        // with c inside.
        while (!anchorPath.empty()) {
            auto found = select(data->get(), anchorPath);
            if (!found.empty()) {
                anchor = found.front();
                break;
            }
            branchPath = anchorPath;
            anchorPath = removingLastPathComponent(anchorPath);
        }
        if (!anchor || anchor->type != XML_ELEMENT_NODE) continue;
        auto branch = select(templateDoc.get(), branchPath);
        if (branch.empty()) continue;
        xmlNode* copy = xmlDocCopyNode(branch.front(), data->get(), 1);
        if (!copy) continue;
        xmlAddChild(anchor, copy);
        dropRepeatedNamespaces(copy);
        // The path is tried again in the data; when the copied branch does not satisfy it, for
        // example because of a predicate, the branch is taken out again.
        auto now = select(data->get(), xpath);
        if (!now.empty()) {
            setContent(now.front(), text);
        } else {
            xmlUnlinkNode(copy);
            xmlFreeNode(copy);
        }
    }
    return writeBack(data->get(), dataFile);
}

base::Result<void> CRBridgeXML::generateXmlFile(const fs::path& destination, const fs::path& source,
                                                const std::vector<std::string>& xpaths) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the destination also counts as
    // existing.
    if (fs::exists(fs::symlink_status(destination, ec)))
        return base::Error(kXMLDomain, 6, "The file exists already", destination.string());
    auto from = parseFile(source);
    if (!from) return from.error();
    xmlNode* sourceRoot = xmlDocGetRootElement(from->get());
    Doc doc(xmlNewDoc(x("1.0")));
    if (!doc) return base::Error(kXMLDomain, 3, "Out of memory");
    // Mode 2 copies attributes and namespaces without children; mode 1, used for the selected
    // elements, copies the whole branch.
    xmlNode* root = xmlDocCopyNode(sourceRoot, doc.get(), 2);
    if (!root) return base::Error(kXMLDomain, 3, "Out of memory");
    xmlDocSetRootElement(doc.get(), root);
    // The processing instructions before the root (the style sheet among them) come along.
    for (xmlNode* node = from->get()->children; node && node != sourceRoot; node = node->next) {
        if (node->type != XML_PI_NODE) continue;
        if (xmlNode* pi = xmlDocCopyNode(node, doc.get(), 1)) xmlAddPrevSibling(root, pi);
    }
    // Maps a source path to its copy in the new tree, so paths with a common ancestor share one
    // copy. For a root named form with a default namespace the first key is "/_def_ns:form", and
    // the paths must spell it the same way, as the lookup compares text.
    std::map<std::string, xmlNode*> placed;
    std::string rootName = c(sourceRoot->name);
    placed[sourceRoot->nsDef ? "/_def_ns:" + rootName : rootName] = root;
    for (const auto& xpath : xpaths) {
        auto nodes = select(from->get(), xpath);
        if (nodes.empty() || nodes.front()->type != XML_ELEMENT_NODE) continue;
        xmlNode* anchor = nullptr;
        std::vector<std::pair<std::string, xmlNode*>> missing; // nearest first, copies without children
        // For /_def_ns:form/_def_ns:b/_def_ns:c the walk notes a childless copy of b, then meets
        // the placed root and stops. c goes into b and b into the root; a later path to another
        // child of b finds b in the map.
        for (std::string path = removingLastPathComponent(xpath); !path.empty() && path != "/";
             path = removingLastPathComponent(path)) {
            if (auto it = placed.find(path); it != placed.end()) {
                anchor = it->second;
                break;
            }
            auto ancestors = select(from->get(), path);
            if (!ancestors.empty() && ancestors.front()->type == XML_ELEMENT_NODE)
                missing.emplace_back(path, xmlDocCopyNode(ancestors.front(), doc.get(), 2));
        }
        if (!anchor) {
            // These copies were never linked into the tree, so freeing the document would not free
            // them.
            for (auto& [path, node] : missing) xmlFreeNode(node);
            continue;
        }
        xmlNode* copy = xmlDocCopyNode(nodes.front(), doc.get(), 1);
        if (!copy) continue;
        xmlNode* child = copy;
        // missing runs from the nearest ancestor outwards, so each copy becomes the parent of the
        // one before it, and the outermost goes under the anchor.
        for (auto& [path, node] : missing) {
            xmlAddChild(node, child);
            placed[path] = node;
            child = node;
        }
        xmlAddChild(anchor, child);
        placed[xpath] = copy;
    }
    // Starts below the root, whose own declarations are the ones the branches may repeat.
    dropRepeatedNamespaces(root->children);
    std::string text = serialise(doc.get());
    if (text.empty()) return base::Error(kXMLDomain, 5, "The XML could not be written");
    return base::FileManager::writeAtomicallyPrivate(destination, text);
}

} // namespace corvane
