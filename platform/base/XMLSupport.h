#pragma once

// Shared libxml2 plumbing of the XML and HTML classes; included by .cpp files only.

#include <string>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "base/Error.h"
#include "base/Result.h"
#include "base/XMLElement.h"
#include "base/XPathValue.h"

namespace base::xmlsupport {

inline const xmlChar* bad(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
inline std::string str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Refuses every external resource (entities, DTDs, XIncludes) that libxml2
// would load on this thread while the guard lives. Other threads and
// other users of libxml2 (style sheets) keep the loader they had.
class ExternalLoadGuard {
public:
    ExternalLoadGuard();
    ~ExternalLoadGuard();
    ExternalLoadGuard(const ExternalLoadGuard&) = delete;
    ExternalLoadGuard& operator=(const ExternalLoadGuard&) = delete;

    // Whether the parse asked for an external resource (which was refused):
    // such a document is answered with an error, not read without it.
    bool refusedLoad() const { return !m_refusedURL.empty(); }
    const std::string& refusedURL() const { return m_refusedURL; }
    Error refusalError(const std::string& domain) const;
    void noteRefusal(const char* url);

private:
    ExternalLoadGuard* m_previous;
    std::string m_refusedURL;
};

// Records the first error of the parses on this thread while it lives,
// instead of libxml2 printing them.
struct ErrorCollector {
    ErrorCollector();
    ~ErrorCollector();
    ErrorCollector(const ErrorCollector&) = delete;
    ErrorCollector& operator=(const ErrorCollector&) = delete;

    bool failed = false;
    std::string message;
    int code = 0;
    int line = 0;
    int column = 0;
    // Routes the errors of `ctxt` here.
    void attach(xmlParserCtxtPtr ctxt);
    void record(xmlErrorPtr error);
    Error toError(const std::string& domain, const std::string& what) const;

private:
    ErrorCollector* m_previous;
};

// The options every tree and stream parse uses: no network, no DTD loading;
// internal entities are expanded (within libxml2's amplification limits),
// external ones are refused by ExternalLoadGuard, which fails the parse.
inline constexpr int kSafeParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOWARNING;

Result<XPathValue> evaluate(xmlDocPtr doc, xmlNodePtr context, xmlNodePtr namespaceSource,
                            std::string_view expression, const XMLNamespaces& namespaces);

// The node as UTF-8 XML text (no declaration).
std::string serialize(xmlNodePtr node, bool pretty);

} // namespace base::xmlsupport
