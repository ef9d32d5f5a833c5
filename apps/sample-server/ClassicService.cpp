/*
 * Answers the classic back end's SOAP calls, an OpenID discovery document and the change check of
 * the REST hosts. A SOAP body is parsed, its function counted and its credentials checked before
 * the content is built and wrapped in an envelope. The catalogue, "menu.xml" of the content
 * folder, is parsed once and kept until the file changes. Each menu reply remembers the signatures
 * of the documents it was built from, and CheckStatus can count the documents that differ from
 * them. Settings, queued messages and call counts are shared under m_mutex; the parsed catalogue
 * has its own m_catalogueMutex, which is taken while m_mutex is not held.
 */
#include "ClassicService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <httplib.h>

#include "ConfirmationLedger.h"
#include "SampleServer.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace corvane::sampleserver {

namespace {

// The default namespace of the result elements and of the ServiceFault detail. Content that sets
// no xmlns="" of its own falls into it.
constexpr const char* kContract = "http://corvane.example.com/";

// Compared whole and with case, so a trailing slash or a longer path is no SOAP path.
const char* kServicePaths[] = {
    "/CorvaneService/Services/CorvaneService-CorvaneServiceDomainService.svc/soap",
    "/CorvaneService/Services/CorvaneService-BriefingServiceDomainService.svc/soap",
    "/CorvaneService/CorvaneService-CorvaneServiceDomainService.svc/soap",
    "/eReportingService/Services/eReportingService-DomainServiceReports.svc/soap",
};

// Names without "_Tenant". A name missing here is answered with an "Unknown function" fault; a
// listed one without a branch in handleSOAP gets an empty result element.
const char* kFunctions[] = {"GetServiceVersion",
                            "RegisterDeviceXML",
                            "GetUpdates",
                            "GetWebLinks",
                            "GetDefinitionsAndReportsXML",
                            "GetEnvironmentVars",
                            "GetMenuXml_ConnID",
                            "GetMenuXml_ConnID_OAuth",
                            "GetBriefings",
                            "FinalizeBriefing",
                            "RemoveBriefing",
                            "GetBriefingHistory",
                            "GetBriefing",
                            "CheckUser",
                            "CheckStatus",
                            "GetNews",
                            "UpdateConfirmation"};

// The text of "menu.xml" without its XML declaration.
std::string withoutDeclaration(std::string text) {
    // The elements are placed inside a SOAP envelope, where a second XML declaration would make
    // the reply malformed. A declaration that never ends leaves an empty text.
    if (text.rfind("<?xml", 0) == 0) {
        auto end = text.find("?>");
        text = end == std::string::npos ? std::string() : text.substr(end + 2);
    }
    return text;
}

// Document ID -> a text naming its versions and their hashes, for each
// document of a catalogue; empty when the text does not parse.
std::map<std::string, std::string> catalogueSignatures(const std::string& catalogue) {
    std::map<std::string, std::string> signatures;
    auto doc = base::XMLDocument::parse(catalogue);
    if (!doc) return signatures;
    // Matching by local name finds the documents whatever namespace or prefix the catalogue uses.
    auto documents = doc->nodesForXPath("//*[local-name()='Document']");
    if (!documents) return signatures;
    for (const auto& d : *documents) {
        auto id = d.attribute("ID");
        if (!id) continue;
        // Versions "1" with hash "ab" and "2" with hash "cd" give "1:ab;2:cd;", so a new version,
        // a new hash or another order changes the text. A missing attribute counts as empty.
        std::string signature;
        for (const auto& v : d.children())
            if (v.localName() == "Version")
                signature += v.attribute("Version").value_or("") + ":" + v.attribute("FileHash").value_or("") + ";";
        // A document without versions still gets an entry, with an empty signature; of two
        // documents with the same ID the later one counts.
        signatures[*id] = signature;
    }
    return signatures;
}

// Where the server keeps what it last handed out, so that a server started
// again over the same content knows it as the operator's server does: the
// upload folder (the server's own place beside the content).
std::filesystem::path servedCataloguePath(const SampleServerOptions& options) {
    std::filesystem::path folder = options.uploadFolder.empty() ? std::filesystem::path(options.contentRoot) / "uploads"
                                                                : std::filesystem::path(options.uploadFolder);
    return folder / ".served-catalogue";
}

// One "<document ID> <signature>" line per document; none when never written.
std::optional<std::map<std::string, std::string>> readServedCatalogue(const SampleServerOptions& options) {
    std::ifstream in(servedCataloguePath(options));
    // None leaves m_servedCatalogue unset, so the next CheckStatus tries the file again.
    if (!in) return std::nullopt;
    std::map<std::string, std::string> served;
    std::string line;
    while (std::getline(in, line)) {
        // The first space ends the ID, so the signature may hold spaces itself. A line without a
        // space is skipped.
        auto space = line.find(' ');
        if (space != std::string::npos) served[line.substr(0, space)] = line.substr(space + 1);
    }
    return served;
}

// The list is written beside the old one and renamed over it, so a reader finds the old list or
// the new one rather than one half written. Errors are not reported: the reply goes out even when
// the list cannot be kept.
void writeServedCatalogue(const SampleServerOptions& options, const std::map<std::string, std::string>& served) {
    auto path = servedCataloguePath(options);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto partial = path;
    partial += ".part";
    {
        // The inner block closes the stream, and so flushes its buffer, before the rename.
        std::ofstream out(partial, std::ios::trunc);
        for (const auto& [id, signature] : served) out << id << ' ' << signature << '\n';
        if (!out) return;
    }
    std::filesystem::rename(partial, path, ec);
}

// Without a code the fault carries no detail element at all. The text is escaped here because it
// can hold a name taken from the request.
std::string fault(const std::string& text, std::optional<int> code) {
    std::string detail;
    if (code)
        detail = "<detail><ServiceFault xmlns=\"" + std::string(kContract) + "\"><ErrorCode>" + std::to_string(*code) +
                 "</ErrorCode></ServiceFault></detail>";
    return soapEnvelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                        base::XMLWriter::escapeText(text) + "</faultstring>" + detail + "</soap:Fault>");
}

