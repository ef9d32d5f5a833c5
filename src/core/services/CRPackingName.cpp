/*
 * Builds a dotted working name that ends in a random UUID, and recognises such names later by
 * cutting the fixed-length tail off again.
 */
#include "core/services/CRPackingName.h"

#include "base/UUID.h"

namespace corvane {

namespace {

constexpr std::string_view kMark = ".packing-";
constexpr std::size_t kPackingUUIDLength = 36;

} // namespace

std::string CRPackingName::make(std::string_view name) {
    return "." + std::string(name) + std::string(kMark) + base::UUID::random().uuidString();
}

bool CRPackingName::matches(std::string_view fileName) {
    // The shortest match has 46 characters: the dot, 9 for the mark and 36 for the UUID. The check
    // also keeps both substr offsets below in range.
    if (fileName.size() < 1 + kMark.size() + kPackingUUIDLength || fileName.front() != '.') return false;
    const std::string_view uuid = fileName.substr(fileName.size() - kPackingUUIDLength);
    const std::string_view mark = fileName.substr(fileName.size() - kPackingUUIDLength - kMark.size(), kMark.size());
    return mark == kMark && base::UUID::fromString(uuid).has_value();
}

} // namespace corvane
