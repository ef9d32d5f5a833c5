#pragma once

#include <map>
#include <optional>
#include <string>

#include "reader/book/QBSmilFile.h"

namespace corvane {

// The media-overlay files of a book, keyed by the SMIL item's href.
class QBSmils {
public:
    // The folder of the package document inside the book folder.
    std::optional<std::string> basePath;
    std::map<std::string, QBSmilFile> smils;
};

} // namespace corvane
