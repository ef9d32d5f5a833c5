#include "viewers/formats/CRXSLT.h"

#include <filesystem>
#include <fstream>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "base/UUID.h"
#include "core/services/CRPreferences.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct DocumentDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct StyleSheetDeleter {
    void operator()(xsltStylesheet* sheet) const { xsltFreeStylesheet(sheet); }
};
struct SecurityDeleter {
    void operator()(xsltSecurityPrefs* prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct ContextDeleter {
    void operator()(xsltTransformContext* context) const { xsltFreeTransformContext(context); }
};
using XMLDocument = std::unique_ptr<xmlDoc, DocumentDeleter>;

base::Error failure(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, "Transformation failed", reason);
}

// Reads a file into memory, refusing one past the size limit.
base::Result<std::string> readInput(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return failure("Cannot read " + fs::path(path).filename().string());
    if (size > CRXSLT::kMaxInputBytes) return failure(fs::path(path).filename().string() + " is too large");
    std::ifstream in(path, std::ios::binary);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size())))
        return failure("Cannot read " + fs::path(path).filename().string());
    return data;
}

// Parsed without network, DTD loading or entity substitution; a document
// whose own DTD declares entities is refused, so none can expand when the
// style sheet reads its text.
base::Result<XMLDocument> parse(const std::string& path) {
    auto data = readInput(path);
    if (!data.ok()) return data.error();
    XMLDocument doc(xmlReadMemory(data.value().data(), static_cast<int>(data.value().size()), path.c_str(), nullptr,
                                  kParseOptions));
    if (!doc) return failure(fs::path(path).filename().string() + " is not well-formed XML");
    if (doc->intSubset && (doc->intSubset->entities || doc->intSubset->pentities))
        return failure(fs::path(path).filename().string() + " declares entities");
    return doc;
}

int forbid(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char*) { return 0; }

} // namespace

CRXSLT::CRXSLT(std::string xmlPath, std::string styleSheetPath, std::string targetPath)
    : m_xmlPath(std::move(xmlPath)), m_styleSheetPath(std::move(styleSheetPath)), m_targetPath(std::move(targetPath)) {}

base::Result<void> CRXSLT::transform() {
    auto result = run();
    if (auto delegate = m_delegate.lock()) delegate->transformationDidFinished();
    return result;
}

base::Result<void> CRXSLT::run() {
    auto sheetDoc = parse(m_styleSheetPath);
    if (!sheetDoc.ok()) return sheetDoc.error();
    auto input = parse(m_xmlPath);
    if (!input.ok()) return input.error();

    // The style sheet takes ownership of its document once parsed.
    std::unique_ptr<xsltStylesheet, StyleSheetDeleter> sheet(xsltParseStylesheetDoc(sheetDoc.value().get()));
    if (!sheet) return failure("The style sheet is not valid XSLT");
    (void)sheetDoc.value().release();

    std::unique_ptr<xsltSecurityPrefs, SecurityDeleter> security(xsltNewSecurityPrefs());
    if (!security) return failure("Out of memory");
    for (auto option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                        XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(security.get(), option, forbid);

    std::unique_ptr<xsltTransformContext, ContextDeleter> context(
        xsltNewTransformContext(sheet.get(), input.value().get()));
    if (!context) return failure("Out of memory");
    if (xsltSetCtxtSecurityPrefs(security.get(), context.get()) != 0) return failure("Cannot restrict the style sheet");
    context->maxTemplateDepth = kMaxTemplateDepth;
    context->xinclude = 0;
    xsltSetCtxtParseOptions(context.get(), kParseOptions);

    XMLDocument output(
        xsltApplyStylesheetUser(sheet.get(), input.value().get(), nullptr, nullptr, nullptr, context.get()));
    if (!output || context->state != XSLT_STATE_OK) return failure("The style sheet could not be applied");

    xmlChar* bytes = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&bytes, &length, output.get(), sheet.get()) != 0)
        return failure("Cannot write the result");
    std::string text(bytes ? reinterpret_cast<const char*>(bytes) : "", bytes ? static_cast<std::size_t>(length) : 0);
    xmlFree(bytes);

    const fs::path target(m_targetPath);
    const fs::path temporary = target.string() + ".part-" + base::UUID::random().uuidString();
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return failure("Cannot write " + target.filename().string());
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return failure("Cannot write " + target.filename().string());
    }
    return {};
}

} // namespace corvane
