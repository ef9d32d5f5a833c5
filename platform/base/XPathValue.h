#pragma once

#include <string>
#include <vector>

#include "base/XMLElement.h"

namespace base {

// The value of an XPath 1.0 expression: a node set (in document order), a
// boolean, a number or a string.
struct XPathValue {
    enum class Type { NodeSet, Boolean, Number, String };
    Type type = Type::NodeSet;
    std::vector<XMLElement> nodes;
    bool boolean = false;
    double number = 0;
    // For strings the value; for the other types their XPath string() form.
    std::string string;
};

} // namespace base
