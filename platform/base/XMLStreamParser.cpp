/*
 * Turns a stream of bytes into callbacks by way of libxml2's push parser. feed() cuts its input
 * into pieces for Impl::push(), which hands them to xmlParseChunk(); libxml2 calls the static
 * handlers, and these call the owner's std::function members before push() returns. The libxml2
 * context is made on the first push, and finish() must follow the last piece so that unclosed
 * elements are found. The flags `failed` and `aborted` are not reset: once one is set, later
 * pushes answer an error without parsing, so an object serves one document.
 */
#include "base/XMLStreamParser.h"

#include <algorithm>
#include <cstdio>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "base/XMLSupport.h"

namespace base {

using xmlsupport::str;

struct XMLStreamParser::Impl {
    XMLStreamParser* owner = nullptr;
    xmlSAXHandler sax{};
    xmlParserCtxtPtr ctxt = nullptr;
    bool aborted = false;
    bool failed = false;
    Error error;
    std::vector<XMLStreamAttribute> attributes;
    std::vector<std::string> prefixedNames;
    std::string qualified;

    // The SAX2 start-of-document handler is still in place and creates a document, which
    // xmlFreeParserCtxt does not free, so it is released separately first.
    ~Impl() {
        if (ctxt) {
            if (ctxt->myDoc) {
                xmlFreeDoc(ctxt->myDoc);
                ctxt->myDoc = nullptr;
            }
            xmlFreeParserCtxt(ctxt);
        }
    }

    // Handlers receive the parser context as user data; push() stores the Impl in its `_private`
    // field before the first byte is parsed.
    static Impl* from(void* ctx) {
        auto* c = static_cast<xmlParserCtxtPtr>(ctx);
        return static_cast<Impl*>(c->_private);
    }

    // The view points either into libxml2's string or into `qualified`, which the next prefixed
    // name overwrites, so it is good for one callback.
    std::string_view qualifiedName(const xmlChar* prefix, const xmlChar* local) {
        if (!prefix) {
            return reinterpret_cast<const char*>(local);
        }
        qualified.assign(reinterpret_cast<const char*>(prefix));
        qualified.push_back(':');
        qualified.append(reinterpret_cast<const char*>(local));
        return qualified;
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
                             const xmlChar**, int nbAttributes, int, const xmlChar** attrs) {
        Impl* self = from(ctx);
        if (!self->owner->onStartElement || self->aborted) {
            return;
        }
        self->attributes.clear();
        self->prefixedNames.clear();
        // The reserve is required, not a speed-up: `attributes` holds views into these strings,
        // and a reallocation while a later name is added would move them and leave the earlier
        // views dangling. There is at most one entry per attribute, so the capacity suffices.
        self->prefixedNames.reserve(static_cast<std::size_t>(nbAttributes));
        for (int i = 0; i < nbAttributes; ++i) {
            // Five pointers describe one attribute, so the third one (i = 2) starts at attrs[10].
            // Namespace declarations come in a separate argument and are not reported here.
            const xmlChar** a = attrs + i * 5; // localname, prefix, URI, value begin, value end
            std::string_view name;
            if (a[1]) {
                self->prefixedNames.push_back(str(a[1]) + ":" + str(a[0]));
                name = self->prefixedNames.back();
            } else {
                name = reinterpret_cast<const char*>(a[0]);
            }
            // The value is not zero-terminated; its length is the distance between the begin and
            // end pointers.
            self->attributes.push_back({name, std::string_view(reinterpret_cast<const char*>(a[3]),
                                                               static_cast<std::size_t>(a[4] - a[3]))});
        }
        self->owner->onStartElement(self->qualifiedName(prefix, localname), self->attributes);
    }

    static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
        Impl* self = from(ctx);
        if (self->owner->onEndElement && !self->aborted) {
            self->owner->onEndElement(self->qualifiedName(prefix, localname));
        }
    }

