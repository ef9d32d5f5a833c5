#include "viewers/formats/CRXSLT.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "base/AsciiCase.h"
#include "base/UUID.h"
#include "base/XMLSupport.h"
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

bool declaresEntities(const xmlDoc* doc) {
    return doc->intSubset && (doc->intSubset->entities || doc->intSubset->pentities);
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
    if (declaresEntities(doc.get())) return failure(fs::path(path).filename().string() + " declares entities");
    return doc;
}

// ---- what a style sheet may load besides itself

// A sheet comes with its package (a briefing's, or the app's own styles), and
// what it includes, imports or reads with document() must come from there
// too: libxslt's own loader would follow any URL it is given (another
// folder, the network) and parse with DTDs and entities on. This loader
// takes its place for the whole parse and transformation, at every level of
// include and import, on the thread of the transformation that set it up.
struct Confinement {
    fs::path folder; // canonical
    int loads = 0;
    std::string refusal;
};
// Includes and imports of one transformation, all levels together.
constexpr int kMaxLoads = 256;

thread_local Confinement* tConfinement = nullptr;
xsltDocLoaderFunc gDefaultLoader = nullptr;

// The file inside the confinement folder that `uri` names, or none.
std::optional<fs::path> confinedFile(const std::string& uri, const fs::path& folder) {
    std::string path;
    xmlURIPtr parsed = xmlParseURI(uri.c_str());
    if (parsed && parsed->scheme) {
        // Only a local file, and not one on another machine.
        const bool local = base::asciiLowercase(parsed->scheme) == "file" &&
                           (!parsed->server || !*parsed->server || std::string_view(parsed->server) == "localhost");
        if (local && parsed->path) path = parsed->path;
        xmlFreeURI(parsed);
        if (path.empty()) return std::nullopt;
    } else {
        if (parsed) xmlFreeURI(parsed);
        // A plain path, escaped or not as libxslt built it from the base.
        path = uri;
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            if (char* unescaped = xmlURIUnescapeString(uri.c_str(), 0, nullptr)) {
                path = unescaped;
                xmlFree(unescaped);
            }
        }
    }
    std::error_code ec;
    const fs::path file = fs::canonical(path, ec); // symbolic links followed
    if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
    const fs::path relative = file.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return file;
}

xmlDocPtr confinedLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type) {
    Confinement* confinement = tConfinement;
    // Another user of libxslt in this process, outside a transformation.
    if (!confinement) return gDefaultLoader ? gDefaultLoader(uri, dict, options, ctxt, type) : nullptr;
    const std::string name = uri ? reinterpret_cast<const char*>(uri) : "";
    auto refuse = [&](const std::string& why) -> xmlDocPtr {
        if (confinement->refusal.empty()) confinement->refusal = why;
        return nullptr;
    };
    if (++confinement->loads > kMaxLoads) return refuse("The style sheet loads too many files");
    auto file = confinedFile(name, confinement->folder);
    if (!file) return refuse("The style sheet refers to " + name + ", which is not in its own folder");
    auto data = readInput(file->string());
    if (!data.ok()) return refuse(data.error().failureReason());
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) return refuse("Out of memory");
    // A sheet's parts share its dictionary, as libxslt's own loader does.
    if (dict && (type == XSLT_LOAD_START || type == XSLT_LOAD_STYLESHEET)) {
        if (parser->dict) xmlDictFree(parser->dict);
        parser->dict = dict;
        xmlDictReference(dict);
    }
    xmlDocPtr doc = xmlCtxtReadMemory(parser, data.value().data(), static_cast<int>(data.value().size()),
                                      file->string().c_str(), nullptr, kParseOptions);
    xmlFreeParserCtxt(parser);
    if (!doc) return refuse(file->filename().string() + " is not well-formed XML");
    if (declaresEntities(doc)) {
        xmlFreeDoc(doc);
        return refuse(file->filename().string() + " declares entities");
    }
    return doc;
}

