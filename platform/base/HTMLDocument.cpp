#include "base/HTMLDocument.h"

#include <climits>
#include <fstream>
#include <iterator>

#include <libxml/HTMLparser.h>

#include "base/AsciiCase.h"
#include "base/XMLSupport.h"

namespace base {

namespace {

bool mentionsCharset(std::string_view html) {
    const std::string_view head = html.substr(0, 2048);
    for (std::size_t i = 0; i + 7 <= head.size(); ++i) {
        if (asciiEqualsIgnoringCase(head.substr(i, 7), "charset")) {
            return true;
        }
    }
    return false;
}

void collectText(xmlNodePtr node, std::string& out) {
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            out += xmlsupport::str(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            const std::string name = xmlsupport::str(c->name);
            if (name != "script" && name != "style") {
                collectText(c, out);
            }
        }
    }
}

} // namespace

Result<HTMLDocument> HTMLDocument::parse(std::string_view html) {
    if (html.empty() || html.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error(XMLDocument::kErrorDomain, XML_ERR_DOCUMENT_EMPTY, "The HTML document could not be read.");
    }
    xmlsupport::ExternalLoadGuard guard;
    // Pages without a declared charset are read as UTF-8, not Latin-1.
    const char* encoding = mentionsCharset(html) ? nullptr : "UTF-8";
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, encoding,
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_RECOVER);
    if (!doc) {
        return Error(XMLDocument::kErrorDomain, XML_ERR_DOCUMENT_EMPTY, "The HTML document could not be read.");
    }
    if (guard.refusedLoad()) {
        xmlFreeDoc(doc);
        return guard.refusalError(XMLDocument::kErrorDomain);
    }
    return HTMLDocument(XMLDocument(doc));
}

Result<HTMLDocument> HTMLDocument::parseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error(kCocoaErrorDomain, 260, "The file could not be opened.").setUserInfo("path", path);
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(content);
}

XMLElement HTMLDocument::body() const {
    auto found = m_doc.nodesForXPath("//body");
    return found && !found->empty() ? found->front() : XMLElement();
}

std::string HTMLDocument::bodyText() const {
    std::string out;
    collectText(body().nativeNode(), out);
    return out;
}

std::string HTMLDocument::htmlString() const {
    return xmlsupport::serialize(m_doc.rootElement().nativeNode(), false);
}

} // namespace base
