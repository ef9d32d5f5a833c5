/*
 * Hashes a row's configuration from its document alone, so configurations that compare equal also
 * hash equal.
 */
#include "browser/grid/CRDocumentListConfiguration.h"

namespace corvane {

std::size_t CRDocumentListConfiguration::hash() const {
    if (!document) return std::hash<int>()(0);
    const std::size_t marker = std::hash<int>()(1);
    return marker ^ (document->hash() + 0x9e3779b97f4a7c15ULL + (marker << 6) + (marker >> 2));
}

} // namespace corvane