void installConfinedLoader() {
    static std::once_flag once;
    std::call_once(once, [] {
        gDefaultLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(confinedLoader);
    });
}

// Confines the loads of this thread while it lives.
class ConfinedLoads {
public:
    explicit ConfinedLoads(Confinement& confinement) : m_previous(tConfinement) {
        installConfinedLoader();
        tConfinement = &confinement;
    }
    ~ConfinedLoads() { tConfinement = m_previous; }
    ConfinedLoads(const ConfinedLoads&) = delete;
    ConfinedLoads& operator=(const ConfinedLoads&) = delete;

private:
    Confinement* m_previous;
};

int forbid(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char*) { return 0; }

// document() reads the files its package ships beside the sheet (a briefing
// section's page shows its documents so), and nothing else: the loader above
// then parses them as it parses the sheet's parts.
int readInsidePackage(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    Confinement* confinement = tConfinement;
    return confinement && value && confinedFile(value, confinement->folder) ? 1 : 0;
}

} // namespace

CRXSLT::CRXSLT(std::string xmlPath, std::string styleSheetPath, std::string targetPath, std::string packageFolder)
    : m_xmlPath(std::move(xmlPath)), m_styleSheetPath(std::move(styleSheetPath)), m_targetPath(std::move(targetPath)),
      m_packageFolder(packageFolder.empty() ? fs::path(m_styleSheetPath).parent_path().string()
                                            : std::move(packageFolder)) {}

base::Result<void> CRXSLT::transform() {
    auto result = run();
    if (auto delegate = m_delegate.lock()) delegate->transformationDidFinished();
    return result;
}

base::Result<void> CRXSLT::run() {
    Confinement confinement;
    {
        std::error_code ec;
        confinement.folder = fs::canonical(m_packageFolder.empty() ? fs::path(".") : fs::path(m_packageFolder), ec);
        if (ec) return failure("The style sheet's folder cannot be read");
        if (!confinedFile(m_styleSheetPath, confinement.folder))
            return failure("The style sheet is not in its own folder");
    }
    ConfinedLoads confined(confinement);
    // Any external entity or DTD that a parse still asks for is refused.
    base::xmlsupport::ExternalLoadGuard noExternalLoads;
    auto sheetDoc = parse(m_styleSheetPath);
    if (!sheetDoc.ok()) return sheetDoc.error();
    auto input = parse(m_xmlPath);
    if (!input.ok()) return input.error();

    // The style sheet takes ownership of its document once parsed.
    std::unique_ptr<xsltStylesheet, StyleSheetDeleter> sheet(xsltParseStylesheetDoc(sheetDoc.value().get()));
    if (!confinement.refusal.empty()) {
        // Parsed without a part it asked for: not this package's sheet.
        if (sheet) (void)sheetDoc.value().release();
        return failure(confinement.refusal);
    }
    if (!sheet) return failure("The style sheet is not valid XSLT");
    (void)sheetDoc.value().release();

    std::unique_ptr<xsltSecurityPrefs, SecurityDeleter> security(xsltNewSecurityPrefs());
    if (!security) return failure("Out of memory");
    for (auto option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_READ_NETWORK,
                        XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(security.get(), option, forbid);
    xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_READ_FILE, readInsidePackage);

    std::unique_ptr<xsltTransformContext, ContextDeleter> context(
        xsltNewTransformContext(sheet.get(), input.value().get()));
    if (!context) return failure("Out of memory");
    if (xsltSetCtxtSecurityPrefs(security.get(), context.get()) != 0) return failure("Cannot restrict the style sheet");
    context->maxTemplateDepth = kMaxTemplateDepth;
    context->xinclude = 0;
    xsltSetCtxtParseOptions(context.get(), kParseOptions);

    XMLDocument output(
        xsltApplyStylesheetUser(sheet.get(), input.value().get(), nullptr, nullptr, nullptr, context.get()));
    if (!confinement.refusal.empty()) return failure(confinement.refusal);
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
