#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

namespace corvane {

// The record of one HTTP exchange (request, reply head, body, transport error)
// and the judgement of the content server's reply as one error for the user.
class CRResponse {
public:
    CRResponse(std::optional<net::URLRequest> request, std::shared_ptr<const net::URLResponse> response,
               std::optional<base::Data> data, std::optional<base::Error> error);

    const std::optional<net::URLRequest>& request() const { return m_request; }
    const std::shared_ptr<const net::URLResponse>& response() const { return m_response; }
    const std::optional<base::Data>& data() const { return m_data; }
    const std::optional<base::Error>& error() const { return m_error; }
    void setError(std::optional<base::Error> error) { m_error = std::move(error); }

    // None when the reply is acceptable, else the error to report (which also
    // replaces `error`). A transport error is always the result.
    std::optional<base::Error> validationError();

    // The error shown for a status or fault code N (905 user, 906 password, ...);
    // `user` names the first-generation user of the 905 text.
    static base::Error statusError(long long code, const std::string& user = {});
    // The first-generation user a classic request carries (its "user" header or
    // the SOAP argument "userName"); empty when it carries none.
    static std::string userOfRequest(const net::URLRequest& request);
    // An error of the app's error domain with title (description), text (failure reason) and code.
    static base::Error makeError(const std::string& title, const std::string& text, long long code = -1);

private:
    std::optional<net::URLRequest> m_request;
    std::shared_ptr<const net::URLResponse> m_response;
    std::optional<base::Data> m_data;
    std::optional<base::Error> m_error;
};

} // namespace corvane
