#pragma once

#include <string>

namespace corvane {

// The localisation entry point of the newer code.
class CRDefinitions {
public:
    // The text for `key` in the app's strings table "Localizable"; a key
    // without translation comes back unchanged. The comment is for
    // translators only.
    static std::string localizeWithKeyComment(const std::string& key, const std::string& comment);
};

} // namespace corvane
