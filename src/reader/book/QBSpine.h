#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reader/book/QBResource.h"

namespace corvane {

// One entry of the reading order.
struct Spine {
    bool linear = true;
    QBResourcePtr resource;
};

// The reading order of a book.
class QBSpine {
public:
    std::optional<std::string> pageProgressionDirection;
    std::vector<Spine> spineReferences;
};

} // namespace corvane
