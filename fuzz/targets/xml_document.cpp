// fuzz-deps: corvane_viewers_formats
// Server replies as XML documents: parsed, queried as the server code does,
// written out again and parsed back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/services/CRXMLDocument.h"

using corvane::CRXMLDocument;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = CRXMLDocument::initWithData(base::ByteView(data, size));
    if (!doc) {
        return 0;
    }
    (void)doc->rootElementName();
    // The queries of the SOAP fault readers, the status reader and the version check.
    for (const char* xpath : {"//*[local-name()='ErrorCode']", "//*[local-name()='Fault']/*[local-name()='faultstring']",
                              "//*[local-name()='GetServiceVersionResult']", "//Status/*", "//Message/@ID", "//text()"}) {
        (void)doc->nodesForXPath(xpath);
    }
    base::Data written = doc->XMLData();
    auto again = CRXMLDocument::initWithData(written);
    if (!again) {
        std::abort();  // a parsed document must serialise to well-formed XML
    }
    if (auto root = doc->rootElement()) {
        auto copy = CRXMLDocument::initWithRootElement(root);
        if (copy) {
            (void)copy->XMLData();
        }
    }
    return 0;
}
