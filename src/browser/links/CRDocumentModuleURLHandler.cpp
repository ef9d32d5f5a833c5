/*
 * Resolves links into one document module and passes what they name to the module's root screen.
 * openResourceWithQueryDictionary splits the resource at its slashes and dispatch picks a form by
 * the second element. The chosen method looks up its document or folder, or reads its numbers, and
 * builds a module object. Those methods answer only whether the link resolved, and a false from
 * any of them ends in the single alert of reportFailure. Documents, searches and view modes reach
 * the screen at once through hand, while a folder is opened from a block queued on the main queue.
 */
#include "browser/links/CRDocumentModuleURLHandler.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "app/modules/CRModuleObject.h"
#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/FactoryRegistry.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/Unicode.h"
#include "browser/links/CRModuleObjectDocumentation.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/ViewController.h"

namespace corvane {

namespace {

// Keeps empty elements, so "documentation/viewer/" gives three, the last one empty, and an empty
// resource gives one empty element. The result is therefore never empty, which canOpenResource
// relies on when it takes front().
std::vector<std::string> splitResource(const std::string& resource) {
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = resource.find('/', start);
        elements.push_back(resource.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) {
            return elements;
        }
        start = slash + 1;
    }
}

// Tells a missing key (none) from a key with an empty value (an empty string). The callers treat
// the two alike for "serverid" but not for "page", where an empty value still counts as a page.
std::optional<std::string> queryValue(const CRQueryDictionary& query, const char* key) {
    auto it = query.find(key);
    if (it == query.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Looks at the last path component only, so a dot in a folder name does not count. "A/b.pdf"
// passes; "A/.pdf" fails because its dot comes first, and "A/b." fails because nothing follows the
// dot.
bool hasPathExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < last.size();
}

std::string describeNames(const std::vector<std::string>& names) {
    std::string text = "(";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    }
    return text + ")";
}

// A document can be opened from a link only when its file is on the device.
bool lastVersionIsDownloaded(const Document& document, bool absentFlagCounts) {
    const DocumentVersion* version = document.lastVersion();
    if (!version) {
        return false;
    }
    // The flag has three states: true, false and not set. Only the unset one is decided by
    // `absentFlagCounts`.
    const auto downloaded = version->isDownloaded();
    return downloaded ? *downloaded : absentFlagCounts;
}

} // namespace

CRDocumentModuleURLHandler::CRDocumentModuleURLHandler(std::string moduleName, Services services)
    : m_moduleName(std::move(moduleName)), m_services(std::move(services)) {
    // Fills in the one optional service, so openFolderPath can call dispatchToMain without testing
    // it.
    if (!m_services.dispatchToMain) {
        m_services.dispatchToMain = [](std::function<void()> block) { base::DispatchQueue::main().async(std::move(block)); };
    }
}

// Leaves out dispatchToMain, since the constructor supplies a default for it.
base::Result<void> CRDocumentModuleURLHandler::Services::verify() const {
    return base::RequiredMembers(kClassName, "The document links were made without")
        .require(mainContext, "mainContext")
        .require(showAlert, "showAlert")
        .result();
}

base::Result<std::shared_ptr<CRDocumentModuleURLHandler>> CRDocumentModuleURLHandler::create(std::string moduleName,
                                                                                             Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<CRDocumentModuleURLHandler>(
        new CRDocumentModuleURLHandler(std::move(moduleName), std::move(services)));
}

base::Result<void> CRDocumentModuleURLHandler::registerClass(Services services) {
    // Checked before registering because the factory block below has no way to return an error.
    // The block keeps its own copy of the services and makes a new handler on each call.
    if (auto complete = services.verify(); !complete) return complete.error();
    base::FactoryRegistry<CRModuleURLHandler>::registerFactory(kClassName, [services] {
        return std::shared_ptr<CRDocumentModuleURLHandler>(new CRDocumentModuleURLHandler("documentation", services));
    });
    return {};
}

std::shared_ptr<store::ManagedObjectContext> CRDocumentModuleURLHandler::context() const {
    return m_services.mainContext();
}

// Reads as far as it can and never fails: " -12abc" gives -12, "7" gives 7, "abc" and an empty
// text give 0. Use wholeInteger where a malformed number has to be noticed.
std::int64_t CRDocumentModuleURLHandler::leadingInteger(const std::string& text) {
    std::size_t i = 0;
    // The cast matters: a plain char can be negative for bytes above 127, and std::isspace is
    // undefined for such values. The same holds for std::isdigit below.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Saturates instead of overflowing, with the test made before the multiplication. At
        // 922337203685477580 a further 7 still fits and gives exactly the maximum; a further 8
        // gives the maximum too, by the first branch. Once there, later digits leave it unchanged.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    // Negating cannot overflow, since the value is at most the maximum and its negative is still
    // in range.
    return negative ? -value : value;
}

