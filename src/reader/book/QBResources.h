#pragma once

#include <map>
#include <string>
#include <string_view>

#include "reader/book/QBResource.h"

namespace corvane {

// All manifest items of a book, keyed by their href exactly as written.
// The searches for "the first item that" walk the table in key order.
class QBResources {
public:
    std::map<std::string, QBResourcePtr> resources;

    QBResourcePtr operator[](const std::string& href) const;
    QBResourcePtr firstWithMediaType(const MediaType& mediaType) const;
    QBResourcePtr firstWithId(std::string_view id) const;
    // The whole properties text must equal the given one.
    QBResourcePtr firstWithProperties(std::string_view properties) const;
    QBResourcePtr firstWithDefaultExtension(std::string_view extension) const;
    // The item whose decoded path is the given one.
    QBResourcePtr firstWithFullHref(std::string_view fullHref) const;
};

} // namespace corvane