// The function is the name as called, so "CheckUser_Tenant" is answered by
// "CheckUser_TenantResponse" around "CheckUser_TenantResult". The content goes in as it is:
// callers escape plain text first.
std::string result(const std::string& function, const std::string& content) {
    return soapEnvelope("<" + function + "Response xmlns=\"" + kContract + "\"><" + function + "Result>" + content +
                        "</" + function + "Result></" + function + "Response>");
}

} // namespace

// None means accepted. An argument that was not sent is checked as an empty string, and the user
// is checked before the tenant, so a call wrong in both reports the user's code.
std::optional<int> classicCredentialsError(const SampleServerOptions& options,
                                           const std::map<std::string, std::string>& args) {
    auto value = [&](const char* name) {
        auto it = args.find(name);
        return it == args.end() ? std::string() : it->second;
    };
    if (int refusal = options.credentialsRefusal(value("userName"), value("password"))) return refusal;
    // The tenant is compared only when the server has one and the call names one: with the tenant
    // "a", a tenantName "b" gives 908, while a call without tenantName passes.
    if (options.tenant && args.count("tenantName") && value("tenantName") != *options.tenant) return 908;
    return std::nullopt;
}

// None when the body does not parse or its Body does not hold exactly one element.
std::optional<SOAPCall> soapCallOf(const std::string& body) {
    auto doc = base::XMLDocument::parse(body);
    if (!doc) return std::nullopt;
    auto functions = doc->nodesForXPath("/*[local-name()='Envelope']/*[local-name()='Body']/*");
    if (!functions || functions->size() != 1) return std::nullopt;
    const auto& function = functions->front();
    SOAPCall call;
    call.element = function.localName();
    // "_Tenant" has 7 characters: "CheckUser_Tenant" (16) becomes "CheckUser" (9), while
    // call.element keeps the name as sent.
    call.function = call.element.ends_with("_Tenant") ? call.element.substr(0, call.element.size() - 7) : call.element;
    // An argument sent twice keeps its last value.
    for (const auto& child : function.children()) call.arguments[child.localName()] = child.stringValue();
    return call;
}

// The inner text is inserted unchanged, so it must be well-formed XML without a declaration, with
// its values already escaped.
std::string soapEnvelope(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
           inner + "</soap:Body></soap:Envelope>";
}

// The same shape as a fault with a code, but in the contract namespace of the caller's choice,
// which is inserted unescaped.
std::string credentialsRefusedEnvelope(const std::string& contract, int code) {
    return soapEnvelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Credentials "
                        "refused</faultstring><detail><ServiceFault xmlns=\"" +
                        contract + "\"><ErrorCode>" + std::to_string(code) +
                        "</ErrorCode></ServiceFault></detail></soap:Fault>");
}

// Only the pointer is kept, and the menu call uses it after releasing the lock, so the ledger must
// outlive the requests being answered. Null sends the catalogue as it stands in the file.
void ClassicService::setConfirmationLedger(const ConfirmationLedger* ledger) {
    std::lock_guard lock(m_mutex);
    m_ledger = ledger;
}