std::optional<std::int64_t> CRDocumentModuleURLHandler::wholeInteger(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
    // What follows must not be another sign, or "+-5" would be read as -5.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    auto [rest, ec] = std::from_chars(begin, end, value);
    // Both tests are needed: the error code catches text without digits and values beyond 64 bits,
    // while the end pointer catches trailing characters such as the "a" in "12a".
    if (ec != std::errc() || rest != end) {
        return std::nullopt;
    }
    return value;
}

// Claims a resource by its first element alone, ignoring ASCII case. Whether the rest makes sense
// is found out only when the link is opened.
bool CRDocumentModuleURLHandler::canOpenResource(const std::string& resource) {
    return base::asciiLowercase(splitResource(resource).front()) == base::asciiLowercase(m_moduleName);
}

bool CRDocumentModuleURLHandler::openResourceWithQueryDictionary(const std::string& resource,
                                                                  const CRQueryDictionary& query,
                                                                  std::optional<base::Error>&) {
    m_sequence.check();
    const auto elements = splitResource(resource);
    if (!dispatch(elements, query)) {
        reportFailure(resource);
    }
    return true;
}

// Element 0 must be the module name and element 1 the form, both compared without ASCII case. The
// elements after them keep their case, because they are names or numbers.
bool CRDocumentModuleURLHandler::dispatch(const std::vector<std::string>& elements, const CRQueryDictionary& query) {
    if (elements.size() < 2 || base::asciiLowercase(elements[0]) != base::asciiLowercase(m_moduleName)) {
        return false;
    }
    const std::string form = base::asciiLowercase(elements[1]);
    if (form == "viewer") {
        if (elements.size() == 2) {
            return openDocumentByServerID(query);
        }
        if (elements.size() == 3) {
            return false; // a document outside every folder has no link path
        }
        std::string path;
        // Joins the elements after the form back into a path: "documentation/viewer/A/B.pdf" gives
        // "A/B.pdf". At least one folder comes before the file name, as shorter links were turned
        // away above.
        for (std::size_t i = 2; i < elements.size(); ++i) {
            path += (i == 2 ? "" : "/") + elements[i];
        }
        if (path.empty() || !hasPathExtension(path)) {
            return false;
        }
        return openDocumentByPath(path, query);
    }
    if (form == "folderview") {
        if (elements.size() == 2) {
            return openFolderByServerID(query);
        }
        // Each remaining element is one folder name, from the root down. A trailing slash adds an
        // empty name, which then has to match a folder like the others.
        return openFolderPath(std::vector<std::string>(elements.begin() + 2, elements.end()));
    }
    if (form == "search") {
        return elements.size() == 2 && openSearch(query);
    }
    if (form == "view") {
        return elements.size() == 3 && switchViewMode(elements[2]);
    }
    return false;
}

bool CRDocumentModuleURLHandler::openDocumentByServerID(const CRQueryDictionary& query) {
    auto context = this->context();
    const auto serverID = queryValue(query, "serverid");
    // Every synchronised document has a server id: a link without one
    // names none of them.
    if (!context || !serverID || serverID->empty()) {
        return false;
    }
    // The false passed below means that a version whose download flag is not set counts as not
    // downloaded.
    auto* document = coredata::DocumentQueries::documentByIdAndContext(*serverID, *context);
    if (!document || !lastVersionIsDownloaded(*document, false)) {
        return false;
    }
    std::optional<std::int64_t> page;
    // Without "page" the target carries no page at all. With one, 5 becomes index 4, and a text
    // without digits becomes 0, the first page.
    if (auto text = queryValue(query, "page")) {
        page = pageIndexForLinkPage(leadingInteger(*text));
    }
    hand(std::make_shared<CRModuleObjectDocumentation>(document, queryValue(query, "searchtext"), page, std::nullopt,
                                                       std::nullopt, std::nullopt));
    return true;
}

