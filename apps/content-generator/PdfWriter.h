#pragma once

#include <cstddef>
#include <string>

namespace contentgenerator {

// Words of a flight-operations text, picked by `seed`, so that searches find
// something on the pages made from them.
std::string sentence(std::size_t seed, std::size_t words);

// A small PDF of its own making: one Helvetica text block per page, the
// title and the page's number at its top.
std::string makePDF(const std::string& title, std::size_t pages, std::size_t seed);

} // namespace contentgenerator
