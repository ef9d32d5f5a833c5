/*
 * Turns one finished HTTP exchange into at most one error to report. validationError drives it: a
 * transport error ends the check at once, then the body is searched for a fault code, then the
 * HTTP status decides, and on a failed status the body text may supply a more precise code. The
 * free helpers read and build without touching the object; validationError stores its outcome in
 * m_error, so a failure found once comes back unchanged on the next call unless setError replaces
 * it.
 */
#include "server/CRResponse.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/RegularExpression.h"
#include "base/TextEncoding.h"
#include "core/services/CRPreferences.h"
#include "net/HTTPURLResponse.h"
#include "core/services/CRXMLDocument.h"

namespace corvane {

namespace {

base::Error makeError(const std::string& title, const std::string& text, long long code) {
    return CRResponse::makeError(title, text, code);
}

// Strict decimal with an optional sign that fits a signed 64-bit integer.
std::optional<long long> parseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    // strtoll alone would skip leading blanks and stop at the first stray character; this loop
    // refuses " 905" and "905x" outright.
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return std::nullopt;
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // look like a range error.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// The code inside the first "[N]" of an error body, with the body as text.
std::optional<base::Error> bodyCodeError(const base::Data& data) {
    // The body becomes the failure text of the error, so binary or wrongly encoded data is turned
    // down and the caller keeps its plain status error.
    if (data.empty() || !base::TextEncoding::isValidUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) return std::nullopt;
    std::string text(data.begin(), data.end());
    // Never destroyed: replies are read on threads that outlive the statics.
    static const auto& bracketed = *new auto(base::RegularExpression::create(R"(\[(-?[0-9]+)\])"));
    // Stays -1 when the text has no bracketed number. "Denied [907]" gives code 907, with the
    // whole body as text.
    long long code = -1;
    if (auto match = bracketed ? bracketed->firstMatch(text) : std::nullopt) {
        // A number too large for 64 bits is refused: the body still reports, with -1.
        code = parseInteger(match->group(1).value_or("")).value_or(-1);
    }
    return makeError("Error", text, code);
}

// The status error of the first "ErrorCode" element of an XML body.
std::optional<base::Error> soapFaultError(const base::Data& data, const std::function<std::string()>& user) {
    auto doc = CRXMLDocument::initWithData(data);
    if (!doc) return std::nullopt;
    auto nodes = doc->nodesForXPath("//*[local-name()='ErrorCode']");
    if (!nodes || nodes->empty()) return std::nullopt;
    const auto& value = nodes->front().stringValue;
    std::optional<long long> code;
    // An ErrorCode element that is empty or not a plain integer still counts as a fault, reported
    // with -1 below, rather than as an acceptable reply.
    if (value && !value->empty()) code = parseInteger(*value);
    if (!code) return makeError("Error", "Unexpected response", -1);
    // user is a callback because finding the name may mean parsing the request body; it runs for
    // 905 alone.
    return CRResponse::statusError(*code, *code == 905 ? user() : std::string());
}

} // namespace

CRResponse::CRResponse(std::optional<net::URLRequest> request, std::shared_ptr<const net::URLResponse> response,
                       std::optional<base::Data> data, std::optional<base::Error> error)
    : m_request(std::move(request)), m_response(std::move(response)), m_data(std::move(data)), m_error(std::move(error)) {}

base::Error CRResponse::makeError(const std::string& title, const std::string& text, long long code) {
    return base::Error(CRPreferences::errorDomain(), static_cast<long>(code), title, text);
}

std::string CRResponse::userOfRequest(const net::URLRequest& request) {
    // An empty header counts as absent and falls through to the body, which is parsed only in that
    // case.
    if (auto header = request.valueForHTTPHeaderField("user"); header && !header->empty()) return *header;
    const auto& body = request.httpBody();
    if (!body || body->empty()) return {};
    auto doc = CRXMLDocument::initWithData(*body);
    if (!doc) return {};
    auto nodes = doc->nodesForXPath("//*[local-name()='userName']");
    if (!nodes || nodes->empty()) return {};
    return nodes->front().stringValue.value_or("");
}

// Serves HTTP statuses and fault codes alike, so a fault code without its own case also reads
// "HTTP Error: N". The code is kept as the error's code in each case.
base::Error CRResponse::statusError(long long code, const std::string& user) {
    switch (code) {
    case 905: return makeError("User Error", "User does not Exist: '" + user + "' \n", code);
    case 906: return makeError("Password Error", "Wrong Password \n", code);
    case 907: return makeError("File not found", "File not found on server", code);
    case 908: return makeError("Tenant Error", "Wrong Tenant \n", code);
    case 951:
        return makeError("Server busy",
                         "Content release in progress. \n Synchronization will be aborted. \n Please try again later \n",
                         code);
    default: return makeError("Error", "HTTP Error: " + std::to_string(code), code);
    }
}

std::optional<base::Error> CRResponse::validationError() {
    // A failed exchange is a failure on either server generation: callers must
    // not go on as if a reply had arrived.
    if (m_error) return m_error;
    // Without an HTTP reply head there is no status to judge, so the body is not examined either.
    auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(m_response);
    if (!http) return std::nullopt;
    const long long status = http->statusCode();
    const bool success = status >= 200 && status <= 299;
    // Only a 905 names the user: the request is read for it then.
    auto user = [this] { return m_request ? userOfRequest(*m_request) : std::string(); };
    if (m_data) {
        // The fault comes before the status because a server can report one under HTTP 200;
        // testing success first would let it pass.
        if (auto fault = soapFaultError(*m_data, user)) {
            m_error = fault;
            return fault;
        }
        if (success) return std::nullopt;
        // Stored first as the fallback: it stands when the body is empty or is not valid UTF-8.
        base::Error statusErr = statusError(status, status == 905 ? user() : std::string());
        m_error = statusErr;
        if (auto bodyErr = bodyCodeError(*m_data)) {
            // The body's code takes the lead and the HTTP status moves to the underlying error:
            // status 500 with "Denied [907]" reports 907 with 500 beneath it.
            base::Error underlying = makeError("Response Validation Error with Code: " + std::to_string(status),
                                               "Validation Error", status);
            bodyErr->setUnderlyingError(underlying);
            m_error = bodyErr;
            return bodyErr;
        }
        return statusErr;
    }
    // With no body at all, the status alone decides.
    if (success) return std::nullopt;
    m_error = statusError(status, status == 905 ? user() : std::string());
    return m_error;
}

} // namespace corvane
