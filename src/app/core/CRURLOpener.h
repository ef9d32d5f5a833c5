#pragma once

#include <string>

namespace corvane {

// Opens a URL handed to the app (the app's own links, configuration links):
// the link router of the module framework implements it.
class CRURLOpener {
public:
    virtual ~CRURLOpener() = default;
    virtual void openURL(const std::string& url) = 0;
};

} // namespace corvane
