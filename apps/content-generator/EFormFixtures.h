#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/Result.h"

namespace corvane::fixtures {

// The operator's eForm definitions as the sample server serves them: one
// archive each in "<content>/eforms" (see EFormService), named after the
// definition.
inline constexpr const char* kEFormsFolder = "eforms";

struct EFormFixture {
    std::string name;      // the definition's name and archive stem
    std::string firstField; // the name of the first text field of its page (an element of "template.xml")
};

// Writes three definitions:
//  - "Fuel Report": "template.xml" with its style sheet "template.xsl";
//  - "Cabin Defect Report": attachments ("attachments/cabin.png",
//    "attachments/checklist.pdf") and its own style sheet "cabin.xsl";
//  - "Voyage Report": a large form, 2000 legs and a 2 MiB chart.
// Answers what was written.
base::Result<std::vector<EFormFixture>> writeEFormDefinitions(const std::filesystem::path& content);

} // namespace corvane::fixtures