// Without a version every SOAP request is answered with 404, as if there were no classic service.
void ClassicService::setServiceVersion(std::optional<std::string> version) {
    std::lock_guard lock(m_mutex);
    m_version = std::move(version);
}

std::optional<std::string> ClassicService::serviceVersion() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

// Replaces the whole standing document; messages already queued stay queued.
void ClassicService::setStatusDocument(StatusDocument document) {
    std::lock_guard lock(m_mutex);
    m_status = std::move(document);
}

void ClassicService::queueStatusMessage(StatusDocument::Message message) {
    std::lock_guard lock(m_mutex);
    m_queuedMessages.push_back(std::move(message));
}

// None removes the entry, and handle then leaves the change check of that service unanswered.
void ClassicService::setServiceChanged(const std::string& service, std::optional<bool> changed) {
    std::lock_guard lock(m_mutex);
    if (changed)
        m_changed[service] = *changed;
    else
        m_changed.erase(service);
}

// Asked by the plain name: calls in the "_Tenant" form are counted under it too.
int ClassicService::callCount(const std::string& function) const {
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(function);
    return it == m_calls.end() ? 0 : it->second;
}

bool ClassicService::isSOAPPath(const std::string& path) {
    for (const char* p : kServicePaths)
        if (path == p) return true;
    return false;
}

// The standing document alone: queued messages are neither shown nor used up.
std::string ClassicService::statusDocumentXML() const { return statusDocumentXML({}, {}); }

std::string ClassicService::statusDocumentXML(const std::map<std::string, std::int64_t>& overrides,
                                              const std::vector<StatusDocument::Message>& queued) const {
    std::lock_guard lock(m_mutex);
    // A copy, so that the overrides hold for this one reply and the configured counts stay.
    auto counts = m_status.counts;
    for (const auto& [name, count] : overrides) {
        // A negative count removes the element, while 0 is still sent as Count="0".
        if (count < 0)
            counts.erase(name);
        else
            counts[name] = count;
    }
    // The status elements carry no namespace: the readers use unprefixed names.
    std::string xml = "<Status xmlns=\"\">";
    // The names become element names unescaped, so they must be valid XML names.
    for (const auto& [name, count] : counts) xml += "<" + name + " Count=\"" + std::to_string(count) + "\"/>";
    xml += "</Status>";
    if (m_status.minAppVersion)
        xml += "<MinAppVersion-iOS xmlns=\"\">" + base::XMLWriter::escapeText(*m_status.minAppVersion) +
               "</MinAppVersion-iOS>";
    xml += "<Messages xmlns=\"\">";
    auto messages = m_status.messages;
    // Queued messages follow the standing ones.
    messages.insert(messages.end(), queued.begin(), queued.end());
    for (const auto& m : messages) {
        xml += "<Message ID=\"" + base::XMLWriter::escapeAttribute(m.id) + "\" Title=\"" +
               base::XMLWriter::escapeAttribute(m.title) + "\"";
        if (!m.created.empty()) xml += " Created=\"" + base::XMLWriter::escapeAttribute(m.created) + "\"";
        xml += ">" + base::XMLWriter::escapeText(m.base64Text) + "</Message>";
    }
    xml += "</Messages>";
    return xml;
}

// Null when there is no content root or "menu.xml" cannot be opened or read as a regular file. The
// result is shared and constant: a reply can go on using it after a newer parse has replaced
// m_catalogue.
std::shared_ptr<const ClassicService::Catalogue> ClassicService::catalogueOf(const std::string& contentRoot) {
    if (contentRoot.empty()) return nullptr;
    const auto path = std::filesystem::path(contentRoot) / "menu.xml";
    // One parse at a time: a second call for the same file waits for the
    // first one's result rather than parsing it beside it.
    std::lock_guard lock(m_catalogueMutex);
    // The stamp and the bytes both come from this descriptor, so they belong to the same file even
    // when another is renamed onto the path meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A directory can be opened for reading too, so the type is checked here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The file as opened: the same file (device and inode), unchanged since
    // (its modification and change times and its size). A rewrite in place
    // moves the change time even where the modification time was set back.
    const Catalogue::Stamp stamp{std::uint64_t(st.st_dev),        std::uint64_t(st.st_ino),
                                 std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec),
                                 std::int64_t(st.st_ctim.tv_sec), std::int64_t(st.st_ctim.tv_nsec),
                                 std::int64_t(st.st_size)};
    // The path is compared as well because the content root comes with each call.
    if (m_catalogue && m_catalogue->path == path.string() && m_catalogue->stamp == stamp) {
        ::close(fd);
        return m_catalogue;
    }
    std::string text;
    // The size only reserves memory; the loop reads to the end of the file, whatever its length
    // has become.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is tried again, not taken for a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return nullptr;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto catalogue = std::make_shared<Catalogue>();
    catalogue->path = path.string();
    // The stamp was taken before the reading, so a file changed during it no longer matches at the
    // next call and is read again.
    catalogue->stamp = stamp;
    catalogue->elements = withoutDeclaration(std::move(text));
    // A text that does not parse has no signatures, and the Library count taken from it is 0.
    catalogue->signatures = catalogueSignatures(catalogue->elements);
    m_catalogue = catalogue;
    return catalogue;
}

