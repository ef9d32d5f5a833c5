/*
 * Holds the libxml2 plumbing shared by the wrappers: refusing external loads, gathering parse
 * errors, running XPath and writing nodes out. ExternalLoadGuard and ErrorCollector put themselves
 * in a thread-local slot, where the C callbacks find the current one. Both save the previous
 * occupant and restore it, so they may nest but must be destroyed on their own thread in reverse
 * order of creation. evaluate() and serialize() use neither slot themselves.
 */
#include "base/XMLSupport.h"

#include <mutex>

#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace base::xmlsupport {

namespace {

thread_local ExternalLoadGuard* tGuard = nullptr;
xmlExternalEntityLoader gPreviousLoader = nullptr;

// The loader is process-wide but refuses just on a thread with a live guard. Other libxml2 use in
// the process still reaches the loader that was there before.
xmlParserInputPtr guardedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (tGuard) {
        tGuard->noteRefusal(url);
        return nullptr;
    }
    return gPreviousLoader ? gPreviousLoader(url, id, ctxt) : nullptr;
}

void installLoader() {
    static std::once_flag once;
    // Must run once: a second pass would read guardedLoader back as the previous loader, and it
    // would then call itself without end. The old loader is saved before the new one is set for
    // the same reason.
    std::call_once(once, [] {
        xmlInitParser();
        gPreviousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(guardedLoader);
    });
}

// Keeps XPath errors from libxml2's default output; the details remain in the context's lastError,
// where evaluate() reads them.
void ignoreError(void*, xmlErrorPtr) {}

} // namespace

ExternalLoadGuard::ExternalLoadGuard() : m_previous(tGuard) {
    installLoader();
    tGuard = this;
}

ExternalLoadGuard::~ExternalLoadGuard() {
    tGuard = m_previous;
}

// Keeps the first refused URL. The placeholder leaves m_refusedURL non-empty, so a refusal without
// a URL is recorded as well and not replaced by a later one.
void ExternalLoadGuard::noteRefusal(const char* url) {
    if (m_refusedURL.empty()) {
        m_refusedURL = url && *url ? url : "(unnamed)";
    }
}

Error ExternalLoadGuard::refusalError(const std::string& domain) const {
    Error error(domain, XML_ERR_EXT_ENTITY_STANDALONE, "The XML document refers to an external resource.",
                "External entities and DTDs are not loaded.");
    error.setUserInfo("url", m_refusedURL);
    return error;
}

namespace {
thread_local ErrorCollector* tCollector = nullptr;

// A parser context may outlive the collector that attached this handler; errors go to whichever
// collector is current on the thread and are dropped when there is none.
void collectError(void*, xmlErrorPtr error) {
    if (tCollector) {
        tCollector->record(error);
    }
}
} // namespace

ErrorCollector::ErrorCollector() : m_previous(tCollector) {
    tCollector = this;
}

ErrorCollector::~ErrorCollector() {
    tCollector = m_previous;
}

void ErrorCollector::record(xmlErrorPtr error) {
    // Warnings are skipped and the first real error wins, since later ones are often consequences
    // of it.
    if (!error || error->level < XML_ERR_ERROR || failed) {
        return;
    }
    failed = true;
    code = error->code;
    line = error->line;
    column = error->int2;
    message = error->message ? error->message : "unknown error";
    // libxml2 ends its messages with a line feed, which would break the one-line reason built in
    // toError().
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
}

// Changes the context's own handler table, so this has to follow the creation of the context. The
// plain handlers are cleared so that messages take the structured path.
void ErrorCollector::attach(xmlParserCtxtPtr ctxt) {
    ctxt->sax->serror = &collectError;
    ctxt->sax->error = nullptr;
    ctxt->sax->warning = nullptr;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
}

Error ErrorCollector::toError(const std::string& domain, const std::string& what) const {
    Error error(domain, code ? code : 1, "The " + what + " could not be read.");
    std::string reason = message.empty() ? "not well-formed" : message;
    if (line > 0) {
        reason += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    }
    error.setFailureReason(reason);
    error.setUserInfo("line", std::to_string(line));
    error.setUserInfo("column", std::to_string(column));
    return error;
}

