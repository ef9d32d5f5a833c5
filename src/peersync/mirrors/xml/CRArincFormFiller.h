#pragma once

#include <functional>
#include <string>

#include "base/Result.h"

namespace corvane {

// Merges form values into the text of an ARINC XML file with the help of its
// form template, as the section page saves them. Main thread only; the
// completion runs there, once.
class CRArincFormFiller {
public:
    virtual ~CRArincFormFiller() = default;
    // `valuesJSON`: one JSON object of XPath to value.
    virtual void modify(const std::string& xml, const std::string& templateText, const std::string& valuesJSON,
                        std::function<void(base::Result<std::string>)> completion) = 0;
};

} // namespace corvane