// False leaves the response untouched, for the caller to answer the request another way.
bool ClassicService::handle(const httplib::Request& request, const std::string& body, const std::string& restService,
                            const SampleServerOptions& options, const std::string& baseURL,
                            httplib::Response& response) {
    static const std::string kDiscovery = "/.well-known/openid-configuration";
    // Any path with this ending matches, on every host. The length is compared first because the
    // subtraction would wrap around for a shorter path.
    if (request.method == "GET" && request.path.size() >= kDiscovery.size() &&
        request.path.compare(request.path.size() - kDiscovery.size(), kDiscovery.size(), kDiscovery) == 0) {
        // The path before the ending belongs to the issuer:
        // "/realms/a/.well-known/openid-configuration" gives the base URL followed by "/realms/a".
        std::string issuer = baseURL + request.path.substr(0, request.path.size() - kDiscovery.size());
        response.set_content("{\"issuer\":\"" + issuer + "\",\"authorization_endpoint\":\"" + issuer +
                                 "/protocol/openid-connect/auth\",\"token_endpoint\":\"" + issuer +
                                 "/protocol/openid-connect/token\",\"end_session_endpoint\":\"" + issuer +
                                 "/protocol/openid-connect/logout\"}",
                             "application/json");
        return true;
    }
    // A request to a REST host ends in this block and never reaches the SOAP paths.
    if (!restService.empty()) {
        if (request.method != "GET" || request.path != "/changes/check") return false;
        // A missing or different token is not refused here but leaves the request unanswered.
        if (options.bearerToken && request.get_header_value("Authorization") != "Bearer " + *options.bearerToken)
            return false;
        std::lock_guard lock(m_mutex);
        auto it = m_changed.find(restService);
        // Only services given a value by setServiceChanged are answered.
        if (it == m_changed.end()) return false;
        response.set_content(it->second ? "true" : "false", "application/json");
        return true;
    }
    if (request.method == "POST" && isSOAPPath(request.path)) return handleSOAP(body, options, response);
    return false;
}

