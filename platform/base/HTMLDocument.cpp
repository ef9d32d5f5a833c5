/*
 * Parses HTML bytes into a libxml2 tree and turns such a tree back into text. parse checks the
 * input, runs the lenient parser and hands the finished tree to an XMLDocument along with a flag
 * telling whether the parser gave up early; parseFile only reads the bytes and goes through parse.
 * From the tree, bodyText gathers the readable text, while inertMarkup writes new markup node by
 * node. The writers share small append helpers that add to one output string and apply the same
 * name and escaping rules.
 */
#include "base/HTMLDocument.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

#include <libxml/HTMLparser.h>

#include "base/AsciiCase.h"
#include "base/XMLSupport.h"

namespace base {

namespace {

// Looks only at the first 2048 bytes and counts the word wherever it stands, even in plain text. A
// hit leaves the choice of encoding to the parser, so a false hit gives up the UTF-8 default.
bool mentionsCharset(std::string_view html) {
    const std::string_view head = html.substr(0, 2048);
    // Adding 7 on the left avoids an unsigned subtraction that would wrap for short input: 5 bytes
    // give no round, 7 bytes give exactly one.
    for (std::size_t i = 0; i + 7 <= head.size(); ++i) {
        if (asciiEqualsIgnoringCase(head.substr(i, 7), "charset")) {
            return true;
        }
    }
    return false;
}

// Appends text in document order, recursing once per element level. A null node adds nothing.
void collectText(xmlNodePtr node, std::string& out) {
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            out += xmlsupport::str(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            // A case-sensitive comparison is enough, since libxml2's HTML parser lower-cases tag
            // names.
            const std::string name = xmlsupport::str(c->name);
            if (name != "script" && name != "style") {
                collectText(c, out);
            }
        }
    }
}

// Names a browser reads as the same name in a tag: a letter first (else the
// "<" is text), then none of the characters that end a name or an attribute.
bool isPlainName(std::string_view name, bool element) {
    if (name.empty() || name.size() > 256) {
        return false;
    }
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // An attribute may also start with "_" or ":", so "_x" passes as an attribute but not as an
    // element.
    if (element ? !letter(name.front()) : !(letter(name.front()) || name.front() == '_' || name.front() == ':')) {
        return false;
    }
    for (char c : name) {
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Text anywhere, a style sheet's too: with no "<" and no "&" left, it can
// neither open markup nor end a raw-text element (nor change its meaning
// where entities are read); a text without them is written unchanged.
void appendText(std::string& out, std::string_view text) {
    for (char c : text) {
        // Escaping "&" as well keeps text that looks like a reference literal: "&lt;" in the tree
        // becomes "&amp;lt;" and reads back as "&lt;".
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
}

// Values are written between double quotes, so a quote inside must not end them: a"b becomes
// a&quot;b.
void appendAttributeValue(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

// Elements that take no end tag; inertMarkup writes just their start tag and does not go into any
// children.
bool isVoidElement(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base", "basefont", "bgsound", "br",    "col",
                                                 "embed", "frame", "hr",      "img",     "input", "keygen",
                                                 "link",  "meta", "param",    "source",  "track", "wbr"};
    for (auto v : kVoid) {
        if (asciiEqualsIgnoringCase(name, v)) {
            return true;
        }
    }
    return false;
}

void appendDoctype(std::string& out, xmlDtdPtr dtd) {
    const std::string name = xmlsupport::str(dtd->name);
    out += "<!DOCTYPE ";
    out += isPlainName(name, true) ? name : std::string("html");
    const std::string publicID = xmlsupport::str(dtd->ExternalID);
    const std::string systemID = xmlsupport::str(dtd->SystemID);
    // Identifiers that could end the declaration early are left out.
    const auto plain = [](const std::string& id) { return id.find_first_of("\"<>") == std::string::npos; };
    // A public identifier is written only if both identifiers are plain. With a plain public one
    // and a system one holding ">", neither is written and the declaration keeps just its name.
    if (!publicID.empty() && plain(publicID) && plain(systemID)) {
        out += " PUBLIC \"" + publicID + "\"";
        if (!systemID.empty()) {
            out += " \"" + systemID + "\"";
        }
    } else if (publicID.empty() && !systemID.empty() && plain(systemID)) {
        out += " SYSTEM \"" + systemID + "\"";
    }
    out += ">";
}

void appendStartTag(std::string& out, xmlNodePtr node, const std::string& name) {
    out += '<';
    out += name;
    std::vector<std::string> seen;
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        std::string attribute = a->ns && a->ns->prefix ? xmlsupport::str(a->ns->prefix) + ":" : std::string();
        attribute += xmlsupport::str(a->name);
        // Lower-casing comes before the search for repeats, so "ID" and "id" count as one name and
        // the first of them is kept.
        for (char& c : attribute) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (!isPlainName(attribute, false) || std::find(seen.begin(), seen.end(), attribute) != seen.end()) {
            continue;
        }
        seen.push_back(attribute);
        // The joined value is allocated by libxml2 and belongs to this function, so it is freed
        // once its text is in the output.
        xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
        out += ' ';
        out += attribute;
        out += "=\"";
        appendAttributeValue(out, xmlsupport::str(value));
        out += '"';
        xmlFree(value);
    }
    out += '>';
}

} // namespace

Result<HTMLDocument> HTMLDocument::parse(std::string_view html) {
    // The parser takes the length as an int; the upper bound keeps the cast below from
    // overflowing.
    if (html.empty() || html.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error(XMLDocument::kErrorDomain, XML_ERR_DOCUMENT_EMPTY, "The HTML document could not be read.");
    }
    // Must be in place before the parser runs, as it is asked afterwards whether a load was
    // refused.
    xmlsupport::ExternalLoadGuard guard;
    // Pages without a declared charset are read as UTF-8, not Latin-1.
    const char* encoding = mentionsCharset(html) ? nullptr : "UTF-8";
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (!ctxt) {
        return Error(XMLDocument::kErrorDomain, XML_ERR_NO_MEMORY, "The HTML document could not be read.");
    }
    htmlDocPtr doc = htmlCtxtReadMemory(ctxt, html.data(), static_cast<int>(html.size()), nullptr, encoding,
                                        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_RECOVER);
    // A parser that gave up (too deep a nesting) stops taking the page's
    // content; what it read up to there is still a tree.
    const bool complete = ctxt->disableSAX == 0;
    // The disableSAX flag has to be read before the context goes; the document is separate and
    // outlives it.
    htmlFreeParserCtxt(ctxt);
    if (!doc) {
        return Error(XMLDocument::kErrorDomain, XML_ERR_DOCUMENT_EMPTY, "The HTML document could not be read.");
    }
    // A refused load fails the whole parse even though a tree exists. Nothing owns that tree yet,
    // so it is freed by hand.
    if (guard.refusedLoad()) {
        xmlFreeDoc(doc);
        return guard.refusalError(XMLDocument::kErrorDomain);
    }
    return HTMLDocument(XMLDocument(doc), complete);
}

// An empty file opens well and then fails in parse, whose errors do not carry the path.
Result<HTMLDocument> HTMLDocument::parseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error(kCocoaErrorDomain, 260, "The file could not be opened.").setUserInfo("path", path);
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(content);
}

XMLElement HTMLDocument::body() const {
    // A failed query and a page without a body both give a default-made element.
    auto found = m_doc.nodesForXPath("//body");
    return found && !found->empty() ? found->front() : XMLElement();
}

std::string HTMLDocument::bodyText() const {
    std::string out;
    collectText(body().nativeNode(), out);
    return out;
}

std::string HTMLDocument::inertMarkup() const {
    std::string out;
    xmlNodePtr root = m_doc.rootElement().nativeNode();
    xmlDocPtr doc = root ? root->doc : nullptr;
    if (!doc) {
        return out;
    }
    if (doc->intSubset) {
        appendDoctype(out, doc->intSubset);
    }
    // Iterative, so that no nesting the parser took can exhaust the stack.
    xmlNodePtr node = doc->children;
    // Each round writes one node, then moves to its first child, or else to the next sibling of
    // the node or of its nearest ancestor that has one. For "<p>a<b>c</b></p>" it writes <p>, a,
    // <b> and c, then closes b and p on the way up.
    while (node) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            const std::string name = xmlsupport::str(node->name);
            // An element whose name is not plain loses its tags but keeps its content. The way up
            // repeats this test, so start and end tags stay paired.
            const bool plain = isPlainName(name, true);
            if (asciiEqualsIgnoringCase(name, "script")) {
                // Left out with what it holds.
            } else if (plain && isVoidElement(name)) {
                appendStartTag(out, node, name);
            } else {
                if (plain) {
                    appendStartTag(out, node, name);
                    // A browser drops a newline that opens these; one the
                    // page had is kept by giving it one to drop.
                    if (asciiEqualsIgnoringCase(name, "pre") || asciiEqualsIgnoringCase(name, "textarea") ||
                        asciiEqualsIgnoringCase(name, "listing")) {
                        out += '\n';
                    }
                }
                descend = node->children != nullptr;
                // The way up closes only elements whose children were visited, so a childless one
                // must be closed here.
                if (!descend && plain) {
                    out += "</" + name + ">";
                }
            }
        } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            appendText(out, xmlsupport::str(node->content));
        }
        // Other kinds of node, such as comments and the doctype node among the document's
        // children, have written nothing and are just stepped over.
        if (descend) {
            node = node->children;
            continue;
        }
        // Up through the elements this was the last child of, closing them.
        while (node && !node->next) {
            node = node->parent;
            // The parent of the topmost element is the document, which ends the walk.
            if (!node || node->type != XML_ELEMENT_NODE) {
                node = nullptr;
                break;
            }
            const std::string name = xmlsupport::str(node->name);
            if (isPlainName(name, true)) {
                out += "</" + name + ">";
            }
        }
        if (node) {
            node = node->next;
        }
    }
    return out;
}

std::string HTMLDocument::htmlString() const {
    return xmlsupport::serialize(m_doc.rootElement().nativeNode(), false);
}

std::string htmlAttributeEscaped(std::string_view text) {
    std::string out;
    // A lower bound, as escaping only lengthens: "a<b" grows from 3 to 6 characters.
    out.reserve(text.size());
    appendAttributeValue(out, text);
    return out;
}

} // namespace base