bool CRDocumentModuleURLHandler::openDocumentByPath(const std::string& path, const CRQueryDictionary& query) {
    auto context = this->context();
    if (!context) {
        return false;
    }
    auto* document = coredata::DocumentQueries::documentFromRelativePathInContext(path, *context);
    // Unlike the server-id form, a version that never said whether it is
    // downloaded may open.
    if (!document || !lastVersionIsDownloaded(*document, true)) {
        return false;
    }
    std::optional<std::int64_t> page;
    if (auto text = queryValue(query, "page")) {
        page = pageIndexForLinkPage(leadingInteger(*text));
    }
    hand(std::make_shared<CRModuleObjectDocumentation>(document, queryValue(query, "searchtext"), page,
                                                       queryValue(query, "chaptername"),
                                                       queryValue(query, "chapterid"),
                                                       queryValue(query, "chapterfile")));
    return true;
}

// Turns the id into the folder's list of names and lets openFolderPath walk them from the root
// again, so both folder forms open with a chain built in the same way.
bool CRDocumentModuleURLHandler::openFolderByServerID(const CRQueryDictionary& query) {
    auto context = this->context();
    const auto serverID = queryValue(query, "serverid");
    if (!context || !serverID || serverID->empty()) {
        return false;
    }
    auto* folder = coredata::DocumentQueries::folderByIdAndContext(*serverID, *context);
    if (!folder) {
        return false;
    }
    const auto names = folder->totalPathAsArray();
    return !names.empty() && openFolderPath(names);
}

// Walks down one level per name, collecting the matched folders in `chain` from the root to the
// target. The first folder that matches on a level is taken and there is no going back to a
// namesake, so a name missing below it fails the whole link.
bool CRDocumentModuleURLHandler::openFolderPath(const std::vector<std::string>& names) {
    auto context = this->context();
    if (names.empty() || !context) {
        return false;
    }
    std::vector<Folder*> level = coredata::DocumentQueries::rootFoldersInContext(*context);
    std::vector<Folder*> chain;
    for (const auto& name : names) {
        Folder* match = nullptr;
        for (Folder* folder : level) {
            const auto folderName = folder->folderName();
            // A folder without a name is passed over and can match nothing, not even an empty
            // element.
            if (folderName && base::compareStrings(*folderName, name, true) == 0) {
                match = folder;
                break;
            }
        }
        if (!match) {
            LOG_ERROR("Could not open deeplink for folder path %@", describeNames(names));
            return false;
        }
        chain.push_back(match);
        level = match->subFolders();
    }
    // The screen opens the folder once this link's turn is over.
    std::weak_ptr<ui::ViewController> weakRoot = moduleRootController();
    // The block holds the root screen weakly, so waiting does not keep it alive; if it is gone by
    // then, nothing opens. The link has already counted as resolved, so no alert follows.
    m_services.dispatchToMain([weakRoot, chain] {
        auto root = std::dynamic_pointer_cast<CRModuleRootControllerProtocol>(weakRoot.lock());
        if (root) {
            root->openWithModuleObject(std::make_shared<CRModuleObjectFolder>(chain, std::nullopt, 0));
        }
    });
    return true;
}

bool CRDocumentModuleURLHandler::openSearch(const CRQueryDictionary& query) {
    const auto text = queryValue(query, "searchtext");
    if (!text || text->empty()) {
        return false;
    }
    std::optional<std::int64_t> viewMode;
    // An unreadable "view" does not spoil the search: "view=abc" leaves the mode unset and the
    // search still opens. In switchViewMode the same text fails the link, since the number is all
    // that link carries.
    if (auto view = queryValue(query, "view"); view && !view->empty()) {
        viewMode = wholeInteger(*view);
    }
    hand(std::make_shared<CRModuleObjectFolder>(std::nullopt, *text, viewMode));
    return true;
}

bool CRDocumentModuleURLHandler::switchViewMode(const std::string& number) {
    const auto viewMode = wholeInteger(number);
    if (!viewMode) {
        return false;
    }
    hand(std::make_shared<CRModuleObjectFolder>(std::nullopt, std::nullopt, viewMode));
    return true;
}

void CRDocumentModuleURLHandler::hand(std::shared_ptr<CRModuleObject> target) {
    // A link that arrives before the tabs are built resolves but opens nothing.
    auto root = std::dynamic_pointer_cast<CRModuleRootControllerProtocol>(moduleRootController());
    if (root) {
        root->openWithModuleObject(target);
    }
}

void CRDocumentModuleURLHandler::reportFailure(const std::string& resource) {
    const std::string message = base::localized("Could not find resource: ") + resource;
    LOG_ERROR("%@ %@", message, resource);
    m_services.showAlert(base::localized("Error"), message);
}

} // namespace corvane
