#pragma once

#include <string>
#include <vector>

#include "oidc/ExternalUserAgent.h"

namespace oidc {

// Opens pages with the desktop's opener ("xdg-open" unless another program
// is given), started directly with the URL as its one argument: no shell.
class DesktopUserAgent : public ExternalUserAgent {
public:
    explicit DesktopUserAgent(std::string opener = "xdg-open") : m_opener(std::move(opener)) {}
    base::Result<void> presentURL(const std::string& url) override;

private:
    std::string m_opener;
};

} // namespace oidc