bool ClassicService::handleSOAP(const std::string& body, const SampleServerOptions& options,
                                httplib::Response& response) {
    // Copied once, so the check below and the GetServiceVersion reply use the same value even when
    // it is set anew in between.
    std::optional<std::string> version;
    {
        std::lock_guard lock(m_mutex);
        version = m_version;
    }
    if (!version) {
        response.status = 404;
        response.set_content("Not found", "text/plain");
        return true;
    }
    auto doc = base::XMLDocument::parse(body);
    if (!doc) {
        response.status = 400;
        response.set_content(fault("Malformed request", std::nullopt), "text/xml; charset=utf-8");
        return true;
    }
    auto functions = doc->nodesForXPath("/*[local-name()='Envelope']/*[local-name()='Body']/*");
    if (!functions || functions->size() != 1) {
        response.status = 500;
        response.set_content(fault("No function element", std::nullopt), "text/xml; charset=utf-8");
        return true;
    }
    auto function = functions->front();
    std::string name = function.localName();
    static const std::string kTenant = "_Tenant";
    // The name must be longer than the ending, so an element called just "_Tenant" stays whole and
    // is unknown.
    bool tenantForm = name.size() > kTenant.size() &&
                      name.compare(name.size() - kTenant.size(), kTenant.size(), kTenant) == 0;
    std::string plain = tenantForm ? name.substr(0, name.size() - kTenant.size()) : name;
    bool known = false;
    for (const char* f : kFunctions) known = known || plain == f;
    if (!known) {
        response.status = 500;
        response.set_content(fault("Unknown function " + name, std::nullopt), "text/xml; charset=utf-8");
        return true;
    }
    {
        std::lock_guard lock(m_mutex);
        // Counted before the credentials are checked, so refused calls count too; unknown
        // functions and malformed bodies do not.
        ++m_calls[plain];
    }
    std::map<std::string, std::string> args;
    for (const auto& child : function.children()) args[child.localName()] = child.stringValue();
    // The version can be asked without credentials.
    if (plain != "GetServiceVersion") {
        if (auto code = classicCredentialsError(options, args)) {
            response.status = 500;
            response.set_content(fault("Credentials refused", code), "text/xml; charset=utf-8");
            return true;
        }
    }
    std::string content;
    if (plain == "GetServiceVersion")
        content = base::XMLWriter::escapeText(*version);
    else if (plain == "CheckUser")
        content = "true";
    else if (plain == "CheckStatus") {
        std::optional<std::int64_t> library;
        bool fromCatalogue = false;
        // The function is copied and called after the lock is released, so it can use this service
        // itself without waiting for a lock its own caller holds.
        std::function<std::optional<std::int64_t>()> newsTicker;
        {
            std::lock_guard lock(m_mutex);
            fromCatalogue = m_status.libraryFromCatalogue;
            newsTicker = m_status.newsTickerCount;
        }
        if (fromCatalogue) {
            // A folder without a catalogue offers no documents to synchronise.
            library = 0;
            if (auto catalogue = catalogueOf(options.contentRoot)) {
                const auto& now = catalogue->signatures;
                std::lock_guard lock(m_mutex);
                // The file is read when nothing is in memory yet, as after a restart; from then on
                // the map in memory is used.
                if (!m_servedCatalogue) m_servedCatalogue = readServedCatalogue(options);
                std::int64_t changed = 0;
                // Counts new and altered documents: served A "1:ab;" and B "1:cd;", now A "1:ab;",
                // B "2:ef;" and C "1:gh;" give 2. A document gone from the catalogue is not
                // counted, and with nothing served yet every document is.
                for (const auto& [id, signature] : now) {
                    if (!m_servedCatalogue) {
                        ++changed;
                        continue;
                    }
                    auto it = m_servedCatalogue->find(id);
                    if (it == m_servedCatalogue->end() || it->second != signature) ++changed;
                }
                library = changed;
            }
        }
        // A queued message goes out in this reply only.
        std::vector<StatusDocument::Message> queued;
        {
            std::lock_guard lock(m_mutex);
            // Taking and emptying the queue is one step under the lock, so two calls at once
            // cannot send the same message. One queued later waits for the next CheckStatus.
            queued.swap(m_queuedMessages);
        }
        std::map<std::string, std::int64_t> overrides;
        if (library) overrides["Library"] = *library;
        // No value becomes -1, which removes the NewsTicker element instead of sending a count.
        if (newsTicker) overrides["NewsTicker"] = newsTicker().value_or(-1);
        // statusDocumentXML locks m_mutex itself, so it is called with no lock held.
        content = statusDocumentXML(overrides, queued);
    } else if (plain == "GetEnvironmentVars")
        content = "<EnvironmentVars xmlns=\"\" type=\"dict\"/>";
    else if (plain == "GetMenuXml_ConnID" || plain == "GetMenuXml_ConnID_OAuth") {
        // The catalogue of the content folder, as elements inside the result.
        // A folder without one has no documents library: its catalogue is
        // empty, as an operator's server answers a user given no documents
        // (the nil result means no catalogue at all, which the app reports
        // as a failed synchronisation).
        auto catalogue = catalogueOf(options.contentRoot);
        // This early answer leaves the remembered signatures alone, since no catalogue was handed
        // out.
        if (!catalogue) {
            response.set_content(result(name, "<Menu><Categories/></Menu>"), "text/xml; charset=utf-8");
            return true;
        }
        const ConfirmationLedger* ledger = nullptr;
        {
            std::lock_guard lock(m_mutex);
            ledger = m_ledger;
        }
        content = ledger ? ledger->acknowledgedCatalogue(catalogue->elements) : catalogue->elements;
        std::lock_guard lock(m_mutex);
        // The file is written only when the Library count comes from the catalogue; the map in
        // memory is always updated. Both happen under one lock, so that calls at the same time
        // cannot leave them with different catalogues.
        if (m_status.libraryFromCatalogue) writeServedCatalogue(options, catalogue->signatures);
        // These are the signatures of the file, not of the ledger's form of it, so what the ledger
        // puts into a reply does not count as a change.
        m_servedCatalogue = catalogue->signatures;
    }
    // The name as called, with any "_Tenant", names the response elements.
    response.set_content(result(name, content), "text/xml; charset=utf-8");
    return true;
}

} // namespace corvane::sampleserver