Result<XPathValue> evaluate(xmlDocPtr doc, xmlNodePtr context, xmlNodePtr namespaceSource,
                            std::string_view expression, const XMLNamespaces& namespaces) {
    if (!doc) {
        return Error("XPath", 1, "No document to search.");
    }
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc),
                                                                          &xmlXPathFreeContext);
    if (!ctx) {
        return Error("XPath", 2, "The XPath query could not be prepared.");
    }
    // Without a context node the query starts at the document, so relative paths begin above the
    // root element.
    ctx->node = context ? context : reinterpret_cast<xmlNodePtr>(doc);
    ctx->error = &ignoreError;
    ctx->userData = nullptr;
    if (namespaceSource && namespaceSource->type == XML_ELEMENT_NODE) {
        if (xmlNsPtr* inScope = xmlGetNsList(doc, namespaceSource)) {
            for (xmlNsPtr* ns = inScope; *ns; ++ns) {
                if ((*ns)->href) {
                    // XPath 1.0 takes an unprefixed name to be in no namespace, so elements of a
                    // default namespace need a made-up prefix: "_def_ns:item" finds <item
                    // xmlns="...">.
                    xmlXPathRegisterNs(ctx.get(), (*ns)->prefix ? (*ns)->prefix : BAD_CAST "_def_ns", (*ns)->href);
                }
            }
            // Frees the array alone; the declarations it points to belong to the tree.
            xmlFree(inScope);
        }
    }
    // Registered after the in-scope ones, so a caller's binding replaces one of the same prefix.
    // An empty prefix is skipped because XPath 1.0 cannot use it.
    for (const auto& [prefix, uri] : namespaces) {
        if (!prefix.empty()) {
            xmlXPathRegisterNs(ctx.get(), bad(prefix), bad(uri));
        }
    }
    const std::string expr(expression);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> obj(xmlXPathEvalExpression(bad(expr), ctx.get()),
                                                                       &xmlXPathFreeObject);
    if (!obj) {
        Error error("XPath", ctx->lastError.code ? ctx->lastError.code : 3, "The XPath query is not valid.");
        error.setFailureReason(ctx->lastError.message ? ctx->lastError.message : "cannot evaluate");
        error.setUserInfo("expression", expr);
        return error;
    }
    XPathValue value;
    switch (obj->type) {
    case XPATH_NODESET:
        value.type = XPathValue::Type::NodeSet;
        // A query without matches may come with a null set; the result is then an empty list, not
        // an error.
        if (obj->nodesetval) {
            for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
                xmlNodePtr node = obj->nodesetval->nodeTab[i];
                // Namespace nodes in a result are copies owned by the result; skip them.
                if (node && node->type != XML_NAMESPACE_DECL) {
                    // The handles point into the document's tree, so they outlive `obj`, whose
                    // release frees the set but not those nodes.
                    value.nodes.emplace_back(node);
                }
            }
        }
        break;
    case XPATH_BOOLEAN:
        value.type = XPathValue::Type::Boolean;
        value.boolean = obj->boolval != 0;
        break;
    case XPATH_NUMBER:
        value.type = XPathValue::Type::Number;
        value.number = obj->floatval;
        break;
    case XPATH_STRING:
        value.type = XPathValue::Type::String;
        break;
    default:
        return Error("XPath", 4, "The XPath query gave a value of an unsupported kind.");
    }
    // The string form is filled for each accepted type: a number 3 gives "3", a boolean "true" or
    // "false", a node set the text of its first node in document order, and an empty set "".
    xmlChar* text = xmlXPathCastToString(obj.get());
    value.string = str(text);
    xmlFree(text);
    return value;
}

std::string serialize(xmlNodePtr node, bool pretty) {
    if (!node) {
        return {};
    }
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
    int options = XML_SAVE_NO_DECL;
    if (pretty) {
        options |= XML_SAVE_FORMAT;
    }
    // HTML trees are written by HTML rules, so an empty <br> gets no closing slash.
    if (node->doc && node->doc->type == XML_HTML_DOCUMENT_NODE) {
        options |= XML_SAVE_AS_HTML;
    }
    // Without a declared encoding libxml2 writes non-ASCII attribute text as
    // character references; the output is UTF-8, so say so.
    if (node->doc && !node->doc->encoding) {
        // The document frees this string with itself, so it must come from libxml2's allocator.
        // The setting stays on the document after the call.
        node->doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    }
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", options);
    if (!save) {
        return {};
    }
    xmlSaveTree(save, node);
    // Closing flushes the pending output into the buffer, so the content is read after it.
    xmlSaveClose(save);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

} // namespace base::xmlsupport
