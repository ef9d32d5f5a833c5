#include "documents/DocumentVersion.h"

#include <cstdlib>

#include "base/UUID.h"

namespace corvane {

float DocumentVersion::floatVersion() const {
    std::string text = version().value_or("");
    const char* begin = text.c_str();
    char* end = nullptr;
    float value = std::strtof(begin, &end);
    return end == begin ? 0.0f : value;
}

bool DocumentVersion::isValid() const {
    auto from = validityDate();
    return !from || *from <= base::Date::now();
}

void DocumentVersion::awakeFromInsert() {
    setCrUIID(base::UUID::random().uuidString());
}

} // namespace corvane