    static void characters(void* ctx, const xmlChar* text, int length) {
        Impl* self = from(ctx);
        if (self->owner->onCharacters && !self->aborted) {
            self->owner->onCharacters(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
        }
    }

    // Settles the failure once: `failed` blocks a second onError, and an abort is not reported as
    // an error. `error` is stored before the callback runs, because later pushes return it.
    void reportFailure(const xmlsupport::ErrorCollector& errors, const xmlsupport::ExternalLoadGuard& guard) {
        if (failed || aborted) {
            return;
        }
        failed = true;
        if (ctxt) {
            xmlStopParser(ctxt);
        }
        // A refused external load comes first, as it names the cause even if the parser recorded
        // an error as well; the general message is for a failure that left no details.
        error = guard.refusedLoad() ? guard.refusalError(kErrorDomain)
                : errors.failed     ? errors.toError(kErrorDomain, "XML stream")
                                    : Error(kErrorDomain, ctxt->errNo ? ctxt->errNo : 1, "The XML stream could not be read.");
        if (owner->onError) {
            owner->onError(error);
        }
    }

    Result<void> push(const char* data, int size, bool terminate) {
        if (aborted) {
            return Error(kErrorDomain, kAbortedError, "Parsing was stopped.");
        }
        if (failed) {
            return error;
        }
        // Both objects live for one push. The handler that attach() installs finds the current
        // collector through a thread-local slot, so attaching once, when the context is made, also
        // serves the collectors of later pushes.
        xmlsupport::ExternalLoadGuard guard;
        xmlsupport::ErrorCollector errors;
        if (!ctxt) {
            // The null user data makes libxml2 pass the context itself to the handlers, which
            // from() and the remaining SAX2 handlers depend on. No bytes are given yet, so the
            // options below are in force before parsing begins.
            ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
            if (!ctxt) {
                failed = true;
                error = Error(kErrorDomain, XML_ERR_NO_MEMORY, "The XML stream could not be read.");
                return error;
            }
            ctxt->_private = this;
            xmlCtxtUseOptions(ctxt, xmlsupport::kSafeParseOptions);
            errors.attach(ctxt);
        }
        const int rc = xmlParseChunk(ctxt, data, size, terminate ? 1 : 0);
        // Tested before `rc`, because a stopped parser also returns non-zero. reportFailure()
        // ignores aborted parsers, so without this test the caller would get an `error` that was
        // not set.
        if (aborted) {
            return Error(kErrorDomain, kAbortedError, "Parsing was stopped.");
        }
        // The signs are tested together because one alone can miss a case: a namespace error, for
        // example, leaves `wellFormed` set but shows in `errors`.
        if (rc != 0 || errors.failed || !ctxt->wellFormed || guard.refusedLoad()) {
            reportFailure(errors, guard);
            return error;
        }
        return {};
    }
};

XMLStreamParser::XMLStreamParser() : m_impl(std::make_unique<Impl>()) {
    m_impl->owner = this;
    // This fills the whole table with the SAX2 defaults, so the replacements must come after it.
    // Version 2 makes libxml2 use the namespace-aware element handlers.
    xmlSAXVersion(&m_impl->sax, 2);
    // Keep the entity bookkeeping of SAX2 (so internal entities expand) but
    // build no tree.
    m_impl->sax.startElementNs = &Impl::startElement;
    m_impl->sax.endElementNs = &Impl::endElement;
    m_impl->sax.characters = &Impl::characters;
    // CDATA and ignorable white space share the text handler, so they reach onCharacters like
    // other text.
    m_impl->sax.cdataBlock = &Impl::characters;
    m_impl->sax.ignorableWhitespace = &Impl::characters;
    m_impl->sax.startElement = nullptr;
    m_impl->sax.endElement = nullptr;
    m_impl->sax.reference = nullptr;
    m_impl->sax.comment = nullptr;
    m_impl->sax.processingInstruction = nullptr;
    // Messages arrive through the structured handler that ErrorCollector::attach() sets on the
    // context.
    m_impl->sax.warning = nullptr;
    m_impl->sax.error = nullptr;
    m_impl->sax.fatalError = nullptr;
}

XMLStreamParser::~XMLStreamParser() = default;

Result<void> XMLStreamParser::feed(ByteView chunk) {
    // An empty chunk still goes through push(), so an earlier failure or abort is answered here
    // too.
    if (chunk.empty()) {
        return m_impl->push(reinterpret_cast<const char*>(chunk.data()), 0, false);
    }
    // A chunk of 150,000 bytes goes out as 65,536, 65,536 and 18,928. An abort in a callback makes
    // push() return an error, which ends the loop.
    for (std::size_t at = 0; at < chunk.size(); at += kChunkSize) {
        const std::size_t n = std::min(kChunkSize, chunk.size() - at);
        if (auto r = m_impl->push(reinterpret_cast<const char*>(chunk.data() + at), static_cast<int>(n), false); !r) {
            return r;
        }
    }
    return {};
}

Result<void> XMLStreamParser::parseData(ByteView document) {
    if (auto r = feed(document); !r) {
        return r;
    }
    return finish();
}

Result<void> XMLStreamParser::finish() {
    // Without a context nothing was ever fed, for example from an empty file. Setting `failed`
    // makes a second finish() return the same error without calling onError again.
    if (!m_impl->ctxt && !m_impl->aborted && !m_impl->failed) {
        m_impl->failed = true;
        m_impl->error = Error(kErrorDomain, XML_ERR_DOCUMENT_EMPTY, "The XML stream could not be read.", "The document is empty.");
        if (onError) {
            onError(m_impl->error);
        }
        return m_impl->error;
    }
    return m_impl->push(nullptr, 0, true);
}

Result<void> XMLStreamParser::parseFile(const std::string& path) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return Error(kCocoaErrorDomain, 260, "The file could not be opened.").setUserInfo("path", path);
    }
    std::vector<std::uint8_t> buffer(kChunkSize);
    while (true) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n == 0) {
            break;
        }
        if (auto r = feed(ByteView(buffer.data(), n)); !r) {
            return r;
        }
    }
    // A count of 0 means the end of the file or a read error, and ferror tells them apart. A read
    // error returns without finish() and without onError.
    if (std::ferror(file.get())) {
        return posixError(errno, path);
    }
    return finish();
}

// The flag works before the first feed too, when there is no context to stop yet, and it also
// silences handlers still called after the stop.
void XMLStreamParser::abortParsing() {
    m_impl->aborted = true;
    if (m_impl->ctxt) {
        xmlStopParser(m_impl->ctxt);
    }
}

bool XMLStreamParser::wasAborted() const {
    return m_impl->aborted;
}

// No callbacks are set, so the handlers return early and just the Result matters.
Result<void> XMLStreamParser::checkWellFormed(const std::string& path) {
    XMLStreamParser parser;
    return parser.parseFile(path);
}

} // namespace base
