#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/book/QBResource.h"

namespace corvane {

// One entry of a book's table of contents.
class QBTocReference {
public:
    QBTocReference(std::string title, QBResourcePtr resource, std::string fragmentID)
        : title(std::move(title)), resource(std::move(resource)), fragmentID(std::move(fragmentID)) {}

    std::vector<std::shared_ptr<QBTocReference>> children;
    std::optional<std::string> title;
    // None when the link names no manifest item.
    QBResourcePtr resource;
    // The part of the link after "#"; empty text without one.
    std::optional<std::string> fragmentID;
};

using QBTocReferencePtr = std::shared_ptr<QBTocReference>;

} // namespace corvane
